// The granular layer as a player hears it: which buffer a grain reads, how long and loud it is,
// where it starts, and how the schedule behaves when grains cannot or may not play.

#include "engine/Grains.h"
#include "engine/dsp/Hann.h"
#include "gen/BuildSourceSet.h"
#include "gen/Choir.h"
#include "support/EngineInternals.h"
#include "support/EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

using namespace nvl;

namespace
{
constexpr double kRate = 48000.0;

// A set whose buffers all hold one constant value, so a grain's output is its window and gains.
std::unique_ptr<SourceSet> constantSet (bool ready = true)
{
    auto set = std::make_unique<SourceSet> (kRate);
    const size_t n = gen::bufferLength (kRate);
    for (int index = 0; index < SourceSet::kNumSources; ++index)
    {
        auto& source = set->sources[(size_t) index];
        // Sources 0 to 2 hold eleven buffers at different pitches. The others hold four buffers at
        // 220 Hz, each with the highest read ratio it serves.
        source.multi = index < 3;
        if (source.multi)
            for (int k = 0; k < 11; ++k)
                source.bufs.push_back ({ std::vector<float> (n, 0.5f), gen::choirPitch (k), 1.5f });
        else
            for (float R : { 1.5f, 3.0f, 6.0f, 12.0f })
                source.bufs.push_back ({ std::vector<float> (n, 0.5f), 220.0f, R });
        // Marked only after its buffers are in place, because a ready source may be read by the
        // engine. Passing false leaves this step to the test.
        if (ready)
            source.markReady();
    }
    return set;
}

// Pitches and ratios only, no samples: for the buffer choice.
void fakeSource (Source& source, bool multi)
{
    // The sample vectors stay empty, which is enough because the choice rests on the pitch and the
    // ratio limit of a buffer, not on its data.
    source.multi = multi;
    if (multi)
        for (int k = 0; k < 11; ++k)
            source.bufs.push_back ({ {}, gen::choirPitch (k), 1.5f });
    else
        for (float R : { 1.5f, 3.0f, 6.0f, 12.0f })
            source.bufs.push_back ({ {}, 220.0f, R });
}

struct GrainFixture : ::testing::Test, EngineRig
{
    // The fixture owns the set and the engine gets only a bare pointer, so a test that replaces
    // the set has to call setSources again before it renders.
    std::unique_ptr<SourceSet> set = constantSet();

    // Also called by hand from tests that loop over cases, after they have swapped in a new
    // engine. It doesn't reset the whole snapshot, so such a case sets again whatever an earlier
    // one changed.
    void SetUp() override
    {
        prepare (kRate, 512);
        engine->setSources (set.get());
        // With gJit and gShim at 0 a grain's read speed follows from the note alone and can be
        // compared exactly.
        set_ (P::gJit, 0.0f);
        set_ (P::gShim, 0.0f);
        set_ (P::gAtk, 0.01f);
    }

    void set_ (int index, float value) { snap[(size_t) index] = value; }

    // Renders one control period at a time and shows every playing grain to inspect.
    template <typename Fn>
    void renderPeriods (int periods, Fn&& inspect)
    {
        // Looks at the grains after each period, so a grain is shown once for every period it
        // survives, and one that starts and ends within a period isn't shown. Counts taken in
        // inspect are therefore sightings; started() gives the number of grains.
        for (int p = 0; p < periods; ++p)
        {
            block (Engine::kControlPeriod);
            for (const auto& v : engine->voiceSlots())
                for (const auto& g : v.grains)
                    if (g.active)
                        inspect (v, g);
        }
    }

    void render (double seconds)
    {
        // Takes seconds and hides the rig's render, which takes samples. One second is 1500
        // periods, and a remainder shorter than a period is dropped.
        renderPeriods ((int) (seconds * kRate / Engine::kControlPeriod), [] (const Voice&, const GrainSlot&) {});
    }

    // A running total for the current engine, which starts at 0 again only with a new engine.
    int started() const { return engine->feed().grainsStarted.load(); }
};
} // namespace

