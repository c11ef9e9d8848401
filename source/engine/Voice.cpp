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
#include <cstring>
#include <type_traits>

namespace nvl
{
namespace
{
constexpr int kPeriod = kControlPeriod;
constexpr int kMaxUnison = Voice::kMaxUnison;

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

// Time constant of the voice's level glide: long enough that a jump of any level reaches the
// sound without a click, short enough that a knob still feels immediate.
constexpr double kGlideSeconds = 0.004;

// How long the filter's settings take to move to new values. Faster, and opening the filter
// becomes a click; slower, and a resonant sweep dwells on the partials it crosses long enough
// to swell them.
constexpr double kFilterGlideSeconds = 0.0015;

// Values closer than this to their target have arrived (levels, octaves and damping alike).
constexpr float kGlideArrived = 1e-6f;

void glideToward (float& x, float target, float k) noexcept
{
    x += (target - x) * k;
    if (std::abs (target - x) < kGlideArrived)
        x = target;
}

// What the parameters ask of a voice now; the glide moves toward it.
VoiceGlide glideTargets (Voice& v, const Snap& snap, const ControlFrame& frame) noexcept
{
    if (snap[P::cutoff] != v.cutoffParam || snap[P::keytrack] != v.keytrackParam)
    {
        v.cutoffParam = snap[P::cutoff];
        v.keytrackParam = snap[P::keytrack];
        v.baseCutoffOctaves = float (std::log2 (baseCutoffHz (snap[P::cutoff], v.keySemitones, snap[P::keytrack])));
    }
    if (snap[P::fType] != v.filterTypeParam || snap[P::reso] != v.resoParam)
    {
        v.filterTypeParam = snap[P::fType];
        v.resoParam = snap[P::reso];
        const FilterMode mode = filterModeFor (snap[P::fType]);
        const StageQ q = stageQFor (mode, snap[P::reso]);
        v.stageDamping = { float (1.0 / q.first), float (1.0 / q.second) };
        v.stageWeights = svfWeightsFor (mode);
    }
    VoiceGlide target;
    target.levelA = snap[P::oscALvl];
    target.levelB = snap[P::oscBLvl];
    target.noise = noiseGainFor (snap);
    target.ring = snap[P::ringAmt];
    target.spread = snap[P::spread];
    target.panMove = snap[P::panMove];
    target.filter.octaves = v.baseCutoffOctaves + (frame.brightnessCents + v.expressionTimbreCents) / 1200.0f;
    target.filter.k1 = v.stageDamping[0];
    target.filter.k2 = v.stageDamping[1];
    target.filter.weights = v.stageWeights;
    return target;
}

bool operator!= (const FilterSettings& a, const FilterSettings& b) noexcept
{
    return a.octaves != b.octaves || a.k1 != b.k1 || a.k2 != b.k2 || a.weights.low != b.weights.low
           || a.weights.band != b.weights.band || a.weights.high != b.weights.high;
}

// The filter's settings a step of the straight line toward target further; a new target
// starts a new line from where they are.
void glideFilter (VoiceGlide& g, const FilterSettings& target, int periods) noexcept
{
    FilterSettings& f = g.filter;
    FilterSettings& step = g.filterStep;
    if (target != g.filterTarget)
    {
        g.filterTarget = target;
        g.filterPeriodsLeft = periods;
        const auto n = float (periods);
        step.octaves = (target.octaves - f.octaves) / n;
        step.k1 = (target.k1 - f.k1) / n;
        step.k2 = (target.k2 - f.k2) / n;
        step.weights.low = (target.weights.low - f.weights.low) / n;
        step.weights.band = (target.weights.band - f.weights.band) / n;
        step.weights.high = (target.weights.high - f.weights.high) / n;
    }
    if (g.filterPeriodsLeft == 0)
        return;
    if (--g.filterPeriodsLeft == 0)
    {
        f = target; // arrives exactly
        return;
    }
    f.octaves += step.octaves;
    f.k1 += step.k1;
    f.k2 += step.k2;
    f.weights.low += step.weights.low;
    f.weights.band += step.weights.band;
    f.weights.high += step.weights.high;
}

void glideVoice (Voice& v, const VoiceGlide& target, int m) noexcept
{
    if (m != v.glideLength)
    {
        v.glideLength = m;
        v.glideK = float (1.0 - std::exp (-m / (kGlideSeconds * v.sampleRate)));
    }
    const float k = v.glideK;
    VoiceGlide& g = v.glide;
    glideToward (g.levelA, target.levelA, k);
    glideToward (g.levelB, target.levelB, k);
    glideToward (g.noise, target.noise, k);
    glideToward (g.ring, target.ring, k);
    glideToward (g.spread, target.spread, k);
    glideToward (g.panMove, target.panMove, k);
    glideFilter (g, target.filter, v.filterGlidePeriods);
}

// A ramp toward x over the period, or a start at x for the voice's first period.
template <typename T>
void aim (Ramp<T>& ramp, T x, int m, bool first) noexcept
{
    if (first)
        ramp.jumpTo (x);
    else
        ramp.aimAt (x, m);
}

// The filter's design at the end of the period: the glided cutoff moved by the filter
// envelope (its level at the start of the period) and the LFO.
void designFilter (Voice& v, const ControlFrame& frame, VoiceControl& ctl, int m, bool first) noexcept
{
    const FilterSettings& f = v.glide.filter;
    const double cents = double (v.filterEnv.level) * v.filterEnvCents + frame.filterLfoCents;
    const double cutoffHz = std::exp2 (double (f.octaves) + cents / 1200.0);
    aim (ctl.filterG, float (svfGain (cutoffHz, v.sampleRate)), m, first);
    aim (ctl.filterK1, f.k1, m, first);
    aim (ctl.filterK2, f.k2, m, first);
    aim (ctl.filterLow, f.weights.low, m, first);
    aim (ctl.filterBand, f.weights.band, m, first);
    aim (ctl.filterHigh, f.weights.high, m, first);
}

// The voice's control step for a period of m samples: parameter glide, drift, pitch, gains,
// ring and filter designs, pan motion. The first period of a note starts at its values.
void controlStep (Voice& v, const Snap& snap, const ControlFrame& frame, int m) noexcept
{
    VoiceControl& ctl = v.control;
    const double sr = v.sampleRate;
    const int unison = v.unison;
    const bool first = ! v.controlled;
    v.controlled = true;

    const VoiceGlide target = glideTargets (v, snap, frame);
    if (first)
    {
        v.glide = target;
        v.glide.filterTarget = target.filter;
    }
    else
    {
        glideVoice (v, target, m);
    }
    const VoiceGlide& g = v.glide;

    const float drift = std::sin (v.driftPhase);
    advancePhase (v.driftPhase, phaseStep (v.driftRate, m, sr));

    const double modCents = snap[P::drift] * 10.0 * drift + frame.vibratoCents + frame.bendCents
                            + v.expressionBendCents;
    const double modRatio = std::exp2 (modCents / 1200.0);
    ctl.length = m;
    ctl.done = 0;
    for (size_t i = 0; i < (size_t) unison; ++i)
    {
        ctl.runA.to[i] = float (v.baseIncA[i] * modRatio);
        ctl.runB.to[i] = float (v.baseIncB[i] * modRatio);
        ctl.runA.from[i] = osc::startingIncrement (v.oscA[i].inc, ctl.runA.to[i]);
        ctl.runB.from[i] = osc::startingIncrement (v.oscB[i].inc, ctl.runB.to[i]);
        v.oscA[i].inc = ctl.runA.to[i];
        v.oscB[i].inc = ctl.runB.to[i];
    }

    if (g.spread != v.pannedSpread)
    {
        v.pannedSpread = g.spread;
        for (size_t i = 0; i < (size_t) unison; ++i)
        {
            panGains (v.panA[i] * g.spread, v.panLeftA[i], v.panRightA[i]);
            panGains (v.panB[i] * g.spread, v.panLeftB[i], v.panRightB[i]);
        }
    }
    Lanes leftA {}, rightA {}, leftB {}, rightB {};
    for (int k = 0; k < unison; ++k)
    {
        const auto i = (size_t) k;
        leftA[k] = v.panLeftA[i];
        rightA[k] = v.panRightA[i];
        leftB[k] = v.panLeftB[i];
        rightB[k] = v.panRightB[i];
    }
    aim (ctl.leftA, leftA, m, first);
    aim (ctl.rightA, rightA, m, first);
    aim (ctl.leftB, leftB, m, first);
    aim (ctl.rightB, rightB, m, first);

    const float unisonGain = 1.0f / std::sqrt (float (unison));
    aim (ctl.dryA, g.levelA * unisonGain * (1.0f - 0.75f * g.ring), m, first);
    aim (ctl.gainB, g.levelB * unisonGain, m, first);
    aim (ctl.noiseGain, g.noise, m, first);
    ctl.noiseOn = ctl.noiseGain.value > 0.0f || ctl.noiseGain.target > 0.0f;

    aim (ctl.ringGain, g.ring * g.levelA * unisonGain * ring::kGainScale, m, first);
    ctl.ringOn = ctl.ringGain.value > ring::kMinGain || ctl.ringGain.target > ring::kMinGain;
    if (ctl.ringOn)
        designRing (v, snap, frame, ctl);

    designFilter (v, frame, ctl, m, first);

    // Pan motion: p = s panMove 0.7; at p <= 0 the right side folds into the left, above it
    // the left into the right.
    const float p = std::clamp (drift * g.panMove * 0.7f, -1.0f, 1.0f);
    const double theta = p <= 0.0f ? (p + 1.0) * kPi / 2.0 : p * kPi / 2.0;
    const auto c = float (std::cos (theta)), s = float (std::sin (theta));
    aim (ctl.leftToLeft, p > 0.0f ? c : 1.0f, m, first);
    aim (ctl.rightToLeft, p > 0.0f ? 0.0f : c, m, first);
    aim (ctl.rightToRight, p > 0.0f ? 1.0f : s, m, first);
    aim (ctl.leftToRight, p > 0.0f ? s : 0.0f, m, first);

    aim (ctl.expressionGain, v.expressionGain, m, first);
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
    std::array<VoiceControl*, G> ctl; // each voice's own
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
// line across the period from where the last period left it to this period's (BankRun), and
// resuming where the last piece of the period left it. Spare lanes run at their voice's first
// increment and their phases are never stored back.
template <int G>
struct BankLanes
{
    osc::Phasor<Bank<G>> phasor;
    Bank<G> from {}, to {}, blend {}; // the increments the period starts and ends at; the tables' blend now
    int length, done;                 // of the period, the same for the group (shareVectors)

    using States = std::array<OscState, kMaxUnison>;

    BankLanes (const VoiceGroup<G>& group, States Voice::*bank, BankRun VoiceControl::*runs) noexcept
        : length (group.ctl[0]->length), done (group.ctl[0]->done)
    {
        for (int j = 0; j < G; ++j)
        {
            const Voice& v = *group.voice[(size_t) j];
            const States& states = v.*bank;
            const BankRun& run = group.ctl[(size_t) j]->*runs;
            for (int k = 0; k < kLanes; ++k)
            {
                const int lane = j * kLanes + k;
                const bool used = k < v.unison;
                const auto source = used ? (size_t) k : 0;
                phasor.phase[lane] = used ? states[(size_t) k].phase : 0.0f;
                from[lane] = run.from[source];
                to[lane] = run.to[source];
                phasor.dt[lane] = done == 0 ? from[lane] : run.inc[k];
                blend[lane] = run.blend[k];
            }
        }
        phasor.ramp = (to - from) / float (length);
    }

    void store (const VoiceGroup<G>& group, States Voice::*bank, BankRun VoiceControl::*runs) const noexcept
    {
        for (int j = 0; j < G; ++j)
        {
            Voice& v = *group.voice[(size_t) j];
            BankRun& run = group.ctl[(size_t) j]->*runs;
            for (int k = 0; k < kLanes; ++k)
            {
                run.inc[k] = phasor.dt[j * kLanes + k];
                run.blend[k] = blend[j * kLanes + k];
            }
            for (int k = 0; k < v.unison; ++k)
                (v.*bank)[(size_t) k].phase = phasor.phase[j * kLanes + k];
        }
    }
};

// The envelopes of the group and what scales each voice's pair with them: velocity and the
// pressure gain, which moves in a straight line across the period so it never steps.
template <int G>
struct GroupEnvelopes
{
    std::array<Envelope, G> amp, filter;
    // An envelope that has settled (or ended) stays as it is through the period: it is not
    // stepped, which takes its chain out of the loop.
    std::array<bool, G> ampMoves, filterMoves;
    std::array<float, G> peakGain;
    std::array<Ramp<float>, G> expressionGain;

    explicit GroupEnvelopes (const VoiceGroup<G>& group) noexcept
    {
        for (size_t j = 0; j < G; ++j)
        {
            const Voice& v = *group.voice[j];
            amp[j] = v.ampEnv;
            filter[j] = v.filterEnv;
            ampMoves[j] = ! v.ampEnv.still();
            filterMoves[j] = ! v.filterEnv.still();
            peakGain[j] = v.peakGain;
            expressionGain[j] = group.ctl[j]->expressionGain;
        }
    }

    void store (const VoiceGroup<G>& group) const noexcept
    {
        for (size_t j = 0; j < G; ++j)
        {
            group.voice[j]->ampEnv = amp[j];
            group.voice[j]->filterEnv = filter[j];
            group.ctl[j]->expressionGain = expressionGain[j];
        }
    }

    // Steps every envelope by a sample; returns each voice's gain in its pair's lanes.
    [[gnu::always_inline]] Lanes step() noexcept
    {
        std::array<float, G> gain;
        for (size_t j = 0; j < G; ++j)
        {
            if (ampMoves[j])
                amp[j].step();
            if (filterMoves[j])
                filter[j].step();
            gain[j] = amp[j].level * peakGain[j] * expressionGain[j].next();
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
// with them the gain of every sample from the envelopes. Bank B's waves are left out where
// nobody hears them (withB false); its phases still move on.
template <int G>
[[gnu::always_inline]] inline void renderOscillators (const VoiceGroup<G>& group, bool ringOn, bool withB, Bank<G>* outA,
                                                      Bank<G>* outB, float (*outRing)[kPeriod], Lanes* gains,
                                                      int m) noexcept
{
    GroupEnvelopes<G> envelopes (group);
    BankLanes<G> a (group, &Voice::oscA, &VoiceControl::runA), b (group, &Voice::oscB, &VoiceControl::runB);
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

    // Voices share a group only with equal waves in each bank. A gain of zero stays zero through
    // the period, so a bank B left out of one piece is heard in none of the period's pieces: a
    // blend that did not move on with it is multiplied by zero wherever it is read again, and
    // the next period chooses its own.
    const auto shapeBanks = [&] (auto read) __attribute__ ((always_inline))
    {
        constexpr int kRead = decltype (read)::value;
        osc::shape<kRead> (group.voice[0]->oscA[0].wave, phaseA, a.from, a.to, a.length, a.done, a.blend, outA, m);
        if (withB)
            osc::shape<kRead> (group.voice[0]->oscB[0].wave, phaseB, b.from, b.to, b.length, b.done, b.blend, outB, m);
    };
    // Lanes beyond every voice's unison carry zero gains: what they read is never heard.
    int unison = 0;
    for (const Voice* v : group.voice)
        unison = std::max (unison, v->unison);
    switch (unison)
    {
        case 1: shapeBanks (std::integral_constant<int, 1> {}); break;
        case 2: shapeBanks (std::integral_constant<int, 2> {}); break;
        case 3: shapeBanks (std::integral_constant<int, 3> {}); break;
        default: shapeBanks (std::integral_constant<int, 4> {}); break;
    }
    a.store (group, &Voice::oscA, &VoiceControl::runA);
    b.store (group, &Voice::oscB, &VoiceControl::runB);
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
// stepped as local copies, which the output pointer cannot alias. Without bank B (its gain
// stands at zero through the period in every voice), its terms would add only zeros: the sums
// are the same numbers, up to the sign of a zero, which nothing downstream tells apart.
template <int G, bool withRing, bool withB>
[[gnu::always_inline]] inline void mixOscillators (const VoiceGroup<G>& group, const Bank<G>* bankA, const Bank<G>* bankB,
                                                   const float (*ringOsc)[kPeriod], Lanes* pair, int m) noexcept
{
    // Each gain moves across the period from where the last one left it (VoiceControl).
    Bank<G> dryA, gainB, leftA, rightA, leftB, rightB;
    Bank<G> dryAStep, gainBStep, leftAStep, rightAStep, leftBStep, rightBStep;
    std::array<Ramp<float>, G> noiseGain, ringGain;
    std::array<float, G> ringFadeInc, ringFade;
    std::array<Biquad, G> ringLP0, ringLP1;
    for (int j = 0; j < G; ++j)
    {
        const Voice& v = *group.voice[(size_t) j];
        const VoiceControl& ctl = *group.ctl[(size_t) j];
        for (int k = 0; k < kLanes; ++k)
        {
            const int lane = j * kLanes + k;
            dryA[lane] = ctl.dryA.value;
            dryAStep[lane] = ctl.dryA.step;
            gainB[lane] = ctl.gainB.value;
            gainBStep[lane] = ctl.gainB.step;
            leftA[lane] = ctl.leftA.value[k];
            leftAStep[lane] = ctl.leftA.step[k];
            rightA[lane] = ctl.rightA.value[k];
            rightAStep[lane] = ctl.rightA.step[k];
            leftB[lane] = ctl.leftB.value[k];
            leftBStep[lane] = ctl.leftB.step[k];
            rightB[lane] = ctl.rightB.value[k];
            rightBStep[lane] = ctl.rightB.step[k];
        }
        noiseGain[(size_t) j] = ctl.noiseGain;
        ringGain[(size_t) j] = ctl.ringGain;
        ringFadeInc[(size_t) j] = v.ringFadeInc;
        ringFade[(size_t) j] = v.ringFade;
        ringLP0[(size_t) j] = v.ringOscLP[0];
        ringLP1[(size_t) j] = v.ringOscLP[1];
    }
    const bool noiseOn = group.ctl[0]->noiseOn; // the same snapshot for the whole group
    std::array<Random, G> noise;
    std::array<std::array<LowCut, 2>, G> noiseLowCut;
    std::array<float, G> noisePole;
    for (size_t j = 0; j < G; ++j)
    {
        noise[j].state = group.ctl[j]->noiseState;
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
        dryA += dryAStep;
        gainB += gainBStep;
        leftA += leftAStep;
        rightA += rightAStep;
        leftB += leftBStep;
        rightB += rightBStep;
        Bank<G> a;
        if constexpr (withRing)
        {
            std::array<float, G> ringSignal;
            for (size_t j = 0; j < G; ++j)
            {
                const float r = ringLP1[j].process (ringLP0[j].process (ringOsc[j][i]));
                ringFade[j] = std::min (1.0f, ringFade[j] + ringFadeInc[j]);
                ringSignal[j] = ringFade[j] * ringGain[j].next() * r;
            }
            a = dryA * bankA[i] + pathLP2.process (pathLP1.process (bankA[i])) * perVoice<G> (ringSignal);
        }
        else
        {
            a = dryA * bankA[i];
        }
        if constexpr (withB)
        {
            const Bank<G> b = bankB[i] * gainB;
            pair[i] = sumPair (a * leftA + b * leftB, a * rightA + b * rightB);
        }
        else
        {
            pair[i] = sumPair (a * leftA, a * rightA);
        }

        // White noise, independent per channel: two draws per sample, left first; its slow
        // wander about zero is cut, so that it leaves no offset.
        if (noiseOn)
        {
            std::array<float, G> noiseL, noiseR;
            for (size_t j = 0; j < G; ++j)
            {
                const float gain = noiseGain[j].next();
                noiseL[j] = noiseLowCut[j][0].process (2.0f * noise[j].next() - 1.0f, noisePole[j]) * gain;
                noiseR[j] = noiseLowCut[j][1].process (2.0f * noise[j].next() - 1.0f, noisePole[j]) * gain;
            }
            pair[i] += perVoicePair<G> (noiseL, noiseR);
        }
    }
    for (size_t j = 0; j < G; ++j)
        group.voice[j]->noiseLowCut = noiseLowCut[j];

    for (int j = 0; j < G; ++j)
    {
        VoiceControl& ctl = *group.ctl[(size_t) j];
        const int lane = j * kLanes;
        ctl.dryA.value = dryA[lane];
        ctl.gainB.value = gainB[lane];
        for (int k = 0; k < kLanes; ++k)
        {
            ctl.leftA.value[k] = leftA[lane + k];
            ctl.rightA.value[k] = rightA[lane + k];
            ctl.leftB.value[k] = leftB[lane + k];
            ctl.rightB.value[k] = rightB[lane + k];
        }
        if constexpr (withRing)
            ctl.ringGain = ringGain[(size_t) j];
        if (noiseOn)
        {
            ctl.noiseGain = noiseGain[(size_t) j];
            ctl.noiseState = noise[(size_t) j].state;
        }
    }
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

// The filter's states follow its input whatever its coefficients do, so real signals keep
// them far below this; a filter that passes it (a non-finite input, say) restarts from silence
// instead of carrying the value on.
constexpr float kRunawayState = 1e3f;

// One stage of the main filter, each voice's left and right in its two lanes.
template <int G>
SvfSection<Lanes> loadStereoStage (const VoiceGroup<G>& group, int stage) noexcept
{
    SvfSection<Lanes> lanes;
    for (int lane = 0; lane < kLanes; ++lane)
    {
        const Voice& v = *group.voice[(size_t) (lane / 2 % G)];
        const auto& f = lane % 2 == 0 ? v.filterL[(size_t) stage] : v.filterR[(size_t) stage];
        lanes.ic1[lane] = f.ic1;
        lanes.ic2[lane] = f.ic2;
    }
    return lanes;
}

bool statesBelow (const SvfSection<Lanes>& f, float bound, int firstLane, int lanes) noexcept
{
    const auto inside = (f.ic1 < bound) & (f.ic1 > -bound) & (f.ic2 < bound) & (f.ic2 > -bound);
    bool all = true;
    for (int k = 0; k < kLanes; ++k)
        all = all && (k < firstLane || k >= firstLane + lanes || inside[k] != 0);
    return all;
}

void storeState (const SvfSection<Lanes>& f, int lane, SvfSection<float>& to) noexcept
{
    to.ic1 = f.ic1[lane];
    to.ic2 = f.ic2[lane];
}

// A ramp of each voice's in its pair's lanes.
template <int G>
struct PairRamp
{
    Lanes value, step;

    PairRamp (const VoiceGroup<G>& group, Ramp<float> VoiceControl::*ramp) noexcept
    {
        std::array<float, G> values, steps;
        for (size_t j = 0; j < G; ++j)
        {
            values[j] = (group.ctl[j]->*ramp).value;
            steps[j] = (group.ctl[j]->*ramp).step;
        }
        value = perVoicePair<G> (values, values);
        step = perVoicePair<G> (steps, steps);
    }

    Lanes next() noexcept { return value += step; }

    void store (const VoiceGroup<G>& group, Ramp<float> VoiceControl::*ramp) const noexcept
    {
        for (size_t j = 0; j < G; ++j)
            (group.ctl[j]->*ramp).value = value[2 * j];
    }
};

// The filter's per-sample coefficients of both stages: each value of the first stage in the
// first four lanes, the second's in the last four, so that one operation computes both.
// Their outputs' weights of the input and the low-pass are the same for both.
struct FilterStep
{
    Lanes8 a1, a2, a3, mb;
    Lanes mx, ml;
};

// Stage 0's values of the eight lanes, or stage 1's.
template <int Stage>
[[gnu::always_inline]] inline Lanes half (Lanes8 x) noexcept
{
    return __builtin_shufflevector (x, x, 4 * Stage, 4 * Stage + 1, 4 * Stage + 2, 4 * Stage + 3);
}

template <int Stage>
[[gnu::always_inline]] inline SvfCoefficients<Lanes> stageOf (const FilterStep& c) noexcept
{
    SvfCoefficients<Lanes> stage;
    stage.a1 = half<Stage> (c.a1);
    stage.a2 = half<Stage> (c.a2);
    stage.a3 = half<Stage> (c.a3);
    stage.mx = c.mx;
    stage.mb = half<Stage> (c.mb);
    stage.ml = c.ml;
    return stage;
}

// Both stages' coefficients across m samples (SvfCoefficients): cutoff, damping and the
// outputs' weights each move in a straight line through the period. A ramp held in both halves
// steps each lane as one held once would.
template <int G>
[[gnu::always_inline]] inline void filterCoefficients (const VoiceGroup<G>& group, FilterStep* steps, int m) noexcept
{
    PairRamp<G> g (group, &VoiceControl::filterG), k1 (group, &VoiceControl::filterK1),
        k2 (group, &VoiceControl::filterK2), low (group, &VoiceControl::filterLow),
        band (group, &VoiceControl::filterBand), high (group, &VoiceControl::filterHigh);
    const auto both = [] (Lanes first, Lanes second) __attribute__ ((always_inline))
    { return __builtin_shufflevector (first, second, 0, 1, 2, 3, 4, 5, 6, 7); };
    Lanes8 gain = both (g.value, g.value), gainStep = both (g.step, g.step);
    Lanes8 damping = both (k1.value, k2.value), dampingStep = both (k1.step, k2.step);
    Lanes8 bandWeight = both (band.value, band.value), bandStep = both (band.step, band.step);
    Lanes8 highWeight = both (high.value, high.value), highStep = both (high.step, high.step);
    Lanes lowWeight = low.value;
    const Lanes lowStep = low.step;
    const Lanes8 one = Lanes8 {} + 1.0f;
    for (int i = 0; i < m; ++i)
    {
        gain += gainStep;
        damping += dampingStep;
        lowWeight += lowStep;
        bandWeight += bandStep;
        highWeight += highStep;
        FilterStep& c = steps[i];
        c.a1 = one / (one + gain * (gain + damping));
        c.a2 = gain * c.a1;
        c.a3 = gain * c.a2;
        c.mb = damping * (bandWeight - highWeight);
        const Lanes high4 = half<0> (highWeight);
        c.mx = high4;
        c.ml = lowWeight - high4;
    }
    g.value = half<0> (gain);
    k1.value = half<0> (damping);
    k2.value = half<1> (damping);
    low.value = lowWeight;
    band.value = half<0> (bandWeight);
    high.value = half<0> (highWeight);
    g.store (group, &VoiceControl::filterG);
    k1.store (group, &VoiceControl::filterK1);
    k2.store (group, &VoiceControl::filterK2);
    low.store (group, &VoiceControl::filterLow);
    band.store (group, &VoiceControl::filterBand);
    high.store (group, &VoiceControl::filterHigh);
}

// Per sample, second stage: filter, gain and pan motion; each voice's result is added into
// the bus in turn.
template <int G>
[[gnu::always_inline]] inline void shapeIntoBus (const VoiceGroup<G>& group, const Lanes* pair, const Lanes* gains,
                                                 float* busL, float* busR, int m) noexcept
{
    FilterStep coefficients[kPeriod];
    filterCoefficients (group, coefficients, m);
    SvfSection<Lanes> stage1 = loadStereoStage (group, 0);
    SvfSection<Lanes> stage2 = loadStereoStage (group, 1);
    // The filter runs on its own: its states are the loop's one serial chain and stay in
    // registers only while nothing else competes for them.
    Lanes shaped[kPeriod];
    for (int i = 0; i < m; ++i)
        shaped[i] = stage2.process (stage1.process (pair[i], stageOf<0> (coefficients[i])), stageOf<1> (coefficients[i]));

    // Pan motion, each voice's four gains in its pair's lanes: {left to left, right to right}
    // and {right to left, left to right}.
    Lanes straight, across, straightStep, acrossStep;
    for (int j = 0; j < G; ++j)
    {
        const VoiceControl& ctl = *group.ctl[(size_t) j];
        const int lane = 2 * j;
        straight[lane] = ctl.leftToLeft.value;
        straight[lane + 1] = ctl.rightToRight.value;
        across[lane] = ctl.rightToLeft.value;
        across[lane + 1] = ctl.leftToRight.value;
        straightStep[lane] = ctl.leftToLeft.step;
        straightStep[lane + 1] = ctl.rightToRight.step;
        acrossStep[lane] = ctl.rightToLeft.step;
        acrossStep[lane + 1] = ctl.leftToRight.step;
        if constexpr (G == 1)
            for (int k = 0; k < 2; ++k)
            {
                straight[2 + k] = straight[k];
                across[2 + k] = across[k];
                straightStep[2 + k] = straightStep[k];
                acrossStep[2 + k] = acrossStep[k];
            }
    }
    Lanes out[kPeriod];
    for (int i = 0; i < m; ++i)
    {
        straight += straightStep;
        across += acrossStep;
        const Lanes scaled = shaped[i] * gains[i];
        const Lanes swapped = __builtin_shufflevector (scaled, scaled, 1, 0, 3, 2);
        out[i] = scaled * straight + swapped * across;
    }
    // Into the bus, each voice's pair in turn: four samples at a time, their lefts and rights
    // gathered into vectors.
    int i = 0;
    for (; i + 4 <= m; i += 4)
    {
        const Lanes low01 = __builtin_shufflevector (out[i], out[i + 1], 0, 1, 4, 5);
        const Lanes low23 = __builtin_shufflevector (out[i + 2], out[i + 3], 0, 1, 4, 5);
        Lanes left, right;
        std::memcpy (&left, busL + i, sizeof (left));
        std::memcpy (&right, busR + i, sizeof (right));
        left += __builtin_shufflevector (low01, low23, 0, 2, 4, 6);
        right += __builtin_shufflevector (low01, low23, 1, 3, 5, 7);
        if constexpr (G == 2)
        {
            const Lanes high01 = __builtin_shufflevector (out[i], out[i + 1], 2, 3, 6, 7);
            const Lanes high23 = __builtin_shufflevector (out[i + 2], out[i + 3], 2, 3, 6, 7);
            left += __builtin_shufflevector (high01, high23, 0, 2, 4, 6);
            right += __builtin_shufflevector (high01, high23, 1, 3, 5, 7);
        }
        std::memcpy (busL + i, &left, sizeof (left));
        std::memcpy (busR + i, &right, sizeof (right));
    }
    for (; i < m; ++i)
        for (size_t j = 0; j < G; ++j)
        {
            busL[i] += out[i][2 * j];
            busR[i] += out[i][2 * j + 1];
        }

    for (int j = 0; j < G; ++j)
    {
        Voice& v = *group.voice[(size_t) j];
        VoiceControl& ctl = v.control;
        const int first = 2 * j, lanes = G == 1 ? kLanes : 2;
        ctl.leftToLeft.value = straight[first];
        ctl.rightToRight.value = straight[first + 1];
        ctl.rightToLeft.value = across[first];
        ctl.leftToRight.value = across[first + 1];
        if (! statesBelow (stage1, kRunawayState, first, lanes) || ! statesBelow (stage2, kRunawayState, first, lanes))
        {
            v.filterL = {};
            v.filterR = {};
        }
        else
        {
            storeState (stage1, first, v.filterL[0]);
            storeState (stage1, first + 1, v.filterR[0]);
            storeState (stage2, first, v.filterL[1]);
            storeState (stage2, first + 1, v.filterR[1]);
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
    // Bank B is heard unless its gain stands at exactly zero through the period in every voice.
    bool withB = false;
    for (const VoiceControl* ctl : group.ctl)
        withB = withB || ctl->gainB.value != 0.0f || ctl->gainB.step != 0.0f;
    renderOscillators (group, ringOn, withB, bankA, bankB, ringOsc, gains, m);

    Lanes pair[kPeriod];
    if (ringOn)
    {
        if (withB)
            mixOscillators<G, true, true> (group, bankA, bankB, ringOsc, pair, m);
        else
            mixOscillators<G, true, false> (group, bankA, bankB, ringOsc, pair, m);
    }
    else
    {
        // The ring is silent and its oscillator stands still, but its fade-in keeps time, a step
        // per sample as while it sounds, so a period in pieces ends where it would whole.
        for (Voice* v : group.voice)
            for (int i = 0; i < m && v->ringFade < 1.0f; ++i)
                v->ringFade = std::min (1.0f, v->ringFade + v->ringFadeInc);
        if (withB)
            mixOscillators<G, false, true> (group, bankA, bankB, nullptr, pair, m);
        else
            mixOscillators<G, false, false> (group, bankA, bankB, nullptr, pair, m);
    }
    shapeIntoBus (group, pair, gains, busL, busR, m);
    for (VoiceControl* ctl : group.ctl)
        ctl->done += m;
}

// Two voices can share vectors when they run the same code: the same waves in each bank, the
// ring and the noise on or off in both, and periods of the same length at the same point (a
// note that joined the open period has a shorter one).
bool shareVectors (const Voice& a, const Voice& b) noexcept
{
    return a.oscA[0].wave == b.oscA[0].wave && a.oscB[0].wave == b.oscB[0].wave
           && a.control.ringOn == b.control.ringOn && a.control.noiseOn == b.control.noiseOn
           && a.control.length == b.control.length && a.control.done == b.control.done;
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
    for (auto& f : v.ringOscLP)
        f.resetState();
    v.filterL = {};
    v.filterR = {};
    constexpr double kNoiseLowCutHz = 20.0;
    v.noiseLowCut = {};
    v.noiseLowCutPole = LowCut::poleFor (kNoiseLowCutHz, sr);

    v.ampEnv.start (snap[P::aA], snap[P::aD], snap[P::aS], sr);
    v.filterEnv.start (snap[P::fA], snap[P::fD], snap[P::fS], sr);
    v.grainEnv.start (snap[P::gAtk], snap[P::gDec], snap[P::gSus], sr);
    v.peakGain = 0.16f * (0.45f + 0.55f * velocity);
    v.filterEnvCents = snap[P::fEnv] * 6000.0f;

    // The control-rate caches start empty, and the first control step sets every value
    // without a ramp.
    v.controlled = false;
    v.pannedSpread = -1.0f;
    v.ringDesignHz = -1.0;
    v.cutoffParam = v.keytrackParam = -1.0f;
    v.filterTypeParam = v.resoParam = -1.0f;
    v.glideLength = 0;
    v.filterGlidePeriods = std::max (1, int (std::lround (kFilterGlideSeconds * sr / kControlPeriod)));
}

void beginPeriod (Voice& v, const Snap& snap, const ControlFrame& frame, Random& rng, int m) noexcept
{
    assert (m > 0 && m <= kPeriod);
    controlStep (v, snap, frame, m);
    VoiceControl& ctl = v.control;
    if (ctl.noiseOn)
    {
        ctl.noiseState = rng.state;
        rng.state = kNoiseJumps.apply (rng.state, m);
    }
}

void VoiceBatch::add (Voice& voice) noexcept
{
    assert (count < kCapacity);
    voices[(size_t) count++] = &voice;
}

// Chosen when the program loads: the AVX2 copy where the processor has it, plain x86-64
// otherwise. Neither contracts multiplies and adds, so both give the same samples. The sample
// loops are forced inline so that they are compiled into each copy.
NVL_AVX2_CLONES
void renderVoices (const VoiceBatch& batch, float* busL, float* busR, int m) noexcept
{
    assert (m > 0 && m <= kPeriod && batch.count <= VoiceBatch::kCapacity);
    // Neighbours pair up where they can, so the bus still hears the voices in their order. Two
    // voices share vectors only where the processor has 256-bit registers: split into 128-bit
    // halves they cost more than they save.
    const bool pairs = hasAvx2;
    for (int i = 0; i < batch.count;)
    {
        Voice& v = *batch.voices[(size_t) i];
        if (pairs && i + 1 < batch.count && shareVectors (v, *batch.voices[(size_t) i + 1]))
        {
            Voice& w = *batch.voices[(size_t) i + 1];
            renderGroup (VoiceGroup<2> { { &v, &w }, { &v.control, &w.control } }, busL, busR, m);
            i += 2;
        }
        else
        {
            renderGroup (VoiceGroup<1> { { &v }, { &v.control } }, busL, busR, m);
            i += 1;
        }
    }
}

void renderVoice (Voice& v, const Snap& snap, const ControlFrame& frame, Random& rng, float* busL, float* busR,
                  int m) noexcept
{
    beginPeriod (v, snap, frame, rng, m);
    VoiceBatch batch;
    batch.add (v);
    renderVoices (batch, busL, busR, m);
}
} // namespace nvl
