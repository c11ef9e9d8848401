#pragma once

#include "Params.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace nvl
{
// The text a host shows for a raw value of a float row; the unit picks the rule.
juce::String valueToText (const ParamDef& row, float value);

// The raw value a host means when it types text into a parameter's field: what valueToText
// writes, or the bare number in the row's own unit ("1.8 kHz", "1800", "1.8k"; "70 %" and "70"
// on a percent row; "120 ms" or "0.12" on a seconds row), or for a choice its label, its key
// or its index. The result is limited and stepped like every other value; nothing when the text
// says no number or a unit this row does not know.
std::optional<float> textToValue (const ParamDef& row, const juce::String& text);
} // namespace nvl