TEST (GrainBufferChoice, TiersByRatioUpToTwentySixFortyHertzAndNearestPitchForSungSources)
{
    struct Case
    {
        bool multi;
        double freqHz;
        int buffer;
        // Read speed: the wanted frequency over the pitch of the chosen buffer, so 330 Hz from a
        // 220 Hz buffer gives 1.5.
        double ratio;
    };
    // The tiered rows sit on the borders, which belong to the lower tier: 330 / 220 = 1.5 still
    // takes buffer 0 while 330.5 takes buffer 1, and beyond 2640 / 220 = 12 there is none. The
    // pitched rows never refuse: 100 Hz takes the nearer 110 Hz buffer, and 9000 Hz takes the top
    // one at a ratio above 5.
    const Case cases[] = {
        { false, 220.0, 0, 1.0 },   { false, 330.0, 0, 1.5 },       { false, 330.5, 1, 330.5 / 220 },
        { false, 440.0, 1, 2.0 },   { false, 880.0, 2, 4.0 },       { false, 2640.0, 3, 12.0 },
        { false, 2640.5, -1, 0.0 }, { false, 30.0, 0, 30.0 / 220 }, { true, 466.16, 6, 466.16 / 440 },
        { true, 55.0, 0, 1.0 },     { true, 20.0, 0, 20.0 / 55 },   { true, 1760.0, 10, 1.0 },
        { true, 9000.0, 10, 9000.0 / 1760 },                        { true, 100.0, 2, 100.0 / 110 },
    };
    Source tiered, multi;
    fakeSource (tiered, false);
    fakeSource (multi, true);
    for (const auto& c : cases)
    {
        double ratio = 0.0;
        EXPECT_EQ (grains::chooseBuffer (c.multi ? multi : tiered, c.freqHz, ratio), c.buffer) << c.freqHz;
        // A refused choice has no meaningful ratio, so only its -1 is checked.
        if (c.buffer >= 0)
            EXPECT_NEAR (ratio, c.ratio, 1e-9) << c.freqHz;
    }
    double ratio = 0.0;
    // A source without buffers has to be refused like a pitch that is too high, not indexed.
    EXPECT_EQ (grains::chooseBuffer (Source {}, 220.0, ratio), -1);
}

TEST (GrainBufferChoice, AGrainMaySpanAtMostNinetyPercentOfItsBuffer)
{
    // Arguments are grain seconds, read ratio and buffer seconds. 0.75 x 4.8 = 3.6 s is exactly 90
    // % of 4 s and still fits; a ratio of 4.81 needs 3.6075 s and doesn't.
    EXPECT_TRUE (grains::fitsBuffer (0.75, 4.8, 4.0));
    EXPECT_FALSE (grains::fitsBuffer (0.75, 4.81, 4.0));
    EXPECT_TRUE (grains::fitsBuffer (0.01, 12.0, 4.0));
}

TEST_F (GrainFixture, GrainsReadTheBufferTheirPitchCallsFor)
{
    struct Case
    {
        int note;
        int gSrc;
        bool octaveUp;
        int buffer; // -1: no grain can start
    };
    // Worked from the notes: 69 is 440 Hz, ratio 2, buffer 1, and an octave up is ratio 4, buffer
    // 2. Note 100 is about 2637 Hz, ratio 11.99, just inside the last tier, so its octave has no
    // buffer. Note 70 is about 466 Hz, nearest to 440, and its octave of 932 Hz is nearest to 880.
    const Case cases[] = {
        { 57, SourceSet::glass, false, 0 },  { 69, SourceSet::glass, false, 1 },  { 69, SourceSet::glass, true, 2 },
        { 100, SourceSet::strings, false, 3 }, { 100, SourceSet::strings, true, -1 }, { 70, SourceSet::choir, false, 6 },
        { 70, SourceSet::solo, true, 8 },
    };
    for (const auto& c : cases)
    {
        SetUp();
        set_ (P::gSrc, (float) c.gSrc);
        set_ (P::gShim, c.octaveUp ? 1.0f : 0.0f);
        engine->noteOn (c.note, 0.8f, snap);
        const auto& source = set->sources[(size_t) c.gSrc];
        const double freq = 440.0 * std::pow (2.0, (c.note - 69) / 12.0) * (c.octaveUp ? 2 : 1);
        int seen = 0;
        renderPeriods (3000, [&] (const Voice&, const GrainSlot& g) {
            ++seen;
            // Comparing addresses shows which buffer is read, which the samples couldn't tell as
            // they hold the same constant everywhere.
            EXPECT_EQ (g.data, source.bufs[(size_t) c.buffer].data.data()) << c.note;
            EXPECT_NEAR (g.inc, freq / source.bufs[(size_t) c.buffer].f0, 1e-9) << c.note;
        });
        // Works both ways: a row with a buffer has to play, and the row with -1 has to stay
        // without a grain for all 3000 periods.
        EXPECT_EQ (seen > 0, c.buffer >= 0) << c.note;
        EXPECT_EQ (started() > 0, c.buffer >= 0) << c.note;
        // Gives the next case an engine without voices and with its grain count at 0. SetUp at the
        // top of the loop then prepares it and hands it the set.
        engine = std::make_unique<Engine>();
    }
}

