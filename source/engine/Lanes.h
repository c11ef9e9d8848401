#pragma once

// Four floats processed side by side, one lane per unison oscillator. The compiler's vector
// extension maps this onto the target's 128-bit registers; every operation is the plain
// per-lane float operation, so a lane computes exactly what the scalar code would.

#include "Types.h"

#include <cmath>

namespace nvl
{
using Lanes = float __attribute__ ((vector_size (16)));
constexpr int kLanes = 4;

inline bool anyAtLeastOne (float x) noexcept { return x >= 1.0f; }

inline bool anyAtLeastOne (Lanes x) noexcept
{
    for (int k = 0; k < kLanes; ++k)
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

// Four biquads with one set of coefficients and four states; each lane steps exactly like
// Biquad::process. The states live in the voice's Biquad objects between control periods.
struct LaneBiquad
{
    float b0, b1, b2, a1, a2;
    Lanes z1 {}, z2 {};

    explicit LaneBiquad (const Biquad& coefficients) noexcept
        : b0 (coefficients.b0), b1 (coefficients.b1), b2 (coefficients.b2), a1 (coefficients.a1),
          a2 (coefficients.a2)
    {
    }

    void loadState (int lane, const Biquad& f) noexcept
    {
        z1[lane] = f.z1;
        z2[lane] = f.z2;
    }

    void storeState (int lane, Biquad& f) const noexcept
    {
        f.z1 = z1[lane];
        f.z2 = z2[lane];
    }

    // False also when a state is not a number.
    bool statesBelow (float bound) const noexcept
    {
        for (int k = 0; k < kLanes; ++k)
            if (! (std::abs (z1[k]) < bound && std::abs (z2[k]) < bound))
                return false;
        return true;
    }

    Lanes process (Lanes x) noexcept
    {
        const Lanes y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};
} // namespace nvl
