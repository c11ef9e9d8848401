#pragma once

// The standalone program's JACK MIDI input: a JACK client of its own ("Nuvolarium MIDI", port
// "in") that keyboards and sequencers on JACK connect to as they would to any JACK synth. JACK's
// process thread puts each channel message into a ring that the audio thread drains at the start
// of its next block; neither side waits or locks. JACK is loaded at run time, as the framework's
// audio device does, so the plug-ins never depend on it.

#include "plugin/MidiRing.h"

#include <atomic>

namespace nvl
{
class JackMidiInput
{
public:
    JackMidiInput() = default;
    ~JackMidiInput(); // closes the client
    JackMidiInput (const JackMidiInput&) = delete;
    JackMidiInput& operator= (const JackMidiInput&) = delete;

    // Message thread (or wherever the device starts): registers the client and its port when a
    // JACK server runs, never starting one; true when the port is there.
    bool open();
    void close();
    bool isOpen() const noexcept { return client != nullptr; }

    // Audio thread: hands every message that arrived to `use`, oldest first.
    template <typename Use>
    void drain (Use&& use) noexcept
    {
        incoming.drain (use); // empty while no client is open
    }

    static constexpr const char* kClientName = "Nuvolarium MIDI";
    static constexpr const char* kPortName = "in";

private:
    static int process (unsigned int frames, void* self);

    void* client = nullptr; // jack_client_t
    void* port = nullptr;   // jack_port_t
    MidiRing incoming;      // JACK's process thread writes, the audio thread reads
};
} // namespace nvl
