#pragma once

// Band-limited oscillators computed directly at the output rate with polynomial step
// correction (polyBLEP). One OscState is one oscillator; the increment dt is in cycles per
// sample and is set once per control period by the voice.

#include "Types.h"

#include <cmath>

namespace nvl
{
namespace osc
{
constexpr float kTriangleLeak = 0.9995f;

// Correction for a unit step at phase 0, spread over one sample on either side of it.
// With dt of a cycle or more every phase lies inside the first branch, so x stays below 1.
inline float polyBlep (float t, float dt) noexcept
{
    if (t < dt)
    {
        const float x = t / dt;
        return 2.0f * x - x * x - 1.0f;
    }
    if (t > 1.0f - dt)
    {
        const float x = (t - 1.0f) / dt;
        return x * x + 2.0f * x + 1.0f;
    }
    return 0.0f;
}

// The fractional part of t + dt, for t in [0, 1) and dt >= 0.
inline float advance (float t, float dt) noexcept
{
    float next = t + dt;
    if (next >= 1.0f)
    {
        next -= 1.0f;
        if (next >= 1.0f) // a whole cycle per sample or more: drop the remaining cycles too
            next -= std::floor (next);
    }
    return next;
}

inline float saw (float t, float dt) noexcept { return 2.0f * t - 1.0f - polyBlep (t, dt); }

inline float square (float t, float dt) noexcept
{
    float t2 = t + 0.5f;
    if (t2 >= 1.0f)
        t2 -= 1.0f;
    return (t < 0.5f ? 1.0f : -1.0f) + polyBlep (t, dt) - polyBlep (t2, dt);
}

inline float sine (float t) noexcept { return std::sin (6.28318530717958647692f * t); }

// The triangle integrates the band-limited square; the leak keeps its centre at zero.
inline float triangle (OscState& s, float t, float dt) noexcept
{
    s.tri = 4.0f * dt * square (t, dt) + kTriangleLeak * s.tri;
    return s.tri;
}

// One sample of any wave; codes other than saw, square and triangle play a sine.
inline float next (OscState& s, float dt) noexcept
{
    const float t = s.phase;
    float v;
    switch (s.wave)
    {
        case (int32_t) Wave::sawtooth: v = saw (t, dt); break;
        case (int32_t) Wave::square: v = square (t, dt); break;
        case (int32_t) Wave::triangle: v = triangle (s, t, dt); break;
        default: v = sine (t); break;
    }
    s.phase = advance (t, dt);
    return v;
}

// m samples of one oscillator into out; the wave is chosen once for the whole run.
template <typename WaveFn>
inline void renderWith (OscState& s, float dt, float* out, int m, WaveFn wave) noexcept
{
    float t = s.phase;
    for (int i = 0; i < m; ++i)
    {
        out[i] = wave (t);
        t = advance (t, dt);
    }
    s.phase = t;
}

inline void render (OscState& s, float dt, float* out, int m) noexcept
{
    switch (s.wave)
    {
        case (int32_t) Wave::sawtooth: renderWith (s, dt, out, m, [dt] (float t) { return saw (t, dt); }); break;
        case (int32_t) Wave::square: renderWith (s, dt, out, m, [dt] (float t) { return square (t, dt); }); break;
        case (int32_t) Wave::triangle:
            renderWith (s, dt, out, m, [&s, dt] (float t) { return triangle (s, t, dt); });
            break;
        default: renderWith (s, dt, out, m, [] (float t) { return sine (t); }); break;
    }
}
} // namespace osc
} // namespace nvl
