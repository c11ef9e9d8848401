/*
 * Turns a raw value into display text by testing the row's unit against known codes; the match
 * decides scaling, decimals and suffix, and an unmatched unit gives a bare number.
 */
#include "ParamText.h"

#include <cstring>

namespace nvl
{
namespace
{
juce::String whole (float v) { return juce::String (juce::roundToInt (v)); }
juce::String decimals (float v, int n) { return juce::String (v, n); }
// Zero places leaves the decimals unfixed instead of rounding: 12.5 stays 12.5.
juce::String plain (float v) { return juce::String (v, 0); }
// Negative numbers bring their own minus, and zero stays unsigned.
juce::String sign (float v) { return v > 0.0f ? "+" : ""; }
bool is (const char* unit, const char* word) { return std::strcmp (unit, word) == 0; }
} // namespace

juce::String valueToText (const ParamDef& row, float v)
{
    const char* u = row.unit;
    if (is (u, "s"))
    {
        if (v < 1.0f)
            return whole (v * 1000.0f) + " ms";
        return (v < 10.0f ? decimals (v, 1) : plain (v)) + " s";
    }
    if (is (u, "Hz"))
    {
        if (v >= 1000.0f)
        {
            const float khz = v / 1000.0f;
            return (v < 10000.0f ? decimals (khz, 1) : plain (khz)) + " kHz";
        }
        if (v < 10.0f)
            return decimals (v, 2) + " Hz";
        return whole (v) + " Hz";
    }
    if (is (u, "%"))
        return whole (v * 100.0f) + " %";
    if (is (u, "ct"))
        return whole (v) + " ct";
    // Wrapped as UTF-8 because juce::String expects ASCII in a plain char literal.
    if (is (u, "x"))
        return juce::String (juce::CharPointer_UTF8 ("\xc3\x97")) + decimals (v, 2);
    if (is (u, "ms"))
        return whole (v) + " ms";
    if (is (u, "/s"))
        return (v < 10.0f ? decimals (v, 1) : plain (v)) + " /s";
    if (is (u, "dB"))
        return decimals (v, 1) + " dB";
    if (is (u, "oct"))
        return sign (v) + whole (v);
    if (is (u, "st"))
        return sign (v) + whole (v) + " st";
    // The raw value is a signed fraction: -0.25 reads "-25 %".
    if (is (u, "bi"))
        return sign (v) + whole (v * 100.0f) + " %";
    // A step of 1 or more means whole numbers, so decimals would be noise.
    return row.step >= 1.0f ? whole (v) : decimals (v, 2);
}
} // namespace nvl
