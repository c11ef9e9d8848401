#pragma once

// The grain sources: mono renderings that the granular layer reads. A set is built once per
// sample rate on the worker thread and handed to the audio thread source by source.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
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

    size_t sampleBytes() const noexcept;
};

// sin^2 (pi i / 2048) for i = 0..2048, single precision; filled on first use, read-only after.
const std::array<float, 2049>& hann() noexcept;

namespace gen
{
// Samples in every buffer of a set at this rate.
inline size_t bufferLength (double sampleRate) noexcept { return (size_t) (4.0 * sampleRate); }

// Fills the set in the fixed order (glass, breath, strings, spectre, then the three choirs),
// each source complete and ready before the next one starts. shouldStop is asked after every
// source; a stopped build leaves the remaining sources not ready.
void buildSourceSet (SourceSet& set, const std::function<bool()>& shouldStop = {});
} // namespace gen
} // namespace nvl
