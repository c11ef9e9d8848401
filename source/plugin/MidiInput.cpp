#include "MidiInput.h"

namespace nvl
{
// --- The page's keys: message thread -------------------------------------------------------------

// A message that finds the page's ring full (only when audio has stopped for a long while
// under a storm of notes) turns into a panic at the next block: losing a note-off would leave a
// note hanging, a panic leaves silence.
void MidiInput::pushPageMessage (int status, int data1, int data2)
{
    if (! pageNotes.push ((juce::uint8) status, (juce::uint8) data1, (juce::uint8) data2))
        panicRequested.store (true);
}

void MidiInput::pageNoteOn (int note, int velocity7bit)
{
    if (note < 0 || note > 127)
        return;
    pageDown[(size_t) note] = true;
    pushPageMessage (0x90, note, juce::jlimit (1, 127, velocity7bit));
}

void MidiInput::pageNoteOff (int note)
{
    // Only keys the page put down: the same key held on a controller keeps sounding.
    if (note < 0 || note > 127 || ! pageDown[(size_t) note])
        return;
    pageDown[(size_t) note] = false;
    pushPageMessage (0x80, note, 0);
}

void MidiInput::requestPanic()
{
    pageDown.fill (false);
    pushPageMessage (0xb0, 123, 0); // all notes off, in order with the page's notes
}

// --- Audio thread ---------------------------------------------------------------------------------

void MidiInput::collect (const juce::MidiBuffer& hostEvents, juce::MidiBuffer& blockEvents, const Snap& snap) noexcept
{
    blockEvents.clear();
    for (const auto metadata : hostEvents)
        if (metadata.numBytes <= 3 && metadata.data[0] < 0xf0)
            blockEvents.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
    pageNotes.drain ([&blockEvents] (const MidiRing::Message& m) { blockEvents.addEvent (m.bytes, 3, 0); });

    if (panicRequested.exchange (false))
    {
        engine.allNotesOff();
        for (auto& key : held)
            key.store (false, std::memory_order_relaxed);
    }

    const bool hold = holdRequested.load (std::memory_order_relaxed);
    if (hold != appliedHold)
    {
        engine.setHold (hold, snap);
        appliedHold = hold;
    }
}

void MidiInput::allNotesOff() noexcept
{
    engine.allNotesOff();
    for (int note = 0; note < 128; ++note)
        setHeld (note, false);
}

void MidiInput::handle (const juce::uint8* bytes, int numBytes, const Snap& snap) noexcept
{
    if (numBytes < 2)
        return;
    const int status = bytes[0] & 0xf0;
    const int data1 = bytes[1] & 0x7f;
    const int data2 = numBytes > 2 ? bytes[2] & 0x7f : 0;

    if (switches.mpe.load (std::memory_order_relaxed) && handleMpe (status, bytes[0] & 0x0f, data1, data2, numBytes, snap))
        return;

    if (status == 0x90 && data2 > 0)
    {
        engine.noteOn (data1, data2 / 127.0f, snap);
        setHeld (data1, true);
    }
    else if (status == 0x80 || status == 0x90)
    {
        engine.noteOff (data1, snap); // also when sustain or hold defers the release
        setHeld (data1, false);
    }
    else if (status == 0xe0 && numBytes > 2)
    {
        engine.pitchBend (float ((data2 * 128 + data1) - 8192) / 8192.0f * 2.0f * 100.0f);
    }
    else if (status == 0xb0 && numBytes > 2)
    {
        switch (data1)
        {
            case 64: engine.setSustain (data2 >= 64, snap); break;
            case 1: engine.modWheel (data2 / 127.0f); break;
            case 74: engine.brightness (data2 / 127.0f); break;
            case 120:
            case 123: allNotesOff(); break;
            default: forMessageThread.push ((juce::uint8) status, (juce::uint8) data1, (juce::uint8) data2); break; // it may be learnt
        }
    }
    else if (status == 0xc0 && switches.programChange.load (std::memory_order_relaxed))
    {
        forMessageThread.push ((juce::uint8) status, (juce::uint8) data1, 0); // loading a program allocates
    }
}

// MPE, lower zone: the member channels' notes carry their own bend, pressure and controller
// 74; the manager channel's bend uses its own range. True when the message was taken here;
// everything else goes the ordinary way.
bool MidiInput::handleMpe (int status, int channel, int data1, int data2, int numBytes, const Snap& snap) noexcept
{
    if (status == 0xb0 && numBytes > 2 && mpeZone.controller (channel, data1, data2))
        return true;
    if (status == 0xe0 && numBytes > 2 && channel == MpeZone::kManager)
    {
        engine.pitchBend (mpeZone.bendCents (channel, data2 * 128 + data1));
        return true;
    }
    if (! mpeZone.isMember (channel))
        return false;

    switch (status)
    {
        case 0x90:
            if (data2 > 0)
            {
                engine.noteOn (data1, data2 / 127.0f, snap, channel);
                setHeld (data1, true);
                return true;
            }
            [[fallthrough]];
        case 0x80:
            engine.noteOff (data1, snap);
            setHeld (data1, false);
            engine.expressionEnded (channel);
            return true;
        case 0xe0:
            if (numBytes > 2)
                engine.expressionBend (channel, mpeZone.bendCents (channel, data2 * 128 + data1));
            return true;
        case 0xd0: engine.expressionPressure (channel, data1 / 127.0f); return true;
        case 0xb0:
            if (data1 != 74 || numBytes < 3)
                return false;
            engine.expressionTimbre (channel, data2 / 127.0f);
            return true;
        default: return false;
    }
}
} // namespace nvl
