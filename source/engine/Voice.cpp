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
constexpr int kPeriod = Engine::kControlPeriod;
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

void designFilter (Voice& v, const Snap& snap, const ControlFrame& frame) noexcept
{
    const double base = baseCutoffHz (snap[P::cutoff], v.keySemitones, snap[P::keytrack]);
    const double cents = double (v.filterEnv.level) * v.filterEnvCents + frame.filterLfoCents + frame.brightnessCents
                         + v.expressionTimbreCents;
    const FilterAngle angle (base * std::exp2 (cents / 1200.0), v.sampleRate);
    const FilterMode mode = filterModeFor (snap[P::fType]);
    const StageQ q = stageQFor (mode, snap[P::reso]);
    design (v.filterL[0], mode, angle, q.first);
    design (v.filterL[1], mode, angle, q.second);
    copyCoefficients (v.filterL[0], v.filterR[0]);
    copyCoefficients (v.filterL[1], v.filterR[1]);
}

// The voice's control step: drift, pitch, gains, ring and filter coefficients, pan motion.
VoiceControl controlStep (Voice& v, const Snap& snap, const ControlFrame& frame, int m) noexcept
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
    ctl.noiseGain = snap[P::noise] * 0.5f;

    ctl.ringGain = snap[P::ringAmt] * snap[P::oscALvl] * unisonGain * ring::kGainScale;
    ctl.ringOn = ctl.ringGain > ring::kMinGain;
    if (ctl.ringOn)
        designRing (v, snap, frame, ctl);

    designFilter (v, snap, frame);

    ctl.panMotion = std::clamp (drift * snap[P::panMove] * 0.7f, -1.0f, 1.0f);
    const double theta = ctl.panMotion <= 0.0f ? (ctl.panMotion + 1.0) * kPi / 2.0 : ctl.panMotion * kPi / 2.0;
    ctl.panCos = float (std::cos (theta));
    ctl.panSin = float (std::sin (theta));
    return ctl;
}

// One bank's unison oscillators side by side. Spare lanes run at the first oscillator's
// increment (a zero increment would divide by zero) and are never stored back.
struct BankLanes
{
    osc::Phasor<Lanes> phasor;
    Lanes tri;

    BankLanes (const std::array<OscState, kMaxUnison>& bank, int unison,
               const std::array<float, kMaxUnison>& inc) noexcept
    {
        for (int k = 0; k < kLanes; ++k)
        {
            const bool used = k < unison;
            phasor.phase[k] = used ? bank[(size_t) k].phase : 0.0f;
            phasor.dt[k] = inc[used ? (size_t) k : 0];
            tri[k] = used ? bank[(size_t) k].tri : 0.0f;
        }
    }

    void store (std::array<OscState, kMaxUnison>& bank, int unison) const noexcept
    {
        for (int k = 0; k < unison; ++k)
        {
            bank[(size_t) k].phase = phasor.phase[k];
            bank[(size_t) k].tri = tri[k];
        }
    }
};

// The phasors are stepped as local copies, which the output pointers cannot alias.
template <bool wholeCycles, bool withRing>
[[gnu::always_inline]] inline void stepPhases (osc::Phasor<Lanes>& phasorA, osc::Phasor<Lanes>& phasorB, osc::Phasor<float>& phasorRing,
                 Lanes* phaseA, Lanes* phaseB, float* phaseRing, int m) noexcept
{
    auto a = phasorA, b = phasorB;
    auto ring = phasorRing;
    for (int i = 0; i < m; ++i)
    {
        phaseA[i] = a.tick<wholeCycles>();
        phaseB[i] = b.tick<wholeCycles>();
        if constexpr (withRing)
            phaseRing[i] = ring.tick<false>(); // the ring increment stays below half a cycle
    }
    phasorA = a;
    phasorB = b;
    phasorRing = ring;
}

