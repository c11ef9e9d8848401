/*
 * Drives nvl::EditorBridge with JSON commands and hand-made ticks, then checks what it sends to
 * the page and what it changes behind its port. Commands enter through handleCommand and are
 * answered at once, while changes made elsewhere and scope frames go out from tick, which stays
 * silent until a ready command has come. Most cases join a real processor to a FakePage that
 * records the emissions; the favourites case puts a FakePort in the processor's place. The clock
 * is an argument of tick, so pacing and rates are tested without waiting. The page resource and an
 * editor without its helper are checked separately.
 */
#include "editor/EditorBridge.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "support/ProcessorInternals.h"
#include "editor/webview/PageResource.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// One recorded emission. The delivery is kept as well, since reliable state, latest-wins changes
// and droppable frames are told apart by it.
struct Event
{
    juce::String id;
    juce::var payload;
    nvl::Delivery delivery;
};

struct FakePage : nvl::PageEmitter
{
    std::vector<Event> events;
    void emit (const juce::String& id, const juce::var& payload, nvl::Delivery delivery) override
    {
        events.push_back ({ id, payload, delivery });
    }
    // Hands over the record and leaves it empty, so a later count sees just what came afterwards.
    // count itself removes nothing.
    std::vector<Event> take() { return std::exchange (events, {}); }
    int count (const char* id) const
    {
        return (int) std::count_if (events.begin(), events.end(), [id] (const Event& e) { return e.id == id; });
    }
};

// Text that does not parse becomes a void var, so a typing slip in a test's JSON looks like an
// ignored command.
juce::var command (const char* json)
{
    return juce::JSON::parse (json);
}

// The order of the members matters: JUCE has to be up before the processor, and the processor and
// page must exist before the bridge that refers to them. Destruction runs the other way, so the
// bridge goes first.
struct BridgeFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    std::unique_ptr<NvlProcessor> processor = std::make_unique<NvlProcessor>();
    FakePage page;
    nvl::EditorBridge bridge { processor->editorPort(), page };
    // The same feed object the bridge reads, so a test can play the audio thread's part by writing
    // to it.
    nvl::EditorFeed& feed = processor->editorPort().feed();
    // In seconds. It starts well above zero, so the first tick already closes a rate window.
    double now = 100.0;

    // Throws away the full state that answers the command, so the test starts with an empty
    // record.
    void ready()
    {
        bridge.handleCommand (command (R"({"type":"ready"})"));
        page.take();
    }
    // Passes the present time and then moves on by 33 ms. A test that adds to now between two
    // calls therefore lengthens the gap before the next tick.
    void tick()
    {
        bridge.tick (now);
        now += 0.033;
    }
    // Reads the stored value directly, without going through the bridge under test.
    float raw (int index) const { return inside (*processor).paramValues[(size_t) index]->load(); }
};

// Expects 4 parameter batches, 1 state, 10 name batches, 1 MIDI and 1 tuning event: 17 in this
// order. The ASSERTs leave this helper only, and the calling test goes on.
void expectFullState (const std::vector<Event>& events, int program)
{
    ASSERT_EQ (events.size(), 17u);
    // 16 + 16 + 16 + 13 = 61 parameters.
    const int sizes[] = { 16, 16, 16, 13 };
    // Runs on across the batches, so the second must begin with PARAMS[16]; a parameter skipped or
    // swapped at a border shows up.
    int index = 0;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (events[(size_t) i].id, "nvlParams");
        auto* params = events[(size_t) i].payload["params"].getDynamicObject();
        ASSERT_NE (params, nullptr);
        ASSERT_EQ (params->getProperties().size(), sizes[i]);
        for (const auto& property : params->getProperties())
            EXPECT_EQ (property.name.toString(), nvl::PARAMS[index++].id);
    }
    EXPECT_EQ (events[4].id, "nvlState");
    EXPECT_EQ ((int) events[4].payload["program"], program);
    for (int i = 0; i < 10; ++i)
    {
        const auto& names = events[5 + (size_t) i];
        EXPECT_EQ (names.id, "nvlNames");
        // Offsets 0, 10, ... 90 with ten names each cover programs 0 to 99.
        EXPECT_EQ ((int) names.payload["offset"], i * 10);
        EXPECT_EQ (names.payload["names"].size(), 10);
        EXPECT_EQ (names.payload["user"].size(), 10);
        EXPECT_TRUE (names.payload["user"][0].isBool());
    }
    EXPECT_EQ (events[15].id, "nvlMidi");
    EXPECT_EQ (events[16].id, "nvlTuning");
    for (const auto& event : events)
        EXPECT_EQ (event.delivery, nvl::Delivery::reliable);
}
} // namespace

// --- Full state and change detection ----------------------------------------------------------

