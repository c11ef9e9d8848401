#pragma once

// Trapezoidal (topology-preserving) state-variable section. Its two states are the
// integrators' own signals, so a new cutoff or damping on any sample leaves them where they
// are: the output follows the change without the swell a direct-form biquad gets from a
// coefficient jump. At rest its low-, band- and high-pass outputs have exactly the response of
// the bilinear biquads of dsp/BiquadDesign.h at the same frequency and Q.
//
// One design is g = tan (pi f / sr), the damping k = 1 / Q and the weights of the three
// outputs; the weights let one mode fade into another on a sounding note.

#include "BiquadDesign.h"
#include "Constants.h"

#include <cmath>

namespace nvl
{
// Integrator gain for a cutoff, the frequency limited as for the biquads.
inline double svfGain (double fcHz, double sampleRate) noexcept
{
    return std::tan (kPi * limitCutoff (fcHz, sampleRate) / sampleRate);
}

// How much of each output a mode takes.
struct SvfWeights
{
    float low = 1.0f, band = 0.0f, high = 0.0f;
};

inline SvfWeights svfWeightsFor (FilterMode mode) noexcept
{
    switch (mode)
    {
        case FilterMode::bandpass: return { 0.0f, 1.0f, 0.0f };
        case FilterMode::highpass: return { 0.0f, 0.0f, 1.0f };
        default: return { 1.0f, 0.0f, 0.0f };
    }
}

// The per-sample coefficients of one section: a1 = 1 / (1 + g (g + k)), a2 = g a1, a3 = g a2,
// and the output y = mx x + mb band + ml low. The band-pass is scaled by k for a 0 dB peak;
// the high-pass is x - k band - low.
template <typename V>
struct SvfCoefficients
{
    V a1, a2, a3, mx, mb, ml;

    SvfCoefficients() noexcept = default;

    SvfCoefficients (V g, V k, V low, V band, V high) noexcept
    {
        a1 = (V {} + 1.0f) / ((V {} + 1.0f) + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
        mx = high;
        mb = k * (band - high);
        ml = low - high;
    }
};

// One section's state over lanes side by side (or one float).
template <typename V>
struct SvfSection
{
    V ic1 {}, ic2 {};

    V process (V x, const SvfCoefficients<V>& c) noexcept
    {
        const V v3 = x - ic2;
        const V band = c.a1 * ic1 + c.a2 * v3;
        const V low = ic2 + c.a2 * ic1 + c.a3 * v3;
        ic1 = band + band - ic1;
        ic2 = low + low - ic2;
        return c.mx * x + c.mb * band + c.ml * low;
    }
};
} // namespace nvl
