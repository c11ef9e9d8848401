#include "PluginProcessor.h"

#include "ParamText.h"
#include "PluginEditor.h"
#include "StateBlock.h"
#include "engine/ReverbImpulse.h"
#include "gen/BuildSourceSet.h"

#include <BinaryData.h>

namespace
{
constexpr int kReverbPollMs = 200;
constexpr double kReverbSizeTolerance = 0.05; // seconds of reverb time
constexpr int kJobDrainTimeoutMs = 10000;
constexpr int kHandOverMs = 20;
// A learnt controller's gesture ends after this many hand-over ticks without a move.
constexpr int kGestureIdleTicks = 15;

juce::NormalisableRange<float> rangeFor (const nvl::ParamDef& row)
{
    // Stepping and mapping come entirely from the table's functions; the row is copied in.
    return { row.min,
             row.max,
             [row] (float, float, float p) { return nvl::toRaw (row, p); },
             [row] (float, float, float x) { return nvl::toNormalised (row, x); },
             [row] (float, float, float v) { return nvl::snapToLegal (row, v); } };
}

// A float row with a step: hosts see its whole steps (a stepped control, a step count) while it
// keeps the float row's range functions and raw values, so stored states read the same.
class SteppedParameter final : public juce::AudioParameterFloat
{
public:
    SteppedParameter (const nvl::ParamDef& row, const juce::AudioParameterFloatAttributes& attributes)
        : AudioParameterFloat ({ row.id, 1 }, row.name, rangeFor (row), row.def, attributes),
          numSteps (juce::roundToInt ((row.max - row.min) / row.step) + 1)
    {
    }

    bool isDiscrete() const override { return true; }

private:
    int getNumSteps() const override { return numSteps; }
    const int numSteps;
};

juce::StringArray choiceLabels (const char* options)
{
    juce::StringArray labels;
    for (const auto& entry : juce::StringArray::fromTokens (options, "|", ""))
        labels.add (entry.fromFirstOccurrenceOf ("=", false, false));
    return labels;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout NvlProcessor::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : nvl::PARAMS)
    {
        // Text a host cannot read leaves the parameter at its default.
        const auto fromText = [row] (const juce::String& text) {
            return nvl::textToValue (row, text).value_or (row.def);
        };
        if (row.isChoice)
        {
            auto attributes = juce::AudioParameterChoiceAttributes().withValueFromStringFunction (
                [fromText] (const juce::String& text) { return (int) fromText (text); });
            layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { row.id, 1 }, row.name,
                                                                      choiceLabels (row.options), (int) row.def,
                                                                      attributes));
            continue;
        }
        const auto toText = [row] (float value, int) { return nvl::valueToText (row, value); };
        const auto attributes =
            juce::AudioParameterFloatAttributes().withStringFromValueFunction (toText).withValueFromStringFunction (fromText);
        if (row.step > 0.0f)
            layout.add (std::make_unique<SteppedParameter> (row, attributes));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { row.id, 1 }, row.name,
                                                                     rangeFor (row), row.def, attributes));
    }
    return layout;
}

// The editor's bridge sees the processor only through this.
class NvlProcessor::Port final : public nvl::EditorPort
{
public:
    explicit Port (NvlProcessor& p) : processor (p) {}

    float rawValue (int index) const override { return processor.paramValues[(size_t) index]->load(); }
    void setRawValue (int index, float value) override { processor.setParameterRaw (index, value); }
    void beginGesture (int index) override { processor.paramObjects[(size_t) index]->beginChangeGesture(); }
    void endGesture (int index) override { processor.paramObjects[(size_t) index]->endChangeGesture(); }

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