TEST_F (GrainFixture, GrainLengthAmplitudeAndPanFollowSizeDensityOctaveAndWidth)
{
    struct Case
    {
        // Size is in milliseconds and density in grains per second. The rows cover very short and
        // very long grains, heavy overlap, and so few grains that they don't overlap at all.
        float size, density, octaveUp, width;
    };
    const Case cases[] = { { 10.0f, 14.0f, 0.0f, 0.0f }, { 160.0f, 14.0f, 1.0f, 1.0f }, { 600.0f, 60.0f, 0.0f, 0.5f }, { 160.0f, 1.0f, 0.0f, 0.0f } };
    for (const auto& c : cases)
    {
        SetUp();
        set_ (P::gSize, c.size);
        set_ (P::gDens, c.density);
        set_ (P::gShim, c.octaveUp);
        set_ (P::gWidth, c.width);
        set_ (P::gSrc, SourceSet::glass);
        engine->noteOn (57, 0.8f, snap);
        int seen = 0;
        float minPan = 1.0f, maxPan = -1.0f;
        renderPeriods (6000, [&] (const Voice&, const GrainSlot& g) {
            ++seen;
            const double seconds = g.dur / kRate;
            // The length varies by a quarter either way, so 10 ms, 480 samples, may give 360 to
            // 600. It never drops below 8 samples, and the extra sample at both ends allows for
            // truncation.
            EXPECT_GE (g.dur, std::max (8, (int) (kRate * c.size / 1000.0 * 0.75) - 1)) << c.size;
            EXPECT_LE (g.dur, (int) (kRate * c.size / 1000.0 * 1.25) + 1) << c.size;
            // Density times seconds is the number of grains overlapping on average, and the level
            // falls with its root to keep the loudness even. At 60 a second and 0.6 s that is 36
            // grains and 0.13 / 6, about 0.022; below one overlapping grain the level stays at
            // 0.13.
            const double expectedAmp = 0.13 / std::sqrt (std::max (1.0, c.density * seconds)) * (c.octaveUp > 0 ? 0.6 : 1.0);
            EXPECT_NEAR (g.amp, expectedAmp, expectedAmp * 2e-3) << c.size << " " << c.density;
            // The two gains keep constant power, so a grain is equally loud wherever it is panned.
            EXPECT_NEAR (g.gainL * g.gainL + g.gainR * g.gainR, 1.0f, 1e-5f);
            // Turns the gains back into a position: equal gains give an angle of 0.7853982 and so
            // 0, while a silent right channel gives -1.
            const float pan = std::atan2 (g.gainR, g.gainL) / 0.7853982f - 1.0f;
            minPan = std::min (minPan, pan);
            maxPan = std::max (maxPan, pan);
        });
        EXPECT_GT (seen, 0);
        EXPECT_GE (minPan, -c.width - 1e-4f);
        EXPECT_LE (maxPan, c.width + 1e-4f);
        // Staying within the width would also hold if nothing were panned, so the full-width case
        // has to get close to the left edge too.
        if (c.width > 0.9f)
            EXPECT_LT (minPan, -0.8f);
        engine = std::make_unique<Engine>();
    }
}

