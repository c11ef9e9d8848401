/*
 * Pins down the parameter table and the functions that carry a value between host position, raw
 * number and text. A row is looked up by id, then passed to the range functions (toRaw,
 * toNormalised, snapToLegal) or the text functions (valueToText, textToValue). Most expectations
 * are tables of literal cases, and one test sweeps the whole of PARAMS to tie the two text
 * directions together. The literals repeat ranges, defaults and units from the table, so a change
 * there has to be matched here.
 */
#include "engine/ParamText.h"
#include "engine/Params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace nvl;

namespace
{
// Precondition: the id exists in the table, since the index found goes on to address PARAMS.
const ParamDef& row (const char* id)
{
    const int i = indexOf (id);
    EXPECT_GE (i, 0) << id;
    return PARAMS[i];
}
} // namespace

TEST (Params, TableHasSixtyOneRowsInHostOrderAndTheSnapshotNamesMatch)
{
    // A fatal check, because the fixed indices up to 60 below rely on the size.
    ASSERT_EQ (kNumParams, 61);
    EXPECT_STREQ (PARAMS[0].id, "oscAWave");
    EXPECT_STREQ (PARAMS[58].id, "volume");
    EXPECT_STREQ (PARAMS[59].id, "joyX");
    EXPECT_STREQ (PARAMS[60].id, "joyY");
    // The P enumerators must equal the row positions, as other code uses them directly as
    // parameter indices.
    EXPECT_EQ (indexOf ("cutoff"), P::cutoff);
    EXPECT_EQ (indexOf ("gTone"), P::gTone);
    EXPECT_EQ (indexOf ("rSize"), P::rSize);
    EXPECT_EQ (indexOf ("nope"), -1);
    for (int i = 0; i < kNumParams; ++i)
    {
        const auto& p = PARAMS[i];
        // If two rows shared an id, indexOf would give the same answer for both, and one of them
        // would fail here.
        EXPECT_EQ (indexOf (p.id), i) << "duplicate id " << p.id;
        EXPECT_LE (p.min, p.def) << p.id;
        EXPECT_LE (p.def, p.max) << p.id;
        // A logarithmic mapping needs a positive lower end, because zero and negative numbers have
        // no logarithm.
        EXPECT_TRUE (! p.isLog || p.min > 0.0f) << p.id;
        EXPECT_EQ (p.isChoice, std::strlen (p.options) > 0) << p.id;
    }
}

