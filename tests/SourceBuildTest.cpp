// The processor's side of the grain sources: one set for the current sample rate, built on the
// worker and published at once; the set of a rate no longer used is freed on the worker.

#include "PluginProcessor.h"
#include "support/ProcessorInternals.h"
#include "support/ProcessorRig.h"
#include "plugin/BackgroundBuilds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// The worker's source builds on their own, feeding an engine, as the processor drives them.
struct SourceBuildFixture : ::testing::Test
{
    nvl::Engine engine;
    std::unique_ptr<nvl::BackgroundBuilds> builds = std::make_unique<nvl::BackgroundBuilds> (engine);

    // What prepareToPlay does with them.
    void prepare (double sampleRate, int maxBlock)
    {
        engine.prepare (sampleRate, maxBlock);
        builds->prepare (sampleRate, 7.0);
    }
};

struct ProcessorSourceFixture : ::testing::Test, ProcessorRig
{
};
} // namespace

TEST_F (SourceBuildFixture, NoSetBeforeTheFirstPrepare)
{
    EXPECT_EQ (engine.sources(), nullptr);
    EXPECT_EQ (builds->sourceRate(), 0.0);
    builds->waitUntilDone(); // nothing to wait for
}

TEST_F (SourceBuildFixture, ANewSetPerRateChangeOfMoreThanOneHertzPublishedAtOnce)
{
    prepare (8000.0, 256);
    ASSERT_EQ (builds->setsHeld(), 1u);
    const nvl::SourceSet* first = builds->currentSources().get();
    EXPECT_EQ (engine.sources(), first);
    EXPECT_EQ (first->sampleRate, 8000.0);

    prepare (8000.5, 256);
    prepare (8001.0, 256);
    EXPECT_EQ (builds->setsHeld(), 1u);
    EXPECT_EQ (engine.sources(), first);

    // A rate change while the first build runs: the new set is current at once, still empty;
    // the old build stops and the old set is freed on the worker before the new build.
    std::weak_ptr<nvl::SourceSet> old = builds->currentSources();
    prepare (11025.0, 256);
    ASSERT_EQ (builds->setsHeld(), 1u);
    EXPECT_EQ (engine.sources(), builds->currentSources().get());
    EXPECT_EQ (builds->currentSources()->sampleRate, 11025.0);
    EXPECT_EQ (builds->sourceRate(), 11025.0);

    builds->waitUntilDone();
    EXPECT_TRUE (old.expired());
    for (const auto& source : builds->currentSources()->sources)
        EXPECT_TRUE (source.isReady());
    EXPECT_EQ (builds->currentSources()->sampleBytes(), 784u * 11025u);
}

TEST_F (ProcessorSourceFixture, GrainsPlayOnceTheSourcesAreReady)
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
    EXPECT_GT (inside (*processor).engine.feed().grainsStarted.load(), 0);
    EXPECT_GT (loudest, 0.001f);
}

TEST_F (SourceBuildFixture, DestroyingTheBuildsDuringABuildIsSafe)
{
    prepare (96000.0, 512);
    prepare (44100.0, 512); // one job running, one queued
    builds.reset();         // stops the running build between sources
    SUCCEED();
}

TEST_F (ProcessorSourceFixture, DestroyingTheProcessorDuringABuildIsSafe)
{
    processor->prepareToPlay (96000.0, 512);
    processor->prepareToPlay (44100.0, 512);
    processor.reset();
    SUCCEED();
}

TEST_F (ProcessorSourceFixture, InstancesAtOneRateShareOneSetThatOutlivesWhoeverBuiltIt)
{
    NvlProcessor other (juce::File::createTempFile ("nvl-user"));
    processor->prepareToPlay (8000.0, 256);
    other.prepareToPlay (8000.0, 256);
    const nvl::SourceSet* shared = inside (*processor).engine.sources();
    EXPECT_EQ (inside (other).engine.sources(), shared);

    processor.reset(); // the first instance goes while the build may still run
    other.waitForBackgroundWork();
    for (const auto& source : inside (other).builds.currentSources()->sources)
        EXPECT_TRUE (source.isReady());
    EXPECT_EQ (inside (other).engine.sources(), shared);

    other.prepareToPlay (11025.0, 256);
    EXPECT_EQ (inside (other).engine.sources()->sampleRate, 11025.0);
}

TEST_F (ProcessorSourceFixture, InstancesMadeAndEndedOnManyThreadsAtOnceShareSafely)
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
