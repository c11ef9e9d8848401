#pragma once

// Whether the host calls faster than the clock. Some hosts render offline without ever
// saying so (they never set the non-real-time flag); such a host has time to spare, so
// the reverb may wait for its background tail there instead of dropping a late partition,
// which would make the render depend on the machine's load. A host that plays live calls
// at the clock's pace on average, however unevenly, and is never waited for.

#include <algorithm>
#include <chrono>

namespace nvl
{
class HostPace
{
public:
    // Audio thread, once per block, with the time the block was called. True while the
    // recent blocks came in less than half their own duration.
    bool aheadOfClock (double nowSeconds, int numSamples, double sampleRate) noexcept
    {
        if (numSamples <= 0 || ! (sampleRate > 0.0))
            return false;
        const double duration = numSamples / sampleRate;
        if (last >= 0.0)
        {
            // Wall time per audio time, smoothed over about a tenth of a second of audio. A
            // pause of the host counts as at most a few blocks, so pace comes back quickly.
            const double ratio = std::clamp ((nowSeconds - last) / duration, 0.0, 4.0);
            const double weight = std::min (1.0, duration / kWindowSeconds);
            pace += weight * (ratio - pace);
        }
        last = nowSeconds;
        return pace < 0.5;
    }

    bool aheadOfClock (int numSamples) noexcept { return aheadOfClock (clock(), numSamples, rate); }

    static double steadySeconds() noexcept
    {
        return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // Seconds from any fixed start; tests that play as a live host give a clock of their own.
    using Clock = double (*)() noexcept;
    Clock clock = steadySeconds;

    // With audio stopped, at the rate the blocks will come at.
    void reset (double sampleRate) noexcept
    {
        rate = sampleRate;
        pace = 1.0;
        last = -1.0;
    }

private:
    static constexpr double kWindowSeconds = 0.1;
    double pace = 1.0; // assume live until the blocks say otherwise
    double last = -1.0;
    double rate = 0.0;
};
} // namespace nvl
