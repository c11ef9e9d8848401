/*
 * Plays notes, pedals and kills into an engine and checks which voices sound, fade or free their
 * slots, along with what the engine publishes to the editor. In the fixture tests a call such as
 * noteOn acts on the voices at once, while counts, scope data and fades move on only when a block
 * is processed. Two lookups matter: the rig's voiceFor also finds a stolen voice that still fades,
 * the engine's own doesn't. The last two tests exercise the event ring and the envelope without an
 * engine.
 */
#include "support/EngineInternals.h"
#include "support/EngineRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace nvl;

namespace
{
// GoogleTest builds a new fixture for each test, so no voice, pedal or clock carries over from one
// to the next.
struct EngineFixture : ::testing::Test, EngineRig
{
    void SetUp() override { prepare(); }
};
} // namespace

TEST_F (EngineFixture, NinthNoteFastReleasesTheOldestVoice)
{
    for (int k = 0; k < 9; ++k)
        engine->noteOn (60 + k, 0.8f, snap);
    const Voice* first = voiceFor (60);
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (first->stolen);
    EXPECT_TRUE (first->released);
    // A stolen voice no longer answers for its note, so a later note-off for 60 can't reach it
    // although it still occupies a slot.
    EXPECT_EQ (engine->voiceFor (60), nullptr);
    for (int k = 1; k < 9; ++k)
        EXPECT_FALSE (voiceFor (60 + k)->released) << k;
}

// Note 63 is younger than 60 but already released, and being released outweighs age when a voice
// has to go.
TEST_F (EngineFixture, NinthNoteStealsTheOldestReleasedVoiceFirst)
{
    for (int k = 0; k < 8; ++k)
        engine->noteOn (60 + k, 0.8f, snap);
    engine->noteOff (63, snap);
    engine->noteOn (70, 0.8f, snap);
    EXPECT_TRUE (voiceFor (63)->stolen);
    EXPECT_FALSE (voiceFor (60)->released);
}

TEST_F (EngineFixture, RepeatedNoteReleasesTheOldVoiceWhichStillCountsTowardTheLimit)
{
    engine->noteOn (60, 0.8f, snap);
    // Kept as a pointer because two voices carry note 60 after the next call, and a lookup by note
    // would no longer tell them apart.
    const Voice* old = engine->voiceFor (60);
    engine->noteOn (60, 0.8f, snap);
    EXPECT_TRUE (old->released);
    EXPECT_FALSE (old->stolen);
    EXPECT_NE (engine->voiceFor (60), old);

    for (int k = 0; k < 6; ++k)
        engine->noteOn (70 + k, 0.8f, snap); // eight counted now: the released one and seven held
    EXPECT_FALSE (old->stolen);
    engine->noteOn (80, 0.8f, snap);
    EXPECT_TRUE (old->stolen); // the released voice goes first
}

TEST_F (EngineFixture, SustainDefersTheReleaseUntilThePedalIsUp)
{
    engine->setSustain (true, snap);
    engine->noteOn (60, 0.8f, snap);
    engine->noteOff (60, snap);
    EXPECT_FALSE (voiceFor (60)->released);
    engine->setSustain (false, snap);
    EXPECT_TRUE (voiceFor (60)->released);
}

// Pedal and hold each keep a note whose key is up, so the release comes only when the second of
// them goes off.
TEST_F (EngineFixture, PedalUpWhileHoldIsLatchedReleasesNothingUntilHoldIsOff)
{
    engine->setHold (true, snap);
    engine->setSustain (true, snap);
    engine->noteOn (60, 0.8f, snap);
    engine->noteOff (60, snap);
    engine->setSustain (false, snap);
    EXPECT_FALSE (voiceFor (60)->released);
    engine->setHold (false, snap);
    EXPECT_TRUE (voiceFor (60)->released);
}

TEST_F (EngineFixture, AllNotesOffKeepsThePedalAndZeroesTheCountAtOnce)
{
    engine->setSustain (true, snap);
    engine->noteOn (60, 0.8f, snap);
    engine->noteOn (64, 0.8f, snap);
    render (64);
    EXPECT_EQ (engine->feed().activeVoiceCount.load(), 2);

    engine->allNotesOff();
    // A block of zero samples publishes the new count without moving the audio on, which is why
    // the two voices are still in their slots below.
    engine->process (left.data(), right.data(), 0, snap);
    EXPECT_EQ (engine->feed().activeVoiceCount.load(), 0);
    EXPECT_EQ (activeSlots(), 2); // still fading out
    EXPECT_TRUE (engine->sustainDown());

    engine->noteOn (67, 0.8f, snap);
    engine->noteOff (67, snap);
    EXPECT_FALSE (voiceFor (67)->released); // deferred by the pedal again
}

