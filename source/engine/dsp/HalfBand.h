#pragma once

// Half-band low-pass filters in the polyphase IIR form: two parallel chains of first-order
// allpass sections in z^-2,
//     H(z) = (A0(z^2) + z^-1 A1(z^2)) / 2,   Ai(z^2) = prod over k of (a + z^-2) / (1 + a z^-2),
// with the coefficients taken in turn by A0 and A1. Running each chain at the lower rate makes
// a 2x up- or downsampler out of it. The coefficients come from the elliptic half-band design
// (the passband and stopband ripples are tied, so only the transition width and the order are
// free). Design and response run at control rate in double precision.

#include "Constants.h"
#include "Vector.h"

#include <cmath>
#include <complex>

namespace nvl
{
// Stereo samples travel through the chains as four lanes: left and right for A0, then left and
// right for A1.
namespace halfband
{
// The modulus and nome of the elliptic design for a transition band `width` wide (a fraction
// of the higher rate) centred on a quarter of that rate.
struct Nome
{
    double k = 0.0, q = 0.0;

    explicit Nome (double width) noexcept
    {
        const double t = std::tan ((1.0 - 2.0 * width) * kPi / 4.0);
        k = t * t;
        const double root = std::pow (1.0 - k * k, 0.25);
        const double e = 0.5 * (1.0 - root) / (1.0 + root);
        const double e4 = e * e * e * e;
        q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
    }
};

// Theta-function sums; their terms fall as q^(i^2), so a dozen terms reach double precision for
// any usable width.
inline double thetaNumerator (double q, int order, int index) noexcept
{
    double sum = 0.0, sign = 1.0;
    for (int i = 0; i < 16; ++i, sign = -sign)
        sum += sign * std::pow (q, double (i * (i + 1))) * std::sin ((2 * i + 1) * index * kPi / order);
    return sum;
}

inline double thetaDenominator (double q, int order, int index) noexcept
{
    double sum = 0.5, sign = -1.0;
    for (int i = 1; i < 16; ++i, sign = -sign)
        sum += sign * std::pow (q, double (i * i)) * std::cos (2 * i * index * kPi / order);
    return sum;
}
} // namespace halfband

// The `count` allpass coefficients (A0's first, then A1's first, and so on), all in (0, 1).
inline void designHalfBand (double* coefficients, int count, double width) noexcept
{
    const halfband::Nome nome (width);
    const int order = 2 * count + 1;
    for (int i = 0; i < count; ++i)
    {
        const double w = halfband::thetaNumerator (nome.q, order, i + 1) * std::pow (nome.q, 0.25)
                         / halfband::thetaDenominator (nome.q, order, i + 1);
        const double w2 = w * w;
        const double x = std::sqrt ((1.0 - w2 * nome.k) * (1.0 - w2 / nome.k)) / (1.0 + w2);
        coefficients[i] = (1.0 - x) / (1.0 + x);
    }
}

// H at `frequency` (a fraction of the higher rate).
inline std::complex<double> halfBandResponse (const double* coefficients, int count, double frequency) noexcept
{
    const std::complex<double> zInv = std::polar (1.0, -kTwoPi * frequency), zInv2 = zInv * zInv;
    std::complex<double> a0 = 1.0, a1 = 1.0;
    for (int i = 0; i < count; ++i)
        (i % 2 == 0 ? a0 : a1) *= (coefficients[i] + zInv2) / (1.0 + coefficients[i] * zInv2);
    return 0.5 * (a0 + zInv * a1);
}

// Delay of H in samples of the higher rate, at `frequency` (phase over angle).
inline double halfBandPhaseDelay (const double* coefficients, int count, double frequency) noexcept
{
    return -std::arg (halfBandResponse (coefficients, count, frequency)) / (kTwoPi * frequency);
}

// Both chains for a stereo pair, `Sections` allpass sections each. One call takes one sample of
// the lower rate in all four lanes and returns every lane's chain output.
template <int Sections>
struct AllpassPairChain
{
    Lanes coef[Sections] {};
    // state[k]: the last input of section k; state[k + 1] is also section k's last output.
    Lanes state[Sections + 1] {};

    void setCoefficients (const double* coefficients) noexcept
    {
        for (int k = 0; k < Sections; ++k)
        {
            const float a0 = float (coefficients[2 * k]), a1 = float (coefficients[2 * k + 1]);
            coef[k] = Lanes { a0, a0, a1, a1 };
        }
    }

    void reset() noexcept
    {
        for (auto& s : state)
            s = Lanes {};
    }

    Lanes process (Lanes x) noexcept
    {
        for (int k = 0; k < Sections; ++k)
        {
            const Lanes y = coef[k] * (x - state[k + 1]) + state[k];
            state[k] = x;
            x = y;
        }
        state[Sections] = x;
        return x;
    }
};
} // namespace nvl
