#pragma once

#include "Constants.h"

#include <array>
#include <cmath>

namespace nvl
{
// sin^2 (pi i / 2048) for i = 0..2048, single precision: the grains' window. Filled on first
// use (a function-local static: thread-safe one-time initialisation, no allocation), read-only
// after.
inline const std::array<float, 2049>& hann() noexcept
{
    static const std::array<float, 2049> table = [] {
        std::array<float, 2049> h {};
        for (int i = 0; i <= 2048; ++i)
        {
            const float s = std::sin (float (kPi) * float (i) / 2048.0f);
            h[(size_t) i] = s * s;
        }
        return h;
    }();
    return table;
}
} // namespace nvl
