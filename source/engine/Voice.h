#pragma once

#include "Types.h"
#include "dsp/LowCut.h"

#include <array>
#include <cstdint>

namespace nvl
{
// One playing grain of a voice's cloud.
struct GrainSlot
{
    const float* data = nullptr; // first sample of the source buffer being read
    int32_t length = 0;          // samples in that buffer
    double pos = 0.0;            // read position, source samples
    double inc = 0.0;            // read increment per output sample
    int32_t age = 0;             // output samples played so far
    int32_t dur = 0;             // grain length, output samples
    int32_t delay = 0;           // output samples still to wait
    float amp = 0.0f;
    float gainL = 0.0f, gainR = 0.0f;
    bool active = false;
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
    std::array<Biquad, 2> filterL {}, filterR {};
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
    float expressionGainStart = 1.0f, expressionGain = 1.0f; // the pressure gain across the period
    float expressionTimbreCents = 0.0f;

    // Control-rate caches of the voice DSP, each with the value it was computed for.
    std::array<double, kMaxUnison> baseIncA {}, baseIncB {}; // cycles per sample before pitch modulation
    float pannedSpread = -1.0f;
    std::array<float, kMaxUnison> panLeftA {}, panRightA {}, panLeftB {}, panRightB {};
    double ringDesignHz = -1.0; // the ring low-passes hold the design for this ring frequency
    float cutoffParam = -1.0f, keytrackParam = -1.0f; // baseCutoffHz holds the key-tracked cutoff for these
    double baseCutoffHz = 0.0;

    bool hasActiveGrains() const noexcept
    {
        for (const auto& g : grains)
            if (g.active)
                return true;
        return false;
    }
};
} // namespace nvl
