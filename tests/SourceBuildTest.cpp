// The processor's side of the grain sources: one set for the current sample rate, built on the
// worker and published at once; the set of a rate no longer used is freed on the worker.

#include "PluginProcessor.h"
#include "support/ProcessorInternals.h"
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
struct SourceBuildFixture : ::testing::Test, ProcessorRig
{
};
} // namespace

TEST_F (SourceBuildFixture, NoSetBeforeTheFirstPrepare)
{
    EXPECT_EQ (inside (*processor).engine.currentSources, nullptr);
    EXPECT_EQ (inside (*processor).sourceRate, 0.0);
    processor->waitForBackgroundWork(); // nothing to wait for
}

TEST_F (SourceBuildFixture, ANewSetPerRateChangeOfMoreThanOneHertzPublishedAtOnce)
{
    processor->prepareToPlay (8000.0, 256);
    ASSERT_EQ (inside (*processor).sourceSets.size(), 1u);
    const nvl::SourceSet* first = inside (*processor).sourceSets[0].get();
    EXPECT_EQ (inside (*processor).engine.currentSources, first);
    EXPECT_EQ (first->sampleRate, 8000.0);

    processor->prepareToPlay (8000.5, 256);
    processor->prepareToPlay (8001.0, 256);
    EXPECT_EQ (inside (*processor).sourceSets.size(), 1u);
    EXPECT_EQ (inside (*processor).engine.currentSources, first);

    // A rate change while the first build runs: the new set is current at once, still empty;
    // the old build stops and the old set is freed on the worker before the new build.
    const std::weak_ptr<nvl::SourceSet> old = inside (*processor).sourceSets[0];
    processor->prepareToPlay (11025.0, 256);
    ASSERT_EQ (inside (*processor).sourceSets.size(), 1u);
    EXPECT_EQ (inside (*processor).engine.currentSources, inside (*processor).sourceSets[0].get());
    EXPECT_EQ (inside (*processor).sourceSets[0]->sampleRate, 11025.0);
    EXPECT_EQ (inside (*processor).sourceRate, 11025.0);

    processor->waitForBackgroundWork();
    EXPECT_TRUE (old.expired());
    for (const auto& source : inside (*processor).sourceSets[0]->sources)
        EXPECT_TRUE (source.isReady());
    EXPECT_EQ (inside (*processor).sourceSets[0]->sampleBytes(), 784u * 11025u);
}

TEST_F (SourceBuildFixture, GrainsPlayOnceTheSourcesAreReady)
{
    processor->setParameterRaw (nvl::P::gSrc, 3.0f);
    processor->setParameterRaw (nvl::P::joyX, 1.0f);
    prepareAndWait (8000.0, 256);

    noteOn (57);
    float loudest = 0.0f;
    for (int b = 0; b < 60; ++b)
    {
        block (256);
        loudest = std::max (loudest, buffer.getMagnitude (0, 256));
    }
    EXPECT_GT (inside (*processor).engine.feed.grainsStarted.load(), 0);
    EXPECT_GT (loudest, 0.001f);
}

TEST_F (SourceBuildFixture, DestroyingTheProcessorDuringABuildIsSafe)
{
    processor->prepareToPlay (96000.0, 512);
    processor->prepareToPlay (44100.0, 512); // one job running, one queued
    processor.reset();                       // stops the running build between sources
    SUCCEED();
}

TEST_F (SourceBuildFixture, InstancesAtOneRateShareOneSetThatOutlivesWhoeverBuiltIt)
{
    NvlProcessor other (juce::File::createTempFile ("nvl-user"));
    processor->prepareToPlay (8000.0, 256);
    other.prepareToPlay (8000.0, 256);
    const nvl::SourceSet* shared = inside (*processor).engine.currentSources;
    EXPECT_EQ (inside (other).engine.currentSources, shared);

    processor.reset(); // the first instance goes while the build may still run
    other.waitForBackgroundWork();
    for (const auto& source : inside (other).sourceSets[0]->sources)
        EXPECT_TRUE (source.isReady());
    EXPECT_EQ (inside (other).engine.currentSources, shared);

    other.prepareToPlay (11025.0, 256);
    EXPECT_EQ (inside (other).engine.currentSources->sampleRate, 11025.0);
}

TEST_F (SourceBuildFixture, InstancesMadeAndEndedOnManyThreadsAtOnceShareSafely)
{
    std::vector<std::thread> threads;
    std::atomic<int> sounding { 0 };
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([t, &sounding] {
            NvlProcessor p (juce::File::createTempFile ("nvl-user"));
            p.prepareToPlay (t % 2 == 0 ? 8000.0 : 11025.0, 256);
            if (t < 2)
                return; // ended at once, perhaps before its set is built
            p.waitForBackgroundWork();
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            p.setParameterRaw (nvl::P::joyX, 1.0f);
            midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
            float loudest = 0.0f;
            for (int b = 0; b < 40; ++b)
            {
                p.processBlock (buffer, midi);
                midi.clear();
                loudest = std::max (loudest, buffer.getMagnitude (0, 256));
            }
            sounding += loudest > 0.001f ? 1 : 0;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (sounding.load(), 2);
}
