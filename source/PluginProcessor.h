#pragma once

#include "Demo.h"
#include "EditorPort.h"
#include "HostPace.h"
#include "MidiLearn.h"
#include "PageNotes.h"
#include "standalone/JackMidiInput.h"
#include "Params.h"
#include "ProgramStore.h"
#include "Tuning.h"
#include "engine/Engine.h"
#include "engine/MpeZone.h"
#include "sources/SourceSet.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class NvlProcessor : public juce::AudioProcessor,
                     private juce::Timer,
                     private nvl::PatchParameters
{
public:
    NvlProcessor(); // user patches in the user's data folder (see DataFolder.h)
    explicit NvlProcessor (const juce::File& userPatchFolder); // elsewhere, for tests
    ~NvlProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // --- Framework answers ------------------------------------------------------------------
    const juce::String getName() const override { return "Nuvolarium"; }
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 16.0; }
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
    void pageNoteOn (int note, int velocity7bit);
    void pageNoteOff (int note);
    void setHoldRequested (bool on) { holdRequested.store (on, std::memory_order_relaxed); }
    void requestPanic();

    // --- Tuning, message thread (and a host's state thread) ------------------------------------
    // Each returns the one-line message of a file that cannot be used, which then leaves the
    // tuning as it was, or an empty string. A mapping applies to the current scale (twelve equal
    // steps when none is loaded); a new scale keeps the current mapping.
    juce::String loadTuningScale (const std::string& text, const juce::String& name);
    juce::String loadTuningMap (const std::string& text);
    void resetTuning();
    nvl::TuningSummary tuningSummary() const;

    // The demo phrase and tempo of the current program.
    nvl::DemoSettings currentDemo() const { return programs.demo(); }

    // --- MIDI settings, message thread -----------------------------------------------------------
    // MPE (lower zone) and program changes from MIDI; both off until switched on.
    void setMpe (bool on);
    bool mpe() const { return mpeOn.load (std::memory_order_relaxed); }
    void setProgramChange (bool on);
    bool programChange() const { return programChangeOn.load (std::memory_order_relaxed); }
    // The next learnable controller moved is mapped to the parameter; -1 stops listening.
    void learnController (int parameterIndex);
    int learningParameter() const { return learning; }
    // Drops the parameter's controller, here and in the defaults of new instances.
    void forgetController (int parameterIndex);
    const nvl::MidiLearn& learnt() const { return learn; }
    // Counts changes of the settings above, so the editor knows when to show them again.
    int midiSettingsVersion() const { return midiVersion; }
    // Applies what the audio thread handed over: learnt controllers and program changes.
    // The handover timer calls it; tests call it directly.
    void takeMidiFromAudio();

    // The editor's way in.
    nvl::EditorPort& editorPort() { return *port; }

    // Blocks until every queued background build has finished, every grain source is ready and
    // a new reverb impulse is loaded (offline rendering and tests). Only while processBlock is not running.
    void waitForBackgroundWork();

    // Message thread (and prepareToPlay): queues a reverb impulse build when the reverb time
    // has moved more than 0.05 s since the last one.
    void timerCallback() override;

    // Message thread, audio stopped: creates an empty set for this rate, makes it the engine's
    // current one at once and queues its build on the worker.
    void buildSourcesAsync (double sampleRate);

    // Raw value as every writer inside the program sets it: through the host-visible position.
    void setParameterRaw (int index, float rawValue);

    // Raw value of a parameter table row, and its host-visible parameter.
    float parameterValue (int index) const { return paramValues[(size_t) index]->load(); }
    juce::RangedAudioParameter& parameter (int index) { return *paramObjects[(size_t) index]; }
    // What the audio thread shows: voices, grains, the scope.
    const nvl::EditorFeed& editorFeed() const { return engine.feed; }
    // The checks between the engine's stages, for the render and stress tools.
    nvl::ChainHealth& engineHealth() { return engine.health; }
    // The reverb, for the bench's figures of its background thread.
    const nvl::Convolver& reverb() const { return engine.effects.reverb; }

