#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <memory>

namespace nvl
{
// The pitch of one MIDI key under the current tuning: the one place a note becomes a frequency.
struct KeyPitch
{
    double freqHz = 0.0;
    // The key's pitch as equal-tempered semitones above middle C, for what follows the keyboard
    // by position (the filter's key tracking); note - 60 without a tuning.
    double semitonesFrom60 = 0.0;
    bool mapped = false; // an unmapped key stays silent
};

// Twelve equal steps with A4 at 440 Hz: the pitch of a key without a tuning.
inline KeyPitch equalTemperedPitch (int note) noexcept
{
    return { 440.0 * std::pow (2.0, (note - 69) / 12.0), double (note - 60), true };
}

struct KeyTable
{
    std::array<KeyPitch, 128> keys {};

    static KeyTable equalTempered() noexcept
    {
        KeyTable table;
        for (int note = 0; note < 128; ++note)
            table.keys[(size_t) note] = equalTemperedPitch (note);
        return table;
    }
};

// Hands a new key table from the message thread to the audio thread without locks or
// allocation on the audio side. The audio thread owns `current`; `pending` goes from the
// message thread to the audio thread, `retired` back. Only the audio thread fills `retired`,
// only the message thread empties it, so neither ever waits.
class KeyTableExchange
{
public:
    KeyTableExchange() : current (std::make_unique<KeyTable> (KeyTable::equalTempered())) {}
    ~KeyTableExchange()
    {
        delete pending.exchange (nullptr);
        delete retired.exchange (nullptr);
    }

    // Message thread (one thread at a time): offers a table; frees the one the audio thread
    // has finished with and any offer it never took.
    void offer (std::unique_ptr<KeyTable> table)
    {
        // acquire: the audio thread is done with what it retired
        delete retired.exchange (nullptr, std::memory_order_acquire);
        // acq_rel: publishes the new table; an offer never taken comes back to be freed here
        delete pending.exchange (table.release(), std::memory_order_acq_rel);
    }

    // Audio thread, at a block's start. A new table is taken only when the last retired one
    // has been collected, so the audio thread never frees memory.
    void takeOffer() noexcept
    {
        if (pending.load (std::memory_order_relaxed) == nullptr || retired.load (std::memory_order_relaxed) != nullptr)
            return;
        if (auto* next = pending.exchange (nullptr, std::memory_order_acq_rel))
        {
            retired.store (current.release(), std::memory_order_release); // release: we are done reading it
            current.reset (next);
        }
    }

    // Audio stopped: takes an offered table at once.
    void takeOfferNow()
    {
        if (std::unique_ptr<KeyTable> next { pending.exchange (nullptr, std::memory_order_acquire) })
            current = std::move (next);
    }

    // Audio thread.
    const KeyPitch& pitchOf (int note) const noexcept { return current->keys[(size_t) note]; }

private:
    std::unique_ptr<KeyTable> current;
    std::atomic<KeyTable*> pending { nullptr };
    std::atomic<KeyTable*> retired { nullptr };
};
} // namespace nvl
