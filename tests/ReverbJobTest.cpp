#include "PluginProcessor.h"
#include "support/ProcessorInternals.h"
#include "support/ProcessorRig.h"
#include "engine/ReverbImpulse.h"
#include "HostPace.h"
#include "plugin/BackgroundBuilds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
// The worker's impulse builds on their own, feeding an engine, as the processor drives them.
struct ReverbJobFixture : ::testing::Test
{
    nvl::Engine engine;
    nvl::BackgroundBuilds builds { engine };

    // What prepareToPlay does with them; these tests play a 7 s reverb.
    void prepare (double sampleRate, int maxBlock, double reverbSeconds = 7.0)
    {
        engine.prepare (sampleRate, maxBlock);
        builds.prepare (sampleRate, reverbSeconds);
    }

    int loadedLength() const { return engine.reverb().currentLength(); }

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

struct ProcessorReverbFixture : ::testing::Test, ProcessorRig
{
};
} // namespace

TEST_F (ReverbJobFixture, BeforeAnyPrepareTheTimerBuildsNothing)
{
    builds.reverbTimeIs (7.0);
    EXPECT_EQ (builds.lastReverbTime(), -1.0);
    EXPECT_EQ (builds.worker().getNumJobs(), 0);
}

TEST_F (ReverbJobFixture, PrepareBuildsAndLoadsTheImpulseForTheCurrentReverbTime)
{
    prepare (48000.0, 512);
    EXPECT_EQ (builds.lastReverbTime(), 7.0);
    builds.waitUntilDone();
    EXPECT_EQ (loadedLength(), 864 + 7 * 48000);

    prepare (44100.0, 256);
    builds.waitUntilDone();
    EXPECT_EQ (loadedLength(), 793 + 7 * 44100);
}

TEST_F (ReverbJobFixture, OnlyAMoveOfMoreThanFiftyMillisecondsQueuesABuild)
{
    prepare (48000.0, 512);
    builds.waitUntilDone();

    builds.reverbTimeIs (double (7.04f));
    EXPECT_EQ (builds.lastReverbTime(), 7.0);

    builds.reverbTimeIs (double (7.06f));
    EXPECT_NEAR (builds.lastReverbTime(), 7.06, 1e-6);
    builds.waitUntilDone();
    EXPECT_EQ (loadedLength(), 864 + int (double (7.06f) * 48000.0));
}

TEST_F (ReverbJobFixture, EveryPrepareQueuesABuildEvenAtTheSameRateAndTime)
{
    prepare (48000.0, 512);
    builds.waitUntilDone();
    {
        WorkerGate gate (builds.worker());
        prepare (48000.0, 512);
        prepare (48000.0, 512);
        EXPECT_EQ (builds.worker().getNumJobs(), 3); // the gate and two builds
    }
    builds.waitUntilDone();
}

// The processor's timer follows the reverb time parameter.
TEST_F (ProcessorReverbFixture, TheTimerBuildsForTheReverbTimeParameter)
{
    processor->setParameterRaw (nvl::P::rSize, 7.0f);
    prepareAndWait();
    processor->setParameterRaw (nvl::P::rSize, 7.06f);
    processor->timerCallback();
    EXPECT_NEAR (inside (*processor).builds.lastReverbTime(), 7.06, 1e-6);
    processor->waitForBackgroundWork();
    EXPECT_EQ (inside (*processor).engine.reverb().currentLength(), 864 + int (double (7.06f) * 48000.0));
}

// Offline, as the renderer and a host's export say, or a host that renders faster than the
// clock without saying so: the reverb's tail partitions, computed on its own thread, are
// waited for however fast the blocks come, so nothing depends on timing. The host that does
// not say so gets a clock on which each block takes a microsecond, so it stays well ahead
// however slowly this machine (or an instrumented build) makes the blocks.
TEST_F (ReverbJobFixture, TheWaitGivesRepeatableRenders)
{
    for (const bool toldOffline : { true, false })
    {
        auto render = [toldOffline] {
            NvlProcessor p;
            inside (p).hostPace.clock = [] () noexcept {
                static double seconds = 0.0;
                return seconds += 1e-6;
            };
            p.setParameterRaw (nvl::P::rSize, 2.0f);
            p.setNonRealtime (toldOffline);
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
        const auto second = render();
        size_t at = 0;
        while (at < first.size() && first[at] == second[at])
            ++at;
        EXPECT_EQ (at, first.size()) << (toldOffline ? "told offline" : "not told") << " differs from block " << at / 512;
        EXPECT_GT (std::abs (first.back()) + std::abs (first[first.size() - 7]), 0.0f);
    }
}

// Wall seconds between calls for 512-frame blocks at 48 kHz (10.7 ms each) -> whether the
// host counts as ahead of the clock after them.
TEST (HostPace, OnlyAHostWellAheadOfTheClockCountsAsAhead)
{
    const double block = 512.0 / 48000.0;
    struct Case
    {
        const char* what;
        std::vector<double> gaps;
        bool ahead;
    };
    const auto repeat = [] (std::vector<double> pattern, int times) {
        std::vector<double> all;
        for (int i = 0; i < times; ++i)
            all.insert (all.end(), pattern.begin(), pattern.end());
        return all;
    };
    const std::vector<Case> cases {
        { "live, even", repeat ({ block }, 200), false },
        { "live, two blocks at once then a gap", repeat ({ 0.0, 2 * block }, 100), false },
        { "live, jittery", repeat ({ 0.2 * block, 1.8 * block, 0.5 * block, 1.5 * block }, 50), false },
        { "rendering 40 times faster", repeat ({ block / 40 }, 20), true },
        { "rendering, then live again", [&] {
              auto gaps = repeat ({ block / 40 }, 500);
              auto live = repeat ({ block }, 30); // a third of a second
              gaps.insert (gaps.end(), live.begin(), live.end());
              return gaps;
          }(),
          false },
        { "rendering, then a pause of the host and two live blocks", [&] {
              auto gaps = repeat ({ block / 40 }, 500);
              gaps.insert (gaps.end(), { 5.0, block, block });
              return gaps;
          }(),
          false },
    };
    for (const auto& c : cases)
    {
        nvl::HostPace pace;
        double now = 100.0;
        bool ahead = pace.aheadOfClock (now, 512, 48000.0);
        EXPECT_FALSE (ahead) << c.what << ": the first block has nothing to compare with";
        for (double gap : c.gaps)
            ahead = pace.aheadOfClock (now += gap, 512, 48000.0);
        EXPECT_EQ (ahead, c.ahead) << c.what;
    }
}