    nvl::EditorFeed& feed() override { return processor.engine.feed; }
    const std::array<std::atomic<bool>, 128>& heldNotes() const override { return processor.heldNotes; }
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
      state (*this, nullptr, "NVL", createLayout()),
      programs (*this, userPatchFolderToUse),
      port (std::make_unique<Port> (*this))
{
    for (int i = 0; i < nvl::kNumParams; ++i)
    {
        paramObjects[(size_t) i] = state.getParameter (nvl::PARAMS[i].id);
        paramValues[(size_t) i] = state.getRawParameterValue (nvl::PARAMS[i].id);
    }
    blockMidi.ensureSize (kMidiBytesReserved); // a stray block before prepareToPlay must not allocate either

    programs.select (0);
    for (const auto& [cc, id] : programs.learnDefaults())
        learn.assign (cc, nvl::indexOf (id.toRawUTF8()));
    startTimer (kReverbPollMs);
    handOverTimer.startTimer (kHandOverMs);
}

NvlProcessor::~NvlProcessor()
{
    stopTimer(); // no new builds from here on
    handOverTimer.stopTimer();
    // Queued jobs are dropped; a running build is asked to stop after its current source.
    threadPool.removeAllJobs (true, kJobDrainTimeoutMs);
    if (threadPool.getNumJobs() == 0)
        while (! sourceSets.empty())
            sourceSets.pop_back(); // last created first
    // Otherwise a job outlived the wait: the sets go only after the pool (member order).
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
    auto sourcesReady = [this] {
        for (const auto& set : sourceSets)
            if (! set->allReady())
                return false;
        return true;
    };
    while (! sourcesReady() || threadPool.getNumJobs() > 0)
        juce::Thread::sleep (5);
    engine.loadWaitingReverbImpulseNow();
    engine.loadWaitingKeyTableNow();
}

// --- Reverb impulse ------------------------------------------------------------------------------

void NvlProcessor::timerCallback()
{
    if (sourceRate <= 0.0)
        return; // nothing to build for before the first prepareToPlay
    const double seconds = paramValues[nvl::P::rSize]->load (std::memory_order_relaxed);
    if (std::abs (seconds - lastReverbSize.load()) > kReverbSizeTolerance)
    {
        lastReverbSize = seconds;
        queueImpulseBuild (seconds, sourceRate);
    }
}

// Jobs run one at a time in queue order, so a source build queued earlier finishes first and
// the impulse queued last is the one that ends up in the reverb.
void NvlProcessor::queueImpulseBuild (double seconds, double sampleRate)
{
    threadPool.addJob ([this, seconds, sampleRate] {
        engine.offerReverbImpulse (nvl::makeReverbImpulse (seconds, sampleRate));
    });
}

// --- Grain sources -------------------------------------------------------------------------------

namespace
{
// Fills one set on the worker thread. Between sources it honours the pool's stop request, which
// only the processor's destruction makes.
class SourceBuildJob final : public juce::ThreadPoolJob
{
public:
    // The job shares the set, so a set given up while its build runs outlives the build.
    explicit SourceBuildJob (std::shared_ptr<nvl::SourceSet> setToFill)
        : juce::ThreadPoolJob ("grain sources"), set (std::move (setToFill))
    {
    }

    JobStatus runJob() override
    {
        nvl::gen::buildSourceSet (*set, [this] { return shouldExit(); });
        return jobHasFinished;
    }

private:
    std::shared_ptr<nvl::SourceSet> set;
};
} // namespace

void NvlProcessor::buildSourcesAsync (double sampleRate)
{
    sourceRate = sampleRate;
    // The audio callback is stopped while we swap, so once the engine has the new set nothing
    // reads the old one but its own build. That build is asked to stop after its current source
    // (or never starts), and the old set is freed on the worker behind it, before the new build
    // starts: the two are never complete in memory together, and the audio thread frees nothing.
    if (! sourceSets.empty())
    {
        threadPool.removeJob (sourceBuild, true, 0);
        threadPool.addJob ([old = std::move (sourceSets.back())]() mutable { old.reset(); });
        sourceSets.clear();
    }
    sourceSets.push_back (std::make_shared<nvl::SourceSet> (sampleRate));
    engine.currentSources = sourceSets.back().get();
    sourceBuild = new SourceBuildJob (sourceSets.back());
    threadPool.addJob (sourceBuild, true);
}

// --- Audio ---------------------------------------------------------------------------------------

void NvlProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    engine.prepare (sampleRate, maximumBlockSize);
    hostPace.reset (sampleRate);
    blockMidi.ensureSize (kMidiBytesReserved);
    setLatencySamples (engine.latencySamples()); // the framework notifies only on change

