#pragma once

// Band-limited oscillators computed directly at the output rate with polynomial step
// correction (polyBLEP). The formulas are written once for T = float (one oscillator, the
// ring oscillator) and T = Lanes or Lanes8 (the unison oscillators of a bank side by side, of
// one voice or two); all run the same operations in the same order, so a lane equals the scalar
// oscillator exactly.

#include "Lanes.h"
#include "Types.h"

#include <algorithm>
#include <cmath>

namespace nvl
{
namespace osc
{
constexpr float kTriangleLeak = 0.9995f;

// Increment of one control period, with what the per-sample path derives from it: its
// reciprocal (so nothing divides per sample) and the triangle's integration step.
template <typename T>
struct Step
{
    T dt, invDt, triangleStep;

    // A triangle whose fundamental lies at or above Nyquist has nothing left to integrate
    // that is not aliased; integrating the aliased square would swell without bound (a
    // hundredfold near whole cycles per sample), so it stops and its integrator leaks away.
    explicit Step (T increment) noexcept
        : dt (increment), invDt (1.0f / increment), triangleStep (increment < 0.5f ? 4.0f * increment : T {})
    {
    }
};

// Correction for a unit step at phase 0, spread over one sample on either side of it.
// With dt of a cycle or more every phase lies inside the first branch, so x stays below 1.
template <typename T>
inline T polyBlep (T t, Step<T> s) noexcept
{
    const T x1 = t * s.invDt;
    const T rising = 2.0f * x1 - x1 * x1 - 1.0f;
    const T x2 = (t - 1.0f) * s.invDt;
    const T falling = x2 * x2 + 2.0f * x2 + 1.0f;
    return t < s.dt ? rising : (t > 1.0f - s.dt ? falling : T {});
}

inline float dropWholeCycles (float t) noexcept { return t - std::floor (t); }

template <typename V>
inline V dropWholeCycles (V t) noexcept
{
    for (int k = 0; k < laneCount<V>; ++k)
        t[k] = dropWholeCycles (t[k]);
    return t;
}

// The fractional part of t + dt, for t in [0, 1) and dt >= 0. Increments of a whole cycle
// per sample or more (the top notes transposed up) take the slower path that drops them all.
template <bool wholeCycles, typename T>
inline T advance (T t, T dt) noexcept
{
    T next = t + dt;
    next = next >= 1.0f ? next - 1.0f : next;
    if constexpr (wholeCycles)
        next = dropWholeCycles (next);
    return next;
}

template <typename T>
inline T saw (T t, Step<T> s) noexcept
{
    return 2.0f * t - 1.0f - polyBlep (t, s);
}

template <typename T>
inline T square (T t, Step<T> s) noexcept
{
    T t2 = t + 0.5f;
    t2 = t2 >= 1.0f ? t2 - 1.0f : t2;
    const T level = t < 0.5f ? T {} + 1.0f : T {} - 1.0f;
    return level + polyBlep (t, s) - polyBlep (t2, s);
}

// The triangle integrates the band-limited square; the leak keeps its centre at zero.
template <typename T>
inline T triangle (T& tri, T t, Step<T> s) noexcept
{
    tri = s.triangleStep * square (t, s) + kTriangleLeak * tri;
    return tri;
}

// sin(2 pi t) for t in [0, 1): folded onto a quarter turn, then the odd Taylor series to the
// 11th power. Within 2e-7 of the true sine (closer than sinf of the rounded product 2 pi t),
// and it runs on four lanes at once.
template <typename T>
inline T sine (T t) noexcept
{
    T x = t - 0.5f; // sin (2 pi t) = -sin (2 pi x)
    x = x > 0.25f ? 0.5f - x : x;
    x = x < -0.25f ? -0.5f - x : x;
    const T theta = 6.28318530717958647692f * x;
    const T z = theta * theta;
    T p = -2.50521083854417187751e-8f * z + 2.75573192239858906526e-6f;
    p = p * z - 1.98412698412698412698e-4f;
    p = p * z + 8.33333333333333333333e-3f;
    p = p * z - 1.66666666666666666667e-1f;
    return -(theta + theta * z * p);
}

// Phases come first, waves second: the phase accumulator is the one serial chain of an
// oscillator, so the voice steps all its accumulators in one loop where their latencies
// overlap, and the waves are then computed from the stored phases without any chain.
template <typename T>
struct Phasor
{
    T phase, dt;

    // Returns the phase of this sample and steps to the next.
    template <bool wholeCycles>
    T tick() noexcept
    {
        const T t = phase;
        phase = advance<wholeCycles> (t, dt);
        return t;
    }
};

template <typename T, typename WaveFn>
inline void shapeWith (const T* t, T* out, int m, WaveFn wave) noexcept
{
    for (int i = 0; i < m; ++i)
        out[i] = wave (t[i]);
}

// Wave values for m stored phases t. The wave is chosen once for the run; any code other than
// saw, square and triangle is a sine. Only the triangle carries state (its integrator).
template <typename T>
inline void shape (int32_t wave, const T* t, T& tri, T dt, T* out, int m) noexcept
{
    const Step<T> s (dt);
    switch (wave)
    {
        case (int32_t) Wave::sawtooth: shapeWith (t, out, m, [s] (T x) { return saw (x, s); }); break;
        case (int32_t) Wave::square: shapeWith (t, out, m, [s] (T x) { return square (x, s); }); break;
        case (int32_t) Wave::triangle:
        {
            T integrator = tri; // a local the output pointer cannot alias
            shapeWith (t, out, m, [s, &integrator] (T x) { return triangle (integrator, x, s); });
            tri = integrator;
            break;
        }
        default: shapeWith (t, out, m, [] (T x) { return sine (x); }); break;
    }
}

// m samples of one oscillator on its own.
inline void render (OscState& state, float dt, float* out, int m) noexcept
{
    Phasor<float> phasor { state.phase, dt };
    float t[64];
    for (int done = 0; done < m;)
    {
        const int n = std::min (m - done, 64);
        for (int i = 0; i < n; ++i)
            t[i] = dt >= 1.0f ? phasor.tick<true>() : phasor.tick<false>();
        shape (state.wave, t, state.tri, dt, out + done, n);
        done += n;
    }
    state.phase = phasor.phase;
}
} // namespace osc
} // namespace nvl
