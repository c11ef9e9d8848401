/*
 * Drains the audio thread's ring on the message thread, turning learnt controllers into parameter
 * moves and passing back the last program number. A controller's first move opens a gesture and
 * later moves keep it open. endIdleGestures, run after takeFromAudio on every tick, closes it once
 * the moves stop. User edits, learning and restored states all raise one change counter, which the
 * editor compares to know when to redraw.
 */
#include "MidiSettings.h"

namespace nvl
{
void MidiSettings::setMpe (bool on)
{
    // exchange returns the old value, so setting a switch to what it already is leaves the version
    // alone.
    if (flags.mpe.exchange (on) != on)
        ++changes;
}

void MidiSettings::setProgramChange (bool on)
{
    if (flags.programChange.exchange (on) != on)
        ++changes;
}

void MidiSettings::learnController (int parameterIndex)
{
    const int next = parameterIndex >= 0 && parameterIndex < kNumParams ? parameterIndex : -1;
    if (next != learning)
    {
        learning = next;
        ++changes;
    }
}

void MidiSettings::forgetController (int parameterIndex)
{
    const auto before = learn;
    learn.forget (parameterIndex);
    if (learning == parameterIndex)
        learning = -1;
    if (! (learn == before))
        parameters.learntChanged (learn);
    ++changes;
}

void MidiSettings::useLearntDefaults (const LearntControllers& entries)
{
    for (const auto& [cc, id] : entries)
        learn.assign (cc, indexOf (id.toRawUTF8()));
}

int MidiSettings::takeFromAudio (MidiRing& fromAudio)
{
    int program = -1;
    fromAudio.drain ([this, &program] (const MidiRing::Message& m) {
        if ((m.bytes[0] & 0xf0) == 0xc0)
            program = m.bytes[1]; // only the last of a burst is worth loading
        else
            controllerMoved (m.bytes[1], m.bytes[2]);
    });
    return program;
}

void MidiSettings::endIdleGestures()
{
    for (int index = 0; index < kNumParams; ++index)
    {
        auto& idle = gestureIdleTicks[(size_t) index];
        // A move sets the count to 1, so the fifteenth call without another move takes it to 16
        // and ends the gesture; 0 means none is open and is skipped.
        if (idle > 0 && ++idle > kGestureIdleTicks)
        {
            idle = 0;
            parameters.endGesture (index);
        }
    }
}

// A learnt controller moves its parameter as a host's knob would: inside a gesture that lasts
// while the moves keep coming, through the host-visible position, so hosts record it.
void MidiSettings::controllerMoved (int controller, int value)
{
    if (learning >= 0 && MidiLearn::isLearnable (controller))
    {
        // Assigned before the lookup below, so the move that teaches the controller already moves
        // its parameter.
        learn.assign (controller, learning);
        learning = -1;
        parameters.learntChanged (learn);
        ++changes;
    }
    const int index = learn.parameterFor (controller);
    if (index < 0)
        return;
    auto& idle = gestureIdleTicks[(size_t) index];
    if (idle == 0)
        parameters.beginGesture (index);
    idle = 1;
    // The 7-bit value spans the whole range: 0 gives 0.0, 64 about 0.504 and 127 exactly 1.0.
    parameters.setNormalised (index, (float) value / 127.0f);
}

PluginState::Midi MidiSettings::state() const
{
    PluginState::Midi midi;
    midi.mpe = mpe();
    midi.programChange = programChange();
    for (const auto& [cc, index] : learn.entries())
        midi.learnt.emplace_back (cc, PARAMS[index].id);
    return midi;
}

void MidiSettings::restore (const std::optional<PluginState::Midi>& midi)
{
    setMpe (midi.has_value() && midi->mpe);
    setProgramChange (midi.has_value() && midi->programChange);
    if (midi.has_value()) // every block since the MIDI settings has them
    {
        // Cleared first, so the block's list replaces the present one instead of merging with it.
        learn.clear();
        for (const auto& [cc, id] : midi->learnt)
            learn.assign (cc, indexOf (id.c_str()));
    }
    learning = -1;
    ++changes;
}
} // namespace nvl
