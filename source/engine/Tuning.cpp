/*
 * Turns the text of a scale file and an optional keyboard mapping into a table with a frequency
 * for each of the 128 keys. loadTuning drives the work: splitLines numbers the lines, the two
 * parsers check them one by one, checkMapFitsScale compares the results, and only then does
 * makeKeyTable work out pitches through keyCents. A failure travels up as a message in the error
 * field with no value set, and the first one ends the load. No state is kept between calls.
 */
#include "Tuning.h"

#include <algorithm>
#include <cmath>

namespace nvl
{
namespace
{
// Far beyond any scale in use, small enough that a table of degrees costs nothing.
constexpr int kMaxScaleSize = 1024;
constexpr int kMaxMapSize = 1024;
// Ten octaves either way: every degree and period a player could hear.
constexpr double kMaxAbsCents = 12000.0;
constexpr double kMinReferenceHz = 1.0, kMaxReferenceHz = 30000.0;
// The keyboard's own untuned range: a tuning never asks the engine for pitches it does not meet.
constexpr double kLowestHz = 8.175798915643707, kHighestHz = 12543.853951415975;
// No number a file of ours needs is longer; longer ones are refused before they are read.
constexpr size_t kMaxNumberLength = 40;

// The number is stored with the text because the parsers skip comment lines, yet their messages
// must point at the line as an editor counts it.
struct Line
{
    int number = 0; // from 1
    std::string text;
};

// The file's lines without their ends, or a message for bytes no text file holds.
Parsed<std::vector<Line>> splitLines (const void* data, size_t size)
{
    Parsed<std::vector<Line>> result;
    if (size > kMaxTuningFileBytes)
    {
        result.error = "larger than " + juce::String ((int) (kMaxTuningFileBytes / 1024)) + " KiB";
        return result;
    }
    const auto* bytes = static_cast<const char*> (data);
    std::vector<Line> lines;
    Line current { 1, {} };
    for (size_t i = 0; i < size; ++i)
    {
        const auto c = (unsigned char) bytes[i];
        if (c == '\n')
        {
            lines.push_back (std::move (current));
            // The finished line is already in the vector, so its size plus one is the number of
            // the line that starts here. The assignment also makes the moved-from line usable
            // again.
            current = { (int) lines.size() + 1, {} };
            continue;
        }
        // Bytes from 0x80 up pass, so descriptions may be UTF-8 or an 8-bit encoding; textOf sorts
        // that out when the text is shown.
        if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7f)
        {
            result.error = "line " + juce::String (current.number) + ": binary data, not text";
            return result;
        }
        current.text += (char) c;
    }
    // Empty input still yields one empty line, numbered 1. The parsers can therefore count on at
    // least one line and report a valid line number.
    if (lines.empty() || ! current.text.empty())
        lines.push_back (std::move (current)); // a last line end starts no line of its own
    // Only one carriage return at the very end is dropped, which is enough for files with CR LF
    // line ends.
    for (auto& line : lines)
        if (! line.text.empty() && line.text.back() == '\r')
            line.text.pop_back();
    result.value = std::move (lines);
    return result;
}

// The mark counts only in the first column; a line with a space before it is read as data.
bool isComment (const Line& line) { return ! line.text.empty() && line.text[0] == '!'; }

// The first word of a line; the rest of the line is free text in both formats.
std::string firstWord (const std::string& text)
{
    const auto start = text.find_first_not_of (" \t");
    if (start == std::string::npos)
        return {};
    const auto end = text.find_first_of (" \t", start);
    return text.substr (start, end == std::string::npos ? std::string::npos : end - start);
}

bool allDigits (const std::string& text)
{
    return ! text.empty() && std::all_of (text.begin(), text.end(), [] (char c) { return c >= '0' && c <= '9'; });
}

// A whole number, optionally signed; nothing for anything else or for more digits than fit.
std::optional<long long> parseInteger (const std::string& word)
{
    const bool signed_ = ! word.empty() && (word[0] == '-' || word[0] == '+');
    const auto digits = word.substr (signed_ ? 1 : 0);
    // An empty word or a lone sign has no digits and leaves here, so word[0] is valid below.
    // Fifteen digits fit a long long, so stoll cannot overflow, and the value also converts to
    // double exactly.
    if (! allDigits (digits) || digits.size() > 15)
        return {};
    const long long value = std::stoll (digits);
    return word[0] == '-' ? -value : value;
}

// A decimal number with a point: optional sign, digits, ".", digits (one side may be empty).
std::optional<double> parseDecimal (const std::string& word)
{
    if (word.size() > kMaxNumberLength)
        return {};
    size_t i = (! word.empty() && (word[0] == '-' || word[0] == '+')) ? 1 : 0;
    // The search starts after the sign. "-.5" gives an empty whole part and "5" as its fraction,
    // "5." is accepted the other way round, and a lone "." is refused. A second point ends up in
    // the fraction and fails the digit check.
    const auto point = word.find ('.', i);
    if (point == std::string::npos)
        return {};
    const auto whole = word.substr (i, point - i), fraction = word.substr (point + 1);
    if ((whole.empty() && fraction.empty()) || (! whole.empty() && ! allDigits (whole))
        || (! fraction.empty() && ! allDigits (fraction)))
        return {};
    // Read by hand as "digits.digits", so the result does not depend on the locale.
    return juce::String (word.c_str()).getDoubleValue();
}

// Text as a message shows it: UTF-8 when it is valid, otherwise one character per byte.
juce::String textOf (const std::string& bytes)
{
    if (juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    juce::String text;
    for (const char c : bytes)
        text += juce::juce_wchar ((unsigned char) c);
    return text;
}

// A word of the file in a message, cut short when long.
juce::String quoted (const std::string& word)
{
    // The cut is made on decoded characters, not bytes, so it cannot split a UTF-8 sequence.
    const auto text = textOf (word);
    return "\"" + (text.length() > 24 ? text.substring (0, 24) + "..." : text) + "\"";
}

juce::String lineError (int line, const juce::String& reason) { return "line " + juce::String (line) + ": " + reason; }

// One pitch of a scale in cents: a decimal number is cents, a whole number or a fraction is a ratio.
std::optional<double> pitchCents (const Line& line, juce::String& error)
{
    // The point alone decides how the word is read: "100.0" is 100 cents, while "100" is the ratio
    // 100/1, about 7973 cents. "3/2" gives 1200 x log2 (1.5), about 702 cents.
    const auto word = firstWord (line.text);
    if (word.empty())
    {
        error = lineError (line.number, "a pitch is missing");
        return {};
    }
    double cents = 0.0;
    if (word.find ('.') != std::string::npos)
    {
        const auto value = parseDecimal (word);
        if (! value)
        {
            error = lineError (line.number, quoted (word) + " is not a number of cents");
            return {};
        }
        cents = *value;
    }
    else
    {
        const auto slash = word.find ('/');
        // Without a slash the position is npos and substr returns the whole word, which then
        // stands over a denominator of 1. With two slashes the second stays in the denominator,
        // which parseInteger refuses.
        const auto numerator = parseInteger (word.substr (0, slash));
        const auto denominator = slash == std::string::npos ? std::optional<long long> (1) : parseInteger (word.substr (slash + 1));
        if (! numerator || ! denominator)
        {
            error = lineError (line.number, quoted (word) + " is not a ratio or a number of cents");
            return {};
        }
        // Checked before the logarithm and the division, which have no finite result for a zero on
        // either side.
        if (*numerator <= 0 || *denominator <= 0)
        {
            error = lineError (line.number, "the ratio " + quoted (word) + " is not above zero");
            return {};
        }
        cents = 1200.0 * std::log2 (double (*numerator) / double (*denominator));
    }
    // Written as a negated "within range" so that a NaN would be refused as well.
    if (! (std::abs (cents) <= kMaxAbsCents))
    {
        error = lineError (line.number, quoted (word) + " is more than ten octaves away from 1/1");
        return {};
    }
    return cents;
}

// C++ division rounds towards zero, but keys below the middle key need rounding down. For -1 and
// 12 this gives -1 with remainder 11, and for -13 it gives -2 with remainder 11. The divisor must
// be above zero; the remainder then lies between 0 and b - 1.
int floorDiv (int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int floorMod (int a, int b) { return a - floorDiv (a, b) * b; }

// Cents of a key above the mapping's degree 0 at its middle key, or nothing for a silent key.
std::optional<double> keyCents (int note, const Scale& scale, const KeyboardMap* map)
{
    // With no map, or a map of size 0, neighbouring keys are neighbouring degrees. In a scale of
    // 12 pitches, the key just below the middle one is one period down plus degree 11.
    if (map == nullptr || map->size == 0)
    {
        const int steps = note - (map == nullptr ? 60 : map->middleNote);
        const int n = scale.size();
        return floorDiv (steps, n) * scale.centsOf (n) + scale.centsOf (floorMod (steps, n));
    }
    const int offset = note - map->middleNote;
    const auto entry = (size_t) floorMod (offset, map->size);
    // A map may list fewer entries than its size; the keys left over at its end are silent, just
    // like those marked x.
    if (entry >= map->degrees.size() || map->degrees[entry] < 0)
        return {};
    // Each repeat of the map moves by the cents of its octave degree, which may be a different
    // degree from the scale's own last one.
    return floorDiv (offset, map->size) * scale.centsOf (map->octaveDegree) + scale.centsOf (map->degrees[entry]);
}
} // namespace

Parsed<Scale> parseScale (const void* data, size_t sizeInBytes)
{
    Parsed<Scale> result;
    auto lines = splitLines (data, sizeInBytes);
    if (! lines.value)
    {
        result.error = lines.error;
        return result;
    }
    Scale scale;
    // -1 means that the count has not been read yet. countLine is kept because a mismatch shows up
    // only further down, or at the end of the file.
    int announced = -1, countLine = 0;
    bool haveDescription = false;
    for (const auto& line : *lines.value)
    {
        if (isComment (line))
            continue;
        // The first line that is not a comment is the description even when it is blank, so a
        // blank line here must not be skipped.
        if (! haveDescription)
        {
            scale.description = textOf (line.text).trim();
            haveDescription = true;
            continue;
        }
        if (announced < 0)
        {
            const auto word = firstWord (line.text);
            const auto count = parseInteger (word);
            if (! count || *count < 1 || *count > kMaxScaleSize)
            {
                result.error = lineError (line.number, (word.empty() ? juce::String ("nothing") : quoted (word))
                                                           + " is not a number of pitches from 1 to " + juce::String (kMaxScaleSize));
                return result;
            }
            announced = (int) *count;
            countLine = line.number;
            continue;
        }
        if ((int) scale.cents.size() == announced)
        {
            if (firstWord (line.text).empty())
                continue; // blank lines may follow the last pitch
            result.error = lineError (line.number, "more pitches than the " + juce::String (announced) + " announced on line "
                                                       + juce::String (countLine));
            return result;
        }
        // pitchCents writes its message straight into result.error, so returning result is enough
        // on failure.
        const auto cents = pitchCents (line, result.error);
        if (! cents)
            return result;
        scale.cents.push_back (*cents);
        // keyCents multiplies this pitch by the number of periods, so zero or a negative value
        // would stop the keys from rising from one period to the next. Earlier pitches may be
        // zero, negative or out of order.
        if ((int) scale.cents.size() == announced && ! (*cents > 0.0))
        {
            result.error = lineError (line.number, "the last pitch is the period the scale repeats at, and must be above 1/1");
            return result;
        }
    }
    // Running out of lines is not an error inside the loop, so the three ways it can end are told
    // apart here. A value is set only when the announced and the found number agree.
    if (announced < 0)
        result.error = lineError ((int) lines.value->size(), haveDescription ? "the number of pitches is missing"
                                                                              : "the description and the number of pitches are missing");
    else if ((int) scale.cents.size() < announced)
        result.error = lineError (countLine, "announces " + juce::String (announced) + " pitches but the file has "
                                                 + juce::String ((int) scale.cents.size()));
    else
        result.value = std::move (scale);
    return result;
}

Parsed<KeyboardMap> parseKeyboardMap (const void* data, size_t sizeInBytes)
{
    Parsed<KeyboardMap> result;
    auto lines = splitLines (data, sizeInBytes);
    if (! lines.value)
    {
        result.error = lines.error;
        return result;
    }
    KeyboardMap map;
    struct Header
    {
        const char* what;
        int* target;
        int lowest, highest;
    };
    // The order of the rows is the order of the lines in the file. The targets point into the
    // local map, so it must not be moved before the loop is done. A null target marks the
    // frequency, which is a double and is parsed separately.
    const Header headers[] = {
        { "the map size", &map.size, 0, kMaxMapSize },
        { "the first key", &map.firstNote, 0, 127 },
        { "the last key", &map.lastNote, 0, 127 },
        { "the middle key", &map.middleNote, 0, 127 },
        { "the reference key", &map.referenceNote, 0, 127 },
        { "the reference frequency", nullptr, 0, 0 },
        { "the formal octave degree", &map.octaveDegree, 0, kMaxScaleSize },
    };
    constexpr size_t kNumHeaders = std::size (headers);
    size_t field = 0;
    int lastLine = 0, lastKeyLine = 0;
    for (const auto& line : *lines.value)
    {
        if (isComment (line))
            continue;
        lastLine = line.number;
        const auto word = firstWord (line.text);
        // Until all the headers are read, a blank line is not skipped: its empty word fails the
        // number check of the header expected there.
        if (field < kNumHeaders)
        {
            const auto& header = headers[field];
            if (header.target == nullptr)
            {
                // Both "440.0" and "440" are accepted. parseDecimal insists on a point, so a whole
                // number comes in through parseInteger.
                std::optional<double> hz = parseDecimal (word);
                if (const auto whole = parseInteger (word); whole && ! hz)
                    hz = (double) *whole;
                if (! hz || ! (*hz >= kMinReferenceHz && *hz <= kMaxReferenceHz))
                {
                    result.error = lineError (line.number, juce::String (header.what) + " " + quoted (word) + " is not a number of Hz from "
                                                               + juce::String (kMinReferenceHz, 0) + " to " + juce::String (kMaxReferenceHz, 0));
                    return result;
                }
                map.referenceHz = *hz;
            }
            else
            {
                const auto value = parseInteger (word);
                if (! value || *value < header.lowest || *value > header.highest)
                {
                    result.error = lineError (line.number, juce::String (header.what) + " " + quoted (word) + " is not a whole number from "
                                                               + juce::String (header.lowest) + " to " + juce::String (header.highest));
                    return result;
                }
                *header.target = (int) *value;
                // Whether this degree exists depends on the scale, which is not known here. The
                // line is kept for checkMapFitsScale to name.
                if (header.target == &map.octaveDegree)
                    map.octaveDegreeLine = line.number;
                if (header.target == &map.lastNote)
                    lastKeyLine = line.number;
            }
            ++field;
            continue;
        }
        if (word.empty())
            continue; // blank lines among the entries say nothing
        // Tested before the entry is read, so a map of size 0 accepts no entries at all.
        if ((int) map.degrees.size() == map.size)
        {
            result.error = lineError (line.number, "more entries than the map size " + juce::String (map.size));
            return result;
        }
        if (word == "x" || word == "X")
        {
            map.degrees.push_back (-1);
        }
        else
        {
            const auto degree = parseInteger (word);
            // This is only the general limit; checkMapFitsScale compares the degree with the real
            // scale later.
            if (! degree || *degree < 0 || *degree > kMaxScaleSize)
            {
                result.error = lineError (line.number, quoted (word) + " is neither a scale degree nor x");
                return result;
            }
            map.degrees.push_back ((int) *degree);
        }
        // Pushed once per entry, silent ones included, so that degreeLines and degrees share their
        // indices.
        map.degreeLines.push_back (line.number);
    }
    // field stopped at the first header not found. lastLine is still 0 when the file holds nothing
    // but comments, hence the minimum of 1.
    if (field < kNumHeaders)
    {
        result.error = lineError (std::max (1, lastLine), juce::String (headers[field].what) + " is missing");
        return result;
    }
    // Left until after the loop, where both keys are certain to have been read.
    if (map.firstNote > map.lastNote)
    {
        result.error = lineError (lastKeyLine, "the last key " + juce::String (map.lastNote) + " is below the first key "
                                                   + juce::String (map.firstNote));
        return result;
    }
    result.value = std::move (map);
    return result;
}

// Returns an empty string when the two fit. It must pass before makeKeyTable is given a map,
// because that function uses the reference key's cents without a check.
juce::String checkMapFitsScale (const KeyboardMap& map, const Scale& scale)
{
    const int n = scale.size();
    // A map of size 0 repeats at the scale's own period and ignores its octave degree, so the
    // degree is not checked then. A degree equal to n is allowed: it is the last pitch of the
    // scale.
    if (map.size > 0 && map.octaveDegree > n)
        return lineError (map.octaveDegreeLine, "the formal octave degree " + juce::String (map.octaveDegree) + " is beyond the scale's "
                                                    + juce::String (n) + " degrees");
    for (size_t i = 0; i < map.degrees.size(); ++i)
        if (map.degrees[i] > n)
            return lineError (map.degreeLines[i], "degree " + juce::String (map.degrees[i]) + " is beyond the scale's "
                                                      + juce::String (n) + " degrees");
    // The reference key may lie outside the range from first to last key, since keyCents does not
    // look at that range. It only has to have a degree.
    if (! keyCents (map.referenceNote, scale, &map))
        return "the reference key " + juce::String (map.referenceNote) + " falls on an unmapped key";
    return {};
}

KeyTable makeKeyTable (const Scale& scale, const KeyboardMap* map)
{
    // Without a mapping the reference is A4 = 440 Hz nine equal steps above key 60, which puts
    // key 60 at 261.6256 Hz; the frequencies are then worked out exactly as the untuned ones,
    // so twelve equal steps from a file sound the same to the last bit.
    const int referenceNote = map == nullptr ? 60 : map->referenceNote;
    const double referenceHz = map == nullptr ? 440.0 : map->referenceHz;
    const double referenceShift = map == nullptr ? -9.0 : 0.0; // semitones from the reference key
    const double referenceCents = *keyCents (referenceNote, scale, map);
    // The reference frequency as equal-tempered semitones from key 60: 440 Hz gives 9 and 220 Hz
    // gives -3. It depends on the frequency alone, not on the reference key's number.
    const double referenceFrom60 = 12.0 * std::log2 (referenceHz / 440.0) + 9.0;

    KeyTable table;
    for (int note = 0; note < 128; ++note)
    {
        auto& key = table.keys[(size_t) note];
        const auto cents = keyCents (note, scale, map);
        // A key without a degree or outside the map's range still gets its ordinary equal-tempered
        // pitch, so the table has no undefined frequencies; the false marks it as unmapped.
        if (! cents || (map != nullptr && (note < map->firstNote || note > map->lastNote)))
        {
            key = { equalTemperedPitch (note).freqHz, double (note - 60), false };
            continue;
        }
        // With twelve equal steps and no map, key 69 lies 900 cents above key 60, so 9 - 9 = 0
        // semitones and exactly 440 Hz; from60 then becomes 9.
        const double semitones = (*cents - referenceCents) / 100.0 + referenceShift;
        double hz = referenceHz * std::pow (2.0, semitones / 12.0);
        double from60 = semitones + referenceFrom60;
        // The semitone value is worked out again from the limited frequency so that the two stay
        // in step. The limits correspond to -60 and 67 semitones from key 60.
        if (! (hz >= kLowestHz && hz <= kHighestHz))
        {
            hz = std::clamp (hz, kLowestHz, kHighestHz);
            from60 = 12.0 * std::log2 (hz / 440.0) + 9.0;
        }
        key = { hz, from60, true };
    }
    return table;
}

// A complete scale text in the form parseScale reads: description, count, then the pitches. The
// starting note is not listed, so the first pitch is degree 1 and the closing 2/1 is the period.
const char* const kTwelveToneScale = "12 equal steps to the octave\n12\n100.0\n200.0\n300.0\n400.0\n500.0\n600.0\n"
                                     "700.0\n800.0\n900.0\n1000.0\n1100.0\n2/1\n";

namespace
{
juce::String fileError (const char* file, const juce::String& error)
{
    return juce::String (file) + (error.startsWith ("line ") ? ", " : ": ") + error;
}
} // namespace

Parsed<Tuning> loadTuning (const std::string& sclText, const std::string& kbmText, const juce::String& name)
{
    Parsed<Tuning> result;
    auto scale = parseScale (sclText.data(), sclText.size());
    if (! scale.value)
    {
        result.error = fileError ("Scale file", scale.error);
        return result;
    }
    std::optional<KeyboardMap> map;
    // An empty text means that there is no mapping, which is not an error; the pointer passed to
    // makeKeyTable is then null.
    if (! kbmText.empty())
    {
        auto parsed = parseKeyboardMap (kbmText.data(), kbmText.size());
        if (! parsed.value)
        {
            result.error = fileError ("Keyboard mapping", parsed.error);
            return result;
        }
        if (const auto misfit = checkMapFitsScale (*parsed.value, *scale.value); misfit.isNotEmpty())
        {
            result.error = fileError ("Keyboard mapping", misfit);
            return result;
        }
        map = std::move (parsed.value);
    }
    Tuning tuning;
    tuning.name = name;
    tuning.sclText = sclText;
    tuning.kbmText = kbmText;
    // The table has to be made before the next two lines, which move the scale and the map away.
    tuning.table = makeKeyTable (*scale.value, map ? &*map : nullptr);
    tuning.scale = std::move (*scale.value);
    tuning.map = std::move (map);
    result.value = std::move (tuning);
    return result;
}
} // namespace nvl