TEST_F (EngineFixture, ReleasedVoicesAreReapedWhenTheirEnvelopesAreDown)
{
    // Both releases are short, so amplitude and grains are certain to be finished within the one
    // second rendered below.
    snap[P::aR] = 0.01f;
    snap[P::gRel] = 0.05f;
    engine->noteOn (60, 0.8f, snap);
    render (4800);
    engine->noteOff (60, snap);
    // The note-off only starts the release. The slot is freed later, while rendering, once the
    // envelopes are down.
    EXPECT_EQ (activeSlots(), 1);
    render (48000);
    EXPECT_EQ (activeSlots(), 0);
    EXPECT_EQ (engine->voiceFor (60), nullptr);
}

TEST_F (EngineFixture, KilledVoiceFadesWithTheFastReleaseAndKeepsItsFilterEnvelope)
{
    engine->noteOn (60, 0.8f, snap);
    render (2000);
    const Voice* v = voiceFor (60);
    // Noted before the kill, to show that the kill moves the amplitude envelope alone into release
    // and leaves the filter where it was, so the fading tail doesn't change its tone.
    const int filterStage = v->filterEnv.stage;
    engine->allNotesOff();
    render (48 * 15); // one time constant
    EXPECT_EQ (v->filterEnv.stage, filterStage);
    EXPECT_EQ (v->ampEnv.stage, Envelope::release);
    render (48000);
    EXPECT_FALSE (v->active);
}

TEST_F (EngineFixture, WhenAllSixteenSlotsAreBusyTheOldestSlotIsReusedAtOnce)
{
    snap[P::aR] = 20.0f;
    // No block is rendered between the notes, so the stolen voices get no time to fade and their
    // slots stay taken.
    for (int k = 0; k < 16; ++k)
        engine->noteOn (40 + k, 0.8f, snap); // 8 sounding, 8 stolen and fading
    EXPECT_EQ (activeSlots(), 16);
    const uint64_t oldest = engine->voiceSlots()[0].serial;
    engine->noteOn (90, 0.8f, snap);
    EXPECT_EQ (activeSlots(), 16);
    EXPECT_EQ (engine->voiceSlots()[0].note, 90);
    // Serials grow with each started voice, so a higher one proves that slot 0 was started afresh
    // and not just relabelled.
    EXPECT_GT (engine->voiceSlots()[0].serial, oldest);
    EXPECT_EQ (engine->voiceFor (40), nullptr);
}

TEST_F (EngineFixture, NoteOffWithoutAVoiceOrTwiceDoesNothing)
{
    engine->noteOff (61, snap);
    engine->noteOn (60, 0.8f, snap);
    engine->noteOff (60, snap);
    engine->noteOff (60, snap);
    EXPECT_TRUE (voiceFor (60)->released);
    // Notes outside 0 to 127 are ignored, so the one voice of note 60 remains the only slot in
    // use.
    engine->noteOn (-1, 0.8f, snap);
    engine->noteOn (128, 0.8f, snap);
    EXPECT_EQ (activeSlots(), 1);
}

TEST_F (EngineFixture, ScopeRingHoldsTheLastSamplesAndPublishesItsCursor)
{
    render (5000);
    EXPECT_EQ (engine->feed().scopeWritePos.load(), 5000 % EditorFeed::kScopeSize);

    // A sounding block that runs past the ring's end, in pieces that wrap inside themselves.
    engine->noteOn (60, 0.8f, snap);
    // Rendered as a single block so that left and right still hold all 3500 samples for the
    // comparison.
    block (3500);
    const auto& feed = engine->feed();
    EXPECT_EQ (feed.scopeWritePos.load(), 8500 % EditorFeed::kScopeSize);
    for (int i = 0; i < 3500; ++i)
    {
        // Sample i of this block is number 5000 + i since the start, and its place in the ring is
        // that number modulo the ring size.
        const auto at = (size_t) ((5000 + i) % EditorFeed::kScopeSize);
        ASSERT_EQ (feed.scopeL[at].load(), left[(size_t) i]) << i;
        ASSERT_EQ (feed.scopeR[at].load(), right[(size_t) i]) << i;
    }
    // Guards the comparison above, which silence on both sides would pass too.
    EXPECT_NE (left[3499], 0.0f);
}

