#pragma once

#include "dsp/Decibels.h"
#include "dsp/HalfBand.h"

#include <algorithm>
#include <cmath>

namespace nvl
{
// Stereo-linked soft-knee compressor with fixed makeup, then a soft clipper running at twice
// the sample rate. No parameters: only the audio and the sample rate.
struct OutputStage
{
    static constexpr float kLoudestPeak = 1e30f;
    static constexpr float kFullScale = 1.0f; // nothing leaves the stage beyond it

    // The clipper's 2x filters, half-band allpass pairs: up with a transition band 0.05 of the
    // doubled rate wide and at least 90 dB of stopband attenuation (8 coefficients give 106 dB),
    // down 0.06 wide and at least 75 dB (6 coefficients give 85 dB).
    static constexpr double kUpTransition = 0.05, kDownTransition = 0.06;
    static constexpr int kUpSections = 4, kDownSections = 3;

    float compGainDb = 0.0f;
    float makeupGain = 1.0f;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;

    AllpassPairChain<kUpSections> upFilter;
    AllpassPairChain<kDownSections> downFilter;
    Lanes downLastOutput {}; // the down filter's z^-1: A1's output one sample back, lanes 2 and 3
    bool oversamplerReady = false;
    int latency = 0;

    void prepare (double sampleRate, int maxBlock);
    int latencySamples() const noexcept { return latency; }

    // In place on the pair leaving the volume stage, per sample. The detector's level is held
    // below 1e30 (600 dB), where infinities and NaNs land too, so the gain it keeps is always a
    // number: an infinite input would otherwise turn into Inf - Inf and stay NaN for good.
    void compress (float* left, float* right, int n) noexcept;
    void compress (float& left, float& right) noexcept { compress (&left, &right, 1); }

    // Threshold -16 dB, ratio 3, knee 12 dB. Written as selects so a block of levels maps in
    // vector registers.
    static float staticCurveDb (float x) noexcept
    {
        const float above = -16.0f + (x + 16.0f) / 3.0f;
        const float knee = x - (2.0f / 3.0f) * (x + 22.0f) * (x + 22.0f) / 24.0f;
        return x < -22.0f ? x : x > -10.0f ? above : knee;
    }

    static float clipSample (float x) noexcept
    {
        const float magnitude = std::abs (x);
        if (magnitude < 0.8f)
            return x;
        return std::copysign (0.8f + 0.2f * std::tanh ((magnitude - 0.8f) / 0.2f), x);
    }

    // In place. A block that comes out with a non-finite value (only a non-finite input can
    // make one) resets the oversampling filters and the compressor and comes out silent.
    // Returns how many such values it found.
    int clip (float* left, float* right, int n) noexcept;

    void resetOversampler() noexcept;

    // After silence below the quiet level: the filters and the compressor start afresh, as
    // they would have settled.
    void rest() noexcept
    {
        resetOversampler();
        compGainDb = 0.0f;
    }
};
} // namespace nvl
