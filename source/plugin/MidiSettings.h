#pragma once

// The MIDI settings a user makes: MPE and program changes switched on or off, and learnt
// controllers, which move their parameters as a host's knob would. Message thread only, except
// the two switches, which the audio thread reads (see MidiInput).

#include "MidiInput.h"
#include "MidiLearn.h"
#include "MidiRing.h"
#include "PluginState.h"
#include "UserPatchFile.h"

#include <array>
#include <optional>

namespace nvl
{
// What a learnt controller moves: the host-visible parameters, through gestures, and where the
// learnt list is kept for new instances.
class ControlledParameters
{
public:
    virtual ~ControlledParameters() = default;
    virtual void beginGesture (int index) = 0;
    virtual void endGesture (int index) = 0;
    virtual void setNormalised (int index, float normalised) = 0;
    // The learnt list changed by the user's hand (not by a restored state).
    virtual void learntChanged (const MidiLearn& learnt) = 0;
};

class MidiSettings
{
public:
    explicit MidiSettings (ControlledParameters& parametersToMove) : parameters (parametersToMove) {}

    const MidiSwitches& switches() const noexcept { return flags; }

    // MPE (lower zone) and program changes from MIDI; both off until switched on.
    void setMpe (bool on);
    bool mpe() const { return flags.mpe.load (std::memory_order_relaxed); }
    void setProgramChange (bool on);
    bool programChange() const { return flags.programChange.load (std::memory_order_relaxed); }

    // The next learnable controller moved is mapped to the parameter; -1 stops listening.
    void learnController (int parameterIndex);
    int learningParameter() const { return learning; }
    // Drops the parameter's controller, here and in the defaults of new instances.
    void forgetController (int parameterIndex);
    const MidiLearn& learnt() const { return learn; }
    // A new instance's learnt controllers: the defaults the last instance kept.
    void useLearntDefaults (const LearntControllers& entries);

    // Counts changes of the settings above, so the editor knows when to show them again.
    int version() const { return changes; }

    // What the audio thread handed over: learnable controllers move their parameters (or are
    // learnt). Returns the last program change asked for, or -1.
    int takeFromAudio (MidiRing& fromAudio);
    // Ends the gestures of learnt controllers that have not moved for a while; called on every
    // hand-over tick, after takeFromAudio.
    void endIdleGestures();

    // The settings as the state block holds them, and back. A block from before the settings
    // keeps this instance's learnt controllers and switches both options off, as they start.
    PluginState::Midi state() const;
    void restore (const std::optional<PluginState::Midi>& midi);

private:
    void controllerMoved (int controller, int value);

    // A learnt controller's gesture ends after this many hand-over ticks without a move.
    static constexpr int kGestureIdleTicks = 15;

    ControlledParameters& parameters;
    MidiSwitches flags;
    MidiLearn learn;
    int learning = -1;
    int changes = 0;
    std::array<int, kNumParams> gestureIdleTicks {}; // 0: no gesture open for the parameter
};
} // namespace nvl