TEST_F (GrainFixture, IntervalsFollowDensity)
{
    // For a density of 14 the expected count is 1 + 280 = 281. The allowance grows with the root
    // of the count, since the intervals are random: here 4 x 16.7 + 2, about 69.
    for (float density : { 1.0f, 14.0f })
    {
        SetUp();
        set_ (P::gDens, density);
        set_ (P::gSrc, SourceSet::glass);
        engine->noteOn (57, 0.8f, snap);
        render (20.0);
        // Intervals average 1 / density seconds; the first grain comes at once.
        EXPECT_NEAR (started(), 1 + 20.0 * density, 4.0 * std::sqrt (20.0 * density) + 2) << density;
        engine = std::make_unique<Engine>();
    }
}

TEST_F (GrainFixture, WithoutScanOrSprayEveryGrainStartsAtThePosition)
{
    set_ (P::gScan, 0.0f);
    set_ (P::gSpray, 0.0f);
    set_ (P::gSrc, SourceSet::glass);
    for (float position : { 0.0f, 1.0f })
    {
        set_ (P::gPos, position);
        engine->noteOn (64, 0.8f, snap);
        int seen = 0;
        renderPeriods (2000, [&] (const Voice&, const GrainSlot& g) {
            if (g.delay > 0)
                return;
            ++seen;
            // pos keeps the place where the grain started; the current read position is pos + age
            // x inc. That is why it can still be checked late in the grain's life.
            const double startPos = g.pos;
            if (position == 0.0f)
                EXPECT_NEAR (startPos, 0.0, 1e-6);
            else // the grain's end meets the end of the buffer
                EXPECT_NEAR (startPos + g.dur * g.inc, g.length, g.inc + 1.0);
        });
        EXPECT_GT (seen, 0);
        // Clears away the grains of the first position, which would otherwise be seen and judged
        // by the rule for the second.
        engine->allNotesOff();
        render (1.0);
    }
}

TEST_F (GrainFixture, SprayScattersGrainsOverTheWholeBuffer)
{
    set_ (P::gScan, 0.0f);
    set_ (P::gSpray, 1.0f);
    set_ (P::gPos, 0.5f);
    set_ (P::gSrc, SourceSet::glass);
    engine->noteOn (57, 0.8f, snap);
    double lowest = 1.0, highest = 0.0;
    renderPeriods (20000, [&] (const Voice&, const GrainSlot& g) {
        // The room a grain has for its start, the buffer less what the grain will read. Dividing
        // by it puts the start on a scale from 0 to 1, whatever the grain's length.
        const double span = g.length - g.dur * g.inc;
        const double p = g.pos / span;
        lowest = std::min (lowest, p);
        highest = std::max (highest, p);
    });
    EXPECT_LT (lowest, 0.1);
    EXPECT_GT (highest, 0.9);
}

TEST_F (GrainFixture, RaisingGrainLevelAfterSilenceBringsNoBurst)
{
    set_ (P::gSrc, SourceSet::glass);
    set_ (P::gDens, 14.0f);
    set_ (P::gMix, 0.0f);
    engine->noteOn (57, 0.8f, snap);
    render (5.0);
    EXPECT_EQ (started(), 0);
    // The schedule has to keep up with the clock even while nothing may start. If it stayed
    // behind, raising gMix would release five seconds of overdue grains, about 70, at once.
    EXPECT_GE (engine->voiceSlots()[0].nextGrainTime, engine->now());

    set_ (P::gMix, 0.5f);
    renderPeriods (1, [] (const Voice&, const GrainSlot&) {});
    EXPECT_LE (started(), 1);
    render (0.1); // intervals are at least 0.4 / 14 s
    // 0.4 / 14 s is about 29 ms, so 0.1 s has room for at most four more grains after the first.
    EXPECT_LE (started(), 5);
}

TEST_F (GrainFixture, GrainsWaitForTheirSourceAndArriveWithoutABurstOnceItIsReady)
{
    // The old set is destroyed here while the engine still points to it, so nothing may be
    // rendered before the setSources call that follows.
    set = constantSet (false);
    engine->setSources (set.get());
    set_ (P::gSrc, SourceSet::choir);
    engine->noteOn (60, 0.8f, snap);
    render (2.0);
    EXPECT_EQ (started(), 0);
    for (int index = 3; index < 7; ++index)
        set->sources[(size_t) index].markReady(); // the tiered ones are no use to a choir voice
    render (1.0);
    EXPECT_EQ (started(), 0);

    set->sources[SourceSet::choir].markReady();
    // Just one period, to catch the moment the source turns ready: at most one grain may start,
    // not those missed during the three seconds of waiting.
    renderPeriods (1, [] (const Voice&, const GrainSlot&) {});
    EXPECT_LE (started(), 1);
    render (1.0);
    EXPECT_GT (started(), 5);
    EXPECT_LT (started(), 40);
}

