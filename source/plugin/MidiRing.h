#pragma once

// A fixed ring of three-byte MIDI channel messages with one writer and one reader. The page's
// notes travel in one from the message thread to the audio thread; learnable controllers and
// program changes travel in another the other way round. Neither side ever waits or locks; a
// push into a full ring fails and the writer decides what to do instead.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace nvl
{
class MidiRing
{
public:
    static constexpr uint32_t kCapacity = 1024; // a power of two

    struct Message
    {
        uint8_t bytes[3] {};
    };

    // The writer's thread only.
    bool push (uint8_t status, uint8_t data1, uint8_t data2) noexcept
    {
        const uint32_t head = written.load (std::memory_order_relaxed);
        // acquire: the reader has finished with the slot before we reuse it
        if (head - read.load (std::memory_order_acquire) == kCapacity)
            return false;
        ring[head & (kCapacity - 1)] = Message { { status, data1, data2 } };
        written.store (head + 1, std::memory_order_release); // release: the slot is filled
        return true;
    }

    // The reader's thread only: hands every waiting message to `use`, oldest first.
    template <typename Use>
    void drain (Use&& use) noexcept
    {
        const uint32_t tail = read.load (std::memory_order_relaxed);
        const uint32_t head = written.load (std::memory_order_acquire); // acquire: see the slots filled
        for (uint32_t i = tail; i != head; ++i)
            use (ring[i & (kCapacity - 1)]);
        read.store (head, std::memory_order_release); // release: the slots are free again
    }

private:
    std::array<Message, kCapacity> ring {};
    std::atomic<uint32_t> written { 0 }; // messages pushed so far; only the writer stores
    std::atomic<uint32_t> read { 0 };    // messages drained so far; only the reader stores
};
} // namespace nvl