    // Small rate wobbles (a device reporting 44100.5) keep the set that exists.
    if (std::abs (sampleRate - sourceRate) > 1.0)
        buildSourcesAsync (sampleRate);

    // Queued after the sources, so the worker builds them first.
    lastReverbSize = -1.0; // every prepare builds a fresh impulse for the current rate
    timerCallback();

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

    // A host can set a parameter to a value that is not a number; the engine gets the default.
    nvl::Snap snap;
    for (size_t i = 0; i < snap.size(); ++i)
    {
        const float value = paramValues[i]->load (std::memory_order_relaxed);
        snap[i] = std::isfinite (value) ? value : nvl::PARAMS[i].def;
    }

    const int numSamples = buffer.getNumSamples();
    // The host's events and the page's notes go into a buffer of ours whose room was reserved in
    // prepareToPlay, so nothing here allocates or locks. System messages are never used and are
    // left out, which also keeps long SysEx away from the framework's message copies.
    blockMidi.clear();
    for (const auto metadata : midi)
        if (metadata.numBytes <= 3 && metadata.data[0] < 0xf0)
            blockMidi.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
    pageNotes.drain ([this] (const nvl::PageNotes::Message& m) { blockMidi.addEvent (m.bytes, 3, 0); });
    jackMidi.drain ([this] (const nvl::PageNotes::Message& m) { blockMidi.addEvent (m.bytes, 3, 0); });

    if (panicRequested.exchange (false))
    {
        engine.allNotesOff();
        for (auto& held : heldNotes)
            held.store (false, std::memory_order_relaxed);
    }

    const bool hold = holdRequested.load (std::memory_order_relaxed);
    if (hold != appliedHold)
    {
        engine.setHold (hold, snap);
        appliedHold = hold;
    }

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
        dispatch (metadata.data, metadata.numBytes, snap);
    }
    if (rendered < numSamples)
        engine.process (left + rendered, right + rendered, numSamples - rendered, snap);
}

void NvlProcessor::dispatch (const juce::uint8* bytes, int numBytes, const nvl::Snap& snap)
{
    if (numBytes < 2)
        return;
    const int status = bytes[0] & 0xf0;
    const int data1 = bytes[1] & 0x7f;
    const int data2 = numBytes > 2 ? bytes[2] & 0x7f : 0;

    if (mpeOn.load (std::memory_order_relaxed) && dispatchMpe (status, bytes[0] & 0x0f, data1, data2, numBytes, snap))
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
        engine.bendCents = float ((data2 * 128 + data1) - 8192) / 8192.0f * 2.0f * 100.0f;
    }
    else if (status == 0xb0 && numBytes > 2)
    {
        switch (data1)
        {
            case 64: engine.setSustain (data2 >= 64, snap); break;
            case 1: engine.modWheel = data2 / 127.0f; break;
            case 74:
                engine.brightnessCC = data2 / 127.0f;
                engine.brightnessCCSeen = true;
                break;
            case 120:
            case 123:
                engine.allNotesOff();
                for (int note = 0; note < 128; ++note)
                    setHeld (note, false);
                break;
            default: handToMessageThread (status, data1, data2); break; // it may be learnt
        }
    }
    else if (status == 0xc0 && programChangeOn.load (std::memory_order_relaxed))
    {
        handToMessageThread (status, data1, 0); // loading a program allocates
    }
}

