#include "BackgroundBuilds.h"

#include "engine/ReverbImpulse.h"
#include "gen/BuildSourceSet.h"

#include <cmath>

namespace nvl
{
namespace
{
constexpr double kReverbSizeTolerance = 0.05; // seconds of reverb time
constexpr int kJobDrainTimeoutMs = 10000;

// Fills one set on the worker thread. Between sources it honours the pool's stop request, which
// only the destruction of the builds makes.
class SourceBuildJob final : public juce::ThreadPoolJob
{
public:
    // The job shares the set, so a set given up while its build runs outlives the build.
    explicit SourceBuildJob (std::shared_ptr<SourceSet> setToFill)
        : juce::ThreadPoolJob ("grain sources"), set (std::move (setToFill))
    {
    }

    JobStatus runJob() override
    {
        gen::buildSourceSet (*set, [this] { return shouldExit(); });
        return jobHasFinished;
    }

private:
    std::shared_ptr<SourceSet> set;
};
} // namespace

BackgroundBuilds::~BackgroundBuilds()
{
    threadPool.removeAllJobs (true, kJobDrainTimeoutMs);
    if (threadPool.getNumJobs() == 0)
        while (! sourceSets.empty())
            sourceSets.pop_back(); // last created first
    // Otherwise a job outlived the wait: the sets go only after the pool (member order).
}

void BackgroundBuilds::prepare (double sampleRate, double reverbSeconds)
{
    if (std::abs (sampleRate - rate) > 1.0)
        buildSources (sampleRate);

    // Queued after the sources, so the worker builds them first.
    lastReverbSize = -1.0; // every prepare builds a fresh impulse for the current rate
    reverbTimeIs (reverbSeconds);
}

void BackgroundBuilds::reverbTimeIs (double seconds)
{
    if (rate <= 0.0)
        return; // nothing to build for before the first prepare
    if (std::abs (seconds - lastReverbSize.load()) > kReverbSizeTolerance)
    {
        lastReverbSize = seconds;
        queueImpulseBuild (seconds, rate);
    }
}

void BackgroundBuilds::queueImpulseBuild (double seconds, double sampleRate)
{
    threadPool.addJob ([this, seconds, sampleRate] { engine.offerReverbImpulse (makeReverbImpulse (seconds, sampleRate)); });
}

void BackgroundBuilds::buildSources (double sampleRate)
{
    rate = sampleRate;
    // The audio callback is stopped while we swap, so once the engine has the new set nothing
    // reads the old one but its own build. That build is asked to stop after its current source
    // (or never starts), and the old set is freed on the worker behind it, before the new build
    // starts: the two are never complete in memory together, and the audio thread frees nothing.
    if (! sourceSets.empty())
    {
        threadPool.removeJob (sourceBuild, true, 0);
        threadPool.addJob ([old = std::move (sourceSets.back())]() mutable { old.reset(); });
        sourceSets.clear();
    }
    sourceSets.push_back (std::make_shared<SourceSet> (sampleRate));
    engine.setSources (sourceSets.back().get());
    sourceBuild = new SourceBuildJob (sourceSets.back());
    threadPool.addJob (sourceBuild, true);
}

void BackgroundBuilds::waitUntilDone()
{
    auto sourcesReady = [this] {
        for (const auto& set : sourceSets)
            if (! set->allReady())
                return false;
        return true;
    };
    while (! sourcesReady() || threadPool.getNumJobs() > 0)
        juce::Thread::sleep (5);
    engine.loadWaitingReverbImpulseNow();
}
} // namespace nvl