TEST_F (BridgeFixture, NothingReachesThePageBeforeItIsReady)
{
    // A parameter, a program and a sounding voice give the ticks three different reasons to send
    // something.
    processor->setParameterRaw (nvl::P::cutoff, 3000.0f);
    processor->setCurrentProgram (5); // a whole-state change
    feed.activeVoiceCount.store (2);
    for (int i = 0; i < 10; ++i)
        tick();
    EXPECT_TRUE (page.events.empty());
}

TEST_F (BridgeFixture, ReadyGetsTheFullStateOfSeventeenEventsInOrderAndNoEchoAfterIt)
{
    processor->setCurrentProgram (23);
    bridge.handleCommand (command (R"({"type":"ready"})"));
    expectFullState (page.take(), 23);

    // This tick may still send a scope frame, so the checks count by id instead of expecting an
    // empty record.
    feed.activeVoiceCount.store (0);
    tick();
    EXPECT_EQ (page.count ("nvlParams"), 0) << "values just sent are not sent again";
    EXPECT_EQ (page.count ("nvlState"), 0);

    // A reload of the page announces itself again and gets everything again.
    page.take();
    bridge.handleCommand (command (R"({"type":"ready"})"));
    expectFullState (page.take(), 23);
}

TEST_F (BridgeFixture, AWholeStateChangeElsewhereResendsTheStateOnce)
{
    ready();
    processor->setCurrentProgram (57); // as a host's program change would
    tick();
    auto events = page.take();
    // The tick may add a scope frame behind the state, so the list is cut to 17. The minimum keeps
    // a shorter list short, and the size check then catches it.
    events.resize (std::min<size_t> (events.size(), 17));
    expectFullState (events, 57);
    tick();
    EXPECT_EQ (page.count ("nvlState"), 0);
}

TEST_F (BridgeFixture, OnlyChangesOfAtLeastTheThresholdAreReported)
{
    ready();
    const float level = raw (nvl::P::oscALvl);
    // A step of 0.0000005 stays unreported and the 0.00001 below is reported, so the threshold
    // lies between the two.
    processor->setParameterRaw (nvl::P::oscALvl, level + 0.0000005f);
    tick();
    EXPECT_EQ (page.count ("nvlParams"), 0);

    page.take();
    processor->setParameterRaw (nvl::P::oscALvl, level + 0.00001f);
    processor->setParameterRaw (nvl::P::joyY, 0.9f);
    tick();
    // Both changes travel in one event, which holds just the two parameters that moved.
    ASSERT_EQ (page.count ("nvlParams"), 1);
    const auto& delta = page.events.front();
    ASSERT_EQ (delta.id, "nvlParams");
    EXPECT_EQ (delta.delivery, nvl::Delivery::latestWins);
    auto* params = delta.payload["params"].getDynamicObject();
    ASSERT_EQ (params->getProperties().size(), 2);
    EXPECT_FLOAT_EQ ((float) params->getProperty ("oscALvl"), raw (nvl::P::oscALvl));
    EXPECT_FLOAT_EQ ((float) params->getProperty ("joyY"), 0.9f);
}

// --- Commands --------------------------------------------------------------------------------

TEST_F (BridgeFixture, ParamSetsTheRawValueThroughTheRangeAndIsNotEchoed)
{
    ready();
    struct Case
    {
        const char* json;
        int index;
        float expected;
    };
    // Values out of range are clipped and not refused: 1000000 ends at 18000 and -4 at 0. A
    // stepped parameter takes the nearest step, so 2.4 becomes 2, and the 0 read for a missing
    // value is raised to the range's lower end, 0.001.
    const Case cases[] = {
        { R"({"type":"param","id":"fType","value":2})", nvl::P::fType, 2.0f },
        { R"({"type":"param","id":"cutoff","value":1000000})", nvl::P::cutoff, 18000.0f },
        { R"({"type":"param","id":"reso","value":-4})", nvl::P::reso, 0.0f },
        { R"({"type":"param","id":"unison","value":2.4})", nvl::P::unison, 2.0f },
        { R"({"type":"param","id":"aA"})", nvl::P::aA, 0.001f }, // a missing value reads as 0
        { R"({"type":"param","id":"joyX","value":0.25})", nvl::P::joyX, 0.25f },
    };
    for (const auto& c : cases)
    {
        bridge.handleCommand (command (c.json));
        EXPECT_FLOAT_EQ (raw (c.index), c.expected) << c.json;
    }
    // The page knows the value it sent. Getting it back could pull a control that is still being
    // dragged.
    tick();
    EXPECT_EQ (page.count ("nvlParams"), 0);

    // A host write of the same value afterwards is no change either.
    processor->setParameterRaw (nvl::P::cutoff, 18000.0f);
    tick();
    EXPECT_EQ (page.count ("nvlParams"), 0);
}

