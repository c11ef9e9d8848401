#pragma once

// The instrument's MIDI input: the host's channel messages and the page's keys become the
// engine's events on the audio thread, in the order they come, with MPE (lower zone) when it is
// switched on. Controllers without a fixed role and program changes go on to the message
// thread through a ring, since what they do there (move a learnt parameter, load a program)
// allocates. Nothing here allocates, locks or waits on the audio thread.

#include "MidiRing.h"
#include "MpeZone.h"
#include "engine/Engine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

namespace nvl
{
// The two MIDI options, set on the message thread and read by the audio thread.
struct MidiSwitches
{
    std::atomic<bool> mpe { false };
    std::atomic<bool> programChange { false };
};

class MidiInput
{
public:
    MidiInput (Engine& engineToPlay, const MidiSwitches& switchesToRead) : engine (engineToPlay), switches (switchesToRead) {}

    // --- Message thread: the page's keys, hold and panic ------------------------------------------
    void pageNoteOn (int note, int velocity7bit);
    void pageNoteOff (int note);
    void setHoldRequested (bool on) { holdRequested.store (on, std::memory_order_relaxed); }
    void requestPanic();

    // --- Audio thread -----------------------------------------------------------------------------
    // Room for a block's events, reserved up front so that collect never allocates.
    static constexpr size_t kBlockBytesReserved = 64 * 1024;
    // The block's events into blockEvents: the host's channel messages (system messages are never
    // used and are left out, which also keeps long SysEx away from the framework's message copies)
    // and then the page's notes at the block's start. A requested panic or hold change is applied
    // to the engine here.
    void collect (const juce::MidiBuffer& hostEvents, juce::MidiBuffer& blockEvents, const Snap& snap) noexcept;
    // One channel message.
    void handle (const juce::uint8* bytes, int numBytes, const Snap& snap) noexcept;

    // Written by the audio thread, read by the editor: which keys are down.
    std::array<std::atomic<bool>, 128>& heldNotes() noexcept { return held; }
    const std::array<std::atomic<bool>, 128>& heldNotes() const noexcept { return held; }

    // The message thread's end of the hand-over: learnable controllers (0xb0) and program changes
    // (0xc0). A move that finds it full is dropped; the next one carries the value.
    MidiRing& toMessageThread() noexcept { return forMessageThread; }
    // The audio thread's end of the page's ring (tests read what the page sent).
    MidiRing& pageRing() noexcept { return pageNotes; }

private:
    bool handleMpe (int status, int channel, int data1, int data2, int numBytes, const Snap&) noexcept;
    void allNotesOff() noexcept;
    void pushPageMessage (int status, int data1, int data2);
    void setHeld (int note, bool down) noexcept { held[(size_t) note].store (down, std::memory_order_relaxed); }

    Engine& engine;
    const MidiSwitches& switches;

    // --- Message thread to audio thread -----------------------------------------------------------
    MidiRing pageNotes;
    std::atomic<bool> holdRequested { false };
    std::atomic<bool> panicRequested { false }; // set only when the page's ring was full
    std::array<bool, 128> pageDown {};            // message thread: the page's keys it sent down

    // --- Audio thread -----------------------------------------------------------------------------
    std::array<std::atomic<bool>, 128> held {};
    MidiRing forMessageThread;
    bool appliedHold = false;
    MpeZone mpeZone;
};
} // namespace nvl
