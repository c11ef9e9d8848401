/*
 * Turns raw parameter values into display text and typed text back into raw values, both by
 * branching on the row's unit string. valueToText picks the scale and the decimals; unitScale
 * supplies the opposite factor for textToValue, which tries choice names first, then splits a
 * number from its unit and passes the product to snapToLegal. The text is rounded, so a round trip
 * need not restore the value: 1234 Hz is shown as 1.2 kHz and reads back as 1200.
 */
#include "ParamText.h"

#include <cmath>
#include <cstring>

namespace nvl
{
namespace
{
juce::String whole (float v) { return juce::String (juce::roundToInt (v)); }
juce::String decimals (float v, int n) { return juce::String (v, n); }
// With 0 places JUCE uses its default number format and does not round: 12.5 stays 12.5, where
// whole would give 12.
juce::String plain (float v) { return juce::String (v, 0); }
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
        // The limits test v in Hz, not khz: 1800 becomes 1.8 kHz and 18000 becomes 18 kHz.
        if (v >= 1000.0f)
        {
            const float khz = v / 1000.0f;
            return (v < 10000.0f ? decimals (khz, 1) : plain (khz)) + " kHz";
        }
        // Slow rates need the decimals: 0.12 Hz would round to 0.
        if (v < 10.0f)
            return decimals (v, 2) + " Hz";
        return whole (v) + " Hz";
    }
    if (is (u, "%"))
        return whole (v * 100.0f) + " %";
    if (is (u, "ct"))
        return whole (v) + " ct";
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
    if (is (u, "bi"))
        return sign (v) + whole (v * 100.0f) + " %";
    // Rows without a unit end here; unison and the choices have step 1, so they show whole
    // numbers.
    return row.step >= 1.0f ? whole (v) : decimals (v, 2);
}

namespace
{
// Scale from the unit typed after the number to the row's raw unit; 0 for a unit the row does
// not take. An empty word is the row's own unit.
float unitScale (const char* rowUnit, const juce::String& word)
{
    // The comparison is exact, so the lists hold lower-case words without spaces, the form
    // textToValue brings the unit into.
    auto oneOf = [&word] (std::initializer_list<const char*> words) {
        for (const auto* w : words)
            if (word == w)
                return true;
        return false;
    };
    if (is (rowUnit, "s"))
        return oneOf ({ "", "s", "sec", "secs", "second", "seconds" }) ? 1.0f : oneOf ({ "ms" }) ? 0.001f : 0.0f;
    if (is (rowUnit, "ms"))
        return oneOf ({ "", "ms" }) ? 1.0f : oneOf ({ "s", "sec" }) ? 1000.0f : 0.0f;
    if (is (rowUnit, "Hz"))
        return oneOf ({ "", "hz" }) ? 1.0f : oneOf ({ "k", "khz" }) ? 1000.0f : 0.0f;
    // These rows store fractions, so a bare 70 means 0.7.
    if (is (rowUnit, "%") || is (rowUnit, "bi"))
        return oneOf ({ "", "%" }) ? 0.01f : 0.0f;
    if (is (rowUnit, "ct"))
        return oneOf ({ "", "ct", "c", "cent", "cents" }) ? 1.0f : 0.0f;
    if (is (rowUnit, "x"))
        return oneOf ({ "", "x" }) ? 1.0f : 0.0f;
    if (is (rowUnit, "/s"))
        return oneOf ({ "", "/s", "hz" }) ? 1.0f : 0.0f;
    if (is (rowUnit, "dB"))
        return oneOf ({ "", "db" }) ? 1.0f : 0.0f;
    if (is (rowUnit, "oct"))
        return oneOf ({ "", "oct", "octave", "octaves" }) ? 1.0f : 0.0f;
    if (is (rowUnit, "st"))
        return oneOf ({ "", "st", "semi", "semitone", "semitones" }) ? 1.0f : 0.0f;
    return word.isEmpty() ? 1.0f : 0.0f;
}

std::optional<float> choiceIndex (const ParamDef& row, const juce::String& text)
{
    // Each option is key=Label and its position is the raw value: "Triangle" or "triangle" on
    // oscAWave gives 2.
    const auto options = juce::StringArray::fromTokens (row.options, "|", "");
    for (int i = 0; i < options.size(); ++i)
        if (text.equalsIgnoreCase (options[i].fromFirstOccurrenceOf ("=", false, false))
            || text.equalsIgnoreCase (options[i].upToFirstOccurrenceOf ("=", false, false)))
            return (float) i;
    // Not a failure yet: textToValue goes on to read the text as an index.
    return std::nullopt;
}
} // namespace

std::optional<float> textToValue (const ParamDef& row, const juce::String& text)
{
    auto rest = text.trim();
    if (row.isChoice)
        if (const auto index = choiceIndex (row, rest))
            return *index;

    // A ratio is shown with a multiplication sign in front.
    const juce::String times = juce::CharPointer_UTF8 ("\xc3\x97");
    if (rest.startsWith (times) || rest.startsWithIgnoreCase ("x"))
        rest = rest.substring (1).trimStart();

    // The number: a sign, digits and one decimal point or comma, at least one digit.
    int end = 0;
    // Index 0 of an empty string reads the terminator, which also ends the loop below, so empty
    // text leaves digits at 0.
    if (rest[0] == '+' || rest[0] == '-')
        ++end;
    int digits = 0;
    bool point = false;
    for (;; ++end)
    {
        const auto c = rest[end];
        if (c >= '0' && c <= '9')
            ++digits;
        else if ((c == '.' || c == ',') && ! point)
            point = true;
        else
            break;
    }
    if (digits == 0)
        return std::nullopt;
    // getFloatValue reads only a point as the decimal mark. A comma is never a thousands
    // separator: "1,800" is 1.8.
    const auto number = rest.substring (0, end).replaceCharacter (',', '.').getFloatValue();
    const auto unit = rest.substring (end).trim().toLowerCase().removeCharacters (" ");
    if (row.isChoice && unit.isNotEmpty())
        return std::nullopt;
    const float scale = unitScale (row.unit, unit);
    const float value = number * scale;
    // Scale 0 marks a refused unit. An overflowing number is refused here too, since snapToLegal
    // would turn it into the row's default.
    if (scale == 0.0f || ! std::isfinite (value))
        return std::nullopt;
    // An index past the last choice is limited here: 9 on oscAWave becomes 3.
    return snapToLegal (row, value);
}
} // namespace nvl
