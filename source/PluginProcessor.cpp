#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "plugin/ParameterLayout.h"
#include "plugin/PluginState.h"
#include "engine/Quiet.h"

namespace
{
constexpr int kReverbPollMs = 200;
constexpr int kHandOverMs = 20;
// Hosts hear of a new tail when it moves by more than this share (a knob turn moves it a little
// at every tick), or when it starts or stops being zero.
constexpr double kTailTolerance = 0.05;
constexpr double kTailRate = 48000.0; // for the tail before the host names a rate
} // namespace

// The editor's bridge sees the processor only through this.
class NvlProcessor::Port final : public nvl::EditorPort
{
public:
    explicit Port (NvlProcessor& p) : processor (p) {}

    float rawValue (int index) const override { return processor.paramValues[(size_t) index]->load(); }
    void setRawValue (int index, float value) override { processor.setParameterRaw (index, value); }
    void beginGesture (int index) override { processor.paramObjects[(size_t) index]->beginChangeGesture(); }
    void endGesture (int index) override { processor.paramObjects[(size_t) index]->endChangeGesture(); }

    bool ownMidiInputs() const override { return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone; }

    int currentProgram() const override { return processor.programs.current(); }
    juce::String programName (int index) const override { return processor.programs.name (index); }
    bool isUserProgram (int index) const override { return processor.programs.isUser (index); }
    void loadProgram (int index) override
    {
        processor.programs.select (index);
        processor.notifyHostOfProgramChange();
    }
    void writeProgram (int index, const juce::String& name) override { processor.writeProgram (index, name); }
    void restoreProgram (int index) override { processor.restoreProgram (index); }
    int stateVersion() const override { return processor.programs.version(); }
    std::vector<int> favourites() const override { return processor.programs.favourites(); }
    void setFavourites (std::vector<int> indices) override { processor.programs.setFavourites (std::move (indices)); }

    nvl::EditorFeed& feed() override { return processor.engine.feed(); }
    const std::array<std::atomic<bool>, 128>& heldNotes() const override { return processor.midiInput.heldNotes(); }
    void noteOn (int note, int velocity7bit) override { processor.pageNoteOn (note, velocity7bit); }
    void noteOff (int note) override { processor.pageNoteOff (note); }
    void setHold (bool on) override { processor.setHoldRequested (on); }
    void panic() override { processor.requestPanic(); }

    MidiSettings midiSettings() const override
    {
        return { processor.mpe(), processor.programChange(), processor.learningParameter(), processor.learnt().entries() };
    }
    int midiSettingsVersion() const override { return processor.midiSettingsVersion(); }
    void setMpe (bool on) override { processor.setMpe (on); }
    void setProgramChange (bool on) override { processor.setProgramChange (on); }
    void learnController (int index) override { processor.learnController (index); }
    void forgetController (int index) override { processor.forgetController (index); }
    void loadTuningScale (const std::string& text, const juce::String& name) override { processor.loadTuningScale (text, name); }
    void loadTuningMap (const std::string& text) override { processor.loadTuningMap (text); }
    void resetTuning() override { processor.resetTuning(); }
    nvl::TuningSummary tuning() const override { return processor.tuningSummary(); }

    void chooseTuningFile (bool keyboardMap) override
    {
        chooser = std::make_unique<juce::FileChooser> (keyboardMap ? "Load a keyboard mapping" : "Load a scale",
                                                       juce::File(), keyboardMap ? "*.kbm" : "*.scl");
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this, keyboardMap] (const juce::FileChooser& chosen) {
                                  const auto file = chosen.getResult();
                                  if (file == juce::File())
                                      return;
                                  juce::MemoryBlock bytes;
                                  // One byte past the limit is enough for the reader to refuse it.
                                  if (auto stream = file.createInputStream())
                                      stream->readIntoMemoryBlock (bytes, (ssize_t) nvl::kMaxTuningFileBytes + 1);
                                  const std::string text (static_cast<const char*> (bytes.getData()), bytes.getSize());
                                  if (keyboardMap)
                                      processor.loadTuningMap (text);
                                  else
                                      processor.loadTuningScale (text, file.getFileNameWithoutExtension());
                              });
    }

