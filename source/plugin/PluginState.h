#pragma once

// Reading the plug-in state block: the framework's XML container with an "NVL" root.
// Plain juce_core, so the reader can be fuzzed without the plug-in around it.

#include <juce_core/juce_core.h>

#include <memory>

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

// The XML of a state block, or nothing when the block is not ours. The block is read by a
// reader of our own that takes exactly the document our writer produces: the container,
// an optional XML declaration, the "NVL" root with "program" and "version", and "PARAM"
// children with an "id" that is a plain ASCII name and a "value" that is a plain number.
// Anything else refuses the whole block; no text of the block reaches the framework's parser.
// Parameter entries whose value is not a finite number are dropped, so those parameters
// take their defaults; the "program" attribute is limited to 0..99. From version 2 the root
// may also hold at most one "TUNING" child whose attributes are plain base64 (what they decode
// to is the tuning reader's to judge), one "MIDI" child (attributes "mpe" and "programChange",
// each "0" or "1") and "LEARN" children ("cc" a controller number 0..127, "id" a plain name);
// a LEARN entry for a controller outside that range is dropped. The result holds the root,
// "program" when the block has one, and the children as read.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);
} // namespace nvl