TEST_F (BridgeFixture, MalformedCommandsAreIgnored)
{
    ready();
    const float cutoff = raw (nvl::P::cutoff);
    // Ids and types match by case, and a number given as text is refused. 1e300 is finite as a
    // double but too large for a float, so it is dropped, whereas 1000000 in the case above is
    // clipped. Likewise an index of 100 is refused for writing, although loading clips its index.
    const char* ignored[] = {
        R"({"type":"param","id":"Cutoff","value":500})",
        R"({"type":"param","id":"nope","value":500})",
        R"({"type":"param","id":42,"value":500})",
        R"({"type":"param","id":"cutoff","value":"500"})",
        R"({"type":"param","id":"cutoff","value":[500]})",
        R"({"type":"param","id":"cutoff","value":1e300})",
        R"({"type":"PARAM","id":"cutoff","value":500})",
        R"({"id":"cutoff","value":500})",
        R"({"type":7})",
        R"([1,2,3])",
        R"("param")",
        R"({"type":"gesture","id":"nope","on":true})",
        R"({"type":"loadProgram","index":"3"})",
        R"({"type":"writeProgram","index":100,"name":"x"})",
        R"({"type":"writeProgram","index":-1,"name":"x"})",
        R"({"type":"writeProgram","index":4,"name":7})",
        R"({"type":"restoreProgram","index":1e12})",
    };
    for (const char* json : ignored)
        bridge.handleCommand (command (json));
    // JSON has no spelling for NaN or infinity, so this command is built by hand.
    juce::DynamicObject::Ptr nonFinite = new juce::DynamicObject();
    nonFinite->setProperty ("type", "param");
    nonFinite->setProperty ("id", "cutoff");
    nonFinite->setProperty ("value", std::numeric_limits<double>::quiet_NaN());
    bridge.handleCommand (juce::var (nonFinite.get()));
    nonFinite->setProperty ("value", std::numeric_limits<double>::infinity());
    bridge.handleCommand (juce::var (nonFinite.get()));

    // A name of 101 characters makes the bridge refuse the command; it does not shorten the name
    // and write it.
    auto longName = R"({"type":"writeProgram","index":4,"name":")" + juce::String::repeatedString ("x", 101) + "\"}";
    bridge.handleCommand (juce::JSON::parse (longName));

    EXPECT_FLOAT_EQ (raw (nvl::P::cutoff), cutoff);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    // Commands that change the program are answered with the full state, so an empty record also
    // shows that none of these got that far. No tick runs here that could add events of its own.
    EXPECT_TRUE (page.events.empty());
}

TEST_F (BridgeFixture, NotesReachTheAudioThreadsQueueWithSevenBitVelocitiesAndPanicInOrder)
{
    using Sent = std::array<int, 3>;
    // Empties the ring as the audio thread would, so each call returns just the messages queued
    // since the last one. No audio block runs in this test, so nothing else reads from it.
    auto taken = [this] {
        std::vector<Sent> sent;
        inside (*processor).midiInput.pageRing().drain ([&sent] (const nvl::MidiRing::Message& m) { sent.push_back ({ m.bytes[0], m.bytes[1], m.bytes[2] }); });
        return sent;
    };
    bridge.handleCommand (command (R"({"type":"note","n":60,"vel":0,"on":true})"));
    bridge.handleCommand (command (R"({"type":"note","n":64,"vel":1.5,"on":true})"));
    bridge.handleCommand (command (R"({"type":"note","n":67,"vel":0.5,"on":true})"));
    bridge.handleCommand (command (R"({"type":"note","n":128,"vel":1,"on":true})"));
    bridge.handleCommand (command (R"({"type":"note","n":-1,"vel":1,"on":true})"));
    // In MIDI a note-on with velocity 0 means note-off, so 0 is raised to 1. 1.5 is clipped to
    // 127, and 0.5 * 127 = 63.5 rounds to 64. Notes 128 and -1 lie outside 0 to 127 and queue
    // nothing.
    EXPECT_EQ (taken(), (std::vector<Sent> { { 0x90, 60, 1 }, { 0x90, 64, 127 }, { 0x90, 67, 64 } }));

    bridge.handleCommand (command (R"({"type":"note","n":60})")); // no "on": a note-off
    bridge.handleCommand (command (R"({"type":"note","n":60})")); // the page's key is already up
    bridge.handleCommand (command (R"({"type":"note","n":61})")); // never put down by the page
    // Three commands, one note-off (0x80): the bridge remembers which keys the page holds, so the
    // page cannot release a note it did not start.
    EXPECT_EQ (taken(), (std::vector<Sent> { { 0x80, 60, 0 } }));

    bridge.handleCommand (command (R"({"type":"panic"})"));
    bridge.handleCommand (command (R"({"type":"note","n":64})")); // released by the panic already
    // Controller 123 is MIDI's "all notes off". The panic also clears the remembered keys, so the
    // release of 64 queues nothing.
    EXPECT_EQ (taken(), (std::vector<Sent> { { 0xb0, 123, 0 } }));
}