TEST (Params, RangeFunctionsMapTheHostPositionAsDocumented)
{
    const auto& cutoff = row ("cutoff");
    // On a log range the midpoint is the geometric mean: sqrt(40 * 18000) = 848.53. Going back,
    // ln(1800 / 40) / ln(18000 / 40) = 0.6231.
    EXPECT_NEAR (toRaw (cutoff, 0.5f), 848.53f, 0.01f);
    EXPECT_NEAR (toNormalised (cutoff, 1800.0f), 0.6231f, 1e-4f);
    // A linear range from -12 to 12: -12 + 24 * 0.52 = 0.48. toRaw leaves the value between steps;
    // snapToLegal does the rounding.
    EXPECT_NEAR (toRaw (row ("oscBSemi"), 0.52f), 0.48f, 1e-5f);

    struct Case
    {
        const char* id;
        float in, snapped;
    };
    const Case cases[] = {
        { "unison", 2.5f, 3.0f },     // halves away from zero
        { "oscBSemi", 0.48f, 0.0f },  // stepped
        { "oscBSemi", -0.5f, -1.0f }, // halves away from zero on the negative side too
        { "reso", 25.0f, 18.0f },     // above the range lands on the top
        { "aA", 0.0f, 0.001f },       // below the range lands on the bottom
        { "cutoff", 1234.5f, 1234.5f },
        { "cutoff", NAN, 1800.0f }, // a NaN takes the default
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (snapToLegal (row (c.id), c.in), c.snapped) << c.id << " " << c.in;
}

TEST (Params, ValueTextFollowsTheUnitRules)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    // Unit and decimals are chosen before rounding, so 0.9996 s stays in milliseconds as "1000 ms"
    // and 9.96 s keeps its decimal as "10.0 s". From 10 upwards a whole number loses its decimals,
    // but 12.5 and 12.345 keep theirs. Signed rows put a plus on positive values and none on zero.
    // The ratio text is split into two literals because a hex escape would otherwise swallow the
    // digit after it.
    const Case cases[] = {
        { "aA", 0.12f, "120 ms" },      { "aA", 0.9996f, "1000 ms" },   { "aA", 1.0f, "1.0 s" },
        { "aA", 1.2f, "1.2 s" },        { "aA", 9.96f, "10.0 s" },      { "aA", 10.0f, "10 s" },
        { "aA", 12.5f, "12.5 s" },      { "aA", 20.0f, "20 s" },        { "cutoff", 999.6f, "1000 Hz" },
        { "cutoff", 1000.0f, "1.0 kHz" }, { "cutoff", 1800.0f, "1.8 kHz" }, { "cutoff", 9999.0f, "10.0 kHz" },
        { "cutoff", 10000.0f, "10 kHz" }, { "cutoff", 12345.0f, "12.345 kHz" }, { "cutoff", 18000.0f, "18 kHz" },
        { "cutoff", 440.0f, "440 Hz" }, { "vibRate", 4.5f, "4.50 Hz" }, { "oscALvl", 0.7f, "70 %" },
        { "oscBFine", 7.0f, "7 ct" },   { "oscBFine", 6.5f, "6 ct" },   { "ringRatio", 1.5f, "\xc3\x97" "1.50" },
        { "gSize", 160.0f, "160 ms" },  { "gDens", 5.0f, "5.0 /s" },    { "gDens", 9.99f, "10.0 /s" },
        { "gDens", 14.0f, "14 /s" },    { "gDens", 14.5f, "14.5 /s" },  { "reso", 2.0f, "2.0 dB" },
        { "oscAOct", 1.0f, "+1" },      { "oscAOct", 0.0f, "0" },       { "oscAOct", -2.0f, "-2" },
        { "oscBSemi", 7.0f, "+7 st" },  { "oscBSemi", -12.0f, "-12 st" }, { "fEnv", 0.4f, "+40 %" },
        { "fEnv", -0.3f, "-30 %" },     { "fEnv", 0.0f, "0 %" },        { "unison", 3.0f, "3" },
    };
    // The expected text goes through fromUTF8 because the multiplication sign is not ASCII.
    for (const auto& c : cases)
        EXPECT_EQ (valueToText (row (c.id), c.value), juce::String::fromUTF8 (c.text)) << c.id << " " << c.value;
}

TEST (Params, EveryValueTextReadsBackAsTheValueItShowsOnEveryRow)
{
    for (const auto& p : PARAMS)
    {
        for (int i = 0; i <= 100; ++i)
        {
            // Snapping first keeps the sweep to legal values, so for a choice row the value is a
            // whole option index.
            const float value = snapToLegal (p, toRaw (p, (float) i / 100.0f));
            // Options are separated by "|", and the displayed name is the part after "=".
            const auto text = p.isChoice ? juce::StringArray::fromTokens (p.options, "|", "")[(int) value]
                                               .fromFirstOccurrenceOf ("=", false, false)
                                         : valueToText (p, value);
            const auto back = textToValue (p, text);
            // Fatal, since the optional is dereferenced below.
            ASSERT_TRUE (back.has_value()) << p.id << " \"" << text << "\"";
            // The text rounds to its last digit; the value read back shows the same text, or one
            // that says the same number where the rounding crossed a change of unit or decimals
            // ("10.0 s" reads 10, shown "10 s").
            if (p.isChoice)
            {
                EXPECT_EQ (*back, value) << p.id << " \"" << text << "\"";
                continue;
            }
            const auto shown = valueToText (p, *back);
            EXPECT_TRUE (shown == text || textToValue (p, shown) == back)
                << p.id << " " << value << " \"" << text << "\" reads " << *back << " shown \"" << shown << "\"";
        }
    }
}

