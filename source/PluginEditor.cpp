#include "PluginEditor.h"

#include "PluginProcessor.h"

NvlEditor::NvlEditor (NvlProcessor& processor) : AudioProcessorEditor (processor)
{
    setSize (1280, 800);
}

void NvlEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff15171c));
    g.setColour (juce::Colours::white.withAlpha (0.7f));
    g.drawText ("Nuvolarium", getLocalBounds(), juce::Justification::centred);
}