TEST_F (BridgeFixture, ProgramCommandsAnswerWithTheFullState)
{
    ready();
    // Loading clips the index into 0 to 99: 250 loads 99 and -3 loads 0.
    bridge.handleCommand (command (R"({"type":"loadProgram","index":250})"));
    expectFullState (page.take(), 99);
    bridge.handleCommand (command (R"({"type":"loadProgram","index":-3})"));
    expectFullState (page.take(), 0);
    // An empty name is accepted, and the program written becomes the current one.
    bridge.handleCommand (command (R"({"type":"writeProgram","index":5,"name":""})"));
    expectFullState (page.take(), 5);
    bridge.handleCommand (command (R"({"type":"restoreProgram","index":7})"));
    expectFullState (page.take(), 7);
    // The answer already held this state, so the tick must not take the program changes above for
    // news.
    tick();
    EXPECT_EQ (page.count ("nvlState"), 0) << "the state version was recorded with the send";
}

// --- Scope feed --------------------------------------------------------------------------------

TEST_F (BridgeFixture, ScopeFramesComeOnEveryOtherTickAndPauseAfterTwentyIdleOnes)
{
    ready();
    std::vector<bool> sent;
    // Frames fall on ticks 1, 3, 5 and so on. The twentieth idle one is tick 39, so the ten
    // chances from tick 41 to 59 must pass unused.
    for (int i = 0; i < 60; ++i)
    {
        // Compares sizes instead of counting one id, so an event of another kind would upset the
        // pattern too.
        const size_t before = page.events.size();
        tick();
        sent.push_back (page.events.size() > before);
    }
    // Ticks 2, 4, 6, ... (1-based) send nothing; idle frames stop after exactly 20.
    EXPECT_EQ (page.count ("nvlScope"), 20);
    EXPECT_TRUE (sent[0]);
    EXPECT_FALSE (sent[1]);
    EXPECT_TRUE (sent[2]);
    EXPECT_FALSE (sent[3]);
    for (const auto& e : page.events)
        EXPECT_EQ (e.delivery, nvl::Delivery::droppable);

    // A sounding voice resumes the feed at once; going idle again allows 20 more.
    page.take();
    feed.activeVoiceCount.store (1);
    // These are ticks 61 to 63. The first and third are frame ticks, which makes two frames.
    tick();
    tick();
    tick();
    EXPECT_EQ (page.count ("nvlScope"), 2);
    feed.activeVoiceCount.store (0);
    page.take();
    for (int i = 0; i < 60; ++i)
        tick();
    EXPECT_EQ (page.count ("nvlScope"), 20);
}

