#pragma once

// The grain sources: mono renderings that the granular layer reads. A set is built once per
// sample rate on the worker thread (gen/BuildSourceSet.h) and handed to the audio thread
// source by source. Plain data: both the generators and the engine build on it.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nvl
{
// One pre-rendered buffer.
struct SrcBuf
{
    std::vector<float> data; // peak magnitude 0.9
    float f0 = 0.0f;         // Hz the buffer was rendered at
    float R = 1.5f;          // highest playback ratio that stays below 0.45 x the sample rate
};

struct Source
{
    bool multi = false;       // true: renderings at several pitches; false: low-passed tiers
    std::vector<SrcBuf> bufs; // tiers in ascending R, or pitches in ascending f0
    // The worker stores true (release) after multi and bufs are complete; the audio thread
    // loads it (acquire) before touching them. Never set back to false.
    std::atomic<bool> ready { false };

    bool isReady() const noexcept { return ready.load (std::memory_order_acquire); }
    void markReady() noexcept { ready.store (true, std::memory_order_release); }
};

struct SourceSet
{
    static constexpr int kNumSources = 7;
    enum Index : int
    {
        choir = 0,
        choirB = 1,
        solo = 2,
        glass = 3,
        breath = 4,
        strings = 5,
        spectre = 6
    };

    explicit SourceSet (double rate) : sampleRate (rate) {}

    const double sampleRate; // written before the set is published, never changed
    std::array<Source, kNumSources> sources {};

    bool allReady() const noexcept
    {
        for (const auto& s : sources)
            if (! s.isReady())
                return false;
        return true;
    }

    size_t sampleBytes() const noexcept
    {
        size_t bytes = 0;
        for (const auto& s : sources)
            if (s.isReady())
                for (const auto& b : s.bufs)
                    bytes += b.data.size() * sizeof (float);
        return bytes;
    }
};

} // namespace nvl
