#pragma once

#include "dsp/HalfBand.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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
    Float4 downLastOutput {}; // the down filter's z^-1: A1's output one sample back, lanes 2 and 3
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

    // 20 log10 (x) for a normal positive x. The mantissa is brought into [sqrt 1/2, sqrt 2), where
    // the atanh series converges fast enough that five terms leave under 1e-9 of error; float
    // rounding (about 1e-6 dB) is all that remains.
    static float decibels (float x) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        int exponent = int ((bits >> 23) & 0xffu) - 127;
        bits = (bits & 0x007fffffu) | 0x3f800000u;
        float mantissa;
        std::memcpy (&mantissa, &bits, sizeof mantissa);
        const bool high = mantissa > 1.41421356f;
        mantissa = high ? mantissa * 0.5f : mantissa;
        exponent += high ? 1 : 0;
        const float s = (mantissa - 1.0f) / (mantissa + 1.0f);
        const float s2 = s * s;
        const float lnMantissa = 2.0f * s * (1.0f + s2 * (1.0f / 3 + s2 * (1.0f / 5 + s2 * (1.0f / 7 + s2 * (1.0f / 9)))));
        constexpr float kDbPerOctave = 6.02059991f, kDbPerNeper = 8.68588964f;
        return float (exponent) * kDbPerOctave + lnMantissa * kDbPerNeper;
    }

    // 10^(dB / 20) for dB at or below 0 (the compressor's gain never rises above 0 dB), held at
    // or above 2^-126 (-758 dB), the smallest normal float. The power of two splits into whole
    // octaves, put straight into the exponent, and a rest within half an octave, where a
    // degree-7 series is accurate to 5e-9.
    static float gainOfDecibels (float db) noexcept
    {
        constexpr float kOctavesPerDb = 0.166096404f, kLn2 = 0.693147181f;
        const float octaves = std::max (db * kOctavesPerDb, -126.0f);
        constexpr float kRoundingShift = 12582912.0f; // 1.5 * 2^23: adding it rounds to a whole number
        const float whole = (octaves + kRoundingShift) - kRoundingShift;
        const float t = (octaves - whole) * kLn2;
        const float rest =
            1.0f + t * (1.0f + t * (1.0f / 2 + t * (1.0f / 6 + t * (1.0f / 24 + t * (1.0f / 120 + t * (1.0f / 720 + t * (1.0f / 5040)))))));
        const uint32_t scaleBits = uint32_t (int32_t (whole) + 127) << 23;
        float scale;
        std::memcpy (&scale, &scaleBits, sizeof scale);
        return rest * scale;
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
};
} // namespace nvl