private:
    NvlProcessor& processor;
    std::unique_ptr<juce::FileChooser> chooser;
};

NvlProcessor::NvlProcessor() : NvlProcessor (nvl::ProgramStore::defaultFolder()) {}

NvlProcessor::NvlProcessor (const juce::File& userPatchFolderToUse)
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      state (*this, nullptr, "NVL", nvl::createParameterLayout()),
      programs (*this, userPatchFolderToUse),
      port (std::make_unique<Port> (*this))
{
    for (int i = 0; i < nvl::kNumParams; ++i)
    {
        paramObjects[(size_t) i] = state.getParameter (nvl::PARAMS[i].id);
        paramValues[(size_t) i] = state.getRawParameterValue (nvl::PARAMS[i].id);
    }
    // A stray block before prepareToPlay must not allocate either.
    blockMidi.ensureSize (nvl::MidiInput::kBlockBytesReserved);

    programs.select (0);
    midiSettings.useLearntDefaults (programs.learnDefaults());
    updateTail();
    startTimer (kReverbPollMs);
    handOverTimer.startTimer (kHandOverMs);
}

NvlProcessor::~NvlProcessor()
{
    stopTimer(); // no new builds from here on
    handOverTimer.stopTimer();
}

bool NvlProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* NvlProcessor::createEditor()
{
    return new NvlEditor (*this);
}

void NvlProcessor::setParameterRaw (int index, float rawValue)
{
    if (index < 0 || index >= nvl::kNumParams || ! std::isfinite (rawValue))
        return;
    auto* param = paramObjects[(size_t) index];
    param->setValueNotifyingHost (param->convertTo0to1 (rawValue));
}

void NvlProcessor::waitForBackgroundWork()
{
    builds.waitUntilDone();
    engine.loadWaitingKeyTableNow();
    updateTail(); // as the timer would, for a renderer that runs no message loop
}

bool NvlProcessor::updateTail()
{
    nvl::Snap snap;
    for (size_t i = 0; i < snap.size(); ++i)
        snap[i] = paramValues[i]->load (std::memory_order_relaxed);
    const double rate = builds.sourceRate() > 0.0 ? builds.sourceRate() : kTailRate;
    double seconds = nvl::tailSeconds (snap, rate);
    if (! std::isfinite (seconds))
        seconds = 0.0;
    const double before = tailSeconds.exchange (seconds, std::memory_order_relaxed);
    return std::abs (seconds - before) > kTailTolerance * std::max (seconds, before);
}

void NvlProcessor::timerCallback()
{
    // A host reads the tail again when it hears the latency may have changed.
    if (updateTail())
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withLatencyChanged (true));
    builds.reverbTimeIs (paramValues[nvl::P::rSize]->load (std::memory_order_relaxed));
}

// --- Audio ---------------------------------------------------------------------------------------

void NvlProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    engine.prepare (sampleRate, maximumBlockSize);
    hostPace.reset (sampleRate);
    blockMidi.ensureSize (nvl::MidiInput::kBlockBytesReserved);
    setLatencySamples (engine.latencySamples()); // the framework notifies only on change
    builds.prepare (sampleRate, paramValues[nvl::P::rSize]->load (std::memory_order_relaxed));

    // The LV2 wrapper starts listening only after the constructor has loaded program 0.
    announceValuesToLv2Host();

    if (wrapperType == wrapperType_Standalone)
        jackMidi.open(); // when a JACK server runs; the program's audio may be on it
}

void NvlProcessor::announceValuesToLv2Host()
{
    // An LV2 host learns parameter values only from the plug-in's notifications; other formats
    // read them, and there a notification would count as the user's own edit.
    if (wrapperType != wrapperType_LV2)
        return;
    for (auto* param : paramObjects)
        param->sendValueChangedMessageToListeners (param->getValue());
}

void NvlProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    buffer.clear();
    if (buffer.getNumChannels() < 2)
        return; // the page's notes, hold and panic wait for a usable block
    engine.takeOfferedKeyTable(); // before the block's first note
    // Offline the reverb waits for its background tail; so it does for a host that renders
    // faster than the clock without saying it is offline.
    engine.setOffline (isNonRealtime() || hostPace.aheadOfClock (buffer.getNumSamples()));

    nvl::Snap snap;
    for (size_t i = 0; i < snap.size(); ++i)
        snap[i] = nvl::finiteOrDefault (nvl::PARAMS[i], paramValues[i]->load (std::memory_order_relaxed));

    // Into a buffer of ours whose room was reserved in prepareToPlay, so nothing here allocates.
    midiInput.collect (midi, blockMidi, snap);
    jackMidi.drain ([this] (const nvl::MidiRing::Message& m) { blockMidi.addEvent (m.bytes, 3, 0); });

    const int numSamples = buffer.getNumSamples();
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);
    int rendered = 0;
    for (const auto metadata : blockMidi)
    {
        const int t = juce::jlimit (0, numSamples, metadata.samplePosition);
        if (t > rendered)
        {
            engine.process (left + rendered, right + rendered, t - rendered, snap);
            rendered = t;
        }
        midiInput.handle (metadata.data, metadata.numBytes, snap);
    }
    if (rendered < numSamples)
        engine.process (left + rendered, right + rendered, numSamples - rendered, snap);
}

// --- MIDI settings: message thread ------------------------------------------------------------

void NvlProcessor::takeMidiFromAudio()
{
    const int program = midiSettings.takeFromAudio (midiInput.toMessageThread());
    // Bank select is not read: programs 0..99 are the whole bank.
    if (program >= 0 && program < nvl::kNumPrograms && midiSettings.programChange())
    {
        programs.select (program);
        notifyHostOfProgramChange();
    }
    midiSettings.endIdleGestures();
}

void NvlProcessor::learntChanged (const nvl::MidiLearn& learnt)
{
    nvl::LearntControllers list;
    for (const auto& [cc, index] : learnt.entries())
        list.emplace_back (cc, juce::String (nvl::PARAMS[index].id));
    programs.setLearnDefaults (std::move (list));
}

// --- Programs ---------------------------------------------------------------------------------

void NvlProcessor::writeProgram (int index, const juce::String& name)
{
    if (index < 0 || index >= nvl::kNumPrograms)
        return;
    programs.write (index, name);
    notifyHostOfProgramChange();
}

void NvlProcessor::restoreProgram (int index)
{
    if (index < 0 || index >= nvl::kNumPrograms)
        return;
    programs.restore (index);
    notifyHostOfProgramChange();
}

void NvlProcessor::notifyHostOfProgramChange()
{
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
}

// --- Plug-in state: every parameter entry of the parameter tree, the current program, the MIDI
// settings and the tuning (see PluginState.h). User patches are not part of it. ---------------------

void NvlProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    nvl::PluginState out;
    out.program = programs.current();
    for (const auto& entry : state.copyState())
        out.parameters.push_back ({ entry.getProperty ("id").toString().toStdString(),
                                    entry.getProperty ("value").toString().toStdString() });
    out.midi = midiSettings.state();
    out.tuning = tuning.state();
    nvl::writeState (out, destination);
}

void NvlProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto in = nvl::readState (data, sizeInBytes);
    if (! in.has_value())
        return; // not ours: keep the current state
    midiSettings.restore (in->midi);
    tuning.restore (in->tuning);
    // The parameter tree takes the entries as they are, unknown ones included; a parameter
    // without one takes its default.
    juce::ValueTree tree ("NVL");
    for (const auto& parameter : in->parameters)
        tree.appendChild (juce::ValueTree ("PARAM", { { "id", juce::String (parameter.id) },
                                                      { "value", juce::String (parameter.value) } }),
                          nullptr);
    programs.restoreCurrent (in->program);
    state.replaceState (tree);
    programs.countChange();
    announceValuesToLv2Host(); // the restore notified only the values that changed
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NvlProcessor();
}
