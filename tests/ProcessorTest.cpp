/*
 * Drives a NvlProcessor from the outside, through parameter calls, page requests, MIDI buffers and
 * audio blocks, then checks the result in the rendered samples or in engine state reached through
 * inside(). Most fixture tests follow one path: prepareToPlay, queue MIDI or page requests, run
 * block(), and only then read the state, because requests take effect while a block is processed.
 * The host notification tests build their own processor for a chosen plug-in format. The last two
 * tests render whole performances with a fresh rig per run, and compare block sizes or look for
 * jumps around a program change.
 */
#include "PluginProcessor.h"
#include "support/ProcessorInternals.h"
#include "support/ProcessorRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

namespace
{
struct ProcessorFixture : ::testing::Test, ProcessorRig
{
    // The expected start times further down are worked out from this 48 kHz rate and 512-sample
    // block.
    void SetUp() override { processor->prepareToPlay (48000.0, 512); }

    // Reads the count the engine last published through its feed, so run a block before asking.
    int sounding() const { return inside (*processor).engine.feed().activeVoiceCount.load(); }
    // The note indexes the key table directly with no range check here, so callers pass valid MIDI
    // keys only.
    bool held (int note) const { return inside (*processor).midiInput.heldNotes()[(size_t) note].load(); }
};
} // namespace

TEST_F (ProcessorFixture, HostSeesSixtyOneParametersInTableOrderWithTheirTexts)
{
    const auto& params = processor->getParameters();
    // A wrong count ends the test here, since the loops that follow index the host's list and
    // nvl::PARAMS with the same i up to 60.
    ASSERT_EQ (params.size(), 61);
    for (int i = 0; i < 61; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), nvl::PARAMS[i].id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
    }
    auto* chorus = inside (*processor).paramObjects[nvl::P::chorus];
    EXPECT_EQ (chorus->getCurrentValueAsText(), "II");
    auto* fType = inside (*processor).paramObjects[nvl::P::fType];
    // getText expects a normalised value, so the raw choice 1 goes through convertTo0to1 first; 64
    // is the longest text allowed.
    EXPECT_EQ (fType->getText (fType->convertTo0to1 (1.0f), 64), "Band-pass");
    auto* cutoff = inside (*processor).paramObjects[nvl::P::cutoff];
    EXPECT_EQ (cutoff->getText (cutoff->getDefaultValue(), 64), "1.8 kHz");
    // The default is held normalised: 0.6231 stands for the raw 1800 Hz that the text shows as 1.8
    // kHz.
    EXPECT_NEAR (cutoff->getDefaultValue(), 0.6231f, 1e-4f);
    // Typed text is read with its unit; a choice by its label.
    EXPECT_NEAR (cutoff->convertFrom0to1 (cutoff->getValueForText ("2.5 kHz")), 2500.0f, 0.1f);
    EXPECT_FLOAT_EQ (fType->convertFrom0to1 (fType->getValueForText ("High-pass 24 dB")), 2.0f);

    // Choices and stepped rows reach hosts as discrete, one step per raw value.
    for (int i = 0; i < 61; ++i)
    {
        const auto& row = nvl::PARAMS[i];
        auto* p = inside (*processor).paramObjects[(size_t) i];
        EXPECT_EQ (p->isDiscrete(), row.step > 0.0f) << row.id;
        // Both ends of the range count as steps, hence the +1: a row from 0 to 3 in steps of 1 has
        // 4. Rounding keeps a float quotient such as 2.9999998 from losing one.
        if (row.step > 0.0f)
            EXPECT_EQ (p->getNumSteps(), juce::roundToInt ((row.max - row.min) / row.step) + 1) << row.id;
    }
}

TEST_F (ProcessorFixture, SettingRawValuesSnapsClampsAndRefusesNonFiniteNumbers)
{
    // Too large a value lands on the row's maximum (25 becomes 18) and too small a one on its
    // minimum (0 becomes 0.001), while 2.5 on a whole-number row snaps up to 3.
    processor->setParameterRaw (nvl::P::reso, 25.0f);
    EXPECT_FLOAT_EQ (inside (*processor).paramValues[nvl::P::reso]->load(), 18.0f);
    processor->setParameterRaw (nvl::P::aA, 0.0f);
    EXPECT_FLOAT_EQ (inside (*processor).paramValues[nvl::P::aA]->load(), 0.001f);
    processor->setParameterRaw (nvl::P::unison, 2.5f);
    EXPECT_FLOAT_EQ (inside (*processor).paramValues[nvl::P::unison]->load(), 3.0f);
    processor->setParameterRaw (nvl::P::cutoff, 1800.0f);
    processor->setParameterRaw (nvl::P::cutoff, NAN);
    // Infinity is refused like NAN rather than clamped to the maximum, so the 1800 stored before
    // both calls must survive.
    processor->setParameterRaw (nvl::P::cutoff, INFINITY);
    EXPECT_FLOAT_EQ (inside (*processor).paramValues[nvl::P::cutoff]->load(), 1800.0f);
}

