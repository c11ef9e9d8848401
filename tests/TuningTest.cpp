/*
 * Follows a tuning from Scala text to sound: scale and keyboard mapping texts are parsed,
 * loadTuning turns them into a table of 128 keys, and an Engine plays notes from that table. The
 * tests check parsed values and error messages, then key frequencies, then rendered audio and the
 * state of the voices. A table reaches the engine in two steps, offered first and then taken, by
 * an explicit call or at the next block, so it has to be taken before a note that should use it.
 */
#include "engine/Tuning.h"
#include "engine/Engine.h"
#include "engine/VoiceFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace nvl;

namespace
{
constexpr double kMiddleCHz = 261.6255653005986; // 440 Hz nine equal steps down

// A number with a point is cents and one without is a ratio, so "200." is 200 cents and "2/1" is
// 1200. The starting pitch 1/1 is not listed; the last line is the period the scale repeats at.
const std::string kTwelveTone = "! 12-TET written out\n12 equal steps\n12\n"
                                "100.0\n200.\n300.0\n400.0\n500.0\n600.0\n700.0\n800.0\n900.0\n1000.0\n1100.0\n2/1\n";
// Exercises what the reader tolerates: CRLF line ends, a leading space, a comment between pitches,
// a name after a pitch, and a bare "2" for 2/1.
const std::string kJustMajor = "! a comment\r\nJust major\r\n 7\r\n! a comment among the pitches\r\n"
                               "9/8\r\n5/4 major third\r\n4/3\r\n3/2\r\n5/3\r\n15/8\r\n2\r\n";

// The fixed six decimals guarantee a point, so the lines are read as cents: for 19 steps the first
// is 63.157895 and the last 1200.000000. Rounding moves a pitch by at most half a millionth of a
// cent.
std::string equalDivisions (int steps)
{
    std::string text = std::to_string (steps) + "-EDO\n" + std::to_string (steps) + "\n";
    for (int i = 1; i <= steps; ++i)
        text += juce::String (1200.0 * i / steps, 6).toStdString() + "\n";
    return text;
}

// Without a mapping, key 60 sounds middle C and each key is one scale degree. A failed load is
// reported and gives a default Tuning, as gtest's ASSERT macros cannot be used in a function that
// returns a value.
Tuning load (const std::string& scl, const std::string& kbm = {})
{
    auto parsed = loadTuning (scl, kbm, "test");
    EXPECT_TRUE (parsed.value.has_value()) << parsed.error;
    return parsed.value ? std::move (*parsed.value) : Tuning {};
}

// A voice reduced to one sine at the key's pitch: no unison spread, vibrato, drift, grains or effects.
Snap pureSine()
{
    // Starts from the default patch and overrides the listed rows; the others keep their defaults.
    // Left on, unison, vibrato or a second bank would blur the zero crossings that measuredHz
    // counts.
    Snap snap = defaultSnap();
    for (const auto& [row, value] : std::initializer_list<std::pair<int, float>> {
             { P::oscAWave, 3.0f }, { P::oscBLvl, 0.0f }, { P::unison, 1.0f }, { P::detune, 0.0f }, { P::vibDepth, 0.0f },
             { P::drift, 0.0f }, { P::gMix, 0.0f }, { P::chorus, 0.0f }, { P::dMix, 0.0f }, { P::rMix, 0.0f },
             { P::cutoff, 18000.0f }, { P::reso, 0.0f }, { P::fEnv, 0.0f }, { P::keytrack, 0.0f }, { P::lfoDepth, 0.0f },
             { P::aA, 0.001f }, { P::panMove, 0.0f } })
        snap[(size_t) row] = value;
    return snap;
}

struct Render
{
    std::vector<float> left, right;
    double oscillatorHz = 0.0; // the voice's own pitch, with its fixed random offset of a few cents
    bool voiceStarted = false;
};

// A new engine per call, so that two renders can be compared sample for sample without one note
// affecting the next. A null table leaves the engine on the tuning it starts with.
Render render (const KeyTable* table, int note, const Snap& snap, int samples)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare (48000.0, 512);
    if (table != nullptr)
    {
        // The engine takes ownership, hence the copy. Loading at once matters: an offered table
        // otherwise waits for the next block, and the note below would start untuned.
        engine->offerKeyTable (std::make_unique<KeyTable> (*table));
        engine->loadWaitingKeyTableNow();
    }
    engine->noteOn (note, 0.8f, snap);
    Render out;
    for (const auto& v : engine->voiceSlots())
        if (v.active)
        {
            out.voiceStarted = true;
            out.oscillatorHz = v.baseIncA[0] * 48000.0;
        }
    out.left.resize ((size_t) samples);
    out.right.resize ((size_t) samples);
    for (int done = 0; done < samples; done += 512)
        engine->process (out.left.data() + done, out.right.data() + done, std::min (512, samples - done), snap);
    return out;
}

