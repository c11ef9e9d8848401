#pragma once

// Scala scale (.scl) and keyboard mapping (.kbm) files, and the key table they make. Plain
// juce_core, so both readers can be fuzzed without the plug-in around them.

#include "KeyTable.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace nvl
{
// Larger files are refused before they are read: real scales and mappings are a few KiB.
inline constexpr size_t kMaxTuningFileBytes = 64 * 1024;

struct Scale
{
    juce::String description;
    // Degrees 1..N in cents above degree 0 (1/1), in file order; the last is the period at which
    // the scale repeats.
    std::vector<double> cents;

    int size() const noexcept { return (int) cents.size(); }
    // Degree 0..N: 0 is 1/1.
    double centsOf (int degree) const noexcept { return degree == 0 ? 0.0 : cents[(size_t) degree - 1]; }
};

struct KeyboardMap
{
    int size = 0; // keys in the repeating pattern; 0 maps keys to degrees one by one
    int firstNote = 0, lastNote = 127;
    int middleNote = 60;    // the key of the pattern's first entry
    int referenceNote = 69; // the key that sounds at referenceHz
    double referenceHz = 440.0;
    int octaveDegree = 0; // the degree between one pattern and the next
    // One entry per pattern key (fewer than size leaves the rest unmapped): a degree, or -1.
    std::vector<int> degrees;
    // Lines of the file, for messages about degrees the scale turns out to lack.
    int octaveDegreeLine = 0;
    std::vector<int> degreeLines;
};

// A reader's answer: the value, or a one-line message that names the line.
template <typename T>
struct Parsed
{
    std::optional<T> value;
    juce::String error;
};

Parsed<Scale> parseScale (const void* data, size_t sizeInBytes);
Parsed<KeyboardMap> parseKeyboardMap (const void* data, size_t sizeInBytes);

// The message for a mapping that names a degree the scale lacks, or for a reference key that
// the mapping leaves silent; empty when the two fit together.
juce::String checkMapFitsScale (const KeyboardMap& map, const Scale& scale);

// The pitch of every key. Without a mapping, key 60 is degree 0 at 261.6256 Hz and the scale
// repeats at its last degree. The pair must have passed checkMapFitsScale.
KeyTable makeKeyTable (const Scale& scale, const KeyboardMap* map);

// A loaded tuning: the files' own texts (what the plug-in state keeps), what they say and the
// table they make.
struct Tuning
{
    juce::String name; // the scale file's name without its extension, when known
    std::string sclText, kbmText; // kbmText is empty without a mapping
    Scale scale;
    std::optional<KeyboardMap> map;
    KeyTable table;
};

// Twelve equal steps as a scale file: the scale a mapping applies to when none is loaded.
extern const char* const kTwelveToneScale;

// Reads a scale and an optional mapping (empty kbmText: none). Either the tuning or a one-line
// message naming the file and the line.
Parsed<Tuning> loadTuning (const std::string& sclText, const std::string& kbmText, const juce::String& name);
} // namespace nvl