TEST_F (GrainFixture, GrainsThatWouldOverrunTheirBufferAreSkipped)
{
    set_ (P::gSrc, SourceSet::glass);
    set_ (P::gSize, 600.0f);
    // Even the shortest grain at this size, 0.45 s, would read 0.45 x 8.98 = 4.04 s of the buffer.
    // At 100 ms the longest needs only 1.12 s.
    engine->noteOn (95, 0.8f, snap); // about 1976 Hz: ratio 9, at least 4 s of buffer per grain
    render (3.0);
    EXPECT_EQ (started(), 0);
    // The held voice picks up the new size for its next grain, with no new note needed.
    set_ (P::gSize, 100.0f);
    render (1.0);
    EXPECT_GT (started(), 0);
}

TEST_F (GrainFixture, NoSourcesOrAStolenVoiceStartNoGrainsAndReleasedVoicesStopAfterTheirTime)
{
    set_ (P::gSrc, SourceSet::glass);
    // A null set is allowed: the voice sounds on without grains and starts them once a set
    // arrives.
    engine->setSources (nullptr);
    engine->noteOn (57, 0.8f, snap);
    render (1.0);
    EXPECT_EQ (started(), 0);

    engine->setSources (set.get());
    render (1.0);
    const int whileHeld = started();
    EXPECT_GT (whileHeld, 0);

    // 1.3 x 0.5 = 0.65 s, so the 0.6 s below still lies within the time for new grains and the
    // further 0.2 s ends beyond it.
    set_ (P::gRel, 0.5f);
    engine->noteOff (57, snap);
    render (0.6); // grains keep coming until 1.3 x gRel after the release
    const int duringRelease = started();
    EXPECT_GT (duringRelease, whileHeld);
    render (0.2);
    const int atStop = started();
    render (1.0);
    EXPECT_EQ (started(), atStop);

    engine->noteOn (60, 0.8f, snap);
    // The kill comes before the first block, so the new voice never gets the chance to start its
    // first grain.
    engine->allNotesOff();
    const int beforeKill = started();
    render (1.0);
    EXPECT_EQ (started(), beforeKill);
}

TEST_F (GrainFixture, AFullEventRingDropsRecordsWhileGrainsStillPlayAndCount)
{
    set_ (P::gSrc, SourceSet::glass);
    set_ (P::gDens, 60.0f);
    set_ (P::joyX, 1.0f);
    for (int note : { 57, 60, 64, 67 })
        engine->noteOn (note, 0.8f, snap);
    render (6.0); // about 1400 grains, the editor never reads
    EXPECT_GT (started(), 1100);
    // Nothing has been read, so the write index stands still at the last place it may fill, while
    // the started count goes on past it.
    EXPECT_EQ (engine->feed().grainEventWrite.load(), EditorFeed::kGrainEventCapacity - 1);

    float loudest = 0.0f;
    int playing = 0;
    renderPeriods (100, [&] (const Voice&, const GrainSlot&) { ++playing; });
    for (float v : left)
        loudest = std::max (loudest, std::abs (v));
    EXPECT_GT (playing, 0);
    EXPECT_GT (loudest, 0.0f);

    int drained = 0;
    engine->feed().drainGrainEvents ([&] (const GrainEvent&) { ++drained; });
    EXPECT_EQ (drained, EditorFeed::kGrainEventCapacity - 1);
    // The drained total keeps adding up from the full ring, so passing the capacity takes at least
    // two new records and shows that writing resumed once there was room.
    render (0.5);
    engine->feed().drainGrainEvents ([&] (const GrainEvent&) { ++drained; });
    EXPECT_GT (drained, EditorFeed::kGrainEventCapacity);
}

