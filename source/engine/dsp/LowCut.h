#pragma once

// A first-order high-pass for what should carry no DC: a finite stretch of white noise wanders
// about zero, and its mean over seconds is heard downstream as an offset. The pole sits a few
// tens of hertz up, below anything played.

#include <cmath>

namespace nvl
{
struct LowCut
{
    float x1 = 0.0f, y1 = 0.0f;

    static float poleFor (double cutoffHz, double sampleRate) noexcept
    {
        return float (std::exp (-2.0 * 3.14159265358979323846 * cutoffHz / sampleRate));
    }

    float process (float x, float pole) noexcept
    {
        const float y = pole * (y1 + x - x1);
        x1 = x;
        y1 = y;
        return y;
    }
};
} // namespace nvl