// Frequency from the zero crossings of the signal's second half, interpolated between samples.
double measuredHz (const std::vector<float>& signal)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    // Starting half way leaves out the attack. With <= on one side and > on the other, a sample of
    // exactly 0 is not counted twice.
    for (size_t i = signal.size() / 2; i + 1 < signal.size(); ++i)
        if (signal[i] <= 0.0f && signal[i + 1] > 0.0f)
        {
            // Example: -0.2 followed by 0.6 crosses at i + 0.2 / 0.8 = i + 0.25.
            const double t = double (i) + signal[i] / double (signal[i] - signal[i + 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    // A number n of crossings encloses n - 1 periods. Fewer than two give 0, as for a silent
    // signal.
    return crossings > 1 ? (crossings - 1) * 48000.0 / (last - first) : 0.0;
}

double centsBetween (double hz, double referenceHz) { return 1200.0 * std::log2 (hz / referenceHz); }
} // namespace

// --- Reading the files ---------------------------------------------------------------------------

TEST (ScalaScale, PitchesInCentsAndRatiosWithCommentsAndTrailingText)
{
    const auto scale = parseScale (kJustMajor.data(), kJustMajor.size());
    ASSERT_TRUE (scale.value) << scale.error;
    EXPECT_EQ (scale.value->description, "Just major");
    const double expected[] = { 9.0 / 8, 5.0 / 4, 4.0 / 3, 3.0 / 2, 5.0 / 3, 15.0 / 8, 2.0 };
    ASSERT_EQ (scale.value->size(), 7);
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR (scale.value->cents[(size_t) i], 1200.0 * std::log2 (expected[i]), 1e-9);

    // Pitches other than the last may lie below 1/1, and a digit may be missing before or after
    // the point.
    const std::string negative = "Below and above\n3\n-50.0\n+.5\n1200.\n";
    const auto odd = parseScale (negative.data(), negative.size());
    ASSERT_TRUE (odd.value) << odd.error;
    EXPECT_EQ (odd.value->cents, (std::vector<double> { -50.0, 0.5, 1200.0 }));
}

TEST (ScalaScale, BadFilesAreRefusedWithAMessageNamingTheLine)
{
    struct Case
    {
        std::string text, message;
    };
    // Too few pitches are blamed on the line with the count, too many on the first extra line. The
    // limits are 1 to 1024 pitches, and 12000 cents either way for a pitch. The text with a zero
    // byte is given its length, since a std::string made from the bare literal would end at that
    // byte.
    const Case cases[] = {
        { "", "line 1: the number of pitches is missing" },
        { "! only a comment\n", "line 1: the description and the number of pitches are missing" },
        { "desc\ntwelve\n", "line 2: \"twelve\" is not a number of pitches from 1 to 1024" },
        { "desc\n0\n", "line 2: \"0\" is not a number of pitches" },
        { "desc\n-3\n", "line 2: \"-3\" is not a number of pitches" },
        { "desc\n5000\n", "line 2: \"5000\" is not a number of pitches" },
        { "desc\n3\n100.0\n2/1\n", "line 2: announces 3 pitches but the file has 2" },
        { "desc\n2\n100.0\n2/1\n3/1\n", "line 5: more pitches than the 2 announced on line 2" },
        { "desc\n2\n100.0\n\n2/1\n", "line 4: a pitch is missing" },
        { "desc\n2\nabc\n2/1\n", "line 3: \"abc\" is not a ratio or a number of cents" },
        { "desc\n2\n1.2.3\n2/1\n", "line 3: \"1.2.3\" is not a number of cents" },
        { "desc\n2\n1e3.\n2/1\n", "line 3: \"1e3.\" is not a number of cents" },
        { "desc\n2\n0/1\n2/1\n", "line 3: the ratio \"0/1\" is not above zero" },
        { "desc\n2\n3/0\n2/1\n", "line 3: the ratio \"3/0\" is not above zero" },
        { "desc\n2\n-3/2\n2/1\n", "line 3: the ratio \"-3/2\" is not above zero" },
        { "desc\n2\n3/2/1\n2/1\n", "line 3: \"3/2/1\" is not a ratio" },
        { "desc\n2\n12000.1\n2/1\n", "line 3: \"12000.1\" is more than ten octaves away from 1/1" },
        { "desc\n2\n3/2\n99999999999999/1\n", "line 4: \"99999999999999/1\" is more than ten octaves" },
        { "desc\n2\n3/2\n1/2\n", "line 4: the last pitch is the period the scale repeats at, and must be above 1/1" },
        { "desc\n2\n3/2\n0.0\n", "line 4: the last pitch is the period" },
        { std::string ("desc\n2\n3/2\n2/1\n\0junk", 20), "line 5: binary data, not text" },
        { "desc\n2\n\x01\x02\n", "line 3: binary data, not text" },
        { std::string (kMaxTuningFileBytes + 1, '!'), "larger than 64 KiB" },
        { "desc\n1\x97\n", "line 2: \"1\xc2\x97\" is not a number of pitches" }, // bytes that are not UTF-8, shown one by one
    };
    for (const auto& c : cases)
    {
        const auto scale = parseScale (c.text.data(), c.text.size());
        EXPECT_FALSE (scale.value) << c.text;
        EXPECT_TRUE (scale.error.startsWith (c.message)) << scale.error << " | expected: " << c.message;
    }
}

TEST (ScalaKeyboardMap, BadMappingsAreRefusedWithAMessageNamingTheLine)
{
    const std::string header = "12\n0\n127\n60\n69\n440.0\n12\n";
    struct Case
    {
        std::string text, message;
    };
    const Case cases[] = {
        { "12\n0\n127\n60\n", "line 4: the reference key is missing" },
        { "12\n0\n200\n60\n69\n440\n12\n", "line 3: the last key \"200\" is not a whole number from 0 to 127" },
        { "12\n0\n127\n60\n69\n0.0\n12\n", "line 6: the reference frequency \"0.0\" is not a number of Hz from 1 to 30000" },
        { "12\n0\n127\n60\n69\n-440\n12\n", "line 6: the reference frequency \"-440\"" },
        { "12\n0\n127\n60\n69\nfast\n12\n", "line 6: the reference frequency \"fast\"" },
        { "12\n100\n20\n60\n69\n440.0\n12\n", "line 3: the last key 20 is below the first key 100" },
        { "-1\n0\n127\n60\n69\n440.0\n12\n", "line 1: the map size \"-1\" is not a whole number" },
        { "2\n0\n127\n60\n69\n440.0\n2\n0\n1\n1\n", "line 10: more entries than the map size 2" },
        { header + "0\n1\ny\n", "line 10: \"y\" is neither a scale degree nor x" },
        { header + "0\n-1\n", "line 9: \"-1\" is neither a scale degree nor x" },
        { header + std::string ("0\n\xff\x00\n", 5), "line 9: binary data, not text" },
    };
    for (const auto& c : cases)
    {
        const auto map = parseKeyboardMap (c.text.data(), c.text.size());
        EXPECT_FALSE (map.value) << c.text;
        EXPECT_TRUE (map.error.startsWith (c.message)) << map.error << " | expected: " << c.message;
    }
}

TEST (ScalaKeyboardMap, AMappingThatDoesNotFitTheScaleIsRefusedAndNamesTheFileAndLine)
{
    struct Case
    {
        std::string kbm, message;
    };
    // Well formed on their own, these mappings clash with the seven-degree scale. The third lists
    // two of its seven entries: key 62 is the third from middle key 60, and an entry left out
    // counts as unmapped.
    const Case cases[] = {
        { "7\n0\n127\n60\n69\n440.0\n7\n0\n1\n2\n3\n4\n5\n8\n", "Keyboard mapping, line 14: degree 8 is beyond the scale's 7 degrees" },
        { "7\n0\n127\n60\n69\n440.0\n9\n0\n1\n2\n3\n4\n5\n6\n", "Keyboard mapping, line 7: the formal octave degree 9 is beyond the scale's 7 degrees" },
        { "7\n0\n127\n60\n62\n440.0\n7\n0\nx\n", "Keyboard mapping: the reference key 62 falls on an unmapped key" },
    };
    for (const auto& c : cases)
    {
        const auto tuning = loadTuning (kJustMajor, c.kbm, "just");
        EXPECT_FALSE (tuning.value);
        EXPECT_EQ (tuning.error, juce::String (c.message));
    }
    const auto badScale = loadTuning ("desc\n2\n3/2\n", {}, "short");
    EXPECT_EQ (badScale.error, "Scale file, line 2: announces 2 pitches but the file has 1");
}

// --- The key table ---------------------------------------------------------------------------------

TEST (KeyTable, TwelveEqualStepsFromAFileAreTheUntunedTableToTheLastBit)
{
    const auto tuning = load (kTwelveTone);
    // EXPECT_EQ on doubles allows no rounding difference. The sample-for-sample engine test
    // further down depends on this equality.
    const auto untuned = KeyTable::equalTempered();
    for (int note = 0; note < 128; ++note)
    {
        EXPECT_EQ (tuning.table.keys[(size_t) note].freqHz, untuned.keys[(size_t) note].freqHz) << note;
        EXPECT_EQ (tuning.table.keys[(size_t) note].semitonesFrom60, untuned.keys[(size_t) note].semitonesFrom60) << note;
        EXPECT_TRUE (tuning.table.keys[(size_t) note].mapped);
    }
    EXPECT_NEAR (tuning.table.keys[60].freqHz, 261.6256, 5e-5);
}

TEST (KeyTable, MappingFollowsItsRangeReferencePatternAndFormalOctave)
{
    // White keys carry a seven-note just scale, black keys are silent; A4 (degree 5) is 432 Hz.
    const std::string whiteKeys = "! white keys\n12\n48\n84\n60\n69\n432.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";
    const auto tuning = load (kJustMajor, whiteKeys);
    // Degree 5 is 5/3 above C, so C is 432 x 3/5 = 259.2 Hz, a little under the usual middle C.
    const double c4 = 432.0 * 3.0 / 5.0;
    struct Case
    {
        int note;
        double hz; // 0: silent
    };
    // The twelve-key pattern repeats up and down from key 60, and each repeat moves the pitch by
    // formal octave degree 7, the 2/1. Key 84 is two repeats up: 259.2 x 4 = 1036.8 Hz. The range
    // includes both its first and its last key.
    const Case cases[] = {
        { 69, 432.0 }, { 60, c4 }, { 62, c4 * 9 / 8 }, { 64, c4 * 5 / 4 }, { 65, c4 * 4 / 3 }, { 71, c4 * 15 / 8 },
        { 72, c4 * 2 }, { 48, c4 / 2 }, { 83, c4 * 2 * 15 / 8 }, { 84, c4 * 4 },
        { 61, 0.0 }, { 70, 0.0 }, { 47, 0.0 }, { 85, 0.0 }, // black keys and keys outside 48..84
    };
    for (const auto& c : cases)
    {
        const auto& key = tuning.table.keys[(size_t) c.note];
        EXPECT_EQ (key.mapped, c.hz > 0.0) << c.note;
        if (c.hz > 0.0)
        {
            EXPECT_NEAR (key.freqHz, c.hz, c.hz * 1e-12) << c.note;
            // Measured from equal-tempered middle C, not from what key 60 sounds: key 60 itself is
            // at about -0.16 here.
            EXPECT_NEAR (key.semitonesFrom60, 12.0 * std::log2 (c.hz / kMiddleCHz), 1e-9) << c.note;
        }
    }

    // Size 0 maps key after key onto the degrees, from the middle key.
    const auto linear = load (equalDivisions (19), "0\n0\n127\n57\n57\n220.0\n0\n");
    // Key 57 is both the middle and the reference key, so 19 keys up is one octave, 440 Hz, and 19
    // keys down is 110 Hz.
    EXPECT_NEAR (linear.table.keys[57].freqHz, 220.0, 1e-9);
    EXPECT_NEAR (linear.table.keys[76].freqHz, 440.0, 1e-9);
    EXPECT_NEAR (linear.table.keys[58].freqHz, 220.0 * std::exp2 (1.0 / 19), 1e-6); // cents written to six places
    EXPECT_NEAR (linear.table.keys[38].freqHz, 110.0, 1e-9);
}

TEST (KeyTable, PitchesBeyondTheKeyboardsOwnRangeAreHeldAtItsEnds)
{
    // One key step is ten octaves, so key 61 would reach about 267900 Hz. It is held at the
    // equal-tempered pitch of key 127, and key 59 at that of key 0. The semitones are held too, at
    // 127 - 60 = 67 and at -60.
    const auto wide = load ("Ten octaves a step\n1\n12000.0\n");
    EXPECT_NEAR (wide.table.keys[61].freqHz, 12543.853951415975, 1e-6);
    EXPECT_NEAR (wide.table.keys[59].freqHz, 8.175798915643707, 1e-9);
    EXPECT_NEAR (wide.table.keys[127].semitonesFrom60, 67.0, 1e-9);
    EXPECT_NEAR (wide.table.keys[0].semitonesFrom60, -60.0, 1e-9);
}

// --- What is heard ---------------------------------------------------------------------------------

TEST (TunedEngine, TwelveEqualStepsFromAFileSoundTheSameAsNoTuningSampleForSample)
{
    const auto tuning = load (kTwelveTone);
    const Snap snap = defaultSnap(); // the full patch: both banks, filter key tracking, grains, effects
    for (const int note : { 36, 60, 73, 96 })
    {
        const auto untuned = render (nullptr, note, snap, 24000);
        const auto tuned = render (&tuning.table, note, snap, 24000);
        EXPECT_TRUE (tuned.left == untuned.left && tuned.right == untuned.right) << note;
    }
}

TEST (TunedEngine, RenderedPitchesFollowTheScaleForATableOfNotes)
{
    const auto edo19 = load (equalDivisions (19));
    const auto just = load (kJustMajor);
    const auto shifted = load (kTwelveTone, "12\n0\n127\n60\n69\n432.0\n12\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n");
    struct Case
    {
        const Tuning* tuning;
        int note;
        double hz;
    };
    // With no mapping, keys count degrees from 60 whatever their colour: in the just scale key 67
    // is the octave, and key 59 is degree 6 an octave down, 15/8 / 2 = 15/16. In the shifted
    // tuning key 60 is nine steps under 432 Hz, about 256.9 Hz.
    const Case cases[] = {
        { &edo19, 60, kMiddleCHz },
        { &edo19, 61, kMiddleCHz * std::exp2 (1.0 / 19) },
        { &edo19, 71, kMiddleCHz * std::exp2 (11.0 / 19) },
        { &edo19, 79, kMiddleCHz * 2 },
        { &edo19, 41, kMiddleCHz / 2 },
        { &edo19, 40, kMiddleCHz * std::exp2 (-20.0 / 19) },
        { &just, 60, kMiddleCHz },
        { &just, 62, kMiddleCHz * 5 / 4 },
        { &just, 64, kMiddleCHz * 3 / 2 },
        { &just, 65, kMiddleCHz * 5 / 3 },
        { &just, 67, kMiddleCHz * 2 },
        { &just, 59, kMiddleCHz * 15 / 16 },
        { &just, 53, kMiddleCHz / 2 },
        { &shifted, 69, 432.0 }, // a reference on another key than 60
        { &shifted, 60, 432.0 * std::exp2 (-9.0 / 12) },
        { &shifted, 81, 864.0 },
    };
    const Snap snap = pureSine();
    for (const auto& c : cases)
    {
        const auto out = render (&c.tuning->table, c.note, snap, 48000);
        // Without a voice, oscillatorHz stays 0 and the logarithm in centsBetween has no finite
        // value.
        ASSERT_TRUE (out.voiceStarted);
        // The voice's own pitch is the key's with a fixed offset of under 2 cents ...
        EXPECT_LT (std::abs (centsBetween (out.oscillatorHz, c.hz)), 2.0) << c.tuning->scale.description << " " << c.note;
        // ... and what comes out is at that pitch.
        EXPECT_NEAR (centsBetween (measuredHz (out.left), out.oscillatorHz), 0.0, 0.1)
            << c.tuning->scale.description << " " << c.note << " measured " << measuredHz (out.left);
    }
}

TEST (TunedEngine, UnmappedKeysAreSilentAndMappedNeighboursSound)
{
    const auto tuning = load (kJustMajor, "12\n0\n127\n60\n60\n261.6256\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n");
    const Snap snap = defaultSnap();
    for (const int note : { 61, 63, 66, 68, 70 })
    {
        const auto out = render (&tuning.table, note, snap, 9600);
        EXPECT_FALSE (out.voiceStarted) << note;
        for (size_t i = 0; i < out.left.size(); ++i)
            ASSERT_TRUE (out.left[i] == 0.0f && out.right[i] == 0.0f) << note;
    }
    // The counter-check: a mapped key of the same table must sound, or the silence above could
    // come from a table that mutes everything.
    const auto sounding = render (&tuning.table, 62, snap, 9600);
    EXPECT_TRUE (sounding.voiceStarted);
    EXPECT_GT (*std::max_element (sounding.left.begin(), sounding.left.end()), 0.001f);
}

TEST (TunedEngine, FilterKeyTrackingFollowsTheTunedPitch)
{
    // 19 steps to the octave: key 79 is an octave above middle C, so full key tracking doubles the cutoff.
    const auto tuning = load (equalDivisions (19));
    Snap snap = defaultSnap();
    // At full tracking, 1000 Hz x 2^(12 / 12) = 2000 Hz. Were the key number used in place of the
    // tuned pitch, 19 semitones would give about 2997 Hz. Envelope and LFO amounts are 0, so they
    // do not move the cutoff.
    snap[P::cutoff] = 1000.0f;
    snap[P::keytrack] = 1.0f;
    snap[P::fEnv] = 0.0f;
    snap[P::lfoDepth] = 0.0f;
    auto engine = std::make_unique<Engine>();
    engine->prepare (48000.0, 512);
    engine->offerKeyTable (std::make_unique<KeyTable> (tuning.table));
    engine->loadWaitingKeyTableNow();
    engine->noteOn (79, 0.8f, snap);
    std::vector<float> left (32), right (32);
    engine->process (left.data(), right.data(), 32, snap);
    const Voice* voice = nullptr;
    for (const auto& v : engine->voiceSlots())
        if (v.active)
            voice = &v;
    ASSERT_NE (voice, nullptr);
    EXPECT_NEAR (voice->keySemitones, 12.0, 1e-9);
    const double expectedG = svfGain (2000.0, 48000.0);
    // Comparing the target keeps the result independent of how far towards it the filter gets
    // within 32 samples.
    EXPECT_NEAR (voice->control.filterG.target, expectedG, 1e-5 * expectedG);
}

TEST (TunedEngine, ATableOfferedWhilePlayingIsTakenAtTheNextBlockAndSoundingNotesKeepTheirPitch)
{
    const auto edo19 = load (equalDivisions (19));
    const Snap snap = pureSine();
    auto engine = std::make_unique<Engine>();
    engine->prepare (48000.0, 512);
    std::vector<float> left (512), right (512);
    engine->noteOn (79, 0.8f, snap);
    engine->offerKeyTable (std::make_unique<KeyTable> (edo19.table));
    engine->noteOn (72, 0.8f, snap); // before the next block: still twelve steps
    engine->process (left.data(), right.data(), 512, snap);
    // The first note after the switch: seven steps of 19 above middle C, about 337.7 Hz instead of
    // 392.
    engine->noteOn (67, 0.8f, snap);
    // No block follows, so this table is still waiting when the voices are read and cannot be the
    // source of their pitches.
    engine->offerKeyTable (std::make_unique<KeyTable> (KeyTable::equalTempered())); // frees nothing the audio side holds
    for (const auto& v : engine->voiceSlots())
    {
        if (! v.active)
            continue;
        // The formula depends on when a note began. Key 67 came after the switch; 72 and 79 came
        // before it and must keep their equal-tempered pitch, although a block has since run with
        // the new table.
        const double expected = v.note == 67 ? kMiddleCHz * std::exp2 (7.0 / 19) : 440.0 * std::exp2 ((v.note - 69) / 12.0);
        EXPECT_NEAR (v.noteFreq, expected, 1e-6) << v.note;
    }
}
