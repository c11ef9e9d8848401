#pragma once

#include "Params.h"

#include <juce_core/juce_core.h>

namespace nvl
{
// The text a host shows for a raw value of a float row; the unit picks the rule.
juce::String valueToText (const ParamDef& row, float value);
} // namespace nvl