TEST_F (BridgeFixture, ScopeFrameStringsHaveTheirExactFormats)
{
    ready();
    // Two characters a sample: 2048 + the sample in steps of 1/2047, six bits each, base64 digits.
    const auto silent = nvl::formatScopePoints (feed, 0);
    EXPECT_EQ (silent, juce::String::repeatedString ("gA", 320).toStdString()); // 2048 = 32 * 64

    // The oldest point is 320 samples behind the write position, then every second sample.
    feed.scopeL[(100 + 3776) % 4096] = 1.0f;   // 4095: "//"
    // The limit applies to the 12-bit number and not to the sample. A sample clipped to -1 first
    // would give 2048 - 2047 = 1, which is "AB".
    feed.scopeR[(100 + 3776) % 4096] = -1.5f;  // beyond full scale: 0, "AA"
    feed.scopeL[(100 + 3776 + 2) % 4096] = 0.5f / 2047.0f; // half a step rounds to even: 2048, "gA"
    feed.scopeR[(100 + 3776 + 2) % 4096] = -64.0f / 2047.0f; // 1984 = 31 * 64: "fA"
    feed.scopeL[(100 + 3776 + 1) % 4096] = 0.5f; // between two points: not shown
    // Offset 318 is the last of the 160 points, so the garbage has to show in the final four
    // characters.
    feed.scopeL[(100 + 3776 + 318) % 4096] = std::numeric_limits<float>::quiet_NaN(); // garbage reads as 0
    const auto points = nvl::formatScopePoints (feed, 100);
    ASSERT_EQ (points.size(), 640u);
    EXPECT_EQ (points.substr (0, 8), "//AAgAfA");
    EXPECT_EQ (points.substr (points.size() - 4), "gAgA");

    std::string grains;
    // Two fields in hundredths, the third in thousandths, with halves going to the even number:
    // -37.5 gives -38, 112.5 gives 112 and 12.5 gives 12, while 123.4 is simply rounded to 123.
    nvl::appendGrainEvent (grains, { -0.375f, 1.125f, 0.1234f });
    nvl::appendGrainEvent (grains, { 0.125f, -0.05f, 0.0f });
    EXPECT_EQ (grains, "-38,112,123;12,-5,0;");

    // The flags are set out of order, yet the string lists the notes in ascending order, with a
    // comma after the last one too.
    inside (*processor).midiInput.heldNotes()[60] = true;
    inside (*processor).midiInput.heldNotes()[0] = true;
    inside (*processor).midiInput.heldNotes()[127] = true;
    EXPECT_EQ (nvl::formatHeldNotes (inside (*processor).midiInput.heldNotes()), "0,60,127,");

    feed.activeVoiceCount.store (3);
    tick();
    ASSERT_EQ (page.count ("nvlScope"), 1);
    auto* frame = page.events.back().payload.getDynamicObject();
    // JUCE keeps properties in the order they were added, so the order of the keys can be checked
    // as well.
    const char* order[] = { "s", "g", "n", "voices", "gps" };
    ASSERT_EQ (frame->getProperties().size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (frame->getProperties().getName (i).toString(), order[i]);
    EXPECT_EQ (frame->getProperty ("n").toString(), "0,60,127,");
    EXPECT_EQ ((int) frame->getProperty ("voices"), 3);
    EXPECT_EQ (frame->getProperty ("g").toString(), "");
}

TEST_F (BridgeFixture, GrainEventsAreShownSixtyATickWithFourHundredMoreSkipped)
{
    ready();
    // Of the 500, the first frame shows 60 and skips 400, which leaves 40 for the next. One event
    // reads 0.5, 0.5, 0.1 as "50,50,100;". The rate still counts all 500, shown or not.
    for (int i = 0; i < 500; ++i)
        feed.pushGrainEvent ({ 0.5f, 0.5f, 0.1f });
    tick();
    // Copies the payload, because the vector returned by take is gone after this statement.
    auto frame = page.take().back().payload;
    EXPECT_EQ (frame["g"].toString(), juce::String::repeatedString ("50,50,100;", 60));
    EXPECT_EQ ((int) frame["gps"], 500) << "the first tick measures from the start";
    tick();
    tick();
    frame = page.take().back().payload;
    EXPECT_EQ (frame["g"].toString(), juce::String::repeatedString ("50,50,100;", 40));

    // The rate is measured over windows of at least one second.
    for (int i = 0; i < 30; ++i)
        feed.pushGrainEvent ({});
    tick(); // a paced tick without a frame
    // The next tick comes 0.632 s after the first, too early to close the window, so the old rate
    // of 500 is repeated.
    now += 0.5;
    tick();
    EXPECT_EQ ((int) page.take().back().payload["gps"], 500);
    tick();
    // The next tick comes 1.298 s after the first and closes the window. The figure is the number
    // of grains counted, not divided by the window's length: 30 stays 30.
    now += 0.6;
    tick();
    EXPECT_EQ ((int) page.take().back().payload["gps"], 30);
}

TEST_F (BridgeFixture, AHiddenScopeGetsOnlyTheNotesAndCountsWhenTheyChangeAndItsGrainsAreLetGo)
{
    ready();
    feed.activeVoiceCount.store (2);
    bridge.handleCommand (command (R"({"type":"scopeShown","on":false})"));
    for (int i = 0; i < 500; ++i)
        feed.pushGrainEvent ({ 0.5f, 0.5f, 0.1f });
    // Twenty ticks stay below one second, so the rate cannot change in between and cause a second
    // message.
    for (int i = 0; i < 20; ++i)
        tick();
    auto events = page.take();
    ASSERT_EQ (events.size(), 1u) << "one message, then nothing while nothing changes";
    auto* frame = events[0].payload.getDynamicObject();
    // Just the notes, the voices and the rate: the points and the grain string are left out while
    // nothing shows them.
    ASSERT_EQ (frame->getProperties().size(), 3);
    EXPECT_EQ (frame->getProperty ("n").toString(), "");
    EXPECT_EQ ((int) frame->getProperty ("voices"), 2);
    EXPECT_EQ ((int) frame->getProperty ("gps"), 500);
    // Grains have to be consumed even when they are not drawn, or the queue would stay full for
    // the audio thread.
    EXPECT_EQ (feed.grainEventRead.load(), feed.grainEventWrite.load()) << "the audio thread may reuse every slot";

    // A held note, a voice count or a grain rate that changes is sent once.
    inside (*processor).midiInput.heldNotes()[64] = true;
    tick();
    tick();
    tick();
    // Two ticks follow the change because one of a pair may be a tick without a frame.
    feed.activeVoiceCount.store (3);
    tick();
    tick();
    events = page.take();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].payload["n"].toString(), "64,");
    EXPECT_EQ ((int) events[1].payload["voices"], 3);
    // More than a second has now passed since the last rate and no grain was pushed, so the rate
    // falls from 500 to 0, which is a change worth one message.
    now += 1.0;
    tick();
    tick();
    ASSERT_EQ (page.count ("nvlScope"), 1);
    EXPECT_EQ ((int) page.take()[0].payload["gps"], 0);

    // Shown again: whole frames at once, even in silence, then the idle pause as before.
    feed.activeVoiceCount.store (0);
    inside (*processor).midiInput.heldNotes()[64] = false;
    bridge.handleCommand (command (R"({"type":"scopeShown","on":true})"));
    bridge.handleCommand (command (R"({"type":"scopeShown","on":"yes"})")); // malformed: ignored
    for (int i = 0; i < 60; ++i)
        tick();
    EXPECT_EQ (page.count ("nvlScope"), 20);
    EXPECT_EQ (page.events[0].payload["s"].toString().length(), 640);

    // Hidden again: the notes and counts at once, though unchanged since the last hidden spell.
    page.take();
    bridge.handleCommand (command (R"({"type":"scopeShown","on":false})"));
    tick();
    tick();
    ASSERT_EQ (page.count ("nvlScope"), 1);
    EXPECT_FALSE (page.events[0].payload.hasProperty ("s"));
}

