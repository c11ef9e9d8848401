#include "Oscillator.h"
#include "RingMod.h"
#include "VoiceDsp.h"
#include "VoiceFilter.h"
#include "dsp/Constants.h"
#include "dsp/Dispatch.h"
#include "dsp/Phase.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>

namespace nvl
{
namespace
{
constexpr int kPeriod = kControlPeriod;
constexpr int kMaxUnison = Voice::kMaxUnison;

// Everything the sample loop needs for one control period of one voice. Unison values sit in
// lanes; lanes beyond the voice's unison count carry zero gain.
struct VoiceControl
{
    std::array<float, kMaxUnison> incA {}, incB {}; // cycles per sample
    Lanes leftA {}, rightA {}, leftB {}, rightB {};
    float dryA = 0.0f, gainB = 0.0f, noiseGain = 0.0f;
    float ringGain = 0.0f, ringInc = 0.0f;
    bool ringOn = false;
    float panMotion = 0.0f; // p of the stereo panner, -1..1
    float panCos = 0.0f, panSin = 1.0f;
};

// Unison positions across the stereo field and the detune range: -1..1, centre for one.
float spreadPosition (int k, int unison) noexcept
{
    return unison < 2 ? 0.0f : 2.0f * float (k) / float (unison - 1) - 1.0f;
}

float noiseGainFor (const Snap& snap) noexcept { return snap[P::noise] * 0.5f; }

// The generator's step is linear in the bits of its state, so n steps are one 32 x 32 bit
// matrix: column b is where the state with only bit b set arrives. One matrix per period
// length moves the generator past a period's noise (two draws per sample) without the serial
// chain of the draws themselves.
struct NoiseJumps
{
    std::array<std::array<uint32_t, 32>, kPeriod + 1> columns {}; // [samples][bit]

    constexpr NoiseJumps() noexcept
    {
        for (int b = 0; b < 32; ++b)
        {
            uint32_t x = 1u << b;
            for (int samples = 0; samples <= kPeriod; ++samples)
            {
                columns[(size_t) samples][(size_t) b] = x;
                for (int draw = 0; draw < 2; ++draw) // Random::nextBits
                {
                    x ^= x << 13;
                    x ^= x >> 17;
                    x ^= x << 5;
                }
            }
        }
    }

    uint32_t apply (uint32_t state, int samples) const noexcept
    {
        const auto& column = columns[(size_t) samples];
        uint32_t result = 0;
        for (int b = 0; b < 32; ++b)
            result ^= (0u - ((state >> b) & 1u)) & column[(size_t) b];
        return result;
    }
};

constexpr NoiseJumps kNoiseJumps {};

// Equal-power gains for a position p in -1..1.
void panGains (float p, float& left, float& right) noexcept
{
    const double angle = p < -1.0f ? 0.0 : (std::min (p, 1.0f) + 1.0) * kPi / 4.0;
    left = float (std::cos (angle));
    right = float (std::sin (angle));
}

void designRing (Voice& v, const Snap& snap, const ControlFrame& frame, VoiceControl& ctl) noexcept
{
    const double sr = v.sampleRate;
    const double ringHz = snap[P::ringRatio] * v.noteFreq * v.expressionBendRatio * frame.sweepRatio;
    ctl.ringInc = float (ring::incrementFor (ringHz, sr));
    if (ringHz == v.ringDesignHz)
        return; // without ring drift the design holds for the whole note
    v.ringDesignHz = ringHz;

    const auto cutoffs = ring::cutoffsFor (v.ringWave, ringHz, sr);

    design (v.ringOscLP[0], FilterMode::lowpass, FilterAngle (cutoffs.oscillatorHz, sr), 1.0);
    copyCoefficients (v.ringOscLP[0], v.ringOscLP[1]);
    design (v.ringPathLP1[0], FilterMode::lowpass, FilterAngle (cutoffs.pathHz, sr), 1.0);
    for (int k = 0; k < v.unison; ++k)
    {
        copyCoefficients (v.ringPathLP1[0], v.ringPathLP1[(size_t) k]);
        copyCoefficients (v.ringPathLP1[0], v.ringPathLP2[(size_t) k]);
    }
}

// What the main filter's design takes from the parameters alone, the same for every voice of
// a period.
struct FilterShape
{
    FilterMode mode;
    StageQ q;