TEST_F (ProcessorFixture, FixedAnswersToTheHost)
{
    EXPECT_EQ (processor->getName(), "Nuvolarium");
    EXPECT_EQ (processor->getTotalNumInputChannels(), 0);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_GT (processor->getTailLengthSeconds(), 0.0);
    EXPECT_GT (processor->getLatencySamples(), 0);
    // The layout has no input bus, as the processor itself has no input channels, which leaves the
    // single mono output as the reason to refuse it.
    juce::AudioProcessor::BusesLayout mono;
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_FALSE (processor->isBusesLayoutSupported (mono));
}

TEST_F (ProcessorFixture, MonoBufferIsSilentAndLeavesPageRequestsForLater)
{
    processor->pageNoteOn (60, 100);
    processor->setHoldRequested (true);
    juce::AudioBuffer<float> mono (1, 256);
    // A non-zero sample is planted so that a processor that merely returned early, without
    // clearing the buffer, would fail.
    mono.setSample (0, 0, 1.0f);
    processor->processBlock (mono, midi);
    EXPECT_EQ (mono.getSample (0, 0), 0.0f);
    EXPECT_EQ (sounding(), 0);
    EXPECT_FALSE (inside (*processor).engine.holdLatched());

    // The requests made before the mono block must still be waiting: this stereo block starts the
    // note and latches the hold with no second call.
    block();
    EXPECT_EQ (sounding(), 1);
    EXPECT_TRUE (held (60));
    EXPECT_TRUE (inside (*processor).engine.holdLatched());
}

TEST_F (ProcessorFixture, NoteOnAndOffAtOneInstantStartAVoiceAndReleaseItAtOnce)
{
    // At the block's end, so the block's own reaping cannot take the voice before we look.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 512);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 512);
    block();
    const auto& voices = inside (*processor).engine.voiceSlots();
    const auto it = std::find_if (voices.begin(), voices.end(), [] (const nvl::Voice& v) { return v.active; });
    // The iterator is dereferenced next, so the test has to stop if no slot is active.
    ASSERT_NE (it, voices.end());
    EXPECT_TRUE (it->released);
    EXPECT_FALSE (it->stolen);
    EXPECT_FALSE (held (60));
}

TEST_F (ProcessorFixture, ANewTuningPlaysFromTheFirstNoteOfTheNextBlockAndUnmappedKeysStaySilent)
{
    ASSERT_EQ (processor->loadTuningScale ("Fifths\n2\n3/2\n2/1\n", "fifths"), "");
    // The keyboard map repeats every 2 keys from key 60, tuned to 261.6256 Hz: the first key of
    // each pattern plays degree 0, the second is unmapped (x). Key 61 is therefore silent, and key
    // 62 opens the next pattern, one 2/1 higher, at 523.2512 Hz.
    ASSERT_EQ (processor->loadTuningMap ("2\n0\n127\n60\n60\n261.6256\n2\n0\nx\n"), "");
    // No block runs between loading the tuning and these notes at sample 0, so the new tuning must
    // be in place before the block's first event is handled.
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), 0);
    block();
    EXPECT_EQ (sounding(), 1);
    for (const auto& v : inside (*processor).engine.voiceSlots())
        if (v.active)
            EXPECT_NEAR (v.noteFreq, 261.6256 * 2.0, 1e-9) << v.note; // key 62: the next pattern's degree 0

    // The ratio 0/2 is rejected, and a rejected scale must leave the one already loaded in use.
    EXPECT_NE (processor->loadTuningScale ("Fifths\n2\n0/2\n2/1\n", "broken"), "");
    EXPECT_EQ (processor->tuningSummary().name, "fifths");
}

TEST_F (ProcessorFixture, EventsAreAppliedAtTheirSamplePositionsAndClampedToTheBlock)
{
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 300);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 9000); // beyond the end
    block();
    const nvl::Voice* v60 = inside (*processor).engine.voiceFor (60);
    const nvl::Voice* v62 = inside (*processor).engine.voiceFor (62);
    ASSERT_NE (v60, nullptr);
    ASSERT_NE (v62, nullptr);
    // Engine time starts at 0 with the first block, so sample 300 is 6.25 ms. The event at 9000 is
    // pulled back to 512, the block's end and not its last sample, which gives about 10.67 ms.
    EXPECT_NEAR (v60->startTime, 300.0 / 48000.0, 1e-9);
    EXPECT_NEAR (v62->startTime, 512.0 / 48000.0, 1e-9);
}

