#include "ParameterLayout.h"

#include "engine/ParamText.h"
#include "engine/Params.h"

namespace nvl
{
namespace
{
juce::NormalisableRange<float> rangeFor (const ParamDef& row)
{
    // Stepping and mapping come entirely from the table's functions; the row is copied in.
    return { row.min,
             row.max,
             [row] (float, float, float p) { return toRaw (row, p); },
             [row] (float, float, float x) { return toNormalised (row, x); },
             [row] (float, float, float v) { return snapToLegal (row, v); } };
}

// A float row with a step: hosts see its whole steps (a stepped control, a step count) while it
// keeps the float row's range functions and raw values, so stored states read the same.
class SteppedParameter final : public juce::AudioParameterFloat
{
public:
    SteppedParameter (const ParamDef& row, const juce::AudioParameterFloatAttributes& attributes)
        : AudioParameterFloat ({ row.id, 1 }, row.name, rangeFor (row), row.def, attributes),
          numSteps (juce::roundToInt ((row.max - row.min) / row.step) + 1)
    {
    }

    bool isDiscrete() const override { return true; }

private:
    int getNumSteps() const override { return numSteps; }
    const int numSteps;
};

juce::StringArray choiceLabels (const char* options)
{
    juce::StringArray labels;
    for (const auto& entry : juce::StringArray::fromTokens (options, "|", ""))
        labels.add (entry.fromFirstOccurrenceOf ("=", false, false));
    return labels;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : PARAMS)
    {
        // Text a host cannot read leaves the parameter at its default.
        const auto fromText = [row] (const juce::String& text) {
            return textToValue (row, text).value_or (row.def);
        };
        if (row.isChoice)
        {
            auto attributes = juce::AudioParameterChoiceAttributes().withValueFromStringFunction (
                [fromText] (const juce::String& text) { return (int) fromText (text); });
            layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { row.id, 1 }, row.name,
                                                                      choiceLabels (row.options), (int) row.def,
                                                                      attributes));
            continue;
        }
        const auto toText = [row] (float value, int) { return valueToText (row, value); };
        const auto attributes =
            juce::AudioParameterFloatAttributes().withStringFromValueFunction (toText).withValueFromStringFunction (fromText);
        if (row.step > 0.0f)
            layout.add (std::make_unique<SteppedParameter> (row, attributes));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { row.id, 1 }, row.name,
                                                                     rangeFor (row), row.def, attributes));
    }
    return layout;
}
} // namespace nvl
