#pragma once

// Rules of the ring modulator that do not depend on the voice's state: the wave of its
// oscillator and the cutoffs that keep the ring product from folding over Nyquist.

#include "Types.h"

#include <algorithm>
#include <cmath>

namespace nvl
{
namespace ring
{
constexpr float kMinGain = 1e-5f;    // below this the whole ring stage is skipped
constexpr float kGainScale = 1.4f;
constexpr double kMaxIncrement = 0.45; // cycles per sample

// The ring wave choice (sine, triangle, square) as an oscillator wave code.
inline int32_t waveCodeFor (float ringWaveChoice) noexcept
{
    switch (std::lround (ringWaveChoice))
    {
        case 0: return (int32_t) Wave::sine;
        case 1: return (int32_t) Wave::triangle;
        default: return (int32_t) Wave::square;
    }
}

struct Cutoffs
{
    double pathHz;       // low-pass of each osc-A signal before it is multiplied
    double oscillatorHz; // low-pass of the ring oscillator
};

// The product of two signals holds sum frequencies: the osc-A path is lowered by the ring
// oscillator's highest significant partial (its fundamental for a sine, seven partials or a
// quarter of the rate otherwise).
inline Cutoffs cutoffsFor (int32_t waveCode, double ringHz, double sampleRate) noexcept
{
    if (waveCode == (int32_t) Wave::sine)
        return { std::max (300.0, 0.47 * sampleRate - 1.08 * ringHz), 0.45 * sampleRate };
    const double top = std::min (0.23 * sampleRate, 7.0 * ringHz);
    return { std::max (300.0, 0.47 * sampleRate - 1.08 * top), top };
}

inline double incrementFor (double ringHz, double sampleRate) noexcept
{
    return std::min (kMaxIncrement, ringHz / sampleRate);
}
} // namespace ring
} // namespace nvl
