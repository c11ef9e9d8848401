#pragma once

// Spectra of rendered tones for the tests: a plain radix-2 transform, and the share of a
// tone's power that lies away from its harmonics.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace spectrum
{
// In-place forward transform; the size is a power of two.
inline void transform (std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * 3.14159265358979323846 / double (len);
        for (size_t start = 0; start < n; start += len)
            for (size_t k = 0; k < len / 2; ++k)
            {
                const std::complex<double> w = std::polar (1.0, angle * double (k));
                const auto a = x[start + k], b = x[start + k + len / 2] * w;
                x[start + k] = a + b;
                x[start + k + len / 2] = a - b;
            }
    }
}

// Power per bin, 0 .. n/2, of x under a four-term Blackman-Harris window (side lobes 92 dB
// down, main lobe four bins either side).
inline std::vector<double> powerSpectrum (const std::vector<float>& x)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> bins (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double phase = 2.0 * 3.14159265358979323846 * double (i) / double (n);
        const double w = 0.35875 - 0.48829 * std::cos (phase) + 0.14128 * std::cos (2.0 * phase) - 0.01168 * std::cos (3.0 * phase);
        bins[i] = w * double (x[i]);
    }
    transform (bins);
    std::vector<double> power (n / 2 + 1);
    for (size_t b = 0; b < power.size(); ++b)
        power[b] = std::norm (bins[b]);
    return power;
}

// The share of x's power (DC left out) that lies away from the harmonics of f0: everything more
// than six bins from every k f0 below Nyquist. A pitch that swings by up to spreadCents either
// way at swingHz (vibrato) spreads each harmonic into side bands: its band is widened by half
// as much again as the swing and by ten times swingHz, where they have died away.
inline double offHarmonicShare (const std::vector<float>& x, double f0Hz, double sampleRate, double spreadCents = 0.0,
                                double swingHz = 0.0)
{
    const auto power = powerSpectrum (x);
    const double binHz = sampleRate / double (x.size());
    const double swing = std::exp2 (1.5 * spreadCents / 1200.0);
    constexpr double kLobeBins = 6.0;
    std::vector<bool> harmonic (power.size(), false);
    for (size_t b = 0; double (b) <= kLobeBins; ++b)
        harmonic[b] = true; // DC
    for (int k = 1; k * f0Hz < sampleRate / 2.0; ++k)
    {
        const double lo = (k * f0Hz / swing - 10.0 * swingHz) / binHz - kLobeBins;
        const double hi = (k * f0Hz * swing + 10.0 * swingHz) / binHz + kLobeBins;
        for (double b = std::max (0.0, std::ceil (lo)); b <= hi && b < double (power.size()); ++b)
            harmonic[(size_t) b] = true;
    }
    double off = 0.0, total = 0.0;
    for (size_t b = (size_t) kLobeBins + 1; b < power.size(); ++b)
    {
        total += power[b];
        if (! harmonic[b])
            off += power[b];
    }
    return total > 0.0 ? off / total : 0.0;
}
} // namespace spectrum