// Both unison banks and, when it sounds, the ring oscillator: m samples each.
[[gnu::always_inline]] inline void renderOscillators (Voice& v, const VoiceControl& ctl, Lanes* outA, Lanes* outB, float* outRing, int m) noexcept
{
    BankLanes a (v.oscA, v.unison, ctl.incA), b (v.oscB, v.unison, ctl.incB);
    osc::Phasor<float> ring { v.ringOsc.phase, ctl.ringInc };
    Lanes phaseA[kPeriod], phaseB[kPeriod];
    float phaseRing[kPeriod];

    const bool wholeCycles = anyAtLeastOne (a.phasor.dt) || anyAtLeastOne (b.phasor.dt);
    if (ctl.ringOn)
        wholeCycles ? stepPhases<true, true> (a.phasor, b.phasor, ring, phaseA, phaseB, phaseRing, m)
                    : stepPhases<false, true> (a.phasor, b.phasor, ring, phaseA, phaseB, phaseRing, m);
    else
        wholeCycles ? stepPhases<true, false> (a.phasor, b.phasor, ring, phaseA, phaseB, phaseRing, m)
                    : stepPhases<false, false> (a.phasor, b.phasor, ring, phaseA, phaseB, phaseRing, m);

    osc::shape (v.oscA[0].wave, phaseA, a.tri, a.phasor.dt, outA, m);
    osc::shape (v.oscB[0].wave, phaseB, b.tri, b.phasor.dt, outB, m);
    a.store (v.oscA, v.unison);
    b.store (v.oscB, v.unison);
    if (ctl.ringOn)
    {
        osc::shape (v.ringOsc.wave, phaseRing, v.ringOsc.tri, ctl.ringInc, outRing, m);
        v.ringOsc.phase = ring.phase;
    }
}

// The ring path's low-passes of the osc-A oscillators, one lane each.
LaneBiquad loadPathFilter (const std::array<Biquad, kMaxUnison>& filters, int unison) noexcept
{
    LaneBiquad lanes (filters[0]);
    for (int k = 0; k < unison; ++k)
        lanes.loadState (k, filters[(size_t) k]);
    return lanes;
}

// One stage of the main filter with left and right in lanes 0 and 1, repeated in lanes 2 and
// 3 so every lane carries a real signal.
LaneBiquad loadStereoStage (const Biquad& left, const Biquad& right) noexcept
{
    LaneBiquad lanes (left);
    lanes.loadState (0, left);
    lanes.loadState (1, right);
    lanes.loadState (2, left);
    lanes.loadState (3, right);
    return lanes;
}

// Per sample, first stage: the ring oscillator's low-passes and fade-in, the banks' sum with
// the ring product, and noise, as the stereo pair {L, R, L, R}. Filters and the generator are
// stepped as local copies, which the output pointer cannot alias.
template <bool withRing>
[[gnu::always_inline]] inline void mixOscillators (Voice& v, const VoiceControl& ctl, const Lanes* bankA, const Lanes* bankB, const float* ringOsc,
                     Random& noiseRng, Lanes* pair, int m) noexcept
{
    Biquad ringLP0 = v.ringOscLP[0], ringLP1 = v.ringOscLP[1];
    LaneBiquad pathLP1 = loadPathFilter (v.ringPathLP1, v.unison);
    LaneBiquad pathLP2 = loadPathFilter (v.ringPathLP2, v.unison);
    float ringFade = v.ringFade;
    Random rng = noiseRng;

    for (int i = 0; i < m; ++i)
    {
        Lanes a;
        if constexpr (withRing)
        {
            const float r = ringLP1.process (ringLP0.process (ringOsc[i]));
            ringFade = std::min (1.0f, ringFade + v.ringFadeInc);
            const float ringSignal = ringFade * ctl.ringGain * r;
            a = ctl.dryA * bankA[i] + pathLP2.process (pathLP1.process (bankA[i])) * ringSignal;
        }
        else
        {
            a = ctl.dryA * bankA[i];
        }
        const Lanes b = bankB[i] * ctl.gainB;
        pair[i] = sumPair (a * ctl.leftA + b * ctl.leftB, a * ctl.rightA + b * ctl.rightB);

        // White noise, independent per channel: two draws per sample, left first.
        if (ctl.noiseGain > 0.0f)
        {
            const float noiseL = (2.0f * rng.next() - 1.0f) * ctl.noiseGain;
            const float noiseR = (2.0f * rng.next() - 1.0f) * ctl.noiseGain;
            pair[i] += Lanes { noiseL, noiseR, noiseL, noiseR };
        }
    }

    noiseRng = rng;
    if constexpr (withRing)
    {
        v.ringOscLP = { ringLP0, ringLP1 };
        v.ringFade = ringFade;
        for (int k = 0; k < v.unison; ++k)
        {
            pathLP1.storeState (k, v.ringPathLP1[(size_t) k]);
            pathLP2.storeState (k, v.ringPathLP2[(size_t) k]);
        }
    }
}