// --- The page provider -------------------------------------------------------------------------

TEST (PageProvider, ServesThePageForTheRootAndIndexOnly)
{
    const char page[] = "<!doctype html><p>page</p>";
    struct Case
    {
        const char* path;
        bool found;
    };
    // The path is compared as a whole. A missing leading slash is allowed, but another letter
    // case, a trailing slash or a folder in front is not.
    const Case cases[] = {
        { "/", true },           { "/index.html", true }, { "", true },         { "index.html", true },
        { "/Index.html", false }, { "/index.htm", false }, { "/app.js", false }, { "/index.html/", false },
        { "/app/index.html", false },
    };
    for (const auto& c : cases)
    {
        // Leaves out the zero that ends the array, which would otherwise be served as part of the
        // page.
        const auto resource = nvl::pageResource (c.path, page, sizeof page - 1);
        EXPECT_EQ (resource.has_value(), c.found) << c.path;
        if (resource)
        {
            EXPECT_EQ (resource->mimeType, "text/html; charset=utf-8");
            EXPECT_EQ (resource->data.toString(), juce::String (page));
        }
    }
}

// --- The editor without its web view -----------------------------------------------------------

TEST_F (BridgeFixture, AnEditorWithoutItsHelperSaysSoAndTheProcessorPlaysOn)
{
    // Next to this test program there is no helper, as when the web view cannot be installed.
    ASSERT_FALSE (NvlEditor::helperExecutable().existsAsFile());
    // Must come before the blocks below, with the same block length of 512.
    processor->prepareToPlay (48000.0, 512);
    {
        NvlEditor editor (*processor);
        EXPECT_TRUE (editor.hasFailed());
        EXPECT_EQ (editor.getWidth(), 1280);
        EXPECT_EQ (editor.getHeight(), 800);
        auto* limits = editor.getConstrainer();
        ASSERT_NE (limits, nullptr);
        EXPECT_EQ (limits->getMinimumWidth(), 980);
        EXPECT_EQ (limits->getMinimumHeight(), 640);
        EXPECT_EQ (limits->getMaximumWidth(), 2200);
        EXPECT_EQ (limits->getMaximumHeight(), 1400);
        // Painting into an image needs no window. The pixel near the corner shows the background
        // colour, away from any text in the middle.
        juce::Image image (juce::Image::RGB, 200, 100, true);
        juce::Graphics g (image);
        editor.paint (g);
        EXPECT_EQ (image.getPixelAt (1, 1).getARGB(), 0xff0e0f10u);
        processor->pageNoteOn (60, 100); // a note held when the editor closes keeps sounding
    }
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // 50 blocks of 512 samples at 48000 Hz last about 0.53 s, so the note has to outlive the
    // editor by more than a moment.
    for (int i = 0; i < 50; ++i)
        processor->processBlock (buffer, midi);
    EXPECT_EQ (feed.activeVoiceCount.load(), 1);
    EXPECT_GT (buffer.getMagnitude (0, 512), 0.0f);
}