// MPE, lower zone: the member channels' notes carry their own bend, pressure and controller
// 74; the manager channel's bend uses its own range. True when the message was taken here;
// everything else goes the ordinary way.
bool NvlProcessor::dispatchMpe (int status, int channel, int data1, int data2, int numBytes, const nvl::Snap& snap)
{
    if (status == 0xb0 && numBytes > 2 && mpeZone.controller (channel, data1, data2))
        return true;
    if (status == 0xe0 && numBytes > 2 && channel == nvl::MpeZone::kManager)
    {
        engine.bendCents = mpeZone.bendCents (channel, data2 * 128 + data1);
        return true;
    }
    if (! mpeZone.isMember (channel))
        return false;

    auto& expression = engine.channelExpression[(size_t) channel];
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
            // Pressure and controller 74 of the next note on this channel count once it sends them.
            expression.pressureSeen = false;
            expression.timbreSeen = false;
            return true;
        case 0xe0:
            if (numBytes > 2)
                expression.bendCents = mpeZone.bendCents (channel, data2 * 128 + data1);
            return true;
        case 0xd0:
            expression.pressure = data1 / 127.0f;
            expression.pressureSeen = true;
            return true;
        case 0xb0:
            if (data1 != 74 || numBytes < 3)
                return false;
            expression.timbre = data2 / 127.0f;
            expression.timbreSeen = true;
            return true;
        default: return false;
    }
}

void NvlProcessor::handToMessageThread (int status, int data1, int data2)
{
    midiForMessageThread.push ((juce::uint8) status, (juce::uint8) data1, (juce::uint8) data2);
}

// --- MIDI settings and learnt controllers: message thread ----------------------------------------

void NvlProcessor::setMpe (bool on)
{
    if (mpeOn.exchange (on) != on)
        ++midiVersion;
}

void NvlProcessor::setProgramChange (bool on)
{
    if (programChangeOn.exchange (on) != on)
        ++midiVersion;
}

void NvlProcessor::learnController (int parameterIndex)
{
    const int next = parameterIndex >= 0 && parameterIndex < nvl::kNumParams ? parameterIndex : -1;
    if (next != learning)
    {
        learning = next;
        ++midiVersion;
    }
}

void NvlProcessor::forgetController (int parameterIndex)
{
    const auto before = learn;
    learn.forget (parameterIndex);
    if (learning == parameterIndex)
        learning = -1;
    if (! (learn == before))
        saveLearnDefaults();
    ++midiVersion;
}

void NvlProcessor::saveLearnDefaults()
{
    nvl::LearntControllers list;
    for (const auto& [cc, index] : learn.entries())
        list.emplace_back (cc, juce::String (nvl::PARAMS[index].id));
    programs.setLearnDefaults (std::move (list));
}

void NvlProcessor::takeMidiFromAudio()
{
    int program = -1;
    midiForMessageThread.drain ([this, &program] (const nvl::PageNotes::Message& m) {
        if ((m.bytes[0] & 0xf0) == 0xc0)
            program = m.bytes[1]; // only the last of a burst is worth loading
        else
            controllerMoved (m.bytes[1], m.bytes[2]);
    });
    // Bank select is not read: programs 0..99 are the whole bank.
    if (program >= 0 && program < nvl::kNumPrograms && programChangeOn.load())
    {
        programs.select (program);
        notifyHostOfProgramChange();
    }

    for (int index = 0; index < nvl::kNumParams; ++index)
    {
        auto& idle = gestureIdleTicks[(size_t) index];
        if (idle > 0 && ++idle > kGestureIdleTicks)
        {
            idle = 0;
            paramObjects[(size_t) index]->endChangeGesture();
        }
    }
}

