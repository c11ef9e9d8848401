#pragma once

// Cookbook biquad design. Everything here runs at control rate in double precision; only the
// coefficients stored into the Biquad are float, and the filter's state is left alone.

#include "../Types.h"
#include "Constants.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nvl
{
enum class FilterMode : int32_t
{
    lowpass = 0,
    bandpass = 1,
    highpass = 2
};

// Keeps a design frequency where the bilinear design is well behaved.
inline double limitCutoff (double fcHz, double sampleRate) noexcept
{
    return fcHz < 10.0 ? 10.0 : std::min (fcHz, 0.49 * sampleRate);
}

// cos and sin of the normalised design frequency, shared by every stage at that frequency.
struct FilterAngle
{
    double c = 1.0, sn = 0.0;

    FilterAngle (double fcHz, double sampleRate) noexcept
    {
        const double w = kTwoPi * limitCutoff (fcHz, sampleRate) / sampleRate;
        c = std::cos (w);
        sn = std::sin (w);
    }
};

// Low-pass, band-pass (0 dB peak) and high-pass.
inline void design (Biquad& f, FilterMode mode, const FilterAngle& angle, double q) noexcept
{
    const double c = angle.c;
    const double alpha = angle.sn / (2.0 * q);
    const double a0 = 1.0 + alpha;
    double b0, b1, b2;
    switch (mode)
    {
        case FilterMode::bandpass:
            b0 = alpha / a0;
            b1 = 0.0;
            b2 = -alpha / a0;
            break;
        case FilterMode::highpass:
            b0 = b2 = (1.0 + c) / 2.0 / a0;
            b1 = -(1.0 + c) / a0;
            break;
        default:
            b0 = b2 = (1.0 - c) / 2.0 / a0;
            b1 = (1.0 - c) / a0;
            break;
    }
    f.b0 = float (b0);
    f.b1 = float (b1);
    f.b2 = float (b2);
    f.a1 = float (-2.0 * c / a0);
    f.a2 = float ((1.0 - alpha) / a0);
}

inline void designLowPass (Biquad& f, double cutoffHz, double sampleRate, double q) noexcept
{
    design (f, FilterMode::lowpass, FilterAngle (cutoffHz, sampleRate), q);
}

// Filters that share a design share its coefficients; each keeps its own state.
inline void copyCoefficients (const Biquad& from, Biquad& to) noexcept
{
    to.b0 = from.b0;
    to.b1 = from.b1;
    to.b2 = from.b2;
    to.a1 = from.a1;
    to.a2 = from.a2;
}
} // namespace nvl
