#pragma once

// The framework's side of the instrument, and only that: the processor a host loads, which
// hands the host's calls to the parts in plugin/ (parameters, MIDI input and settings, the
// plug-in state, the tuning, the background builds), renders through the engine between the
// block's events, and gives the editor its port. It holds the parts together and owns the
// host-visible parameters; what each part decides is in the part.

#include "Demo.h"
#include "HostPace.h"
#include "ProgramStore.h"
#include "editor/EditorPort.h"
#include "engine/Engine.h"
#include "engine/Params.h"
#include "plugin/BackgroundBuilds.h"
#include "plugin/MidiInput.h"
#include "plugin/MidiSettings.h"
#include "plugin/TuningState.h"
#include "standalone/JackMidiInput.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

class NvlProcessor : public juce::AudioProcessor,
                     private juce::Timer,
                     private nvl::PatchParameters,
                     private nvl::ControlledParameters
{
public:
    NvlProcessor(); // user patches in the user's data folder (see DataFolder.h)
    explicit NvlProcessor (const juce::File& userPatchFolder); // elsewhere, for tests
    ~NvlProcessor() override;

    // --- Framework answers ------------------------------------------------------------------
    const juce::String getName() const override { return "Nuvolarium"; }
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    // How long the current program sounds after its last note ends, until the output is exact zero.
    double getTailLengthSeconds() const override { return tailSeconds.load (std::memory_order_relaxed); }
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    // --- Programs, message thread ----------------------------------------------------------------
    int getNumPrograms() override { return nvl::kNumPrograms; }
    int getCurrentProgram() override { return programs.current(); }
    void setCurrentProgram (int index) override { programs.select (index); }
    const juce::String getProgramName (int index) override { return programs.name (index); }
    void changeProgramName (int index, const juce::String& name) override { programs.rename (index, name); }
    void writeProgram (int index, const juce::String& name);
    void restoreProgram (int index);
    juce::File userFile() const { return programs.file(); }
    bool isUserProgram (int index) const { return programs.isUser (index); }
    const nvl::ProgramStore& programStore() const { return programs; }

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override { engine.release(); }
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    // --- Page commands, message thread --------------------------------------------------------
    void pageNoteOn (int note, int velocity7bit) { midiInput.pageNoteOn (note, velocity7bit); }
    void pageNoteOff (int note) { midiInput.pageNoteOff (note); }
    void setHoldRequested (bool on) { midiInput.setHoldRequested (on); }
    void requestPanic() { midiInput.requestPanic(); }

    // --- Tuning, message thread (and a host's state thread): see TuningState -----------------------
    juce::String loadTuningScale (const std::string& text, const juce::String& name) { return tuning.loadScale (text, name); }
    juce::String loadTuningMap (const std::string& text) { return tuning.loadMap (text); }
    void resetTuning() { tuning.reset(); }
    nvl::TuningSummary tuningSummary() const { return tuning.summary(); }

    // The demo phrase and tempo of the current program.
    nvl::DemoSettings currentDemo() const { return programs.demo(); }

    // --- MIDI settings, message thread: see MidiSettings -----------------------------------------
    void setMpe (bool on) { midiSettings.setMpe (on); }
    bool mpe() const { return midiSettings.mpe(); }
    void setProgramChange (bool on) { midiSettings.setProgramChange (on); }
    bool programChange() const { return midiSettings.programChange(); }
    void learnController (int parameterIndex) { midiSettings.learnController (parameterIndex); }
    int learningParameter() const { return midiSettings.learningParameter(); }
    void forgetController (int parameterIndex) { midiSettings.forgetController (parameterIndex); }
    const nvl::MidiLearn& learnt() const { return midiSettings.learnt(); }
    int midiSettingsVersion() const { return midiSettings.version(); }
    // Applies what the audio thread handed over: learnt controllers and program changes.
    // The handover timer calls it; tests call it directly.
    void takeMidiFromAudio();

    // The editor's way in.
    nvl::EditorPort& editorPort() { return *port; }

    // Blocks until every queued background build has finished, every grain source is ready and
    // a new reverb impulse and key table are loaded (offline rendering and tests). Only while
    // processBlock is not running.
    void waitForBackgroundWork();

    // Message thread (and prepareToPlay): queues a reverb impulse build when the reverb time
    // has moved more than 0.05 s since the last one, and tells the host when the tail has moved.
    void timerCallback() override;

    // Raw value as every writer inside the program sets it: through the host-visible position.
    void setParameterRaw (int index, float rawValue);

    // Raw value of a parameter table row, and its host-visible parameter.
    float parameterValue (int index) const { return paramValues[(size_t) index]->load(); }
    juce::RangedAudioParameter& parameter (int index) { return *paramObjects[(size_t) index]; }
    // What the audio thread shows: voices, grains, the scope.
    const nvl::EditorFeed& editorFeed() const { return engine.feed(); }
    // The checks between the engine's stages, for the render and stress tools.
    nvl::ChainHealth& engineHealth() { return engine.health(); }
    // The reverb, for the bench's figures of its background thread.
    const nvl::Convolver& reverb() const { return engine.reverb(); }

private:
    class Port;

    // Patch values and learnt controllers move the host-visible parameters.
    float patchValue (int row) const override { return paramValues[(size_t) row]->load(); }
    void setPatchValue (int row, float rawValue) override { setParameterRaw (row, rawValue); }
    void beginGesture (int index) override { paramObjects[(size_t) index]->beginChangeGesture(); }
    void endGesture (int index) override { paramObjects[(size_t) index]->endChangeGesture(); }
    void setNormalised (int index, float normalised) override { paramObjects[(size_t) index]->setValueNotifyingHost (normalised); }
    void learntChanged (const nvl::MidiLearn& learnt) override;

    // Message thread (and the constructor): the tail of the parameters as they are now. True
    // when it moved enough for the host to hear of it.
    bool updateTail();
    void notifyHostOfProgramChange();
    // Message thread or the host's set-up thread: every value, changed or not, to an LV2 host.
    void announceValuesToLv2Host();

    // Tests look inside through tests/support/ProcessorInternals.h.
    friend struct NvlProcessorInternals;

    juce::AudioProcessorValueTreeState state;
    std::array<juce::RangedAudioParameter*, nvl::kNumParams> paramObjects {};
    std::array<std::atomic<float>*, nvl::kNumParams> paramValues {};
    nvl::Engine engine;
    nvl::MidiSettings midiSettings { *this };
    nvl::MidiInput midiInput { engine, midiSettings.switches() };
    nvl::TuningState tuning { engine };
    // The standalone program's JACK MIDI port; drained after the host's and the page's events.
    nvl::JackMidiInput jackMidi;
    nvl::BackgroundBuilds builds { engine }; // after the engine, which its jobs feed
    nvl::ProgramStore programs; // after the parameters, whose values it sets
    std::unique_ptr<nvl::EditorPort> port;
    // Written by updateTail, read by hosts on any thread.
    std::atomic<double> tailSeconds { 0.0 };

    // Hands the audio thread's learnable controllers and program changes to takeMidiFromAudio.
    struct HandOverTimer final : juce::Timer
    {
        explicit HandOverTimer (NvlProcessor& p) : processor (p) {}
        void timerCallback() override { processor.takeMidiFromAudio(); }
        NvlProcessor& processor;
    };
    HandOverTimer handOverTimer { *this };

    // --- Audio thread only --------------------------------------------------------------------
    nvl::HostPace hostPace;
    juce::MidiBuffer blockMidi; // host MIDI plus the page's notes for the current block

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NvlProcessor)
};