TEST_F (EngineFixture, BlocksLongerThanPreparedAreRenderedInPieces)
{
    engine->prepare (48000.0, 16); // smaller than a control period: sized to 32
    EXPECT_EQ (engine->blockCapacity(), 32);
    engine->noteOn (60, 0.8f, snap);
    render (3008); // 94 whole control periods
    EXPECT_NEAR (engine->now(), 3008.0 / 48000.0, 1e-12);
}

TEST_F (EngineFixture, ControlRateModulationIsTheSameHoweverTheBlockIsSplit)
{
    auto other = std::make_unique<Engine>();
    other->prepare (48000.0, 512);
    // Ten control periods on either engine: here through render, below as ten blocks of 32. The
    // phases have to agree, or modulation would depend on the host's block size.
    render (320);
    for (int i = 0; i < 10; ++i)
        other->process (left.data(), right.data(), 32, snap);
    EXPECT_FLOAT_EQ (EngineInternals::vibratoPhase (*engine), EngineInternals::vibratoPhase (*other));
    EXPECT_FLOAT_EQ (EngineInternals::filterLfoPhase (*engine), EngineInternals::filterLfoPhase (*other));
}

TEST_F (EngineFixture, WhenEverythingHasDiedAwayTheEffectsRestAndTheNextNoteWakesThem)
{
    engine->noteOn (57, 0.9f, snap);
    render (24000);
    ASSERT_GT (peak(), 0.01f);
    engine->noteOff (57, snap);
    // The release, the echo's repeats and the rest of the tails die away, then the effects rest:
    // exact silence rather than a tail that shrinks for ever.
    bool rested = false;
    // Stops at the first second that reads exactly zero and gives up after sixty.
    for (int second = 0; second < 60 && ! rested; ++second)
    {
        render (48000);
        rested = peak() == 0.0f;
    }
    EXPECT_TRUE (rested) << "never came to rest";
    engine->noteOn (57, 0.9f, snap);
    render (24000);
    EXPECT_GT (peak(), 0.01f) << "the note after the rest did not sound";
}

TEST (EditorFeed, GrainEventRingDropsRecordsWhenFullButStillCountsThem)
{
    auto feed = std::make_unique<EditorFeed>();
    // The running number goes into dur, so the records read back show which ones survived: 0 to
    // 1022 are kept and the last 77 are dropped.
    for (int i = 0; i < 1100; ++i)
        feed->pushGrainEvent ({ 0.0f, 0.0f, float (i) });
    EXPECT_EQ (feed->grainsStarted.load(), 1100);
    std::vector<float> seen;
    feed->drainGrainEvents ([&] (const GrainEvent& e) { seen.push_back (e.dur); });
    // One less than the ring's capacity, as one place stays empty so that a full ring can be told
    // from an empty one.
    ASSERT_EQ (seen.size(), 1023u);
    EXPECT_EQ (seen.front(), 0.0f);
    EXPECT_EQ (seen.back(), 1022.0f);

    feed->pushGrainEvent ({ 0.0f, 0.0f, 7.0f });
    seen.clear();
    feed->drainGrainEvents ([&] (const GrainEvent& e) { seen.push_back (e.dur); });
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0], 7.0f);
}

TEST (Envelope, StagesFollowAttackDecayAndRelease)
{
    Envelope env;
    env.start (0.001, 0.3, 0.5f, 48000.0);
    // An attack of 0.001 s is 48 steps at this rate, so after 47 the level is about 0.98 and the
    // stage can't have changed yet.
    for (int i = 0; i < 47; ++i)
        env.step();
    EXPECT_EQ (env.stage, Envelope::attack);
    env.step();
    env.step(); // 48 float increments of 1/48 may fall short of 1 by a rounding step
    EXPECT_EQ (env.stage, Envelope::decaySustain);
    EXPECT_FLOAT_EQ (env.level, 1.0f);
    for (int i = 0; i < 48000; ++i)
        env.step();
    EXPECT_NEAR (env.level, 0.5f, 1e-3f);

    env.beginRelease (0.25 * 4.0, 48000.0); // time constant of one second
    for (int i = 0; i < 48000; ++i)
        env.step();
    // One time constant takes the level from 0.5 to 0.5 / e, about 0.184.
    EXPECT_NEAR (env.level, 0.5f * std::exp (-1.0f), 1e-3f);
    // Fifteen more time constants leave about 6e-8 of an exponential that would never reach zero
    // by itself, so the envelope has to cut over to idle and an exact 0.
    for (int i = 0; i < 48000 * 15; ++i)
        env.step();
    EXPECT_EQ (env.stage, Envelope::idle);
    EXPECT_EQ (env.level, 0.0f);
}
