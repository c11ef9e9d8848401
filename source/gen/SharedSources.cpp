#include "SharedSources.h"

#include "BuildSourceSet.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace nvl::gen
{
namespace
{
// One per process. Everything here is guarded by `mutex`; a set's content is published source by
// source through its own ready flags, never through this lock.
class Registry
{
public:
    ~Registry()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        wake.notify_all();
        if (builder.joinable())
            builder.join();
    }

    std::shared_ptr<SourceSet> acquire (double sampleRate)
    {
        std::lock_guard<std::mutex> lock (mutex);
        forgetExpired();
        for (auto& entry : sets)
            if (entry.sampleRate == sampleRate)
                if (auto set = entry.set.lock())
                    return set;
        auto set = std::make_shared<SourceSet> (sampleRate);
        sets.push_back ({ sampleRate, set });
        queue.push_back (set);
        if (! builder.joinable())
            builder = std::thread ([this] { run(); });
        wake.notify_one();
        return set;
    }

    int live()
    {
        std::lock_guard<std::mutex> lock (mutex);
        forgetExpired();
        return (int) sets.size();
    }

private:
    struct Entry
    {
        double sampleRate;
        std::weak_ptr<SourceSet> set;
    };

    void forgetExpired()
    {
        sets.erase (std::remove_if (sets.begin(), sets.end(), [] (const Entry& e) { return e.set.expired(); }), sets.end());
    }

    // Asked between sources. A set only this thread holds can no longer be handed out either:
    // instances find sets through `sets` under the same lock, so the answer cannot change under us.
    bool shouldGiveUp (const std::shared_ptr<SourceSet>& set)
    {
        std::lock_guard<std::mutex> lock (mutex);
        if (! stopping && set.use_count() > 1)
            return false;
        sets.erase (std::remove_if (sets.begin(), sets.end(), [&] (const Entry& e) { return e.set.lock() == set; }), sets.end());
        return true;
    }

    void run()
    {
        for (;;)
        {
            std::shared_ptr<SourceSet> set;
            {
                std::unique_lock<std::mutex> lock (mutex);
                wake.wait (lock, [this] { return stopping || ! queue.empty(); });
                if (stopping)
                    return;
                set = queue.front().lock();
                queue.pop_front();
            }
            if (set != nullptr && ! shouldGiveUp (set))
                buildSourceSet (*set, [this, &set] { return shouldGiveUp (set); });
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Entry> sets;
    std::deque<std::weak_ptr<SourceSet>> queue;
    bool stopping = false;
    std::thread builder;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}
} // namespace

std::shared_ptr<SourceSet> sharedSourceSet (double sampleRate)
{
    return registry().acquire (sampleRate);
}

int liveSourceSets()
{
    return registry().live();
}
} // namespace nvl::gen