// A learnt controller moves its parameter as a host's knob would: inside a gesture that lasts
// while the moves keep coming, through the host-visible position, so hosts record it.
void NvlProcessor::controllerMoved (int controller, int value)
{
    if (learning >= 0 && nvl::MidiLearn::isLearnable (controller))
    {
        learn.assign (controller, learning);
        learning = -1;
        saveLearnDefaults();
        ++midiVersion;
    }
    const int index = learn.parameterFor (controller);
    if (index < 0)
        return;
    auto* param = paramObjects[(size_t) index];
    auto& idle = gestureIdleTicks[(size_t) index];
    if (idle == 0)
        param->beginChangeGesture();
    idle = 1;
    param->setValueNotifyingHost ((float) value / 127.0f);
}

// --- Page commands ----------------------------------------------------------------------------

// A message that finds the page's ring full (only when audio has stopped for a long while
// under a storm of notes) turns into a panic at the next block: losing a note-off would leave a
// note hanging, a panic leaves silence.
void NvlProcessor::pushPageMessage (int status, int data1, int data2)
{
    if (! pageNotes.push ((juce::uint8) status, (juce::uint8) data1, (juce::uint8) data2))
        panicRequested.store (true);
}

void NvlProcessor::pageNoteOn (int note, int velocity7bit)
{
    if (note < 0 || note > 127)
        return;
    pageDown[(size_t) note] = true;
    pushPageMessage (0x90, note, juce::jlimit (1, 127, velocity7bit));
}

void NvlProcessor::pageNoteOff (int note)
{
    // Only keys the page put down: the same key held on a controller keeps sounding.
    if (note < 0 || note > 127 || ! pageDown[(size_t) note])
        return;
    pageDown[(size_t) note] = false;
    pushPageMessage (0x80, note, 0);
}

void NvlProcessor::requestPanic()
{
    pageDown.fill (false);
    pushPageMessage (0xb0, 123, 0); // all notes off, in order with the page's notes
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

// --- Tuning --------------------------------------------------------------------------------------

juce::String NvlProcessor::applyTuning (const std::string& scl, const std::string& kbm, const juce::String& name)
{
    auto loaded = nvl::loadTuning (scl, kbm, name);
    const std::lock_guard<std::mutex> lock (tuningMutex);
    ++tuningState.changes;
    if (! loaded.value)
    {
        tuningState.error = loaded.error;
        return loaded.error;
    }
    engine.offerKeyTable (std::make_unique<nvl::KeyTable> (loaded.value->table));
    tuningState.tuned = true;
    tuningState.name = loaded.value->name;
    tuningState.description = loaded.value->scale.description;
    tuningState.hasMap = loaded.value->map.has_value();
    tuningState.error = {};
    tuning = std::move (loaded.value);
    return {};
}

juce::String NvlProcessor::loadTuningScale (const std::string& text, const juce::String& name)
{
    std::string kbm;
    {
        const std::lock_guard<std::mutex> lock (tuningMutex);
        if (tuning)
            kbm = tuning->kbmText;
    }
    return applyTuning (text, kbm, name);
}

juce::String NvlProcessor::loadTuningMap (const std::string& text)
{
    std::string scl = nvl::kTwelveToneScale;
    juce::String name = "12-TET";
    {
        const std::lock_guard<std::mutex> lock (tuningMutex);
        if (tuning)
        {
            scl = tuning->sclText;
            name = tuning->name;
        }
    }
    return applyTuning (scl, text, name);
}

void NvlProcessor::resetTuning()
{
    const std::lock_guard<std::mutex> lock (tuningMutex);
    engine.offerKeyTable (std::make_unique<nvl::KeyTable> (nvl::KeyTable::equalTempered()));
    tuning.reset();
    tuningState = { false, {}, {}, false, {}, tuningState.changes + 1 };
}

nvl::TuningSummary NvlProcessor::tuningSummary() const
{
    const std::lock_guard<std::mutex> lock (tuningMutex);
    return tuningState;
}

namespace
{
std::string fromBase64 (const juce::String& text)
{
    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64 (bytes, text))
        return {};
    return { static_cast<const char*> (bytes.getData()), bytes.getDataSize() };
}

juce::String toBase64 (const std::string& bytes) { return juce::Base64::toBase64 (bytes.data(), bytes.size()); }
} // namespace

