#pragma once

#include "Constants.h"

namespace nvl
{
// sin of a phase in [0, 2 pi] (the range the slow oscillators keep, see Phase.h), within about
// 1e-7 of the exact value. Folded into [-pi/2, pi/2], where eleven orders of the series leave
// under 6e-8; selects only, so a block of phases maps in vector registers.
inline float sineOfPhase (float phase) noexcept
{
    constexpr float kPiF = float (kPi), kHalfPiF = float (kPi / 2);
    const float y = phase - kPiF; // sin (phase) = -sin (y)
    const float folded = y > kHalfPiF ? kPiF - y : y < -kHalfPiF ? -kPiF - y : y;
    const float f2 = folded * folded;
    const float s =
        folded * (1.0f + f2 * (-1.0f / 6 + f2 * (1.0f / 120 + f2 * (-1.0f / 5040 + f2 * (1.0f / 362880 + f2 * (-1.0f / 39916800))))));
    return -s;
}
} // namespace nvl
