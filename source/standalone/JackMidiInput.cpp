/*
 * Receives MIDI from a JACK server through function pointers looked up at run time, so a machine
 * without the library only makes open return false. open registers a client with one input port
 * and starts the process callback, which pushes each cycle's channel messages into the ring. The
 * client pointer doubles as the open flag.
 */
#include "JackMidiInput.h"

#include <dlfcn.h>

#include <cstdint>
#include <type_traits>

namespace nvl
{
namespace
{
// The few JACK functions used, with the types of JACK's own headers.
struct MidiEvent
{
    uint32_t time;
    size_t size;
    unsigned char* buffer;
};
constexpr unsigned long kPortIsInput = 0x1;
constexpr int kNoStartServer = 0x01;

struct Jack
{
    void* (*clientOpen) (const char*, int, int*, ...) = nullptr;
    int (*clientClose) (void*) = nullptr;
    void* (*portRegister) (void*, const char*, const char*, unsigned long, unsigned long) = nullptr;
    int (*setProcessCallback) (void*, int (*) (uint32_t, void*), void*) = nullptr;
    int (*activate) (void*) = nullptr;
    int (*deactivate) (void*) = nullptr;
    void* (*portGetBuffer) (void*, uint32_t) = nullptr;
    uint32_t (*midiEventCount) (void*) = nullptr;
    int (*midiEventGet) (MidiEvent*, void*, uint32_t) = nullptr;

    // Loaded once; null members when no JACK library is installed.
    static const Jack& get()
    {
        // open is the first to get here, so the library is loaded there and the process thread
        // finds the pointers ready.
        static const Jack jack = []
        {
            Jack j;
            // The library stays loaded, which keeps the pointers valid for the rest of the run.
            void* library = dlopen ("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr)
                return j;
            // The generic reference gives each member's own type for the cast. A symbol that is
            // not found leaves null, which usable() catches.
            auto load = [library] (auto& function, const char* name)
            { function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (library, name)); };
            load (j.clientOpen, "jack_client_open");
            load (j.clientClose, "jack_client_close");
            load (j.portRegister, "jack_port_register");
            load (j.setProcessCallback, "jack_set_process_callback");
            load (j.activate, "jack_activate");
            load (j.deactivate, "jack_deactivate");
            load (j.portGetBuffer, "jack_port_get_buffer");
            load (j.midiEventCount, "jack_midi_get_event_count");
            load (j.midiEventGet, "jack_midi_event_get");
            return j;
        }();
        return jack;
    }

    bool usable() const noexcept
    {
        return clientOpen && clientClose && portRegister && setProcessCallback && activate && deactivate
               && portGetBuffer && midiEventCount && midiEventGet;
    }
};
} // namespace

JackMidiInput::~JackMidiInput()
{
    close();
}

bool JackMidiInput::open()
{
    if (client != nullptr)
        return true;
    const auto& jack = Jack::get();
    if (! jack.usable())
        return false;
    int status = 0;
    void* opened = jack.clientOpen (kClientName, kNoStartServer, &status);
    if (opened == nullptr)
        return false;
    // Stored before the callback is set, as process reads the port without checking it.
    port = jack.portRegister (opened, kPortName, "8 bit raw midi", kPortIsInput, 0);
    // The client member is still null here, so close() would return at once; the new client has to
    // be closed directly.
    if (port == nullptr || jack.setProcessCallback (opened, &JackMidiInput::process, this) != 0)
    {
        jack.clientClose (opened);
        port = nullptr;
        return false;
    }
    // Set before activation so that close() can undo everything if that fails.
    client = opened;
    if (jack.activate (opened) != 0)
    {
        close();
        return false;
    }
    return true;
}

void JackMidiInput::close()
{
    if (client == nullptr)
        return;
    const auto& jack = Jack::get();
    jack.deactivate (client); // the process callback has returned for good after this
    jack.clientClose (client);
    client = nullptr;
    port = nullptr;
}

// JACK's process thread.
int JackMidiInput::process (unsigned int frames, void* self)
{
    auto& input = *static_cast<JackMidiInput*> (self);
    const auto& jack = Jack::get();
    // Asked for anew each cycle, since JACK may hand out another buffer next time.
    void* buffer = jack.portGetBuffer (input.port, frames);
    const uint32_t count = jack.midiEventCount (buffer);
    for (uint32_t i = 0; i < count; ++i)
    {
        MidiEvent event {};
        // The ring takes a status and two data bytes, so longer events such as system exclusive
        // are skipped.
        if (jack.midiEventGet (&event, buffer, i) != 0 || event.size == 0 || event.size > 3)
            continue;
        const uint8_t status = event.buffer[0];
        // Note on, 0x90, passes; clock, 0xf8, does not, nor does a stray data byte.
        if (status < 0x80 || status >= 0xf0)
            continue; // channel messages only, as from hosts
        // Short messages are padded with zero: a program change c0 05 is pushed as 0xc0, 5, 0.
        const uint8_t data1 = event.size > 1 ? event.buffer[1] : 0;
        const uint8_t data2 = event.size > 2 ? event.buffer[2] : 0;
        input.incoming.push (status, data1, data2); // a full ring drops the rest of this cycle's
    }
    return 0;
}
} // namespace nvl
