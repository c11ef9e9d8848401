#pragma once

#include "Demo.h"
#include "Params.h"
#include "engine/Engine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

class NvlProcessor : public juce::AudioProcessor,
                     private juce::Timer
{
public:
    NvlProcessor();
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

    // --- Programs, as the editor uses them (a minimal stand-in until the program store) -------
    int getNumPrograms() override { return 100; }
    int getCurrentProgram() override { return currentProgram.load(); }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int) override { return "Init"; }
    void changeProgramName (int, const juce::String&) override {}
    bool isUserProgram (int) const { return false; }
    void writeProgram (int index, const juce::String& name);
    void restoreProgram (int index);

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
    nvl::DemoSettings currentDemo() const { return {}; }

    // Blocks until every queued background build has finished and a new reverb impulse is
    // loaded (offline rendering and tests). Only while processBlock is not running.
    void waitForBackgroundWork();

    // Message thread (and prepareToPlay): queues a reverb impulse build when the reverb time
    // has moved more than 0.05 s since the last one.
    void timerCallback() override;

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
    double sourceRate = 0.0;           // rate of the current grain source set; 0 before the first prepare
    // The reverb time of the last queued impulse build; -1 forces one. Written by the timer on
    // the message thread and by prepareToPlay, which a host may call from another thread.
    std::atomic<double> lastReverbSize { -1.0 };
    std::atomic<int> currentProgram { 0 };
    std::atomic<int> stateVersion { 0 }; // counts whole-state changes; the editor resends on change

private:
    void queueImpulseBuild (double seconds, double sampleRate);
    void dispatch (const juce::uint8* bytes, int numBytes, const nvl::Snap&);

    std::atomic<bool> holdRequested { false };
    std::atomic<bool> panicRequested { false };

    // --- Audio thread only --------------------------------------------------------------------
    bool appliedHold = false;
    static constexpr size_t kMidiBytesReserved = 64 * 1024;
    juce::MidiBuffer blockMidi; // host MIDI plus the page's notes for the current block

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NvlProcessor)
};