TEST_F (GrainFixture, GrainRecordsCarryPanPitchAndLength)
{
    set_ (P::gSrc, SourceSet::choir);
    set_ (P::gWidth, 0.0f);
    set_ (P::gSize, 100.0f);
    // The two notes sit at the bottom and the top of the record's pitch scale, hence a y of 0 and
    // of 1. Lengths are in seconds, 0.1 s give or take a quarter.
    for (int note : { 33, 117 }) // 55 Hz and 7040 Hz
    {
        engine->noteOn (note, 0.8f, snap);
        render (1.0);
        int records = 0;
        engine->feed().drainGrainEvents ([&] (const GrainEvent& e) {
            ++records;
            EXPECT_NEAR (e.x, 0.0f, 1e-6f);
            EXPECT_NEAR (e.y, note == 33 ? 0.0f : 1.0f, 1e-5f);
            EXPECT_GE (e.dur, 0.075f);
            EXPECT_LE (e.dur, 0.125f);
        });
        EXPECT_GT (records, 0);
        engine->allNotesOff();
        render (1.0);
        // Throws away records from the first note's fading time, so the next pass judges only its
        // own.
        engine->feed().drainGrainEvents ([] (const GrainEvent&) {});
    }
}

TEST_F (GrainFixture, AGrainPlaysItsLengthAndNeverReadsPastItsBuffer)
{
    // The sample after the buffer's end is poison: reading it would reach the output.
    std::vector<float> samples (1001, 0.5f);
    samples[1000] = std::nanf ("");
    set_ (P::gMix, 0.0f); // no scheduled grains, only the two placed here
    engine->noteOn (57, 0.8f, snap);
    Voice& voice = EngineInternals::voices (*engine)[0];
    auto place = [&] (GrainSlot& g, double pos, int32_t dur) {
        g = GrainSlot {};
        g.data = samples.data();
        g.length = 1000;
        g.pos = pos;
        g.inc = 1.0;
        g.dur = dur;
        g.amp = 0.1f;
        g.gainL = g.gainR = 0.7f;
        g.active = true;
    };
    place (voice.grains[0], 0.0, 100);
    // Starts at 990.5 and moves one sample at a time. The ninth sample reads between 998 and 999;
    // the tenth would need 1000, so the grain ends there without reading it, long before its
    // length of 100.
    place (voice.grains[1], 990.5, 100);
    // Has to cover both slots filled by hand, as nothing was scheduled that would have counted
    // them.
    voice.grainSlotsInUse = 2;

    for (int sample = 1; sample <= 120; ++sample)
    {
        // One sample per call, so the exact sample on which each grain ends can be seen.
        engine->process (left.data(), right.data(), 1, snap);
        ASSERT_TRUE (std::isfinite (left[0]) && std::isfinite (right[0])) << sample;
        EXPECT_EQ (voice.grains[0].active, sample < 100) << sample;
        EXPECT_EQ (voice.grains[1].active, sample < 10) << sample; // the last pair read is 998, 999
    }
}

namespace
{
// One sample at a time, each read position (readPos) and window index stepped from the one
// before: the grain player as the algorithm reads, to hold the faster player against.
void playOneByOne (GrainSlot& g, double& readPos, int m, float* sumL, float* sumR)
{
    const auto& window = hann();
    int j = 0;
    if (g.delay > 0)
    {
        // A delay shorter than the period is used up here and the grain starts partway in: a delay
        // of 20 in 32 samples leaves 12 to play. A longer one uses up the whole period.
        j = std::min (g.delay, m);
        g.delay -= j;
    }
    for (; j < m; ++j)
    {
        const auto i = (int32_t) readPos;
        // Tested before the read because interpolation needs the sample after i as well. The grain
        // then ends with its age unchanged, as no sample was played.
        if (i + 1 >= g.length)
        {
            g.active = false;
            return;
        }
        const float x = g.data[i] + (g.data[i + 1] - g.data[i]) * float (readPos - i);
        // Maps the age onto the window table, so halfway through the grain the index is 1024. Age
        // stays below dur, which keeps the index below 2048, and the 64-bit product can't overflow
        // for long grains.
        const float value = x * window[(size_t) ((int64_t) g.age * 2048 / g.dur)] * g.amp;
        sumL[j] += value * g.gainL;
        sumR[j] += value * g.gainR;
        readPos += g.inc;
        // Counted after the sample is written, so a grain of length 100 plays ages 0 to 99 and
        // ends within the period that plays the last one.
        if (++g.age >= g.dur)
        {
            g.active = false;
            return;
        }
    }
}
} // namespace

