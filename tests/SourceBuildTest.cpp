// The processor's side of the grain sources: one set for the current sample rate, built on the
// worker and published at once; the set of a rate no longer used is freed on the worker.

#include "PluginProcessor.h"
#include "support/ProcessorInternals.h"
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
struct SourceBuildFixture : ::testing::Test, ProcessorRig
{
};
} // namespace

TEST_F (SourceBuildFixture, NoSetBeforeTheFirstPrepare)
{
    EXPECT_EQ (inside (*processor).engine.sources(), nullptr);
    EXPECT_EQ (inside (*processor).builds.sourceRate(), 0.0);
    processor->waitForBackgroundWork(); // nothing to wait for
}

TEST_F (SourceBuildFixture, ANewSetPerRateChangeOfMoreThanOneHertzPublishedAtOnce)
{
    processor->prepareToPlay (8000.0, 256);
    ASSERT_EQ (inside (*processor).builds.setsHeld(), 1u);
    const nvl::SourceSet* first = inside (*processor).builds.currentSources().get();
    EXPECT_EQ (inside (*processor).engine.sources(), first);
    EXPECT_EQ (first->sampleRate, 8000.0);

    processor->prepareToPlay (8000.5, 256);
    processor->prepareToPlay (8001.0, 256);
    EXPECT_EQ (inside (*processor).builds.setsHeld(), 1u);
    EXPECT_EQ (inside (*processor).engine.sources(), first);

    // A rate change while the first build runs: the new set is current at once, still empty;
    // the old build stops and the old set is freed on the worker before the new build.
    const std::weak_ptr<nvl::SourceSet> old = inside (*processor).builds.currentSources();
    processor->prepareToPlay (11025.0, 256);
    ASSERT_EQ (inside (*processor).builds.setsHeld(), 1u);
    EXPECT_EQ (inside (*processor).engine.sources(), inside (*processor).builds.currentSources().get());
    EXPECT_EQ (inside (*processor).builds.currentSources()->sampleRate, 11025.0);
    EXPECT_EQ (inside (*processor).builds.sourceRate(), 11025.0);

    processor->waitForBackgroundWork();
    EXPECT_TRUE (old.expired());
    for (const auto& source : inside (*processor).builds.currentSources()->sources)
        EXPECT_TRUE (source.isReady());
    EXPECT_EQ (inside (*processor).builds.currentSources()->sampleBytes(), 784u * 11025u);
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
    EXPECT_GT (inside (*processor).engine.feed().grainsStarted.load(), 0);
    EXPECT_GT (loudest, 0.001f);
}

TEST_F (SourceBuildFixture, DestroyingTheProcessorDuringABuildIsSafe)
{
    processor->prepareToPlay (96000.0, 512);
    processor->prepareToPlay (44100.0, 512); // one job running, one queued
    processor.reset();                       // stops the running build between sources
    SUCCEED();
}
