#pragma once

// What the audio thread leaves for the editor's timer. Every word has one writer: the audio
// thread writes everything except grainEventRead, which only the editor advances.

#include <array>
#include <atomic>
#include <cstddef>

namespace nvl
{
struct GrainEvent
{
    float x = 0.0f;   // grain pan, -1..1
    float y = 0.0f;   // (log2(grain Hz) - log2(55)) / 7
    float dur = 0.0f; // seconds
};

struct EditorFeed
{
    static constexpr int kScopeSize = 4096;
    static constexpr int kGrainEventCapacity = 1024;

    // Scope samples may be read while being overwritten: a torn picture is harmless, but each
    // sample is a relaxed atomic so that reading one while it is written is defined.
    std::array<std::atomic<float>, kScopeSize> scopeL {};
    std::array<std::atomic<float>, kScopeSize> scopeR {};
    std::atomic<int> scopeWritePos { 0 }; // release: samples before the index are written

    std::atomic<int> activeVoiceCount { 0 };
    std::atomic<int> grainsStarted { 0 };

    std::array<GrainEvent, kGrainEventCapacity> grainEvents {};
    std::atomic<int> grainEventWrite { 0 }; // audio thread; release after the record is stored
    std::atomic<int> grainEventRead { 0 };  // editor; acquire by the writer to see freed space

    // Audio thread. Drops the record when the ring is full; the started count still counts it.
    void pushGrainEvent (const GrainEvent& event) noexcept
    {
        grainsStarted.store (grainsStarted.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        const int write = grainEventWrite.load (std::memory_order_relaxed);
        const int next = (write + 1) % kGrainEventCapacity;
        if (next == grainEventRead.load (std::memory_order_acquire))
            return;
        grainEvents[(size_t) write] = event;
        grainEventWrite.store (next, std::memory_order_release);
    }

    // Editor thread. Calls fn for every record not yet read, oldest first.
    template <typename Fn>
    void drainGrainEvents (Fn&& fn)
    {
        int read = grainEventRead.load (std::memory_order_relaxed);
        const int write = grainEventWrite.load (std::memory_order_acquire);
        while (read != write)
        {
            fn (grainEvents[(size_t) read]);
            read = (read + 1) % kGrainEventCapacity;
        }
        grainEventRead.store (read, std::memory_order_release);
    }
};
} // namespace nvl
