#include "BackgroundBuilds.h"

#include "engine/SharedImpulse.h"
#include "gen/SharedSources.h"

#include <cmath>

namespace nvl
{
namespace
{
constexpr double kReverbSizeTolerance = 0.05; // seconds of reverb time
constexpr int kJobDrainTimeoutMs = 10000;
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
    threadPool.addJob ([this, seconds, sampleRate] { engine.offerReverbImpulse (sharedReverbImpulse (seconds, sampleRate)); });
}

void BackgroundBuilds::buildSources (double sampleRate)
{
    rate = sampleRate;
    // The audio callback is stopped while we swap, so once the engine has the new set nothing
    // here reads the old one. Our hold on it is let go on the worker, so that freeing it (when
    // no other instance uses that rate) keeps off this thread; its build, if still running,
    // stops between sources once nobody holds it.
    if (! sourceSets.empty())
    {
        threadPool.addJob ([old = std::move (sourceSets.back())]() mutable { old.reset(); });
        sourceSets.clear();
    }
    // Every instance at this rate shares one set, built once on the process's source thread.
    sourceSets.push_back (gen::sharedSourceSet (sampleRate));
    engine.setSources (sourceSets.back().get());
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
