/*
 * Converts between raw and normalised values, limits raw ones and finds rows by id, with no state
 * beyond the constant PARAMS table.
 */
#include "Params.h"

#include <cmath>
#include <cstring>

namespace nvl
{
float toRaw (const ParamDef& p, float normalised) noexcept
{
    // Equal moves multiply by equal ratios: cutoff at 0.5 is 40 * sqrt(450), about 849 Hz.
    if (p.isLog)
        return p.min * std::pow (p.max / p.min, normalised);
    return p.min + normalised * (p.max - p.min);
}

float toNormalised (const ParamDef& p, float raw) noexcept
{
    if (p.isLog)
        return std::log (raw / p.min) / std::log (p.max / p.min);
    return (raw - p.min) / (p.max - p.min);
}

float snapToLegal (const ParamDef& p, float raw) noexcept
{
    // This comes first because NaN would fail both range comparisons below and be returned.
    raw = finiteOrDefault (p, raw);
    if (p.step > 0.0f)
        raw = std::round (raw / p.step) * p.step; // std::round takes halves away from zero
    if (raw < p.min)
        return p.min;
    if (raw > p.max)
        return p.max;
    return raw;
}

int indexOf (const char* id) noexcept
{
    for (int i = 0; i < kNumParams; ++i)
        if (std::strcmp (PARAMS[i].id, id) == 0)
            return i;
    return -1;
}
Snap defaultSnap() noexcept
{
    Snap snap {};
    for (int i = 0; i < kNumParams; ++i)
        snap[(size_t) i] = PARAMS[i].def;
    return snap;
}
} // namespace nvl