// A resonant biquad whose coefficients jump from period to period can gain energy from the
// jumps alone (a controller 74 thrown across its range many times a second does it). Real
// signals keep the filter states far below this; a filter that passes it restarts from
// silence instead of swelling to infinity.
constexpr float kRunawayState = 1e3f;

// Per sample, second stage: filter, envelopes, velocity and pan motion; the result is added
// into the bus.
[[gnu::always_inline]] inline void shapeIntoBus (Voice& v, const VoiceControl& ctl, const Lanes* pair, float* busL, float* busR, int m) noexcept
{
    LaneBiquad stage1 = loadStereoStage (v.filterL[0], v.filterR[0]);
    LaneBiquad stage2 = loadStereoStage (v.filterL[1], v.filterR[1]);
    Envelope ampEnv = v.ampEnv, filterEnv = v.filterEnv;
    const float peakGain = v.peakGain;
    // The pressure gain moves in a straight line across the period, so it never steps.
    float expressionGain = v.expressionGainStart;
    const float expressionGainStep = (v.expressionGain - v.expressionGainStart) / float (m);

    for (int i = 0; i < m; ++i)
    {
        const Lanes filtered = stage2.process (stage1.process (pair[i]));
        ampEnv.step();
        filterEnv.step();
        expressionGain += expressionGainStep;
        const Lanes shaped = filtered * (ampEnv.level * peakGain * expressionGain);
        const float l = shaped[0], r = shaped[1];

        // Stereo-input panner: the side the pair moves away from is folded into the other.
        if (ctl.panMotion > 0.0f)
        {
            busL[i] += l * ctl.panCos;
            busR[i] += r + l * ctl.panSin;
        }
        else
        {
            busL[i] += l + r * ctl.panCos;
            busR[i] += r * ctl.panSin;
        }
    }

    if (! stage1.statesBelow (kRunawayState) || ! stage2.statesBelow (kRunawayState))
    {
        stage1 = loadStereoStage (Biquad {}, Biquad {});
        stage2 = stage1;
    }
    stage1.storeState (0, v.filterL[0]);
    stage1.storeState (1, v.filterR[0]);
    stage2.storeState (0, v.filterL[1]);
    stage2.storeState (1, v.filterR[1]);
    v.ampEnv = ampEnv;
    v.filterEnv = filterEnv;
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

    v.ampEnv.start (snap[P::aA], snap[P::aD], snap[P::aS], sr);
    v.filterEnv.start (snap[P::fA], snap[P::fD], snap[P::fS], sr);
    v.grainEnv.start (snap[P::gAtk], snap[P::gDec], snap[P::gSus], sr);
    v.peakGain = 0.16f * (0.45f + 0.55f * velocity);
    v.filterEnvCents = snap[P::fEnv] * 6000.0f;

    // The control-rate caches start empty.
    v.pannedSpread = -1.0f;
    v.ringDesignHz = -1.0;
}

// Chosen when the program loads: the AVX2 copy where the processor has it, plain x86-64
// otherwise. Neither contracts multiplies and adds, so both give the same samples. The sample
// loops are forced inline so that they are compiled into each copy.
NVL_AVX2_CLONES
void renderVoice (Voice& v, const Snap& snap, const ControlFrame& frame, Random& rng, float* busL, float* busR,
                  int m) noexcept
{
    assert (m > 0 && m <= kPeriod);
    const VoiceControl ctl = controlStep (v, snap, frame, m);

    Lanes bankA[kPeriod], bankB[kPeriod];
    float ringOsc[kPeriod];
    renderOscillators (v, ctl, bankA, bankB, ringOsc, m);

    Lanes pair[kPeriod];
    if (ctl.ringOn)
    {
        mixOscillators<true> (v, ctl, bankA, bankB, ringOsc, rng, pair, m);
    }
    else
    {
        // The ring is silent and its oscillator stands still, but its fade-in keeps time.
        v.ringFade = std::min (1.0f, v.ringFade + v.ringFadeInc * float (m));
        mixOscillators<false> (v, ctl, bankA, bankB, nullptr, rng, pair, m);
    }
    shapeIntoBus (v, ctl, pair, busL, busR, m);
}
} // namespace nvl
