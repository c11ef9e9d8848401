#pragma once

// What the editor's bridge may ask of the processor, and nothing more. Message thread only;
// the feed and the held notes are the audio thread's lock-free outputs.

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <utility>
#include <string>
#include <vector>

#include "engine/EditorFeed.h" // not on its own: it leans on the headers above

namespace nvl
{
// What the page shows of the tuning.
struct TuningSummary
{
    bool tuned = false; // false: twelve equal steps, A4 at 440 Hz
    juce::String name, description;
    bool hasMap = false;
    juce::String error; // why the last file offered was not used; empty when it was
    int changes = 0;    // counts every load, reset and refusal
};

class EditorPort
{
public:
    virtual ~EditorPort() = default;

    // --- Parameters, by row of the parameter table ---
    virtual float rawValue (int index) const = 0;
    // Through the host-visible position, as a knob move of the host's own would.
    virtual void setRawValue (int index, float rawValue) = 0;
    virtual void beginGesture (int index) = 0;
    virtual void endGesture (int index) = 0;

    // --- Programs ---
    virtual int currentProgram() const = 0;
    virtual juce::String programName (int index) const = 0;
    virtual bool isUserProgram (int index) const = 0;
    virtual void loadProgram (int index) = 0; // and tells the host
    virtual void writeProgram (int index, const juce::String& name) = 0;
    virtual void restoreProgram (int index) = 0;
    // Counts whole-state changes (program loads, restored states): a new one means resend all.
    virtual int stateVersion() const = 0;
    virtual std::vector<int> favourites() const = 0;
    virtual void setFavourites (std::vector<int>) = 0;

    // --- Playing ---
    virtual EditorFeed& feed() = 0;
    virtual const std::array<std::atomic<bool>, 128>& heldNotes() const = 0;
    virtual void noteOn (int note, int velocity7bit) = 0;
    virtual void noteOff (int note) = 0;
    virtual void setHold (bool on) = 0;
    virtual void panic() = 0;

    // --- MIDI settings ---
    struct MidiSettings
    {
        bool mpe = false, programChange = false;
        int learning = -1; // the parameter waiting for a controller, or -1
        std::vector<std::pair<int, int>> learnt; // (controller, parameter), by controller
    };
    virtual MidiSettings midiSettings() const = 0;
    // True in the standalone program, whose notes come from its own MIDI inputs, not a host.
    virtual bool ownMidiInputs() const { return false; }
    // Counts changes of the settings: a new one means send them again.
    virtual int midiSettingsVersion() const = 0;
    virtual void setMpe (bool on) = 0;
    virtual void setProgramChange (bool on) = 0;
    virtual void learnController (int parameterIndex) = 0; // -1 stops listening
    virtual void forgetController (int parameterIndex) = 0;
    // --- Tuning: a file that cannot be used leaves the tuning as it was ---
    virtual void loadTuningScale (const std::string& text, const juce::String& name) = 0;
    virtual void loadTuningMap (const std::string& text) = 0;
    // Opens the plug-in's own file chooser for a scale or a keyboard mapping.
    virtual void chooseTuningFile (bool keyboardMap) = 0;
    virtual void resetTuning() = 0;
    virtual TuningSummary tuning() const = 0;
};
} // namespace nvl
