#pragma once

#include "Demo.h"
#include "Params.h"
#include "UserPatchFile.h"
#include "engine/Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class NvlProcessor : public juce::AudioProcessor
{
public:
    NvlProcessor(); // user patches in the user's application-data folder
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

    // --- Program store, message thread ---------------------------------------------------------
    int getNumPrograms() override { return nvl::kNumPrograms; }
    int getCurrentProgram() override { return currentProgram.load(); }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& name) override;
    void writeProgram (int index, const juce::String& name);
    void restoreProgram (int index);
    void saveUserFile();
    juce::File userFile() const;
    static juce::File defaultUserPatchFolder();
    bool isUserProgram (int index) const { return userPatches.count (index) > 0; }

    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    // --- Page commands, message thread --------------------------------------------------------
    void pageNoteOn (int note, int velocity7bit);
    void pageNoteOff (int note);
    void setHoldRequested (bool on) { holdRequested.store (on, std::memory_order_relaxed); }
    void requestPanic();

    // The demo phrase and tempo of the current program.
    nvl::DemoSettings currentDemo() const;

    // Blocks until every queued background build has finished (offline rendering and tests).
    void waitForBackgroundWork();

    // Raw value as every writer inside the program sets it: through the host-visible position.
    void setParameterRaw (int index, float rawValue);

    // --- Shared with the editor ---------------------------------------------------------------
    juce::AudioProcessorValueTreeState state;
    std::array<juce::RangedAudioParameter*, nvl::kNumParams> paramObjects {};
    std::array<std::atomic<float>*, nvl::kNumParams> paramValues {};
    juce::MidiKeyboardState keyboardState;
    std::array<std::atomic<bool>, 128> heldNotes {}; // audio thread writes, editor reads
    nvl::Engine engine;
    juce::ThreadPool threadPool { 1 }; // the one worker: source builds, then impulse builds

    // Whole-state changes: the editor's timer reads both and resends everything on a new version.
    std::atomic<int> currentProgram { 0 };
    std::atomic<int> stateVersion { 0 };
    // Message thread only.
    juce::var factoryBank;
    nvl::UserPatches userPatches;

private:
    void loadUserFile();
    void notifyHostOfProgramChange();

    const juce::File userPatchFolder;
    bool userFileUnreadable = false; // moved aside before the next save replaces it

    void dispatch (const juce::uint8* bytes, int numBytes, const nvl::Snap&);

    std::atomic<bool> holdRequested { false };
    std::atomic<bool> panicRequested { false };

    // --- Audio thread only --------------------------------------------------------------------
    bool appliedHold = false;
    static constexpr size_t kMidiBytesReserved = 64 * 1024;
    juce::MidiBuffer blockMidi; // host MIDI plus the page's notes for the current block

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NvlProcessor)
};
