#pragma once

// Block checks for the buffers between the engine's stages. A stage that finds a value that is
// not a number or infinite clears its own state and returns silence for the block, so nothing
// non-finite survives into the next block. The checks run once per block over integer bits,
// with no branch per sample, so normal audio pays a few operations per sample and is never
// altered.

#include <cstdint>
#include <cstring>

namespace nvl
{
struct BlockCheck
{
    int nonFinite = 0;  // infinities and NaNs
    float peak = 0.0f;  // largest finite magnitude
};

inline BlockCheck checkBlock (const float* x, int n) noexcept
{
    constexpr uint32_t kExponent = 0x7f800000u, kMagnitude = 0x7fffffffu;
    uint32_t count = 0, peakBits = 0;
    for (int i = 0; i < n; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, x + i, sizeof bits);
        const uint32_t magnitude = bits & kMagnitude;
        const bool finite = magnitude < kExponent;
        count += finite ? 0u : 1u;
        // For non-negative floats the order of the bit patterns is the order of the values.
        const uint32_t candidate = finite ? magnitude : 0u;
        peakBits = candidate > peakBits ? candidate : peakBits;
    }
    BlockCheck result;
    result.nonFinite = (int) count;
    std::memcpy (&result.peak, &peakBits, sizeof peakBits);
    return result;
}

inline int countNonFinite (const float* x, int n) noexcept
{
    return checkBlock (x, n).nonFinite;
}

// What the checks between stages have seen since the engine was made. Audio thread only:
// read it between blocks on the thread that calls process (the renderer, the stress program).
struct ChainHealth
{
    int64_t nonFinite = 0; // non-finite values found between stages (each block is then silenced)
    float peak = 0.0f;     // largest finite magnitude between stages since the last takePeak()

    void add (const BlockCheck& c) noexcept
    {
        nonFinite += c.nonFinite;
        peak = c.peak > peak ? c.peak : peak;
    }
    float takePeak() noexcept
    {
        const float p = peak;
        peak = 0.0f;
        return p;
    }
};
} // namespace nvl
