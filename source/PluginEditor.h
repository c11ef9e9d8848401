#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class NvlProcessor;

class NvlEditor : public juce::AudioProcessorEditor
{
public:
    explicit NvlEditor (NvlProcessor&);
    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NvlEditor)
};