private:
    class Port;

    float patchValue (int row) const override { return paramValues[(size_t) row]->load(); }
    void setPatchValue (int row, float rawValue) override { setParameterRaw (row, rawValue); }

    void queueImpulseBuild (double seconds, double sampleRate);
    void notifyHostOfProgramChange();
    // Message thread or the host's set-up thread: every value, changed or not, to an LV2 host.
    void announceValuesToLv2Host();

    // Tests look inside through tests/support/ProcessorInternals.h.
    friend struct NvlProcessorInternals;

    juce::AudioProcessorValueTreeState state;
    std::array<juce::RangedAudioParameter*, nvl::kNumParams> paramObjects {};
    std::array<std::atomic<float>*, nvl::kNumParams> paramValues {};
    // The page's notes and panics, message thread to audio thread, taken at each block's start.
    nvl::PageNotes pageNotes;
    nvl::JackMidiInput jackMidi; // the standalone program's JACK MIDI port; drained like pageNotes
    std::array<std::atomic<bool>, 128> heldNotes {}; // audio thread writes, editor reads
    nvl::Engine engine;
    nvl::HostPace hostPace; // audio thread
    // The set of the current rate (empty before the first prepare). A set of an earlier rate
    // goes to the worker, which frees it after its own build has stopped.
    std::vector<std::shared_ptr<nvl::SourceSet>> sourceSets;
    juce::ThreadPoolJob* sourceBuild = nullptr; // the last build queued; only compared, the pool owns it
    // Rate of the last set created; 0 before the first. Written by prepareToPlay, read by the timer.
    std::atomic<double> sourceRate { 0.0 };
    juce::ThreadPool threadPool { 1 }; // the one worker: source builds, then impulse builds
    // The reverb time of the last queued impulse build; -1 forces one. Written by the timer on
    // the message thread and by prepareToPlay, which a host may call from another thread.
    std::atomic<double> lastReverbSize { -1.0 };
    nvl::ProgramStore programs; // after the parameters, whose values it sets
    std::unique_ptr<nvl::EditorPort> port;

    juce::String applyTuning (const std::string& scl, const std::string& kbm, const juce::String& name);
    void restoreTuning (const juce::XmlElement* element);

    // The loaded tuning, none for twelve equal steps. The engine holds its own copy of the table.
    mutable std::mutex tuningMutex;
    std::optional<nvl::Tuning> tuning;
    nvl::TuningSummary tuningState;

    void pushPageMessage (int status, int data1, int data2);
    void dispatch (const juce::uint8* bytes, int numBytes, const nvl::Snap&);
    bool dispatchMpe (int status, int channel, int data1, int data2, int numBytes, const nvl::Snap&);
    void handToMessageThread (int status, int data1, int data2);
    void setHeld (int note, bool down) { heldNotes[(size_t) note].store (down, std::memory_order_relaxed); }
    void controllerMoved (int controller, int value);
    void saveLearnDefaults();
    void applyMidiState (juce::XmlElement& root);
    void writeMidiState (juce::ValueTree& tree) const;

    // Hands the audio thread's learnable controllers and program changes to takeMidiFromAudio.
    struct HandOverTimer final : juce::Timer
    {
        explicit HandOverTimer (NvlProcessor& p) : processor (p) {}
        void timerCallback() override { processor.takeMidiFromAudio(); }
        NvlProcessor& processor;
    };

    // --- MIDI settings: message thread, except the two switches the audio thread reads ------------
    std::atomic<bool> mpeOn { false };
    std::atomic<bool> programChangeOn { false };
    nvl::MidiLearn learn;
    int learning = -1;
    int midiVersion = 0;
    std::array<int, nvl::kNumParams> gestureIdleTicks {}; // 0: no gesture open for the parameter
    // Controllers and program changes, audio thread to message thread: the page's ring the
    // other way round. A move that finds it full is dropped; the next one carries the value.
    nvl::PageNotes midiForMessageThread;
    HandOverTimer handOverTimer { *this };

    std::atomic<bool> holdRequested { false };
    std::atomic<bool> panicRequested { false }; // set only when the page's ring was full
    std::array<bool, 128> pageDown {};            // message thread: the page's keys it sent down

    // --- Audio thread only --------------------------------------------------------------------
    bool appliedHold = false;
    nvl::MpeZone mpeZone;
    static constexpr size_t kMidiBytesReserved = 64 * 1024;
    juce::MidiBuffer blockMidi; // host MIDI plus the page's notes for the current block

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NvlProcessor)
};
