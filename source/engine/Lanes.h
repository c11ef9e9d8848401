#pragma once

// The voice's lanes (dsp/Vector.h): four for the unison oscillators of one voice, eight for
// those of two voices at once.

#include "Types.h"
#include "dsp/Vector.h"

#include <cmath>

namespace nvl
{
constexpr int kLanes = 4;

inline bool anyAtLeastOne (float x) noexcept { return x >= 1.0f; }

template <typename V>
inline bool anyAtLeastOne (V x) noexcept
{
    for (int k = 0; k < laneCount<V>; ++k)
        if (x[k] >= 1.0f)
            return true;
    return false;
}

// The lane sums of two sets at once: {sum (left), sum (right), sum (left), sum (right)}, each
// sum formed as (lane 0 + lane 2) + (lane 1 + lane 3).
inline Lanes sumPair (Lanes left, Lanes right) noexcept
{
    const Lanes low = __builtin_shufflevector (left, right, 0, 4, 1, 5);
    const Lanes high = __builtin_shufflevector (left, right, 2, 6, 3, 7);
    const Lanes partial = low + high;
    return partial + __builtin_shufflevector (partial, partial, 2, 3, 0, 1);
}

// The same for two voices whose four lanes each sit side by side: {sum (left of the first),
// sum (right of the first), sum (left of the second), sum (right of the second)}, every sum
// formed in the same order as above.
inline Lanes sumPair (Lanes8 left, Lanes8 right) noexcept
{
    const Lanes8 low = __builtin_shufflevector (left, right, 0, 8, 1, 9, 4, 12, 5, 13);
    const Lanes8 high = __builtin_shufflevector (left, right, 2, 10, 3, 11, 6, 14, 7, 15);
    const Lanes8 partial = low + high;
    return __builtin_shufflevector (partial, partial, 0, 1, 4, 5) + __builtin_shufflevector (partial, partial, 2, 3, 6, 7);
}

// Biquads side by side, each lane with its own coefficients and state; a lane steps exactly
// like Biquad::process. Between control periods both live in the voices' Biquad objects.
template <typename V>
struct LaneBiquad
{
    V b0 {}, b1 {}, b2 {}, a1 {}, a2 {};
    V z1 {}, z2 {};

    void load (int lane, const Biquad& f) noexcept
    {
        b0[lane] = f.b0;
        b1[lane] = f.b1;
        b2[lane] = f.b2;
        a1[lane] = f.a1;
        a2[lane] = f.a2;
        z1[lane] = f.z1;
        z2[lane] = f.z2;
    }

    void storeState (int lane, Biquad& f) const noexcept
    {
        f.z1 = z1[lane];
        f.z2 = z2[lane];
    }

    V process (V x) noexcept
    {
        const V y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};
} // namespace nvl