// A state without a tuning, or with one that cannot be read, plays twelve equal steps: the
// block describes the whole instance.
void NvlProcessor::restoreTuning (const juce::XmlElement* element)
{
    if (element != nullptr)
    {
        const auto scl = fromBase64 (element->getStringAttribute ("scl"));
        const auto kbm = fromBase64 (element->getStringAttribute ("kbm"));
        const auto name = fromBase64 (element->getStringAttribute ("name"));
        if (applyTuning (scl, kbm, juce::String::fromUTF8 (name.data(), (int) name.size())).isEmpty())
            return;
    }
    resetTuning();
}

// --- Plug-in state: all 61 parameter values, the current program, the tuning and the block's
// version, in the framework's XML container. User patches are not part of it. ---------------------

void NvlProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto copy = state.copyState();
    copy.setProperty ("program", programs.current(), nullptr);
    copy.setProperty ("version", nvl::kStateVersion, nullptr);
    writeMidiState (copy);
    auto xml = copy.createXml();
    if (xml == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> lock (tuningMutex);
        if (tuning)
        {
            auto* element = xml->createNewChildElement ("TUNING");
            element->setAttribute ("scl", toBase64 (tuning->sclText));
            if (! tuning->kbmText.empty())
                element->setAttribute ("kbm", toBase64 (tuning->kbmText));
            if (tuning->name.isNotEmpty())
                element->setAttribute ("name", toBase64 (tuning->name.toStdString()));
        }
    }
    copyXmlToBinary (*xml, destination);
}

void NvlProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = nvl::readStateXml (data, sizeInBytes);
    if (xml == nullptr)
        return; // not ours: keep the current state
    applyMidiState (*xml);
    restoreTuning (xml->getChildByName ("TUNING"));
    xml->deleteAllChildElementsWithTagName ("TUNING"); // not a part of the parameter tree
    auto tree = juce::ValueTree::fromXml (*xml);
    programs.restoreCurrent ((int) tree.getProperty ("program", 0));
    state.replaceState (tree);
    programs.countChange();
    announceValuesToLv2Host(); // the restore notified only the values that changed
}

void NvlProcessor::writeMidiState (juce::ValueTree& tree) const
{
    juce::ValueTree midi ("MIDI");
    midi.setProperty ("mpe", mpe() ? 1 : 0, nullptr);
    midi.setProperty ("programChange", programChange() ? 1 : 0, nullptr);
    tree.appendChild (midi, nullptr);
    for (const auto& [cc, index] : learn.entries())
    {
        juce::ValueTree entry ("LEARN");
        entry.setProperty ("cc", cc, nullptr);
        entry.setProperty ("id", juce::String (nvl::PARAMS[index].id), nullptr);
        tree.appendChild (entry, nullptr);
    }
}

// Takes the MIDI settings out of a read block, which leaves only what the parameter tree
// holds. A block from before them keeps this instance's learnt controllers and switches both
// options off, as they start.
void NvlProcessor::applyMidiState (juce::XmlElement& root)
{
    const auto* midi = root.getChildByName ("MIDI");
    setMpe (midi != nullptr && midi->getIntAttribute ("mpe") == 1);
    setProgramChange (midi != nullptr && midi->getIntAttribute ("programChange") == 1);
    if (midi != nullptr) // every block since the MIDI settings has this child
    {
        learn.clear();
        for (auto* entry : root.getChildWithTagNameIterator ("LEARN"))
            learn.assign (entry->getIntAttribute ("cc"), nvl::indexOf (entry->getStringAttribute ("id").toRawUTF8()));
    }
    learning = -1;
    ++midiVersion;
    root.deleteAllChildElementsWithTagName ("MIDI");
    root.deleteAllChildElementsWithTagName ("LEARN");
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NvlProcessor();
}