TEST (Params, TypedTextIsReadInTheRowsUnitWithOrWithoutTheUnitAndLimited)
{
    struct Case
    {
        const char* id;
        const char* text;
        float value; // NAN: not a value
    };
    // A bare number is taken in the unit the row displays: "70" on a percent row is 0.7, while
    // "1.2" on aA is seconds. A unit of the same kind is converted, so "0.2 s" on gSize gives 200
    // ms, but seconds on cutoff are refused. Numbers are then limited and snapped: "5" becomes 40
    // Hz and "6.6" semitones becomes 7. Choice rows take a name or an index, and index 9 is
    // limited to 6.
    const Case cases[] = {
        { "cutoff", "1.8 kHz", 1800.0f },  { "cutoff", "1.8k", 1800.0f },     { "cutoff", "1800", 1800.0f },
        { "cutoff", "440 Hz", 440.0f },    { "cutoff", " 440hz ", 440.0f },   { "cutoff", "99 kHz", 18000.0f },
        { "cutoff", "5", 40.0f },          { "aA", "120 ms", 0.12f },         { "aA", "1.2 s", 1.2f },
        { "aA", "1.2", 1.2f },             { "aA", "0 ms", 0.001f },          { "gSize", "160 ms", 160.0f },
        { "gSize", "0.2 s", 200.0f },      { "oscALvl", "70 %", 0.7f },       { "oscALvl", "70%", 0.7f },
        { "oscALvl", "70", 0.7f },         { "oscALvl", "150 %", 1.0f },      { "fEnv", "+40 %", 0.4f },
        { "fEnv", "-30", -0.3f },          { "oscBFine", "7 ct", 7.0f },      { "oscBFine", "-7 cents", -7.0f },
        { "ringRatio", "\xc3\x97" "1.50", 1.5f }, { "ringRatio", "x2", 2.0f }, { "ringRatio", "3", 3.0f },
        { "gDens", "5.0 /s", 5.0f },       { "reso", "2,5 dB", 2.5f },        { "oscAOct", "+1", 1.0f },
        { "oscAOct", "-2", -2.0f },        { "oscAOct", "7", 2.0f },          { "oscBSemi", "+7 st", 7.0f },
        { "oscBSemi", "6.6", 7.0f },       { "unison", "3", 3.0f },           { "oscAWave", "Triangle", 2.0f },
        { "oscAWave", "sine", 3.0f },      { "oscAWave", "square", 1.0f },    { "oscAWave", "1", 1.0f },
        { "chorus", "II", 2.0f },          { "chorus", "Off", 0.0f },         { "fType", "Band-pass", 1.0f },
        { "gSrc", "Moving spectrum", 6.0f }, { "gSrc", "9", 6.0f },
        { "cutoff", "", NAN },             { "cutoff", "bright", NAN },       { "cutoff", "1.8 s", NAN },
        { "oscAWave", "Pulse", NAN },      { "oscALvl", "-", NAN },           { "oscAWave", "2 st", NAN },
    };
    for (const auto& c : cases)
    {
        const auto value = textToValue (row (c.id), juce::String::fromUTF8 (c.text));
        // NAN marks the refused cases and needs isnan, as it compares unequal even to itself. For
        // the same reason value_or (NAN) makes a missing value fail the comparison.
        if (std::isnan (c.value))
            EXPECT_FALSE (value.has_value()) << c.id << " \"" << c.text << "\"";
        else
            EXPECT_FLOAT_EQ (value.value_or (NAN), c.value) << c.id << " \"" << c.text << "\"";
    }
}
