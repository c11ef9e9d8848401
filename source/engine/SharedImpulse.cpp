/*
 * Keeps one process-wide list of partitioned reverb responses, looked up by reverb time and sample
 * rate. sharedReverbImpulse searches it, builds a response on a miss, then searches again under
 * the lock before adding its own. The list holds weak pointers, so a response lives only as long
 * as someone outside uses it.
 */
#include "SharedImpulse.h"

#include "ReverbImpulse.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace nvl
{
namespace
{
struct Entry
{
    double seconds, sampleRate;
    std::weak_ptr<const PartitionedImpulse> impulse;
};

struct Registry
{
    std::mutex mutex;
    std::vector<Entry> entries;

    // The caller must hold the mutex, because a lookup also erases expired entries. An owner can
    // let go without the mutex, so lock() may still fail after that sweep and is checked again.
    std::shared_ptr<const PartitionedImpulse> find (double seconds, double sampleRate)
    {
        entries.erase (std::remove_if (entries.begin(), entries.end(), [] (const Entry& e) { return e.impulse.expired(); }),
                       entries.end());
        for (const auto& e : entries)
            if (e.seconds == seconds && e.sampleRate == sampleRate)
                if (auto impulse = e.impulse.lock())
                    return impulse;
        return nullptr;
    }
};

Registry& registry()
{
    static Registry instance;
    return instance;
}
} // namespace

std::shared_ptr<const PartitionedImpulse> sharedReverbImpulse (double seconds, double sampleRate)
{
    auto& r = registry();
    {
        std::lock_guard<std::mutex> lock (r.mutex);
        if (auto impulse = r.find (seconds, sampleRate))
            return impulse;
    }
    // Built outside the lock: two instances asking at once may both build, and the first one
    // stored is the one kept.
    const auto samples = makeReverbImpulse (seconds, sampleRate);
    std::shared_ptr<const PartitionedImpulse> built =
        partitionImpulse (samples.getArrayOfReadPointers(), samples.getNumChannels(), samples.getNumSamples());
    std::lock_guard<std::mutex> lock (r.mutex);
    if (auto impulse = r.find (seconds, sampleRate))
        return impulse;
    r.entries.push_back ({ seconds, sampleRate, built });
    return built;
}
} // namespace nvl
