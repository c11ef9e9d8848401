#pragma once

// The work the audio thread must never do: the grain sources of the current sample rate and the
// reverb's impulse for the current reverb time. Both are shared with every instance in the
// process that asks for the same: a set per rate, built once on the process's source thread, and
// a reverb response per reverb time and rate. The impulse jobs run one at a time in queue order
// on this instance's worker, so the impulse queued last is the one that ends up in the reverb.
// The engine gets each result through its own hand-over (the set's per-source ready flags, the
// reverb's offered impulse).

#include "engine/Engine.h"
#include "sources/SourceSet.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <vector>

namespace nvl
{
class BackgroundBuilds
{
public:
    explicit BackgroundBuilds (Engine& engineToFeed) : engine (engineToFeed) {}
    // Queued jobs are dropped; a source build nobody else holds stops after its current source.
    ~BackgroundBuilds();

    // Audio stopped: a new source set when the rate moved by more than 1 Hz (small wobbles, a
    // device reporting 44100.5, keep the set that exists), then a fresh impulse for this rate.
    void prepare (double sampleRate, double reverbSeconds);

    // Message thread (and prepare): queues an impulse build when the reverb time has moved more
    // than 0.05 s since the last one. Nothing before the first prepare.
    void reverbTimeIs (double seconds);

    // Message thread, audio stopped: takes the process's set for this rate (queueing its build
    // when no instance has one) and makes it the engine's current one at once.
    void buildSources (double sampleRate);

    // Blocks until every queued build has finished, every grain source is ready and a new
    // reverb impulse is loaded (offline rendering and tests). Only while the audio is stopped.
    void waitUntilDone();

    // --- What the builds left, for tests and the bench --------------------------------------------
    // The set of the current rate; none before the first prepare.
    std::shared_ptr<SourceSet> currentSources() const { return sourceSets.empty() ? nullptr : sourceSets.back(); }
    // Sets held here: one once prepared (an earlier rate's set is the worker's to let go).
    size_t setsHeld() const { return sourceSets.size(); }
    double sourceRate() const { return rate.load(); }
    // The reverb time of the last queued impulse build; -1 before the first.
    double lastReverbTime() const { return lastReverbSize.load(); }
    juce::ThreadPool& worker() { return threadPool; }

private:
    void queueImpulseBuild (double seconds, double sampleRate);

    Engine& engine;
    // The set of the current rate, shared with every instance at that rate (empty before the
    // first prepare). Our hold on a set of an earlier rate is let go on the worker.
    std::vector<std::shared_ptr<SourceSet>> sourceSets;
    // Rate of the last set created; 0 before the first. Written by prepare, read by the timer.
    std::atomic<double> rate { 0.0 };
    juce::ThreadPool threadPool { 1 }; // after the sets: a job that outlives the stop wait goes first
    // The reverb time of the last queued impulse build; -1 forces one. Written by the timer on
    // the message thread and by prepare, which a host may call from another thread.
    std::atomic<double> lastReverbSize { -1.0 };
};
} // namespace nvl
