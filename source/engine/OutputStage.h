#pragma once

#include <juce_dsp/juce_dsp.h>

#include <memory>

namespace nvl
{
// Stereo-linked soft-knee compressor with fixed makeup, then a soft clipper running at twice
// the sample rate. No parameters: only the audio and the sample rate.
struct OutputStage
{
    static constexpr float kLoudestPeak = 1e30f;

    float compGainDb = 0.0f;
    float makeupGain = 1.0f;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;

    void prepare (double sampleRate, int maxBlock);
    int latencySamples() const noexcept;

    // Per sample, in place on the pair leaving the volume stage. The detector's level is held
    // below 1e30 (600 dB), where infinities and NaNs land too, so the gain it keeps is always a
    // number: an infinite input would otherwise turn into Inf - Inf and stay NaN for good.
    void compress (float& left, float& right) noexcept
    {
        const float rawPeak = std::max (std::abs (left), std::abs (right));
        const float peak = rawPeak < kLoudestPeak ? rawPeak : kLoudestPeak;
        const float inDb = peak > 1e-6f ? 20.0f * std::log10 (peak) : -120.0f;
        const float targetDb = peak > 1e-6f ? staticCurveDb (inDb) - inDb : 0.0f;
        const float c = compGainDb > targetDb ? attackCoef : releaseCoef;
        compGainDb = c * compGainDb + (1.0f - c) * targetDb;
        const float gain = std::pow (10.0f, compGainDb / 20.0f) * makeupGain;
        left *= gain;
        right *= gain;
    }

    // Threshold -16 dB, ratio 3, knee 12 dB.
    static float staticCurveDb (float x) noexcept
    {
        if (x < -22.0f)
            return x;
        if (x > -10.0f)
            return -16.0f + (x + 16.0f) / 3.0f;
        return x - (2.0f / 3.0f) * (x + 22.0f) * (x + 22.0f) / 24.0f;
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
};
} // namespace nvl
