#include "PluginProcessor.h"
#include "support/ProcessorInternals.h"
#include "support/ProcessorRig.h"
#include "engine/ReverbImpulse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

namespace
{
struct ReverbJobFixture : ::testing::Test, ProcessorRig
{

    // Program 0 loads at construction; these tests start from a 7 s reverb.
    ReverbJobFixture() { processor->setParameterRaw (nvl::P::rSize, 7.0f); }

    int loadedLength() const { return inside (*processor).engine.effects.reverb.currentLength(); }

    // Occupies the single worker so that queued jobs can be counted before they run.
    struct WorkerGate
    {
        std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>> (false);
        explicit WorkerGate (juce::ThreadPool& pool)
        {
            pool.addJob ([flag = open] {
                while (! flag->load())
                    juce::Thread::sleep (1);
            });
        }
        ~WorkerGate() { *open = true; }
    };
};
} // namespace

TEST_F (ReverbJobFixture, BeforeAnyPrepareTheTimerBuildsNothing)
{
    processor->timerCallback();
    EXPECT_EQ (inside (*processor).lastReverbSize.load(), -1.0);
    EXPECT_EQ (inside (*processor).threadPool.getNumJobs(), 0);
}

TEST_F (ReverbJobFixture, PrepareBuildsAndLoadsTheImpulseForTheCurrentReverbTime)
{
    processor->prepareToPlay (48000.0, 512);
    EXPECT_EQ (inside (*processor).lastReverbSize.load(), 7.0);
    processor->waitForBackgroundWork();
    EXPECT_EQ (loadedLength(), 864 + 7 * 48000);

    processor->prepareToPlay (44100.0, 256);
    processor->waitForBackgroundWork();
    EXPECT_EQ (loadedLength(), 793 + 7 * 44100);
}

TEST_F (ReverbJobFixture, OnlyAMoveOfMoreThanFiftyMillisecondsQueuesABuild)
{
    processor->prepareToPlay (48000.0, 512);
    processor->waitForBackgroundWork();

    processor->setParameterRaw (nvl::P::rSize, 7.04f);
    processor->timerCallback();
    EXPECT_EQ (inside (*processor).lastReverbSize.load(), 7.0);

    processor->setParameterRaw (nvl::P::rSize, 7.06f);
    processor->timerCallback();
    EXPECT_NEAR (inside (*processor).lastReverbSize.load(), 7.06, 1e-6);
    processor->waitForBackgroundWork();
    EXPECT_EQ (loadedLength(), 864 + int (double (7.06f) * 48000.0));
}

TEST_F (ReverbJobFixture, EveryPrepareQueuesABuildEvenAtTheSameRateAndTime)
{
    processor->prepareToPlay (48000.0, 512);
    processor->waitForBackgroundWork();
    {
        WorkerGate gate (inside (*processor).threadPool);
        processor->prepareToPlay (48000.0, 512);
        processor->prepareToPlay (48000.0, 512);
        EXPECT_EQ (inside (*processor).threadPool.getNumJobs(), 3); // the gate and two builds
    }
    processor->waitForBackgroundWork();
}

// Offline, as the renderer and a host's export say: the reverb's tail partitions, computed on
// its own thread, are waited for however fast the blocks come, so nothing depends on timing.
TEST_F (ReverbJobFixture, TheWaitGivesRepeatableRenders)
{
    auto render = [] {
        NvlProcessor p;
        p.setParameterRaw (nvl::P::rSize, 2.0f);
        p.setNonRealtime (true);
        p.prepareToPlay (48000.0, 512);
        p.waitForBackgroundWork();
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        std::vector<float> out;
        for (int b = 0; b < 160; ++b) // 1.7 s: into the longest partitions
        {
            p.processBlock (buffer, midi);
            midi.clear();
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 512);
        }
        return out;
    };
    const auto first = render();
    EXPECT_EQ (render(), first);
    EXPECT_GT (std::abs (first.back()) + std::abs (first[first.size() - 7]), 0.0f);
}
