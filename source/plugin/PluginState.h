#pragma once

// The plug-in state block, writer and reader side by side: the framework's XML container with
// an "NVL" root, read into one typed structure and written from one. Plain juce_core, so the
// reader can be fuzzed without the plug-in around it.

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nvl
{
// Written as the root's "version" attribute. Blocks without one come from before versions
// and read as they always have; blocks of a later version are refused, since what they
// add cannot be known here.
inline constexpr int kStateVersion = 2;

// Version 2 adds an optional "TUNING" child: the scale file's text in "scl", the keyboard
// mapping's in "kbm" and the scale's name in "name", each base64 so that the block stays
// printable ASCII; only "scl" is required.
inline constexpr size_t kMaxTuningAttributeLength = 256 * 1024;

struct PluginState
{
    // One "PARAM" child: a plain ASCII name and the text of a finite number, as written. Names
    // this version does not know are kept, so what a block brought along is written out again.
    struct Parameter
    {
        std::string id;
        std::string value;
    };

    // The "MIDI" child and the "LEARN" children that go with it.
    struct Midi
    {
        bool mpe = false;
        bool programChange = false;
        std::vector<std::pair<int, std::string>> learnt; // (controller 0..127, parameter id)
    };

    // The "TUNING" child, its texts decoded (a text that does not decode is empty).
    struct Tuning
    {
        std::string scl, kbm, name;
    };

    int program = 0; // 0..99
    std::vector<Parameter> parameters; // in the block's order
    std::optional<Midi> midi;          // none in a block from before the MIDI settings
    std::optional<Tuning> tuning;      // none: twelve equal steps
};

// The state in a block, or nothing when the block is not ours. The block is read by a reader
// of our own that takes exactly the document writeState produces: the container, an optional
// XML declaration, the "NVL" root with "program" and "version", and "PARAM" children with an
// "id" that is a plain ASCII name and a "value" that is a plain number. Anything else refuses
// the whole block; no text of the block reaches the framework's parser. Parameter entries whose
// value is not a finite number are left out, so those parameters take their defaults; the
// "program" attribute is limited to 0..99 and is 0 when missing. From version 2 the root may
// also hold at most one "TUNING" child whose attributes are plain base64 (what they decode to
// is the tuning reader's to judge), one "MIDI" child (attributes "mpe" and "programChange",
// each "0" or "1") and "LEARN" children ("cc" a controller number 0..127, "id" a plain name);
// a LEARN entry for a controller outside that range is dropped, and LEARN entries count only
// in a block with the MIDI child.
std::optional<PluginState> readState (const void* data, int sizeInBytes);

// The block of a state, in the framework's XML container, at the current version.
void writeState (const PluginState& state, juce::MemoryBlock& destination);
} // namespace nvl
