#pragma once

// The processor's insides, for tests that check what only they show (engine state, the
// worker, the grain source sets). Nothing outside the tests reaches them.

#include "PluginProcessor.h"

struct NvlProcessorInternals
{
    std::array<juce::RangedAudioParameter*, nvl::kNumParams>& paramObjects;
    std::array<std::atomic<float>*, nvl::kNumParams>& paramValues;
    nvl::MidiRing& pageNotes;
    std::array<std::atomic<bool>, 128>& heldNotes;
    nvl::Engine& engine;
    std::vector<std::shared_ptr<nvl::SourceSet>>& sourceSets;
    std::atomic<double>& sourceRate;
    juce::ThreadPool& threadPool;
    std::atomic<double>& lastReverbSize;
    nvl::HostPace& hostPace;

    static NvlProcessorInternals of (NvlProcessor& p)
    {
        return { p.paramObjects, p.paramValues, p.pageNotes, p.heldNotes, p.engine,
                 p.sourceSets, p.sourceRate, p.threadPool, p.lastReverbSize, p.hostPace };
    }
};

inline NvlProcessorInternals inside (NvlProcessor& processor) { return NvlProcessorInternals::of (processor); }
inline NvlProcessorInternals inside (const NvlProcessor& processor)
{
    return NvlProcessorInternals::of (const_cast<NvlProcessor&> (processor));
}