    explicit FilterShape (const Snap& snap) noexcept
        : mode (filterModeFor (snap[P::fType])), q (stageQFor (mode, snap[P::reso]))
    {
    }
};

void designFilter (Voice& v, const Snap& snap, const ControlFrame& frame, const FilterShape& shape) noexcept
{
    if (snap[P::cutoff] != v.cutoffParam || snap[P::keytrack] != v.keytrackParam)
    {
        v.cutoffParam = snap[P::cutoff];
        v.keytrackParam = snap[P::keytrack];
        v.baseCutoffHz = baseCutoffHz (snap[P::cutoff], v.keySemitones, snap[P::keytrack]);
    }
    const double cents = double (v.filterEnv.level) * v.filterEnvCents + frame.filterLfoCents + frame.brightnessCents
                         + v.expressionTimbreCents;
    const FilterAngle angle (v.baseCutoffHz * std::exp2 (cents / 1200.0), v.sampleRate);
    design (v.filterL[0], shape.mode, angle, shape.q.first);
    design (v.filterL[1], shape.mode, angle, shape.q.second);
    copyCoefficients (v.filterL[0], v.filterR[0]);
    copyCoefficients (v.filterL[1], v.filterR[1]);
}

// The voice's control step: drift, pitch, gains, ring and filter coefficients, pan motion.
VoiceControl controlStep (Voice& v, const Snap& snap, const ControlFrame& frame, const FilterShape& filterShape,
                          int m) noexcept
{
    VoiceControl ctl;
    const double sr = v.sampleRate;
    const int unison = v.unison;

    const float drift = std::sin (v.driftPhase);
    advancePhase (v.driftPhase, phaseStep (v.driftRate, m, sr));

    const double modCents = snap[P::drift] * 10.0 * drift + frame.vibratoCents + frame.bendCents
                            + v.expressionBendCents;
    const double modRatio = std::exp2 (modCents / 1200.0);
    for (size_t i = 0; i < (size_t) unison; ++i)
    {
        ctl.incA[i] = float (v.baseIncA[i] * modRatio);
        ctl.incB[i] = float (v.baseIncB[i] * modRatio);
    }

    const float spread = snap[P::spread];
    if (spread != v.pannedSpread)
    {
        v.pannedSpread = spread;
        for (size_t i = 0; i < (size_t) unison; ++i)
        {
            panGains (v.panA[i] * spread, v.panLeftA[i], v.panRightA[i]);
            panGains (v.panB[i] * spread, v.panLeftB[i], v.panRightB[i]);
        }
    }
    for (int k = 0; k < unison; ++k)
    {
        const auto i = (size_t) k;
        ctl.leftA[k] = v.panLeftA[i];
        ctl.rightA[k] = v.panRightA[i];
        ctl.leftB[k] = v.panLeftB[i];
        ctl.rightB[k] = v.panRightB[i];
    }

    const float unisonGain = 1.0f / std::sqrt (float (unison));
    ctl.dryA = snap[P::oscALvl] * unisonGain * (1.0f - 0.75f * snap[P::ringAmt]);
    ctl.gainB = snap[P::oscBLvl] * unisonGain;
    ctl.noiseGain = noiseGainFor (snap);

    ctl.ringGain = snap[P::ringAmt] * snap[P::oscALvl] * unisonGain * ring::kGainScale;
    ctl.ringOn = ctl.ringGain > ring::kMinGain;
    if (ctl.ringOn)
        designRing (v, snap, frame, ctl);

    designFilter (v, snap, frame, filterShape);

    ctl.panMotion = std::clamp (drift * snap[P::panMove] * 0.7f, -1.0f, 1.0f);
    const double theta = ctl.panMotion <= 0.0f ? (ctl.panMotion + 1.0) * kPi / 2.0 : ctl.panMotion * kPi / 2.0;
    ctl.panCos = float (std::cos (theta));
    ctl.panSin = float (std::sin (theta));
    return ctl;
}

// Voices rendered side by side, G at a time: each voice's unison oscillators fill four lanes of
// a bank vector, and its stereo pair two lanes of the filter's four. One voice fills the filter
// with its pair twice, so every lane carries a real signal.
template <int G>
struct GroupLanes;

template <>
struct GroupLanes<1>
{
    using Bank = Lanes;
};

template <>
struct GroupLanes<2>
{
    using Bank = Lanes8;
};

template <int G>
using Bank = typename GroupLanes<G>::Bank;

template <int G>
struct VoiceGroup
{
    std::array<Voice*, G> voice;
    std::array<const VoiceControl*, G> ctl;
    std::array<uint32_t, G> noiseState; // the generator where each voice's noise starts
    bool noiseOn;
};

// A value per voice, in every bank lane of that voice.
template <int G>
[[gnu::always_inline]] inline Bank<G> perVoice (const std::array<float, G>& values) noexcept
{
    if constexpr (G == 1)
        return Bank<G> {} + values[0];
    else
        return Bank<G> { values[0], values[0], values[0], values[0], values[1], values[1], values[1], values[1] };
}

// A stereo pair per voice, in the filter's four lanes.
template <int G>
[[gnu::always_inline]] inline Lanes perVoicePair (const std::array<float, G>& left, const std::array<float, G>& right) noexcept
{
    if constexpr (G == 1)
        return Lanes { left[0], right[0], left[0], right[0] };
    else
        return Lanes { left[0], right[0], left[1], right[1] };
}

// One bank's unison oscillators of the group side by side, each increment moving in a straight
// line across the period from where the last period left it to this period's. Spare lanes run
// at their voice's first increment and are never stored back.
template <int G>
struct BankLanes
{
    osc::Phasor<Bank<G>> phasor;
    Bank<G> from {}, to {}; // the increments the period starts and ends at

