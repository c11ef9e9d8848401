#pragma once

#include "Lanes.h"
#include "Types.h"
#include "dsp/LowCut.h"
#include "dsp/StateVariable.h"

#include <array>
#include <cstdint>

namespace nvl
{
// One playing grain of a voice's cloud.
struct GrainSlot
{
    const float* data = nullptr; // first sample of the source buffer being read
    int32_t length = 0;          // samples in that buffer
    double pos = 0.0;            // read position of the first sample, source samples
    double inc = 0.0;            // read increment per output sample
    int32_t age = 0;             // output samples played so far
    int32_t dur = 0;             // grain length, output samples
    int32_t delay = 0;           // output samples still to wait
    float amp = 0.0f;
    float gainL = 0.0f, gainR = 0.0f;
    bool active = false;
};

// A value that moves in a straight line across a control period, one step per sample, from
// where the last period left it to its new target.
template <typename T>
struct Ramp
{
    T value {}, step {}, target {};

    // Starts where it stands, without a ramp.
    void jumpTo (T x) noexcept { value = target = x; step = T {}; }

    void aimAt (T x, int m) noexcept
    {
        value = target;
        target = x;
        step = (x - value) / float (m);
    }

    T next() noexcept { return value += step; }
};

// The filter's settings that parameters set: log2 of the cutoff before the envelope and the
// LFO, each stage's damping (1 / Q) and the outputs' weights.
struct FilterSettings
{
    float octaves = 0.0f, k1 = 1.0f, k2 = 1.0f;
    SvfWeights weights {};
};

// The parameters a sounding voice follows, each gliding toward the snapshot's value once per
// control period, so that a program change, a host's jump or a thrown controller reaches the
// sound over a few milliseconds instead of as a step. Levels approach their targets; the
// filter's settings move to theirs in a straight line over a fixed time, so a sweep passes
// a partial quickly instead of lingering near it.
struct VoiceGlide
{
    float levelA = 0.0f, levelB = 0.0f, noise = 0.0f, ring = 0.0f, spread = 0.0f, panMove = 0.0f;
    FilterSettings filter, filterTarget, filterStep;
    int filterPeriodsLeft = 0;
};

// One bank's unison increments across a control period: they move in a straight line from
// where the last period ended to this one's, and the wave tables' blend moves with them. Where
// both stand is kept between the pieces of a period.
struct BankRun
{
    std::array<float, 4> from {}, to {}; // cycles per sample
    Lanes inc {}, blend {};               // now, per lane
};

// Everything the sample loop reads across one control period of a voice. Unison values sit
// in lanes; lanes beyond the voice's unison count carry zero gain. Periods can be rendered in
// pieces: the ramps, the increments and the noise carry where they stand from one to the next,
// so a period in pieces renders the samples it would whole.
struct VoiceControl
{
    int length = 0, done = 0; // the period's samples, and those rendered
    BankRun runA, runB;
    float ringInc = 0.0f;
    bool ringOn = false, noiseOn = false;
    Ramp<float> dryA, gainB, noiseGain, ringGain;
    Ramp<Lanes> leftA, rightA, leftB, rightB; // unison pan gains, per lane
    // Pan motion, the stereo-input panner as four gains: left and right to left, right and
    // left to right.
    Ramp<float> leftToLeft, rightToLeft, rightToRight, leftToRight;
    Ramp<float> filterG, filterK1, filterK2, filterLow, filterBand, filterHigh;
    Ramp<float> expressionGain;
    uint32_t noiseState = 0; // where the voice's noise stands
};

struct Voice
{
    static constexpr int kMaxUnison = 4;
    static constexpr int kGrainSlots = 96;

    bool active = false;
    bool released = false; // release has started (normal or fast)
    bool stolen = false;   // fast-released; no longer counts toward the voice limit
    int32_t note = 0;
    uint64_t serial = 0; // smaller is older
    double sampleRate = 48000.0;
    double noteFreq = 0.0;     // the key's pitch under the tuning it started with
    double keySemitones = 0.0; // the same pitch in semitones above middle C, for key tracking
    double startTime = 0.0, nextGrainTime = 0.0;
    double grainStopTime = 0.0;
    int32_t unison = 1;
    std::array<OscState, kMaxUnison> oscA {}, oscB {};
    OscState ringOsc {};
    int32_t ringWave = 0;
    std::array<double, kMaxUnison> freqA {}, freqB {};
    std::array<float, kMaxUnison> detuneA {}, detuneB {};
    std::array<float, kMaxUnison> panA {}, panB {};
    std::array<Biquad, kMaxUnison> ringPathLP1 {}, ringPathLP2 {};
    std::array<Biquad, 2> ringOscLP {};
    std::array<SvfSection<float>, 2> filterL {}, filterR {};
    std::array<LowCut, 2> noiseLowCut {}; // left and right
    float noiseLowCutPole = 0.0f;
    Envelope ampEnv, filterEnv, grainEnv;
    float peakGain = 0.0f;
    float filterEnvCents = 0.0f;
    float ringFade = 0.0f, ringFadeInc = 0.0f;
    float driftRate = 0.0f;  // Hz
    float driftPhase = 0.0f; // radians
    float scanPhase = 0.0f;  // radians
    std::array<GrainSlot, kGrainSlots> grains {};
    int32_t grainSlotsInUse = 0; // every slot from here on is free

    // Per-note expression (MPE): the member channel the note follows until its key goes up
    // (-1: none), what it last read there, and that smoothed once per control period. A voice
    // without a channel keeps the neutral values, which leave its sound exactly as without.
    int32_t channel = -1;
    NoteExpression expressionTarget {};
    float expressionBendCents = 0.0f;
    double expressionBendRatio = 1.0;
    float expressionPressure = 0.0f;                   // 0..1 once seen, for the grain density
    float expressionGain = 1.0f; // the pressure gain the period ends at
    float expressionTimbreCents = 0.0f;

    bool controlled = false; // a control step has run: later ones ramp from where it left off
    VoiceGlide glide;
    VoiceControl control; // of the open control period

    // Control-rate caches of the voice DSP, each with the value it was computed for.
    std::array<double, kMaxUnison> baseIncA {}, baseIncB {}; // cycles per sample before pitch modulation
    float pannedSpread = -1.0f;
    std::array<float, kMaxUnison> panLeftA {}, panRightA {}, panLeftB {}, panRightB {};
    double ringDesignHz = -1.0; // the ring low-passes hold the design for this ring frequency
    float cutoffParam = -1.0f, keytrackParam = -1.0f; // baseCutoffOctaves holds the key-tracked cutoff for these
    float baseCutoffOctaves = 0.0f;
    float filterTypeParam = -1.0f, resoParam = -1.0f; // the stages' damping and weights are for these
    std::array<float, 2> stageDamping {};
    SvfWeights stageWeights {};
    int glideLength = 0;  // glideK is the level glide's step for periods of this many samples
    float glideK = 0.0f;
    int filterGlidePeriods = 1; // control periods the filter's settings take to move

    bool hasActiveGrains() const noexcept
    {
        for (const auto& g : grains)
            if (g.active)
                return true;
        return false;
    }
};
} // namespace nvl