TEST (GrainPlayer, PlaysWhatTheSampleBySampleAlgorithmPlaysUpToRounding)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::vector<float> samples (5000);
    for (auto& x : samples)
        x = 2.0f * unit (random) - 1.0f;

    for (int trial = 0; trial < 200; ++trial)
    {
        // Many grains at once: some wait, some end or reach the buffer's end within the run.
        std::array<GrainSlot, 24> fast {};
        for (auto& g : fast)
        {
            g.data = samples.data();
            g.length = (int32_t) samples.size();
            // The product of two random numbers favours slow reading but still reaches close to
            // 12, the highest ratio a tier allows.
            g.inc = 0.1 + 11.9 * unit (random) * unit (random);
            g.pos = unit (random) * (g.length - 1);
            g.dur = 8 + (int32_t) (unit (random) * 3000);
            // Grains begin partway through their length. With a fast read the position may already
            // lie past the buffer's end, and both players then have to stop the grain before its
            // first sample.
            g.age = (int32_t) (unit (random) * unit (random) * g.dur);
            g.delay = unit (random) < 0.3f ? (int32_t) (unit (random) * 100) : 0;
            g.amp = 0.13f;
            g.gainL = unit (random);
            g.gainR = 1.0f - g.gainL;
            // About a tenth of the slots are idle, which leaves gaps between playing ones that the
            // player has to step over.
            g.active = unit (random) < 0.9f;
        }
        auto slow = fast;
        std::array<double, 24> readPos {};
        for (size_t s = 0; s < slow.size(); ++s)
            readPos[s] = slow[s].pos + slow[s].age * slow[s].inc;
        for (int period = 0; period < 100; ++period)
        {
            // The length changes from period to period, so grains start and end at varying places
            // within it and state has to carry over exactly.
            const int m = 1 + (int) (unit (random) * (Engine::kControlPeriod - 1));
            // Cleared for each period because the players add to what the buffers hold.
            float fastL[Engine::kControlPeriod] {}, fastR[Engine::kControlPeriod] {};
            float slowL[Engine::kControlPeriod] {}, slowR[Engine::kControlPeriod] {};
            const int inUse = grains::playGrains (fast.data(), (int) fast.size(), m, true, fastL, fastR);
            for (size_t s = 0; s < slow.size(); ++s)
                if (slow[s].active)
                    playOneByOne (slow[s], readPos[s], m, slowL, slowR);
            for (int j = 0; j < m; ++j)
            {
                ASSERT_NEAR (fastL[j], slowL[j], 1e-5f) << "trial " << trial << " period " << period;
                ASSERT_NEAR (fastR[j], slowR[j], 1e-5f) << "trial " << trial << " period " << period;
            }
            for (size_t s = 0; s < fast.size(); ++s)
            {
                ASSERT_EQ (fast[s].active, slow[s].active) << "trial " << trial << " slot " << s;
                // The returned number is a bound, not a count: idle slots may lie below it, but no
                // playing one at or above it, or a caller that passes it on next time would lose a
                // grain.
                ASSERT_TRUE ((int) s < inUse || ! fast[s].active) << "a playing slot beyond the ones in use";
                // Age and delay are whole numbers and have to match exactly, even for grains that
                // have ended, while the sums above may differ by rounding.
                ASSERT_EQ (fast[s].age, slow[s].age);
                ASSERT_EQ (fast[s].delay, slow[s].delay);
                // The fast player's position is worked out from age and the reference's is added
                // up step by step, so a rounding difference of up to 5e-6 of a sample is allowed.
                ASSERT_NEAR (fast[s].pos + fast[s].age * fast[s].inc, readPos[s], 1e-9 * fast[s].length);
            }
        }
    }
}