TEST_F (BridgeFixture, TheMidiSwitchesLearningAndForgettingComeFromThePageAndTheirStateGoesBack)
{
    ready();
    bridge.handleCommand (command (R"({"type":"midiOptions","mpe":true})"));
    EXPECT_TRUE (processor->mpe());
    EXPECT_FALSE (processor->programChange());
    // A number counts as a switch, so 1 turns programChange on, while the text for mpe is ignored.
    // A refused key does not hold up the other one, and a key left out keeps its setting, as
    // programChange did above.
    bridge.handleCommand (command (R"({"type":"midiOptions","programChange":1,"mpe":"yes"})"));
    EXPECT_TRUE (processor->mpe()) << "a switch that is not a number or boolean stays";
    EXPECT_TRUE (processor->programChange());

    bridge.handleCommand (command (R"({"type":"learn","id":"cutoff"})"));
    EXPECT_EQ (processor->learningParameter(), nvl::P::cutoff);
    // The answer comes with the command itself; no tick has run yet.
    auto events = page.take();
    ASSERT_FALSE (events.empty());
    const auto& last = events.back();
    EXPECT_EQ (last.id, "nvlMidi");
    EXPECT_EQ (last.payload["learning"].toString(), "cutoff");
    EXPECT_TRUE ((bool) last.payload["mpe"]);
    EXPECT_TRUE ((bool) last.payload["programChange"]);
    EXPECT_FALSE ((bool) last.payload["ownInputs"]) << "a plug-in's notes come from its host";

    // A controller arrives: the page hears of the new entry at the next tick.
    juce::AudioBuffer<float> buffer (2, 32);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 22, 100), 0);
    // The order counts: processBlock meets the controller, takeMidiFromAudio then fetches it from
    // the audio side, and after that the tick can find the new entry.
    processor->processBlock (buffer, midi);
    processor->takeMidiFromAudio();
    tick();
    events = page.take();
    ASSERT_EQ (page.count ("nvlMidi"), 0);
    const auto sent = std::find_if (events.begin(), events.end(), [] (const Event& e) { return e.id == "nvlMidi"; });
    ASSERT_NE (sent, events.end());
    // One controller ends the learning, so the next one to move is not bound as well.
    EXPECT_EQ (sent->payload["learning"].toString(), "");
    ASSERT_EQ (sent->payload["learnt"].size(), 1);
    EXPECT_EQ ((int) sent->payload["learnt"][0]["cc"], 22);
    EXPECT_EQ (sent->payload["learnt"][0]["id"].toString(), "cutoff");

    bridge.handleCommand (command (R"({"type":"forget","id":"nope"})"));
    EXPECT_EQ (processor->learnt().parameterFor (22), nvl::P::cutoff);
    bridge.handleCommand (command (R"({"type":"forget","id":"cutoff"})"));
    // -1 means that no parameter is bound to the controller.
    EXPECT_EQ (processor->learnt().parameterFor (22), -1);
    bridge.handleCommand (command (R"({"type":"learn","id":"reso"})"));
    // Without an id the command calls off the learning that has just begun.
    bridge.handleCommand (command (R"({"type":"learn"})"));
    EXPECT_EQ (processor->learningParameter(), -1);
}

TEST_F (BridgeFixture, TuningCommandsLoadRefuseAndResetAndEachIsAnsweredWithTheTuning)
{
    ready();
    // Empties the record and searches from the back, so it finds the newest tuning event. If there
    // is none it returns a void var, whose members read as false or empty text.
    auto lastTuning = [this] {
        const auto events = page.take();
        const auto found = std::find_if (events.rbegin(), events.rend(), [] (const Event& e) { return e.id == "nvlTuning"; });
        return found == events.rend() ? juce::var() : found->payload;
    };

    // The text holds a description, the number of degrees and one ratio a line. The name comes
    // from the command, the description from the text.
    bridge.handleCommand (command (R"({"type":"tuningScale","name":"fifths","text":"Two fifths\n2\n3/2\n2/1\n"})"));
    auto tuning = lastTuning();
    EXPECT_TRUE ((bool) tuning["tuned"]);
    EXPECT_EQ (tuning["name"].toString(), "fifths");
    EXPECT_EQ (tuning["description"].toString(), "Two fifths");
    EXPECT_EQ (tuning["error"].toString(), "");

    // The degree is checked against the scale loaded above, so the scale has to come first. The
    // ninth line asks for degree 5 of a scale with two.
    bridge.handleCommand (command (R"({"type":"tuningMap","text":"2\n0\n127\n60\n60\n261.6256\n2\n0\n5\n"})"));
    tuning = lastTuning();
    EXPECT_EQ (tuning["error"].toString(), "Keyboard mapping, line 9: degree 5 is beyond the scale's 2 degrees");
    EXPECT_EQ (tuning["name"].toString(), "fifths") << "the refused file leaves the tuning as it was";
    EXPECT_FALSE ((bool) tuning["map"]);

    // The same mapping with x on the ninth line, which leaves that key without a degree and is
    // accepted.
    bridge.handleCommand (command (R"({"type":"tuningMap","text":"2\n0\n127\n60\n60\n261.6256\n2\n0\nx\n"})"));
    tuning = lastTuning();
    EXPECT_TRUE ((bool) tuning["map"]);
    EXPECT_EQ (tuning["error"].toString(), "");

    // Still answered, though refused: the check below needs a fresh event, since lastTuning has
    // emptied the record.
    bridge.handleCommand (command (R"({"type":"tuningScale","text":17})"));
    EXPECT_TRUE ((bool) lastTuning()["map"]) << "a command without text changes nothing";

    bridge.handleCommand (command (R"({"type":"tuningReset"})"));
    tuning = lastTuning();
    EXPECT_FALSE ((bool) tuning["tuned"]);
    EXPECT_FALSE ((bool) tuning["map"]);

    // A tuning that arrives by another way (a restored state, the file chooser) reaches the page at the next tick.
    processor->loadTuningScale ("Three\n3\n1.0\n2.0\n1200.0\n", "three");
    tick();
    EXPECT_EQ (lastTuning()["name"].toString(), "three");
    tick();
    EXPECT_EQ (page.count ("nvlTuning"), 0);
}

