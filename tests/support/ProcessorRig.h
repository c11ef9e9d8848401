#pragma once

// The processor as a host drives it: the framework started, a stereo buffer and a MIDI buffer,
// one processBlock call at a time. Its user patch file is a fresh temporary one, so no test
// reads or writes a real one.

#include "PluginProcessor.h"

#include <memory>

struct ProcessorRig
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    std::unique_ptr<NvlProcessor> processor = std::make_unique<NvlProcessor> (juce::File::createTempFile ("nvl-user"));
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;

    // Prepared, with the grain sources and the reverb built, so the first notes sound in full.
    void prepareAndWait (double sampleRate = 48000.0, int maxBlock = 512)
    {
        processor->prepareToPlay (sampleRate, maxBlock);
        processor->waitForBackgroundWork();
    }

    void noteOn (int note, int velocity = 100, int offset = 0)
    {
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), offset);
    }

    // One call of `samples` frames; the MIDI waiting for it is used up.
    void block (int samples = 512)
    {
        buffer.setSize (2, samples, false, false, true);
        processor->processBlock (buffer, midi);
        midi.clear();
    }
};
