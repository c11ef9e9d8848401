/*
 * Supplies pi and two pi, the float value rounded from the double.
 */
#pragma once

namespace nvl
{
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kTwoPi = 2.0 * kPi;
inline constexpr float kTwoPiF = float (kTwoPi);
} // namespace nvl
