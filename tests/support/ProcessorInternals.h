#pragma once

// The processor's insides, for tests that check what only they show through the processor
// (engine state behind the host's calls, the parts it wires together). Nothing outside the
// tests reaches them.

#include "PluginProcessor.h"

struct NvlProcessorInternals
{
    std::array<juce::RangedAudioParameter*, nvl::kNumParams>& paramObjects;
    std::array<std::atomic<float>*, nvl::kNumParams>& paramValues;
    nvl::Engine& engine;
    nvl::MidiInput& midiInput;
    nvl::BackgroundBuilds& builds;
    nvl::HostPace& hostPace;

    static NvlProcessorInternals of (NvlProcessor& p)
    {
        return { p.paramObjects, p.paramValues, p.engine, p.midiInput, p.builds, p.hostPace };
    }
};

inline NvlProcessorInternals inside (NvlProcessor& processor) { return NvlProcessorInternals::of (processor); }
inline NvlProcessorInternals inside (const NvlProcessor& processor)
{
    return NvlProcessorInternals::of (const_cast<NvlProcessor&> (processor));
}