// --- Favourites, against a port of the test's own --------------------------------------------

namespace
{
// Only what the favourites touch does anything; the rest answers as a fresh processor would.
struct FakePort final : nvl::EditorPort
{
    std::vector<int> stored { 4 };
    // Counts the calls, so a refused list can be told from one that is stored again with the same
    // content.
    int favouriteWrites = 0;
    nvl::EditorFeed editorFeed;
    std::array<std::atomic<bool>, 128> held {};

    // Defaults are valid for their parameters, so the bridge can build a full state from this
    // port.
    float rawValue (int index) const override { return nvl::PARAMS[index].def; }
    void setRawValue (int, float) override {}
    void beginGesture (int) override {}
    void endGesture (int) override {}
    int currentProgram() const override { return 0; }
    juce::String programName (int) const override { return "Init"; }
    bool isUserProgram (int) const override { return false; }
    void loadProgram (int) override {}
    void writeProgram (int, const juce::String&) override {}
    void restoreProgram (int) override {}
    // This version and the MIDI one stay constant, so the bridge sees no change behind its back.
    int stateVersion() const override { return 1; }
    std::vector<int> favourites() const override { return stored; }
    // Stores the list as it comes, unsorted and with its repeats, so the test sees exactly what
    // the bridge passed on.
    void setFavourites (std::vector<int> list) override
    {
        stored = std::move (list);
        ++favouriteWrites;
    }
    nvl::EditorFeed& feed() override { return editorFeed; }
    const std::array<std::atomic<bool>, 128>& heldNotes() const override { return held; }
    void noteOn (int, int) override {}
    void noteOff (int) override {}
    void setHold (bool) override {}
    void panic() override {}
    MidiSettings midiSettings() const override { return {}; }
    int midiSettingsVersion() const override { return 0; }
    void setMpe (bool) override {}
    void setProgramChange (bool) override {}
    void learnController (int) override {}
    void forgetController (int) override {}
    void loadTuningScale (const std::string&, const juce::String&) override {}
    void loadTuningMap (const std::string&) override {}
    void chooseTuningFile (bool) override {}
    void resetTuning() override {}
    nvl::TuningSummary tuning() const override { return {}; }
};
} // namespace

TEST (BridgeFavourites, AListOfAtMostAHundredProgramIndicesIsTakenAndAnythingElseIgnored)
{
    FakePort port;
    FakePage page;
    nvl::EditorBridge bridge { port, page };

    // Holds both ends of the range, 0 and 99, and a repeat. No ready command has been sent:
    // commands work without it.
    bridge.handleCommand (command (R"({"type":"favourites","list":[7, 2, 99, 0, 2]})"));
    EXPECT_EQ (port.stored, (std::vector<int> { 7, 2, 99, 0, 2 })) << "the store sorts and drops repeats";
    bridge.handleCommand (command (R"({"type":"favourites","list":[]})"));
    EXPECT_TRUE (port.stored.empty());
    ASSERT_EQ (port.favouriteWrites, 2);

    juce::String hundredAndOne = "[";
    // 101 entries, with i % 100 keeping them all in 0 to 99 (the last is 0 again), so the length
    // alone breaks the rule.
    for (int i = 0; i <= 100; ++i)
        hundredAndOne << (i > 0 ? "," : "") << (i % 100);
    // One bad entry spoils the whole list: [1,100] does not store the 1. true, null and "3" are
    // refused although a loose conversion could read a number from them.
    const juce::String ignored[] = {
        R"({"type":"favourites"})",
        R"({"type":"favourites","list":5})",
        R"({"type":"favourites","list":"1,2"})",
        R"({"type":"favourites","list":{"0":1}})",
        R"({"type":"favourites","list":[1,100]})",
        R"({"type":"favourites","list":[-1]})",
        R"({"type":"favourites","list":[1.5]})",
        R"({"type":"favourites","list":["3"]})",
        R"({"type":"favourites","list":[true]})",
        R"({"type":"favourites","list":[null]})",
        R"({"type":"favourites","list":[[1]]})",
        R"({"type":"favourites","list":[1e300]})",
        "{\"type\":\"favourites\",\"list\":" + hundredAndOne + "]}",
    };
    for (const auto& text : ignored)
    {
        bridge.handleCommand (juce::JSON::parse (text));
        // Checked after each text, so a list wrongly accepted is named in the failure.
        EXPECT_EQ (port.favouriteWrites, 2) << text;
    }

    // The full state carries the list with the current program.
    port.stored = { 3, 41 };
    bridge.handleCommand (command (R"({"type":"ready"})"));
    const auto events = page.take();
    const auto state = std::find_if (events.begin(), events.end(), [] (const Event& e) { return e.id == "nvlState"; });
    ASSERT_NE (state, events.end());
    EXPECT_EQ (juce::JSON::toString (state->payload["favourites"], true), "[3, 41]");
}
