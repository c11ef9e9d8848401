#pragma once

// Decibels and gains without log10 and pow per sample. Both are written as plain arithmetic and
// selects, so a block of values maps in vector registers.

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace nvl
{
// 20 log10 (x) for a normal positive x. The mantissa is brought into [sqrt 1/2, sqrt 2), where
// the atanh series converges fast enough that five terms leave under 1e-9 of error; float
// rounding (about 1e-6 dB) is all that remains.
inline float decibels (float x) noexcept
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

// 10^(dB / 20) for dB at or below 0, held at or above 2^-126 (-758 dB), the smallest normal
// float. The power of two splits into whole octaves, put straight into the exponent, and a rest
// within half an octave, where a degree-7 series is accurate to 5e-9.
inline float gainOfDecibels (float db) noexcept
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
} // namespace nvl
