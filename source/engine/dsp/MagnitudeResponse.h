#pragma once

// Gain of a designed biquad, evaluated on the unit circle in double precision. Control-rate
// and test use only.

#include "../Types.h"
#include "Constants.h"

#include <algorithm>
#include <cmath>

namespace nvl
{
// Gain at w radians per sample.
inline double magnitudeAtAngle (const Biquad& f, double w) noexcept
{
    const double cr = std::cos (w), ci = -std::sin (w);           // z^-1
    const double c2r = std::cos (2 * w), c2i = -std::sin (2 * w); // z^-2
    const double nr = f.b0 + f.b1 * cr + f.b2 * c2r, ni = f.b1 * ci + f.b2 * c2i;
    const double dr = 1.0 + f.a1 * cr + f.a2 * c2r, di = f.a1 * ci + f.a2 * c2i;
    return std::sqrt ((nr * nr + ni * ni) / (dr * dr + di * di));
}

inline double magnitudeAt (const Biquad& f, double hz, double sampleRate) noexcept
{
    return magnitudeAtAngle (f, kTwoPi * hz / sampleRate);
}

// The largest gain on a grid of `steps` frequencies from DC to Nyquist (ends excluded), and
// never below 1.
inline double peakMagnitude (const Biquad& f, int steps) noexcept
{
    double peak = 1.0;
    for (int i = 1; i < steps; ++i)
        peak = std::max (peak, magnitudeAtAngle (f, kPi * i / steps));
    return peak;
}
} // namespace nvl
