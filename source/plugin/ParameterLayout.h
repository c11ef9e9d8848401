#pragma once

// The host-visible parameters, one per row of the parameter table: choices as choices, stepped
// rows as stepped controls, every range, step and value text taken from the table's functions.

#include <juce_audio_processors/juce_audio_processors.h>

namespace nvl
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace nvl