    using States = std::array<OscState, kMaxUnison>;
    using Increments = std::array<float, kMaxUnison>;

    BankLanes (const VoiceGroup<G>& group, States Voice::*bank, Increments VoiceControl::*increments, int m) noexcept
    {
        for (int j = 0; j < G; ++j)
        {
            const Voice& v = *group.voice[(size_t) j];
            const States& states = v.*bank;
            const Increments& inc = group.ctl[(size_t) j]->*increments;
            for (int k = 0; k < kLanes; ++k)
            {
                const int lane = j * kLanes + k;
                const bool used = k < v.unison;
                phasor.phase[lane] = used ? states[(size_t) k].phase : 0.0f;
                to[lane] = inc[used ? (size_t) k : 0];
                from[lane] = used ? osc::startingIncrement (states[(size_t) k].inc, to[lane]) : to[lane];
            }
        }
        phasor.dt = from;
        phasor.ramp = (to - from) / float (m);
    }

    void store (const VoiceGroup<G>& group, States Voice::*bank) const noexcept
    {
        for (int j = 0; j < G; ++j)
        {
            Voice& v = *group.voice[(size_t) j];
            for (int k = 0; k < v.unison; ++k)
            {
                (v.*bank)[(size_t) k].phase = phasor.phase[j * kLanes + k];
                (v.*bank)[(size_t) k].inc = to[j * kLanes + k];
            }
        }
    }
};

// The envelopes of the group and what scales each voice's pair with them: velocity and the
// pressure gain, which moves in a straight line across the period so it never steps.
template <int G>
struct GroupEnvelopes
{
    std::array<Envelope, G> amp, filter;
    std::array<float, G> peakGain, expressionGain, expressionGainStep;

    GroupEnvelopes (const VoiceGroup<G>& group, int m) noexcept
    {
        for (size_t j = 0; j < G; ++j)
        {
            const Voice& v = *group.voice[j];
            amp[j] = v.ampEnv;
            filter[j] = v.filterEnv;
            peakGain[j] = v.peakGain;
            expressionGain[j] = v.expressionGainStart;
            expressionGainStep[j] = (v.expressionGain - v.expressionGainStart) / float (m);
        }
    }

    void store (const VoiceGroup<G>& group) const noexcept
    {
        for (size_t j = 0; j < G; ++j)
        {
            group.voice[j]->ampEnv = amp[j];
            group.voice[j]->filterEnv = filter[j];
        }
    }