TEST_F (ProcessorFixture, ControllersReachTheEngine)
{
    struct Case
    {
        juce::MidiMessage message;
        float bend, wheel, brightness;
    };
    // The rows build on each other: the engine keeps its controller state, so the bend of 199.98
    // from the third row is still expected in the last two. The wheel is centred on 8192 with a
    // range of 200, so 16383 gives 8191 / 8192 * 200 = 199.98. Channels 3 and 16 show that
    // controllers are not tied to channel 1.
    const Case cases[] = {
        { juce::MidiMessage::pitchWheel (1, 8192), 0.0f, 0.0f, 0.5f },
        { juce::MidiMessage::pitchWheel (1, 0), -200.0f, 0.0f, 0.5f },
        { juce::MidiMessage::pitchWheel (1, 16383), 199.98f, 0.0f, 0.5f },
        { juce::MidiMessage::controllerEvent (3, 1, 127), 199.98f, 1.0f, 0.5f },
        { juce::MidiMessage::controllerEvent (16, 74, 0), 199.98f, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        midi.addEvent (c.message, 0);
        block (32);
        EXPECT_NEAR (inside (*processor).engine.pitchBend(), c.bend, 0.01f);
        EXPECT_FLOAT_EQ (inside (*processor).engine.modWheel(), c.wheel);
        // value_or lets a brightness that no controller has set yet pass as 0.5.
        EXPECT_FLOAT_EQ (inside (*processor).engine.brightness().value_or (0.5f), c.brightness);
    }
    EXPECT_TRUE (inside (*processor).engine.brightness().has_value());
}

TEST_F (ProcessorFixture, NoteOffUnderThePedalShowsTheKeyUpButKeepsTheVoice)
{
    // Pedal, key down and key up sit on successive samples, so the pedal is already down when the
    // key is released.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 2);
    block();
    EXPECT_FALSE (held (60));
    EXPECT_EQ (sounding(), 1);
    // Lifting the pedal must carry out the release it was holding back, with no further note-off.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
    block();
    EXPECT_EQ (sounding(), 0);
}

TEST_F (ProcessorFixture, PanicWhileHoldIsLatchedClearsVoicesButKeepsHold)
{
    processor->setHoldRequested (true);
    processor->pageNoteOn (60, 100);
    processor->pageNoteOn (64, 100);
    block();
    processor->pageNoteOff (60);
    block();
    // The latched hold keeps the released key 60 sounding next to 64, so its release is still
    // pending when the panic arrives.
    EXPECT_EQ (sounding(), 2);

    processor->requestPanic();
    block();
    EXPECT_EQ (sounding(), 0);
    EXPECT_FALSE (held (64));
    EXPECT_TRUE (inside (*processor).engine.holdLatched());
    EXPECT_FALSE (inside (*processor).engine.releasePending (60)); // dropped with the voices

    processor->pageNoteOn (67, 100);
    block();
    // The note-on has had a block of its own, so this release meets a voice that is already
    // playing.
    processor->pageNoteOff (67);
    block();
    EXPECT_EQ (sounding(), 1); // held again by the latched hold
}

TEST_F (ProcessorFixture, AllNotesOffControllerReleasesEverything)
{
    for (int note : { 60, 64, 67 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), 0);
    block();
    // Sent on channel 5 although the notes came in on channel 1: the message acts across channels.
    midi.addEvent (juce::MidiMessage::allNotesOff (5), 10);
    block();
    EXPECT_EQ (sounding(), 0);
    EXPECT_FALSE (held (64));
}

TEST_F (ProcessorFixture, OddBlocksAndStrayMessagesAreHarmless)
{
    midi.addEvent (juce::MidiMessage::noteOff (1, 70), 0); // never started
    const juce::uint8 sysex[] = { 0xf0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xf7 };
    midi.addEvent (sysex, (int) sizeof (sysex), 3);
    // A negative position lies before the block's start, the opposite case to an event beyond its
    // end.
    midi.addEvent (juce::MidiMessage::programChange (1, 5), -40);
    block (0);
    block (4000); // longer than promised to prepareToPlay
    block (1);
    for (int i = 0; i < 4000; ++i)
        ASSERT_TRUE (std::isfinite (buffer.getSample (0, std::min (i, buffer.getNumSamples() - 1))));
    EXPECT_EQ (sounding(), 0);
}

TEST_F (ProcessorFixture, ASecondPrepareSilencesTheVoicesAndKeepsThePedal)
{
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    block();
    // No note-off or pedal-up is sent, so only this call can end the voice, and the pedal must
    // still read as down afterwards.
    processor->prepareToPlay (48000.0, 256);
    block (256);
    EXPECT_EQ (sounding(), 0);
    EXPECT_TRUE (inside (*processor).engine.sustainDown());
}

namespace
{
// Counts the parameter notifications a format wrapper would receive.
struct ParameterChangeCounter : juce::AudioProcessorListener
{
    // A set of indices, so repeated notifications for one parameter count once and size() gives
    // the number of different parameters reported.
    std::set<int> changed;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { changed.insert (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

// JUCE's AudioProcessor constructor picks up its wrapper type from this static setting, so it must
// be set before construction. It is put back to undefined afterwards so that processors built
// later do not inherit it. The temporary path gives each processor a user location of its own.
std::unique_ptr<NvlProcessor> processorFor (juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<NvlProcessor> (juce::File::createTempFile ("nvl-user"));
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}
} // namespace

TEST (HostNotifications, AnLv2HostIsToldEveryValueAfterSetUpAndAfterAStateRestore)
{
    // Declared first and so destroyed last: JUCE's message system has to outlive the processor.
    juce::ScopedJuceInitialiser_GUI juceInit;
    auto processor = processorFor (juce::AudioProcessor::wrapperType_LV2);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    // The wrapper starts listening after construction, when program 0 is already loaded.
    ParameterChangeCounter counter;
    processor->addListener (&counter);
    processor->prepareToPlay (48000.0, 512);
    // Checked straight after prepareToPlay without running a message loop, so the notifications
    // have to be sent within the call itself.
    EXPECT_EQ (counter.changed.size(), 61u);

    // Without this the indices gathered during set-up would satisfy the second check on their own.
    counter.changed.clear();
    processor->setStateInformation (saved.getData(), (int) saved.getSize()); // nothing changes
    EXPECT_EQ (counter.changed.size(), 61u);
    // The counter is destroyed before the processor, so it has to be detached first or the
    // processor would hold a dangling pointer.
    processor->removeListener (&counter);
}

TEST (HostNotifications, OtherFormatsAreNotToldValuesTheyReadThemselves)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    // Same steps as for LV2 with only the format changed, so the empty set shows that the
    // announcement depends on the wrapper type.
    auto processor = processorFor (juce::AudioProcessor::wrapperType_VST3);
    ParameterChangeCounter counter;
    processor->addListener (&counter);
    processor->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (counter.changed.empty());
    processor->removeListener (&counter);
}

namespace
{
// A fixed performance, its events at fixed samples from the start, rendered by a fresh
// processor in blocks of one size: a chord that starts across a few samples, a key released,
// the pedal, a bend and controller 74 inside control periods.
std::vector<float> renderInBlocks (int program, int blockSize, int samples)
{
    ProcessorRig rig;
    rig.processor->setCurrentProgram (program);
    rig.prepareAndWait (48000.0, blockSize);
    struct Event
    {
        int at;
        juce::MidiMessage message;
    };
    // Keep these sorted by position: the render loop walks the list once and never goes back, so
    // an event out of order would be sent late, at a negative offset.
    const Event events[] = {
        { 5, juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100) },
        { 77, juce::MidiMessage::noteOn (1, 55, (juce::uint8) 90) },
        { 77, juce::MidiMessage::noteOn (1, 64, (juce::uint8) 80) },
        { 1000, juce::MidiMessage::pitchWheel (1, 10000) },
        { 4321, juce::MidiMessage::controllerEvent (1, 74, 20) },
        { 9000, juce::MidiMessage::controllerEvent (1, 64, 127) },
        { 9001, juce::MidiMessage::noteOff (1, 55) },
        { 15011, juce::MidiMessage::noteOn (1, 71, (juce::uint8) 110) },
        { 18003, juce::MidiMessage::controllerEvent (1, 64, 0) },
        { 21000, juce::MidiMessage::noteOff (1, 48) },
    };
    std::vector<float> out ((size_t) samples * 2);
    size_t next = 0;
    for (int start = 0; start < samples; start += blockSize)
    {
        // The last block is cut short when the size does not divide the total: 24000 samples in
        // blocks of 512 end with one of 448.
        const int n = std::min (blockSize, samples - start);
        // An event exactly at the block's end belongs to the next block. With blocks of 100, the
        // bend at 1000 is left out of the block starting at 900 and sent at offset 0 of the one
        // starting at 1000; with blocks of 37, the notes at 77 fall at offset 3 of the block
        // starting at 74.
        for (; next < std::size (events) && events[next].at < start + n; ++next)
            rig.midi.addEvent (events[next].message, events[next].at - start);
        rig.block (n);
        // The channels are stored one after the other, not interleaved: all of channel 0, then all
        // of channel 1.
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (rig.buffer.getReadPointer (ch), n, out.begin() + ch * samples + start);
    }
    return out;
}
} // namespace

// However the host cuts its blocks, the same performance renders the same samples, byte for
// byte: control periods keep their own grid, and events land at their samples.
TEST (ProcessorBlocks, AnyBlockSizeRendersTheSameSamples)
{
    constexpr int kSamples = 24000;
    for (const int program : { 0, 85 })
    {
        const auto reference = renderInBlocks (program, 64, kSamples);
        for (const int blockSize : { 1, 37, 48, 100, 512, 1000 })
        {
            const auto out = renderInBlocks (program, blockSize, kSamples);
            ASSERT_EQ (out.size(), reference.size());
            // Finding the first mismatch, rather than comparing whole vectors, makes a failure say
            // where it happens: an index under 24000 is in channel 0, and one from 24000 up is in
            // channel 1 at that index less 24000.
            size_t firstDifference = 0;
            while (firstDifference < out.size() && out[firstDifference] == reference[firstDifference])
                ++firstDifference;
            EXPECT_EQ (firstDifference, out.size()) << "program " << program << ", blocks of " << blockSize;
        }
    }
}

// A program change under a held chord reaches the voices' levels, pans and filter as glides of
// a few milliseconds: the change neither steps the wave (no sample-to-sample step beyond the
// steady sounds' largest) nor swells past the louder of the two steady sounds.
TEST (ProcessorPrograms, AChangeUnderHeldNotesNeitherClicksNorSwells)
{
    struct Case
    {
        int from, to;
    };
    for (const Case c : { Case { 3, 40 }, Case { 80, 70 }, Case { 80, 81 } })
    {
        ProcessorRig rig;
        rig.processor->setCurrentProgram (c.from);
        rig.prepareAndWait();
        for (int note : { 48, 55, 60, 64, 67 })
            rig.noteOn (note, 100);
        std::vector<float> out;
        // Appends channel 0 only, so the peaks and steps measured later are those of one channel.
        // 188 blocks of 512 make 96256 samples.
        const auto play = [&] (int blocks) {
            for (int b = 0; b < blocks; ++b)
            {
                rig.block (512);
                out.insert (out.end(), rig.buffer.getReadPointer (0), rig.buffer.getReadPointer (0) + 512);
            }
        };
        play (188); // 2 s
        // Index of the first sample rendered after the program change.
        const size_t change = out.size();
        rig.processor->setCurrentProgram (c.to);
        play (188);

        // Returns the largest absolute sample and the largest jump between neighbours. It reads
        // out[i - 1], so from must be at least 1; measuring from the change therefore includes the
        // jump across the boundary itself.
        const auto measure = [&] (size_t from, size_t to) {
            float peak = 0.0f, step = 0.0f;
            for (size_t i = from; i < to; ++i)
            {
                peak = std::max (peak, std::abs (out[i]));
                step = std::max (step, std::abs (out[i] - out[i - 1]));
            }
            return std::pair { peak, step };
        };
        // The steady sounds are taken from the last 24000 samples of each stretch, so the second
        // window opens 72256 samples after the change, well clear of the 4800 samples checked for
        // the transition.
        const auto before = measure (change - 24000, change);
        const auto after = measure (out.size() - 24000, out.size());
        const auto across = measure (change, change + 4800);
        std::printf ("# program %d -> %d: peak %+.1f dB, step %.2fx\n", c.from, c.to,
                     20.0 * std::log10 (across.first / std::max (before.first, after.first)),
                     across.second / std::max (before.second, after.second));
        // 1.122 is a margin of 1 dB in amplitude. Both limits use the larger of the two steady
        // values because a louder or brighter target legitimately brings higher peaks and steeper
        // steps; if those steps reach 0.10 and 0.04, the transition may reach 0.15.
        EXPECT_LE (across.first, 1.122f * std::max (before.first, after.first)) << c.from << " to " << c.to;
        EXPECT_LE (across.second, 1.5f * std::max (before.second, after.second)) << c.from << " to " << c.to;
    }
}
