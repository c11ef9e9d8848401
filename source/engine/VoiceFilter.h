#pragma once

// Biquad design for the voice: the two-stage main filter and the ring modulator's low-passes.
// Everything here runs once per control period, in double precision; only the coefficients
// stored into the Biquad are float.

#include "Types.h"

#include <algorithm>
#include <cmath>

namespace nvl
{
enum class FilterMode : int32_t
{
    lowpass = 0,
    bandpass = 1,
    highpass = 2
};

inline FilterMode filterModeFor (float fTypeChoice) noexcept
{
    switch (std::lround (fTypeChoice))
    {
        case 1: return FilterMode::bandpass;
        case 2: return FilterMode::highpass;
        default: return FilterMode::lowpass;
    }
}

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
        const double w = 2.0 * 3.14159265358979323846 * limitCutoff (fcHz, sampleRate) / sampleRate;
        c = std::cos (w);
        sn = std::sin (w);
    }
};

// Cookbook low-pass, band-pass (0 dB peak) and high-pass; the filter's state is left alone.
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

inline void copyCoefficients (const Biquad& from, Biquad& to) noexcept
{
    to.b0 = from.b0;
    to.b1 = from.b1;
    to.b2 = from.b2;
    to.a1 = from.a1;
    to.a2 = from.a2;
}

// Quality of the main filter's two stages. Resonance is in dB and only the second stage of
// the 24 dB modes carries it; the band-pass stages share one Q that grows with it.
struct StageQ
{
    double first, second;
};

inline StageQ stageQFor (FilterMode mode, double resoDb) noexcept
{
    if (mode == FilterMode::bandpass)
    {
        const double q = 0.6 + 0.25 * resoDb;
        return { q, q };
    }
    return { 1.0, std::pow (10.0, resoDb / 20.0) };
}

// Key-tracked base cutoff, centred on middle C and kept inside the audible range.
inline double baseCutoffHz (double cutoffHz, double semitonesFrom60, double keytrack) noexcept
{
    return std::clamp (cutoffHz * std::exp2 (semitonesFrom60 * keytrack / 12.0), 20.0, 20000.0);
}

// Gain of a designed biquad at frequency f, for tests and tools.
inline double magnitudeAt (const Biquad& f, double hz, double sampleRate) noexcept
{
    const double w = 2.0 * 3.14159265358979323846 * hz / sampleRate;
    const double cr = std::cos (w), ci = -std::sin (w);   // z^-1
    const double c2r = std::cos (2 * w), c2i = -std::sin (2 * w); // z^-2
    const double nr = f.b0 + f.b1 * cr + f.b2 * c2r, ni = f.b1 * ci + f.b2 * c2i;
    const double dr = 1.0 + f.a1 * cr + f.a2 * c2r, di = f.a1 * ci + f.a2 * c2i;
    return std::sqrt ((nr * nr + ni * ni) / (dr * dr + di * di));
}
} // namespace nvl
