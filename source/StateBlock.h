#pragma once

// Reading the plug-in state block: the framework's XML container with an "NVL" root.
// Plain juce_core, so the reader can be fuzzed without the plug-in around it.

#include <juce_core/juce_core.h>

#include <memory>

namespace nvl
{
// The XML of a state block, or nothing when the block is not ours. Parameter entries
// whose value is not a finite number are dropped, so those parameters take their
// defaults; the "program" attribute is limited to 0..99.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes);
} // namespace nvl
