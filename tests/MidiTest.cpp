// MPE, learnt controllers and program changes, as a player and a host meet them.

#include "PluginProcessor.h"
#include "plugin/PluginState.h"
#include "support/ProcessorInternals.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// Power of x near hz, through a Hann window.
double powerAt (const std::vector<float>& x, double hz)
{
    const double w = 2.0 * kPi * hz / kRate;
    const double coef = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;
    const auto n = x.size();
    for (size_t i = 0; i < n; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * kPi * double (i) / double (n - 1));
        const double s = x[i] * window + coef * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coef * s1 * s2;
}

// The strongest frequency within an octave around hz, to a tenth of a cent or so.
double peakNear (const std::vector<float>& x, double hz)
{
    double best = hz, bestPower = -1.0;
    for (double cents = -600.0; cents <= 600.0; cents += 2.0)
    {
        const double f = hz * std::exp2 (cents / 1200.0);
        const double p = powerAt (x, f);
        if (p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    }
    for (double cents = -2.0; cents <= 2.0; cents += 0.1)
    {
        const double f = best * std::exp2 (cents / 1200.0);
        const double p = powerAt (x, f);
        if (p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

double centsBetween (double hz, double reference) { return 1200.0 * std::log2 (hz / reference); }

double noteHz (int note) { return 440.0 * std::exp2 ((note - 69) / 12.0); }

struct MidiFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::File home = juce::File::createTempFile ("nvl-midi");
    std::unique_ptr<NvlProcessor> processor = std::make_unique<NvlProcessor> (home);
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;

    void SetUp() override { processor->prepareToPlay (kRate, 512); }
    void TearDown() override
    {
        processor.reset();
        home.deleteRecursively();
    }

    void set (int index, float value) { processor->setParameterRaw (index, value); }

    // One sine per note, no unison, no modulation, no grains and no effects with a memory.
    void plainSine()
    {
        const std::pair<int, float> values[] = {
            { nvl::P::oscAWave, 3.0f }, { nvl::P::oscBLvl, 0.0f }, { nvl::P::unison, 1.0f }, { nvl::P::detune, 0.0f },
            { nvl::P::noise, 0.0f },    { nvl::P::ringAmt, 0.0f }, { nvl::P::vibDepth, 0.0f }, { nvl::P::drift, 0.0f },
            { nvl::P::lfoDepth, 0.0f }, { nvl::P::fEnv, 0.0f },    { nvl::P::panMove, 0.0f }, { nvl::P::cutoff, 18000.0f },
            { nvl::P::reso, 0.0f },     { nvl::P::aA, 0.001f },    { nvl::P::aS, 1.0f },      { nvl::P::gMix, 0.0f },
            { nvl::P::rMix, 0.0f },     { nvl::P::dMix, 0.0f },    { nvl::P::chorus, 0.0f },  { nvl::P::oscAOct, 0.0f },
            { nvl::P::joyX, 0.0f },     { nvl::P::joyY, 0.5f },    { nvl::P::keytrack, 0.0f },
        };
        for (const auto& [index, value] : values)
            set (index, value);
    }

    // Renders whole blocks, the events given so far placed in the first; the left channel.
    std::vector<float> render (int samples)
    {
        std::vector<float> out;
        while ((int) out.size() < samples)
        {
            processor->processBlock (buffer, midi);
            midi.clear();
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
        }
        out.resize ((size_t) samples);
        return out;
    }

    void send (const juce::MidiMessage& message) { midi.addEvent (message, 0); }
    nvl::Engine& engine() { return inside (*processor).engine; }
};
} // namespace

TEST_F (MidiFixture, TwoNotesOnTwoMemberChannelsAndABendOnOneMovesOnlyThatNote)
{
    processor->setMpe (true);
    plainSine();
    send (juce::MidiMessage::noteOn (2, 48, (juce::uint8) 100));
    send (juce::MidiMessage::noteOn (3, 67, (juce::uint8) 100));
    render (24000);
    const auto before = render (24000);
    // Two semitones up within the default range of 48.
    send (juce::MidiMessage::pitchWheel (2, 8192 + 8192 * 2 / 48));
    render (4800);
    const auto after = render (24000);

    EXPECT_NEAR (centsBetween (peakNear (before, noteHz (48)), noteHz (48)), 0.0, 1.0);
    EXPECT_NEAR (centsBetween (peakNear (before, noteHz (67)), noteHz (67)), 0.0, 1.0);
    EXPECT_NEAR (centsBetween (peakNear (after, noteHz (48)), noteHz (48)), 200.0, 1.0);
    EXPECT_NEAR (centsBetween (peakNear (after, noteHz (67)), noteHz (67)), 0.0, 1.0);
}

TEST_F (MidiFixture, WithMpeOffEveryChannelPlaysAsBeforeAndABendMovesEveryNote)
{
    plainSine();
    send (juce::MidiMessage::noteOn (2, 48, (juce::uint8) 100));
    send (juce::MidiMessage::noteOn (3, 67, (juce::uint8) 100));
    send (juce::MidiMessage::pitchWheel (2, 16383));
    render (4800);
    const auto after = render (24000);
    EXPECT_NEAR (centsBetween (peakNear (after, noteHz (48)), noteHz (48)), 199.98, 1.0);
    EXPECT_NEAR (centsBetween (peakNear (after, noteHz (67)), noteHz (67)), 199.98, 1.0);
    for (const auto& v : engine().voiceSlots())
        EXPECT_EQ (v.channel, -1);
}

// A sudden jump of pressure or controller 74 glides: the largest step between two samples of
// the output across the jump stays within that of the steady sound on either side. A gain
// or cutoff that stepped, even spread over one control period, would stand out several times.
TEST_F (MidiFixture, PressureAndControllerSeventyFourJumpsMakeNoZipperNoise)
{
    struct Case
    {
        const char* what;
        juce::MidiMessage before, jump;
        float cutoffHz;
        double margin; // a filter swept this far across the tone speeds its phase up while it moves
    };
    const Case cases[] = {
        { "pressure", juce::MidiMessage::channelPressureChange (2, 0), juce::MidiMessage::channelPressureChange (2, 127),
          18000.0f, 1.2 },
        { "controller 74", juce::MidiMessage::controllerEvent (2, 74, 0), juce::MidiMessage::controllerEvent (2, 74, 127),
          200.0f, 2.2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor = std::make_unique<NvlProcessor> (home);
        processor->prepareToPlay (kRate, 512);
        processor->setMpe (true);
        plainSine();
        set (nvl::P::cutoff, c.cutoffHz);
        send (c.before);
        send (juce::MidiMessage::noteOn (2, 36, (juce::uint8) 100));
        render (48000);
        const auto steadyBefore = render (4096);
        send (c.jump);
        const auto across = render (4096);
        render (48000);
        const auto steadyAfter = render (4096);

        auto roughness = [] (const std::vector<float>& x) {
            double largest = 0.0;
            for (size_t i = 1; i < x.size(); ++i)
                largest = std::max (largest, std::abs (double (x[i]) - x[i - 1]));
            return largest;
        };
        const double steady = std::max (roughness (steadyBefore), roughness (steadyAfter));
        EXPECT_GT (roughness (steadyAfter), 1.5 * roughness (steadyBefore)); // the jump was heard
        EXPECT_LT (roughness (across), c.margin * steady);
    }
}

TEST_F (MidiFixture, PressureSwellsANoteOnlyOnceSeenAndThickensItsGrains)
{
    processor->setMpe (true);
    send (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100));
    render (512);
    const nvl::Voice* v = engine().voiceFor (60);
    ASSERT_NE (v, nullptr);
    EXPECT_FLOAT_EQ (v->expressionGain, 1.0f); // no pressure yet: as without MPE
    send (juce::MidiMessage::channelPressureChange (2, 0));
    render (9600);
    EXPECT_NEAR (v->expressionGain, 0.5f, 1e-3f);
    send (juce::MidiMessage::channelPressureChange (2, 127));
    render (9600);
    EXPECT_NEAR (v->expressionGain, 1.0f, 1e-3f);
    EXPECT_NEAR (v->expressionPressure, 1.0f, 1e-3f);

    // The key goes up: the next note on the channel starts without pressure again.
    send (juce::MidiMessage::noteOff (2, 60));
    send (juce::MidiMessage::noteOn (2, 62, (juce::uint8) 100));
    render (512);
    EXPECT_FLOAT_EQ (engine().voiceFor (62)->expressionGain, 1.0f);
}

TEST_F (MidiFixture, TheZoneFollowsItsConfigurationAndBendRangeMessages)
{
    processor->setMpe (true);
    auto rpn = [this] (int channel, int lsb, int coarse) {
        send (juce::MidiMessage::controllerEvent (channel, 101, 0));
        send (juce::MidiMessage::controllerEvent (channel, 100, lsb));
        send (juce::MidiMessage::controllerEvent (channel, 6, coarse));
    };
    // Bend range 12 semitones on a member channel holds for all of them.
    rpn (3, 0, 12);
    send (juce::MidiMessage::pitchWheel (5, 16383));
    render (32);
    EXPECT_NEAR (engine().expression (4).bendCents, 1200.0f * 8191.0f / 8192.0f, 0.01f);
    // The manager's bend keeps its own range, two semitones, for every note.
    send (juce::MidiMessage::pitchWheel (1, 0));
    render (32);
    EXPECT_FLOAT_EQ (engine().pitchBend(), -200.0f);

    // Three member channels: channel 5 is outside the zone and plays as without MPE.
    rpn (1, 6, 3);
    send (juce::MidiMessage::noteOn (4, 60, (juce::uint8) 100));
    send (juce::MidiMessage::noteOn (5, 64, (juce::uint8) 100));
    send (juce::MidiMessage::pitchWheel (3, 16383));
    render (32);
    EXPECT_EQ (engine().voiceFor (60)->channel, 3);
    EXPECT_EQ (engine().voiceFor (64)->channel, -1);
    // The configuration brought the default range of 48 back.
    EXPECT_NEAR (engine().expression (2).bendCents, 4800.0f * 8191.0f / 8192.0f, 0.01f);
}

TEST_F (MidiFixture, ALearntControllerMovesItsParameterInsideOneGestureTheHostSees)
{
    struct Listener final : juce::AudioProcessorListener
    {
        int begins = 0, ends = 0, changes = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
    } host;
    processor->addListener (&host);

    processor->learnController (nvl::P::reso);
    // Fixed controllers keep their roles while the instrument listens.
    for (const int fixed : { 1, 64, 74, 120, 121, 123 })
        send (juce::MidiMessage::controllerEvent (1, fixed, 10));
    render (32);
    processor->takeMidiFromAudio();
    EXPECT_EQ (processor->learningParameter(), nvl::P::reso);
    EXPECT_TRUE (processor->learnt().entries().empty());

    send (juce::MidiMessage::controllerEvent (5, 20, 127));
    render (32);
    send (juce::MidiMessage::controllerEvent (5, 20, 0));
    render (32);
    processor->takeMidiFromAudio();
    EXPECT_EQ (processor->learningParameter(), -1);
    EXPECT_EQ (processor->learnt().parameterFor (20), nvl::P::reso);
    EXPECT_FLOAT_EQ (processor->parameterValue (nvl::P::reso), nvl::PARAMS[nvl::P::reso].min);
    EXPECT_EQ (host.changes, 2);
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 0);
    for (int tick = 0; tick < 20; ++tick)
        processor->takeMidiFromAudio();
    EXPECT_EQ (host.ends, 1);

    // Learning another parameter with the same controller moves the controller over.
    processor->learnController (nvl::P::cutoff);
    send (juce::MidiMessage::controllerEvent (1, 20, 64));
    render (32);
    processor->takeMidiFromAudio();
    EXPECT_EQ (processor->learnt().entries(), (std::vector<std::pair<int, int>> { { 20, nvl::P::cutoff } }));

    processor->forgetController (nvl::P::cutoff);
    EXPECT_TRUE (processor->learnt().entries().empty());
    processor->removeListener (&host);
}

TEST_F (MidiFixture, LearntControllersAreTheDefaultOfTheNextInstance)
{
    processor->learnController (nvl::P::gMix);
    send (juce::MidiMessage::controllerEvent (1, 21, 64));
    render (32);
    processor->takeMidiFromAudio();

    auto next = std::make_unique<NvlProcessor> (home);
    EXPECT_EQ (next->learnt().parameterFor (21), nvl::P::gMix);
    next->forgetController (nvl::P::gMix);
    next.reset();
    EXPECT_TRUE (NvlProcessor (home).learnt().entries().empty());
}

TEST_F (MidiFixture, ProgramChangesLoadProgramsOnlyWhenSwitchedOn)
{
    struct Case
    {
        bool on;
        int program, expected;
    };
    const Case cases[] = { { false, 7, 0 }, { true, 7, 7 }, { true, 100, 7 }, { true, 99, 99 } };
    for (const auto& c : cases)
    {
        processor->setProgramChange (c.on);
        send (juce::MidiMessage::controllerEvent (1, 0, 3)); // bank select: not read
        send (juce::MidiMessage::programChange (1, c.program));
        render (32);
        processor->takeMidiFromAudio();
        EXPECT_EQ (processor->getCurrentProgram(), c.expected) << c.program;
    }
}

TEST_F (MidiFixture, TheMidiSettingsTravelInTheStateAndOlderBlocksSwitchThemOff)
{
    processor->setMpe (true);
    processor->setProgramChange (true);
    processor->learnController (nvl::P::dMix);
    send (juce::MidiMessage::controllerEvent (1, 30, 64));
    render (32);
    processor->takeMidiFromAudio();
    juce::MemoryBlock block;
    processor->getStateInformation (block);

    auto other = std::make_unique<NvlProcessor> (juce::File::createTempFile ("nvl-other"));
    other->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (other->mpe());
    EXPECT_TRUE (other->programChange());
    EXPECT_EQ (other->learnt().entries(), (std::vector<std::pair<int, int>> { { 30, nvl::P::dMix } }));
    // The settings leave nothing behind in the parameter tree: a second save writes them once.
    juce::MemoryBlock again;
    other->getStateInformation (again);
    EXPECT_EQ (again, block);

    const auto v1 = juce::File (NVL_FIXTURES).getChildFile ("state/tweaked-v1.bin");
    juce::MemoryBlock old;
    ASSERT_TRUE (v1.loadFileAsData (old));
    other->setStateInformation (old.getData(), (int) old.getSize());
    EXPECT_FALSE (other->mpe());
    EXPECT_FALSE (other->programChange());
    EXPECT_EQ (other->learnt().parameterFor (30), nvl::P::dMix); // this instance's own
}

TEST_F (MidiFixture, AStoredVersionTwoBlockBringsItsMidiSettingsBack)
{
    juce::MemoryBlock block;
    ASSERT_TRUE (juce::File (NVL_FIXTURES).getChildFile ("state/tweaked-v2-midi.bin").loadFileAsData (block));
    processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_TRUE (processor->mpe());
    EXPECT_TRUE (processor->programChange());
    EXPECT_EQ (processor->learnt().entries(),
               (std::vector<std::pair<int, int>> { { 7, nvl::P::volume }, { 20, nvl::P::cutoff } }));
}

// The MIDI input on its own, driving an engine: what each channel message becomes.
TEST (MidiInput, ChannelMessagesBecomeTheEnginesEventsAndTheRestGoesToTheMessageThread)
{
    nvl::Engine engine;
    engine.prepare (48000.0, 512);
    nvl::MidiSwitches switches;
    nvl::MidiInput input (engine, switches);
    const nvl::Snap snap = nvl::defaultSnap();
    auto send = [&] (std::initializer_list<juce::uint8> bytes) { input.handle (bytes.begin(), (int) bytes.size(), snap); };

    send ({ 0x90, 60, 100 });
    EXPECT_NE (engine.voiceFor (60), nullptr);
    EXPECT_TRUE (input.heldNotes()[60].load());
    send ({ 0x92, 60, 0 }); // a note-on of velocity 0 is a note-off, on any channel
    EXPECT_EQ (engine.voiceFor (60), nullptr);
    EXPECT_FALSE (input.heldNotes()[60].load());

    send ({ 0xe0, 0, 0 });
    EXPECT_FLOAT_EQ (engine.pitchBend(), -200.0f);
    send ({ 0xb3, 1, 127 });
    EXPECT_FLOAT_EQ (engine.modWheel(), 1.0f);
    EXPECT_FALSE (engine.brightness().has_value());
    send ({ 0xbf, 74, 0 });
    EXPECT_EQ (engine.brightness(), 0.0f);
    send ({ 0xb0, 64, 64 });
    EXPECT_TRUE (engine.sustainDown());

    // MPE off: pressure does nothing; a member channel's bend is everyone's.
    send ({ 0xd2, 100 });
    EXPECT_FALSE (engine.expression (2).pressureSeen);
    switches.mpe = true;
    send ({ 0xd2, 127 });
    EXPECT_TRUE (engine.expression (2).pressureSeen);
    EXPECT_FLOAT_EQ (engine.expression (2).pressure, 1.0f);
    send ({ 0xb2, 74, 127 });
    EXPECT_FLOAT_EQ (engine.expression (2).timbre, 1.0f);
    send ({ 0x82, 64, 0 }); // the channel's note ends: its next note starts without either
    EXPECT_FALSE (engine.expression (2).pressureSeen);
    EXPECT_FALSE (engine.expression (2).timbreSeen);

    // Learnable controllers always, program changes only when switched on.
    std::vector<std::array<int, 3>> handed;
    auto drain = [&] {
        handed.clear();
        input.toMessageThread().drain ([&] (const nvl::MidiRing::Message& m) { handed.push_back ({ m.bytes[0], m.bytes[1], m.bytes[2] }); });
    };
    send ({ 0xb5, 20, 90 });
    send ({ 0xc0, 7 });
    drain();
    EXPECT_EQ (handed, (std::vector<std::array<int, 3>> { { 0xb0, 20, 90 } }));
    switches.programChange = true;
    send ({ 0xc0, 7 });
    drain();
    EXPECT_EQ (handed, (std::vector<std::array<int, 3>> { { 0xc0, 7, 0 } }));
}

// The page's keys: only keys it put down go up, and a full ring turns into a panic.
TEST (MidiInput, APageRingThatOverflowsBecomesAPanicAtTheNextBlock)
{
    nvl::Engine engine;
    engine.prepare (48000.0, 512);
    nvl::MidiSwitches switches;
    nvl::MidiInput input (engine, switches);
    const nvl::Snap snap = nvl::defaultSnap();
    juce::MidiBuffer host, block;
    block.ensureSize (nvl::MidiInput::kBlockBytesReserved);

    input.pageNoteOff (61); // never put down
    input.pageNoteOn (60, 200);
    input.collect (host, block, snap);
    ASSERT_EQ (block.getNumEvents(), 1);
    const auto event = *block.begin();
    EXPECT_EQ (event.data[0], 0x90);
    EXPECT_EQ (event.data[2], 127); // limited to a MIDI velocity
    input.handle (event.data, event.numBytes, snap);
    ASSERT_NE (engine.voiceFor (60), nullptr);

    for (uint32_t i = 0; i <= nvl::MidiRing::kCapacity; ++i)
        input.pageNoteOn (62, 100);
    input.collect (host, block, snap);
    EXPECT_EQ (engine.voiceFor (60), nullptr);
    EXPECT_FALSE (input.heldNotes()[60].load());
}