    // Steps every envelope by a sample; returns each voice's gain in its pair's lanes.
    [[gnu::always_inline]] Lanes step() noexcept
    {
        std::array<float, G> gain;
        for (size_t j = 0; j < G; ++j)
        {
            amp[j].step();
            filter[j].step();
            expressionGain[j] += expressionGainStep[j];
            gain[j] = amp[j].level * peakGain[j] * expressionGain[j];
        }
        return perVoicePair<G> (gain, gain);
    }
};

// The serial chains of a period: phase accumulators and envelopes. They step in one loop,
// where their latencies overlap; everything else is computed from what they store. The
// chains are stepped as local copies, which the output pointers cannot alias.
template <int G, bool wholeCycles, bool withRing>
[[gnu::always_inline]] inline void stepChains (osc::Phasor<Bank<G>>& phasorA, osc::Phasor<Bank<G>>& phasorB,
                                               std::array<osc::Phasor<float>, G>& phasorRing, GroupEnvelopes<G>& envelopes,
                                               Bank<G>* phaseA, Bank<G>* phaseB, float (*phaseRing)[kPeriod],
                                               Lanes* gains, int m) noexcept
{
    auto a = phasorA, b = phasorB;
    auto ring = phasorRing;
    auto env = envelopes;
    for (int i = 0; i < m; ++i)
    {
        phaseA[i] = a.template tick<wholeCycles>();
        phaseB[i] = b.template tick<wholeCycles>();
        if constexpr (withRing)
            for (int j = 0; j < G; ++j)
                phaseRing[j][i] = ring[(size_t) j].template tick<false>(); // the ring increment stays below half a cycle
        gains[i] = env.step();
    }
    phasorA = a;
    phasorB = b;
    phasorRing = ring;
    envelopes = env;
}

// Both unison banks and, when it sounds, the ring oscillator of every voice: m samples each;
// with them the gain of every sample from the envelopes.
template <int G>
[[gnu::always_inline]] inline void renderOscillators (const VoiceGroup<G>& group, bool ringOn, Bank<G>* outA,
                                                      Bank<G>* outB, float (*outRing)[kPeriod], Lanes* gains,
                                                      int m) noexcept
{
    GroupEnvelopes<G> envelopes (group, m);
    BankLanes<G> a (group, &Voice::oscA, &VoiceControl::incA, m), b (group, &Voice::oscB, &VoiceControl::incB, m);
    std::array<osc::Phasor<float>, G> ring;
    for (int j = 0; j < G; ++j)
        ring[(size_t) j] = { group.voice[(size_t) j]->ringOsc.phase, group.ctl[(size_t) j]->ringInc };
    Bank<G> phaseA[kPeriod], phaseB[kPeriod];
    float phaseRing[G][kPeriod];

    // Dropping whole cycles changes nothing in lanes below one, so the group shares the choice.
    const bool wholeCycles = anyAtLeastOne (a.from) || anyAtLeastOne (a.to) || anyAtLeastOne (b.from) || anyAtLeastOne (b.to);
    if (ringOn)
        wholeCycles ? stepChains<G, true, true> (a.phasor, b.phasor, ring, envelopes, phaseA, phaseB, phaseRing, gains, m)
                    : stepChains<G, false, true> (a.phasor, b.phasor, ring, envelopes, phaseA, phaseB, phaseRing, gains, m);
    else
        wholeCycles ? stepChains<G, true, false> (a.phasor, b.phasor, ring, envelopes, phaseA, phaseB, phaseRing, gains, m)
                    : stepChains<G, false, false> (a.phasor, b.phasor, ring, envelopes, phaseA, phaseB, phaseRing, gains, m);
    envelopes.store (group);

    // Voices share a group only with equal waves in each bank.
    osc::shape (group.voice[0]->oscA[0].wave, phaseA, a.from, a.to, outA, m);
    osc::shape (group.voice[0]->oscB[0].wave, phaseB, b.from, b.to, outB, m);
    a.store (group, &Voice::oscA);
    b.store (group, &Voice::oscB);
    if (ringOn)
        for (int j = 0; j < G; ++j)
        {
            Voice& v = *group.voice[(size_t) j];
            const float ringInc = group.ctl[(size_t) j]->ringInc;
            osc::shape (v.ringOsc.wave, phaseRing[j], ringInc, ringInc, outRing[j], m);
            v.ringOsc.phase = ring[(size_t) j].phase;
        }
}

// The ring path's low-passes of the osc-A oscillators, one lane each.
template <int G>
[[gnu::always_inline]] inline LaneBiquad<Bank<G>> loadPathFilters (const VoiceGroup<G>& group, std::array<Biquad, kMaxUnison> Voice::*filters) noexcept
{
    LaneBiquad<Bank<G>> lanes;
    for (int j = 0; j < G; ++j)
    {
        const Voice& v = *group.voice[(size_t) j];
        const auto& f = v.*filters;
        for (int k = 0; k < kLanes; ++k)
        {
            // Spare lanes filter with the first design from silence and are never stored back.
            lanes.load (j * kLanes + k, k < v.unison ? f[(size_t) k] : f[0]);
            if (k >= v.unison)
                lanes.z1[j * kLanes + k] = lanes.z2[j * kLanes + k] = 0.0f;
        }
    }
    return lanes;
}

template <int G>
void storePathFilters (const LaneBiquad<Bank<G>>& lanes, const VoiceGroup<G>& group,
                       std::array<Biquad, kMaxUnison> Voice::*filters) noexcept
{
    for (int j = 0; j < G; ++j)
    {
        Voice& v = *group.voice[(size_t) j];
        for (int k = 0; k < v.unison; ++k)
            lanes.storeState (j * kLanes + k, (v.*filters)[(size_t) k]);
    }
}

// Per sample, first stage: the ring oscillators' low-passes and fade-in, the banks' sums with
// the ring product, and noise, as each voice's stereo pair in the filter's lanes. Filters are
// stepped as local copies, which the output pointer cannot alias.
template <int G, bool withRing>
[[gnu::always_inline]] inline void mixOscillators (const VoiceGroup<G>& group, const Bank<G>* bankA, const Bank<G>* bankB,
                                                   const float (*ringOsc)[kPeriod], Lanes* pair, int m) noexcept
{
    Bank<G> dryA, gainB, leftA, rightA, leftB, rightB;
    std::array<float, G> noiseGain, ringGain, ringFadeInc, ringFade;
    std::array<Biquad, G> ringLP0, ringLP1;
    for (int j = 0; j < G; ++j)
    {
        const Voice& v = *group.voice[(size_t) j];
        const VoiceControl& ctl = *group.ctl[(size_t) j];
        for (int k = 0; k < kLanes; ++k)
        {
            const int lane = j * kLanes + k;
            dryA[lane] = ctl.dryA;
            gainB[lane] = ctl.gainB;
            leftA[lane] = ctl.leftA[k];
            rightA[lane] = ctl.rightA[k];
            leftB[lane] = ctl.leftB[k];
            rightB[lane] = ctl.rightB[k];
        }
        noiseGain[(size_t) j] = ctl.noiseGain;
        ringGain[(size_t) j] = ctl.ringGain;
        ringFadeInc[(size_t) j] = v.ringFadeInc;
        ringFade[(size_t) j] = v.ringFade;
        ringLP0[(size_t) j] = v.ringOscLP[0];
        ringLP1[(size_t) j] = v.ringOscLP[1];
    }
    const bool noiseOn = group.noiseOn;
    std::array<Random, G> noise;
    std::array<std::array<LowCut, 2>, G> noiseLowCut;
    std::array<float, G> noisePole;
    for (size_t j = 0; j < G; ++j)
    {
        noise[j].state = group.noiseState[j];
        noiseLowCut[j] = group.voice[j]->noiseLowCut;
        noisePole[j] = group.voice[j]->noiseLowCutPole;
    }
    LaneBiquad<Bank<G>> pathLP1, pathLP2;
    if constexpr (withRing)
    {
        pathLP1 = loadPathFilters (group, &Voice::ringPathLP1);
        pathLP2 = loadPathFilters (group, &Voice::ringPathLP2);
    }

    for (int i = 0; i < m; ++i)
    {
        Bank<G> a;
        if constexpr (withRing)
        {
            std::array<float, G> ringSignal;
            for (size_t j = 0; j < G; ++j)
            {
                const float r = ringLP1[j].process (ringLP0[j].process (ringOsc[j][i]));
                ringFade[j] = std::min (1.0f, ringFade[j] + ringFadeInc[j]);
                ringSignal[j] = ringFade[j] * ringGain[j] * r;
            }
            a = dryA * bankA[i] + pathLP2.process (pathLP1.process (bankA[i])) * perVoice<G> (ringSignal);
        }
        else
        {
            a = dryA * bankA[i];
        }
        const Bank<G> b = bankB[i] * gainB;
        pair[i] = sumPair (a * leftA + b * leftB, a * rightA + b * rightB);

        // White noise, independent per channel: two draws per sample, left first; its slow
        // wander about zero is cut, so that it leaves no offset.
        if (noiseOn)
        {
            std::array<float, G> noiseL, noiseR;
            for (size_t j = 0; j < G; ++j)
            {
                noiseL[j] = noiseLowCut[j][0].process (2.0f * noise[j].next() - 1.0f, noisePole[j]) * noiseGain[j];
                noiseR[j] = noiseLowCut[j][1].process (2.0f * noise[j].next() - 1.0f, noisePole[j]) * noiseGain[j];
            }
            pair[i] += perVoicePair<G> (noiseL, noiseR);
        }
    }
    for (size_t j = 0; j < G; ++j)
        group.voice[j]->noiseLowCut = noiseLowCut[j];

    if constexpr (withRing)
    {
        for (int j = 0; j < G; ++j)
        {
            Voice& v = *group.voice[(size_t) j];
            v.ringOscLP = { ringLP0[(size_t) j], ringLP1[(size_t) j] };
            v.ringFade = ringFade[(size_t) j];
        }
        storePathFilters (pathLP1, group, &Voice::ringPathLP1);
        storePathFilters (pathLP2, group, &Voice::ringPathLP2);
    }
}

// A resonant biquad whose coefficients jump from period to period can gain energy from the
// jumps alone (a controller 74 thrown across its range many times a second does it). Real
// signals keep the filter states far below this; a filter that passes it restarts from
// silence instead of swelling to infinity.
constexpr float kRunawayState = 1e3f;

// One stage of the main filter, each voice's left and right in its two lanes.
template <int G>
LaneBiquad<Lanes> loadStereoStage (const VoiceGroup<G>& group, int stage) noexcept
{
    LaneBiquad<Lanes> lanes;
    for (int lane = 0; lane < kLanes; ++lane)
    {
        const Voice& v = *group.voice[(size_t) (lane / 2 % G)];
        lanes.load (lane, lane % 2 == 0 ? v.filterL[(size_t) stage] : v.filterR[(size_t) stage]);
    }
    return lanes;
}

// Per sample, second stage: filter, gain and pan motion; each voice's result is added into
// the bus in turn.
template <int G>
[[gnu::always_inline]] inline void shapeIntoBus (const VoiceGroup<G>& group, const Lanes* pair, const Lanes* gains,
                                                 float* busL, float* busR, int m) noexcept
{
    LaneBiquad<Lanes> stage1 = loadStereoStage (group, 0);
    LaneBiquad<Lanes> stage2 = loadStereoStage (group, 1);
    // The filter runs on its own: its states are the loop's one serial chain and stay in
    // registers only while nothing else competes for them.
    Lanes shaped[kPeriod];
    for (int i = 0; i < m; ++i)
        shaped[i] = stage2.process (stage1.process (pair[i]));

    std::array<float, G> panCos, panSin;
    std::array<bool, G> panRight;
    for (size_t j = 0; j < G; ++j)
    {
        panRight[j] = group.ctl[j]->panMotion > 0.0f;
        panCos[j] = group.ctl[j]->panCos;
        panSin[j] = group.ctl[j]->panSin;
    }
    for (int i = 0; i < m; ++i)
    {
        const Lanes scaled = shaped[i] * gains[i];
        for (size_t j = 0; j < G; ++j)
        {
            const float l = scaled[2 * j], r = scaled[2 * j + 1];
            // Stereo-input panner: the side the pair moves away from is folded into the other.
            if (panRight[j])
            {
                busL[i] += l * panCos[j];
                busR[i] += r + l * panSin[j];
            }
            else
            {
                busL[i] += l + r * panCos[j];
                busR[i] += r * panSin[j];
            }
        }
    }

    for (int j = 0; j < G; ++j)
    {
        Voice& v = *group.voice[(size_t) j];
        const int first = 2 * j, lanes = G == 1 ? kLanes : 2;
        if (! stage1.statesBelow (kRunawayState, first, lanes) || ! stage2.statesBelow (kRunawayState, first, lanes))
        {
            for (auto* filters : { &v.filterL, &v.filterR })
                for (auto& f : *filters)
                    f.resetState();
        }
        else
        {
            stage1.storeState (first, v.filterL[0]);
            stage1.storeState (first + 1, v.filterR[0]);
            stage2.storeState (first, v.filterL[1]);
            stage2.storeState (first + 1, v.filterR[1]);
        }
    }
}

template <int G>
[[gnu::always_inline]] inline void renderGroup (const VoiceGroup<G>& group, float* busL, float* busR, int m) noexcept
{
    Bank<G> bankA[kPeriod], bankB[kPeriod];
    float ringOsc[G][kPeriod];
    const bool ringOn = group.ctl[0]->ringOn; // shared by the group
    Lanes gains[kPeriod];
    renderOscillators (group, ringOn, bankA, bankB, ringOsc, gains, m);

    Lanes pair[kPeriod];
    if (ringOn)
    {
        mixOscillators<G, true> (group, bankA, bankB, ringOsc, pair, m);
    }
    else
    {
        // The ring is silent and its oscillator stands still, but its fade-in keeps time.
        for (Voice* v : group.voice)
            v->ringFade = std::min (1.0f, v->ringFade + v->ringFadeInc * float (m));
        mixOscillators<G, false> (group, bankA, bankB, nullptr, pair, m);
    }
    shapeIntoBus (group, pair, gains, busL, busR, m);
}

// Two voices can share vectors when they run the same code: the same waves in each bank and
// the ring on or off in both.
bool shareVectors (const Voice& a, const VoiceControl& ctlA, const Voice& b, const VoiceControl& ctlB) noexcept
{
    return a.oscA[0].wave == b.oscA[0].wave && a.oscB[0].wave == b.oscB[0].wave && ctlA.ringOn == ctlB.ringOn;
}
} // namespace

void startVoice (Voice& v, int note, const KeyPitch& pitch, float velocity, const Snap& snap, double sr,
                 Random& rng) noexcept
{
    v.sampleRate = sr;
    v.note = note;
    v.noteFreq = pitch.freqHz;
    v.keySemitones = pitch.semitonesFrom60;
    v.unison = std::clamp ((int) std::lround (snap[P::unison]), 1, kMaxUnison);

    // Wave, pitch, unison and detune are frozen for the life of the voice.
    const int32_t waveA = (int32_t) std::lround (snap[P::oscAWave]);
    const int32_t waveB = (int32_t) std::lround (snap[P::oscBWave]);
    const double freqA = v.noteFreq * std::exp2 ((double) snap[P::oscAOct]);
    const double freqB = v.noteFreq * std::exp2 (snap[P::oscBOct] + snap[P::oscBSemi] / 12.0);
    const float halfDetune = snap[P::detune] * 0.5f;
    constexpr float kRandomDetuneCents = 4.0f; // a fixed offset in [-2, 2) cents per oscillator

    for (int k = 0; k < v.unison; ++k)
    {
        const auto i = (size_t) k;
        const float c = spreadPosition (k, v.unison);
        v.oscA[i] = { waveA, rng.next(), 0.0f };
        v.freqA[i] = freqA;
        v.detuneA[i] = c * halfDetune + (rng.next() - 0.5f) * kRandomDetuneCents;
        v.panA[i] = c;
        v.baseIncA[i] = freqA * std::exp2 (v.detuneA[i] / 1200.0) / sr;
    }
    for (int k = 0; k < v.unison; ++k)
    {
        const auto i = (size_t) k;
        const float c = spreadPosition (k, v.unison);
        v.oscB[i] = { waveB, rng.next(), 0.0f };
        v.freqB[i] = freqB;
        v.detuneB[i] = c * halfDetune + snap[P::oscBFine] + (rng.next() - 0.5f) * kRandomDetuneCents;
        v.panB[i] = -0.8f * c; // mirrored and narrower than bank A
        v.baseIncB[i] = freqB * std::exp2 (v.detuneB[i] / 1200.0) / sr;
    }
    v.driftRate = 0.04f + 0.2f * rng.next();
    v.driftPhase = 0.0f;
    v.scanPhase = 6.28f * rng.next();

    // The ring oscillator starts at phase 0, unlike the unison oscillators.
    v.ringWave = ring::waveCodeFor (snap[P::ringWave]);
    v.ringOsc = { v.ringWave, 0.0f, 0.0f };
    v.ringFade = 0.0f;
    v.ringFadeInc = float (1.0 / (std::max (0.001, (double) snap[P::ringAtk]) * sr));
    for (auto* bank : { &v.ringPathLP1, &v.ringPathLP2 })
        for (auto& f : *bank)
            f.resetState();
    for (auto* filters : { &v.ringOscLP, &v.filterL, &v.filterR })
        for (auto& f : *filters)
            f.resetState();
    constexpr double kNoiseLowCutHz = 20.0;
    v.noiseLowCut = {};
    v.noiseLowCutPole = LowCut::poleFor (kNoiseLowCutHz, sr);

    v.ampEnv.start (snap[P::aA], snap[P::aD], snap[P::aS], sr);
    v.filterEnv.start (snap[P::fA], snap[P::fD], snap[P::fS], sr);
    v.grainEnv.start (snap[P::gAtk], snap[P::gDec], snap[P::gSus], sr);
    v.peakGain = 0.16f * (0.45f + 0.55f * velocity);
    v.filterEnvCents = snap[P::fEnv] * 6000.0f;

    // The control-rate caches start empty.
    v.pannedSpread = -1.0f;
    v.ringDesignHz = -1.0;
    v.cutoffParam = v.keytrackParam = -1.0f;
}

void VoiceBatch::add (Voice& voice, const Snap& snap, Random& rng, int m) noexcept
{
    assert (count < kCapacity && m > 0 && m <= kControlPeriod);
    noiseOn = noiseGainFor (snap) > 0.0f;
    noiseState[(size_t) count] = rng.state;
    if (noiseOn)
        rng.state = kNoiseJumps.apply (rng.state, m);
    voices[(size_t) count++] = &voice;
}

// Chosen when the program loads: the AVX2 copy where the processor has it, plain x86-64
// otherwise. Neither contracts multiplies and adds, so both give the same samples. The sample
// loops are forced inline so that they are compiled into each copy.
NVL_AVX2_CLONES
void renderVoices (VoiceBatch& batch, const Snap& snap, const ControlFrame& frame, float* busL, float* busR,
                   int m) noexcept
{
    assert (m > 0 && m <= kPeriod && batch.count <= VoiceBatch::kCapacity);
    const FilterShape filterShape (snap);
    std::array<VoiceControl, VoiceBatch::kCapacity> ctl;
    for (int i = 0; i < batch.count; ++i)
        ctl[(size_t) i] = controlStep (*batch.voices[(size_t) i], snap, frame, filterShape, m);

    // Neighbours pair up where they can, so the bus still hears the voices in their order. Two
    // voices share vectors only where the processor has 256-bit registers: split into 128-bit
    // halves they cost more than they save.
    const bool pairs = hasAvx2;
    for (int i = 0; i < batch.count;)
    {
        Voice& v = *batch.voices[(size_t) i];
        if (pairs && i + 1 < batch.count && shareVectors (v, ctl[(size_t) i], *batch.voices[(size_t) i + 1], ctl[(size_t) i + 1]))
        {
            const VoiceGroup<2> pair { { &v, batch.voices[(size_t) i + 1] },
                                       { &ctl[(size_t) i], &ctl[(size_t) i + 1] },
                                       { batch.noiseState[(size_t) i], batch.noiseState[(size_t) i + 1] },
                                       batch.noiseOn };
            renderGroup (pair, busL, busR, m);
            i += 2;
        }
        else
        {
            renderGroup (VoiceGroup<1> { { &v }, { &ctl[(size_t) i] }, { batch.noiseState[(size_t) i] }, batch.noiseOn },
                         busL, busR, m);
            i += 1;
        }
    }
}

void renderVoice (Voice& v, const Snap& snap, const ControlFrame& frame, Random& rng, float* busL, float* busR,
                  int m) noexcept
{
    VoiceBatch batch;
    batch.add (v, snap, rng, m);
    renderVoices (batch, snap, frame, busL, busR, m);
}
} // namespace nvl