TEST (GrainPlayer, AnInaudiblePeriodMovesTheGrainsOnAsAnAudibleOneDoes)
{
    std::vector<float> samples (1000, 0.5f);
    std::array<GrainSlot, 3> heard {};
    // Chosen for different endings. The first grain plays its 40 samples and ends in the second
    // period. The third waits 14 samples, reads ten from 985 in steps of 1.5 and would then stand
    // at 1000, so it ends in the first.
    const double positions[] = { 0.0, 500.25, 985.0 };
    for (size_t s = 0; s < heard.size(); ++s)
    {
        auto& g = heard[s];
        g.data = samples.data();
        g.length = 1000;
        g.pos = positions[s];
        g.inc = 1.5;
        g.dur = 40;
        g.delay = (int32_t) s * 7;
        g.amp = g.gainL = g.gainR = 1.0f;
        g.active = true;
    }
    auto unheard = heard;
    for (int period = 0; period < 3; ++period)
    {
        float heardL[Engine::kControlPeriod] {}, heardR[Engine::kControlPeriod] {};
        float unheardL[Engine::kControlPeriod] {}, unheardR[Engine::kControlPeriod] {};
        grains::playGrains (heard.data(), 3, Engine::kControlPeriod, true, heardL, heardR);
        grains::playGrains (unheard.data(), 3, Engine::kControlPeriod, false, unheardL, unheardR);
        // Sample 10 is a quarter of the way through the first grain, well clear of the window's
        // silent start, so the audible run is known to make sound.
        if (period == 0)
            EXPECT_GT (heardL[10], 0.0f);
        // The inaudible run may not touch its output, which therefore stays at the zeros set
        // above.
        for (int j = 0; j < Engine::kControlPeriod; ++j)
            EXPECT_EQ (unheardL[j] + unheardR[j], 0.0f);
        for (size_t s = 0; s < heard.size(); ++s)
        {
            EXPECT_EQ (heard[s].active, unheard[s].active) << period << " " << s;
            EXPECT_EQ (heard[s].pos, unheard[s].pos);
            EXPECT_EQ (heard[s].age, unheard[s].age);
            EXPECT_EQ (heard[s].delay, unheard[s].delay);
        }
    }
    EXPECT_FALSE (heard[0].active); // played its length
    EXPECT_FALSE (heard[2].active); // reached the end of its buffer
}

TEST (GrainFuzz, NoNonFiniteSampleForAnyParameterValues)
{
    constexpr double rate = 8000.0; // a real set, built quickly
    SourceSet set (rate);
    gen::buildSourceSet (set);
    Engine engine;
    engine.prepare (rate, 256);
    engine.setSources (&set);

    std::mt19937 random (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::vector<float> left (256), right (256);
    // The engine is kept from patch to patch, so voices, grains and tails made under one set of
    // values go on under the next, as with sudden parameter changes.
    for (int patch = 0; patch < 200; ++patch)
    {
        Snap snap {};
        for (int i = 0; i < kNumParams; ++i)
        {
            const auto& row = PARAMS[i];
            const float pick = unit (random);
            // A fifth of the picks land on the minimum and a fifth on the maximum, since limits
            // are where a calculation is likeliest to break. The rest fall somewhere between.
            snap[(size_t) i] = pick < 0.2f ? row.min : pick > 0.8f ? row.max : row.min + (row.max - row.min) * unit (random);
            // Choice parameters stand for whole-numbered options, so a value from between the
            // limits is rounded to one of them.
            if (row.isChoice)
                snap[(size_t) i] = std::round (snap[(size_t) i]);
        }
        engine.pitchBend ((unit (random) - 0.5f) * 400.0f);
        // Includes both ends of the note range, so the lowest and highest pitches meet the random
        // bend.
        for (int note : { 0, 45, 96, 127 })
            engine.noteOn (note, unit (random), snap);
        for (int b = 0; b < 8; ++b)
        {
            engine.process (left.data(), right.data(), 256, snap);
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i])) << "patch " << patch;
        }
        // Only one of the four notes is released, so held and releasing voices are mixed when the
        // next patch adds four more and forces stealing.
        engine.noteOff (45, snap);
        engine.process (left.data(), right.data(), 256, snap);
        if (patch % 3 == 0)
            engine.allNotesOff();
    }
    // Shows that the run did play grains; without them the finite output would prove little about
    // the grain player.
    EXPECT_GT (engine.feed().grainsStarted.load(), 1000);
}
