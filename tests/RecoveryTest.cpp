// Every stage that remembers something must forget a value that is not a number: one bad
// sample from anywhere may cost the block it arrives in, never the blocks after it.

#include "engine/ReverbImpulse.h"
#include "support/EngineInternals.h"
#include "support/EngineRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace nvl;

namespace
{
// Block length in frames for the stage and engine tests. The silent input of busyEffects and the
// output buffer of the convolver row are sized from it, so a StageBlock must not be run with n
// above it.
constexpr int kBlock = 256;
constexpr float kInf = std::numeric_limits<float>::infinity();
// Only const, so a constexpr initializer cannot read it; that is why kBadValues spells the NaN out
// again.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kBadValues[] = { kInf, -kInf, std::numeric_limits<float>::quiet_NaN() };

// One stage as its owner runs it: a stereo block in place.
using StageBlock = std::function<void (float* left, float* right, int n)>;

// A row holds a recipe, not a stage: each call of make builds a fresh one, so what one bad value
// leaves behind cannot reach the next run.
struct StageRow
{
    const char* stage;
    std::function<StageBlock()> make;
};

// Effects with every stateful part in the path: chorus lines, echo lines and their feedback
// low-pass, the grain tone filter, the reverb and the smoothers.
StageBlock busyEffects (bool throughGrainBus)
{
    // Held through a shared_ptr by the returned lambda, because std::function copies its target:
    // every copy must run the same effects, and they must outlive busyEffects.
    struct Chain
    {
        Effects fx;
        Snap snap = defaultSnap();
        std::vector<float> silent = std::vector<float> (kBlock, 0.0f);
    };
    auto chain = std::make_shared<Chain>();
    chain->fx.prepare (48000.0, kBlock);
    chain->fx.offerImpulse (makeReverbImpulse (1.0, 48000.0));
    chain->fx.loadWaitingImpulseNow();
    chain->snap[P::chorus] = 3;
    chain->snap[P::gTone] = 4000.0f;
    const std::pair<int, float> gains[] = { { Effects::synthBusGain, 1.0f }, { Effects::grainBusGain, 1.0f },
                                            { Effects::grainLevel, 1.0f },   { Effects::reverbDry, 0.6f },
                                            { Effects::reverbSend, 1.0f },   { Effects::sideGain, 1.0f },
                                            { Effects::volumeGain, 1.0f },   { Effects::chorusWet, 0.6f },
                                            { Effects::chorusDry, 0.8f },    { Effects::chorusDepth1, 0.0035f },
                                            { Effects::chorusDepth2, 0.0004f }, { Effects::echoMix, 1.0f },
                                            { Effects::echoTime, 4800.0f },  { Effects::echoFeedback, 0.95f } };
    // Current and target are set together, so each smoother starts settled at its value instead of
    // travelling towards it.
    for (auto [index, value] : gains)
        chain->fx.smoothers[(size_t) index].current = chain->fx.smoothers[(size_t) index].target = value;
    return [chain, throughGrainBus] (float* l, float* r, int n) {
        const float* s = chain->silent.data();
        // The block goes in on one input pair while the other pair gets silence: false feeds the
        // first pair, true the second. The output overwrites l and r.
        chain->fx.process (throughGrainBus ? s : l, throughGrainBus ? s : r, throughGrainBus ? l : s, throughGrainBus ? r : s,
                           l, r, n, chain->snap);
    };
}

const StageRow kStages[] = {
    { "chorus and echo lines, echo filter, reverb, smoothers", [] { return busyEffects (false); } },
    { "grain tone filter", [] { return busyEffects (true); } },
    { "reverb convolver",
      [] {
          auto reverb = std::make_shared<Convolver>();
          reverb->prepare (kBlock, 48000 * 2);
          const auto impulse = makeReverbImpulse (1.5, 48000.0);
          // The offer has to be taken before the first process call, or the row would run without
          // this impulse.
          reverb->offer (partitionImpulse (impulse.getArrayOfReadPointers(), 2, impulse.getNumSamples()));
          reverb->takeOfferNow();
          auto out = std::make_shared<std::vector<float>> (2 * kBlock);
          return StageBlock ([reverb, out] (float* l, float* r, int n) {
              // Left goes to the first kBlock samples of out and right to the second, then both
              // are copied back to give the in-place form the rows share.
              reverb->process (l, r, out->data(), out->data() + kBlock, n);
              std::copy_n (out->data(), n, l);
              std::copy_n (out->data() + kBlock, n, r);
          });
      } },
    { "compressor",
      [] {
          auto stage = std::make_shared<OutputStage>();
          stage->prepare (48000.0, kBlock);
          return StageBlock ([stage] (float* l, float* r, int n) {
              for (int i = 0; i < n; ++i)
                  stage->compress (l[i], r[i]);
          });
      } },
    { "oversampled clipper",
      [] {
          auto stage = std::make_shared<OutputStage>();
          stage->prepare (48000.0, kBlock);
          return StageBlock ([stage] (float* l, float* r, int n) { stage->clip (l, r, n); });
      } },
};

// A fixed seed gives the same samples on each run, so a failure can be repeated.
std::vector<float> noise (int n, unsigned seed)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = dist (gen);
    return v;
}

float largestMagnitude (const std::vector<float>& v)
{
    float peak = 0.0f;
    // std::max (peak, NaN) would return peak and hide the NaN, so a non-finite sample is turned
    // into infinity, which then stays the maximum to the end.
    for (float x : v)
        peak = std::isfinite (x) ? std::max (peak, std::abs (x)) : kInf;
    return peak;
}
} // namespace

TEST (Recovery, EveryStatefulStageReturnsToFiniteSilenceOneBlockAfterANonFiniteInput)
{
    for (const auto& row : kStages)
        for (const float bad : kBadValues)
        {
            SCOPED_TRACE (std::string (row.stage) + ", input " + std::to_string (bad));
            const StageBlock run = row.make();
            std::vector<float> l, r;
            for (int b = 0; b < 4; ++b) // fill the stage's memory with sound
            {
                // Seeds 1 to 4 on the left and 100 to 103 on the right keep the two channels
                // different.
                l = noise (kBlock, 1u + (unsigned) b);
                r = noise (kBlock, 100u + (unsigned) b);
                run (l.data(), r.data(), kBlock);
            }
            l = noise (kBlock, 7);
            r = noise (kBlock, 8);
            // The bad samples sit at different places inside the block, so each channel meets its
            // own. The output of this block is not checked, since it is the one that may be lost.
            l[100] = bad;
            r[200] = bad;
            run (l.data(), r.data(), kBlock);

            // Long enough for every partition of the reverb to come round.
            for (int b = 0; b < 400; ++b)
            {
                // Refilled on each pass because run writes its output into these vectors;
                // otherwise that output would be the next input. The 400 blocks make 102400
                // samples, more than the 96000 the convolver row prepares for.
                l.assign (kBlock, 0.0f);
                r.assign (kBlock, 0.0f);
                run (l.data(), r.data(), kBlock);
                // Exactly zero from the first block on, not merely finite: the noise stored
                // earlier must be gone too, as an echo with 0.95 feedback would otherwise still be
                // ringing.
                ASSERT_EQ (largestMagnitude (l), 0.0f) << "block " << b << " after";
                ASSERT_EQ (largestMagnitude (r), 0.0f) << "block " << b << " after";
            }
        }
}

TEST (Recovery, CompressorGainStaysANumberAfterAnInfiniteInputAndStillCompresses)
{
    // One stage takes all three bad values and then the tone level, so damage from any of them
    // would carry through to the last check.
    OutputStage stage;
    stage.prepare (48000.0, 512);
    for (const float bad : kBadValues)
    {
        float l = bad, r = 0.0f;
        stage.compress (l, r);
        EXPECT_TRUE (std::isfinite (stage.compGainDb));
    }
    const float in = std::pow (10.0f, -4.0f / 20.0f);
    // Four seconds of constant input let the gain settle. l and r are set anew for each sample
    // because compress changes them in place.
    for (int i = 0; i < 48000 * 4; ++i)
    {
        float l = in, r = in;
        stage.compress (l, r);
    }
    // An input at -4 dB must settle at 8 dB of reduction, which shows that the compressor still
    // works and is not just stuck at a finite gain.
    EXPECT_NEAR (stage.compGainDb, -8.0f, 0.01f);
}

TEST (Recovery, DelayLineReadsEndAndStayInsideTheLineForAnyPosition)
{
    DelayLine line;
    line.resize (1000);
    // Index i holds i + 1, so a value read tells where it came from, and 0 or anything above 1000
    // cannot be a blend of stored samples.
    for (int i = 0; i < 1000; ++i)
        line.push (float (i + 1));
    // Besides the non-finite and huge values, these test the edges: whole lengths either way,
    // 2999.5 between the last sample and the first, and -1e-9, where adding 1000 in float rounds
    // to 1000 itself, one past the last index.
    const float positions[] = { -kInf, kInf, kNaN, -1e30f, 1e30f, -3500.25f, 2999.5f, -1000.0f, 1000.0f, -1e-9f };
    for (const float position : positions)
    {
        const float x = line.read (position);
        // Comparisons with NaN are false, so a NaN read fails here as well.
        EXPECT_TRUE (x >= 1.0f && x <= 1000.0f) << "position " << position << " read " << x;
    }
    // Positions a host's settings reach are read as before.
    EXPECT_FLOAT_EQ (line.read (-0.5f), 500.5f);
    // -250 wraps to index 750, which holds 751.
    EXPECT_FLOAT_EQ (line.read (-250.0f), 751.0f);
    // A quarter of the way from index 10 (11) to index 11 (12) gives 11.25.
    EXPECT_FLOAT_EQ (line.read (10.25f), 11.25f);
}

namespace
{
// inject runs between two blocks and may spoil the engine's state, the parameters or both.
struct EngineInjection
{
    const char* fault;
    std::function<void (Engine&, Snap&)> inject;
    bool countedInside; // the checks between the stages see it (the clipper may hide it at the output)
};

const EngineInjection kEngineFaults[] = {
    { "every parameter not a number for one block", [] (Engine&, Snap& s) { s.fill (kNaN); }, true },
    { "a voice filter holding a NaN",
      [] (Engine& e, Snap&) {
          // All voices are spoiled, so it does not matter which of them took the notes.
          for (auto& v : EngineInternals::voices (e))
              v.filterL[1].ic1 = kNaN;
      },
      true },
    { "an oscillator phase at infinity",
      [] (Engine& e, Snap&) {
          for (auto& v : EngineInternals::voices (e))
              v.oscA[0].phase = kInf;
      },
      true },
    { "a smoother at infinity", [] (Engine& e, Snap&) { EngineInternals::effects (e).smoothers[Effects::volumeGain].current = kInf; }, false },
    { "an echo line holding a NaN just behind its read position",
      [] (Engine& e, Snap&) { EngineInternals::effects (e).echoL.data[(size_t) EngineInternals::effects (e).echoL.write - 10] = kNaN; }, true },
};
} // namespace

TEST (Recovery, TheEngineComesBackFiniteAfterABadValueAnywhereAndCountsWhatTheClipperHides)
{
    for (const auto& fault : kEngineFaults)
    {
        SCOPED_TRACE (fault.fault);
        // A new rig for each fault, so the non-finite count checked below belongs to this fault
        // alone.
        EngineRig rig;
        auto& engine = rig.engine;
        Snap& snap = rig.snap;
        rig.prepare (48000.0, kBlock);
        snap[P::dMix] = 0.5f;
        snap[P::dTime] = 0.01f;
        snap[P::rMix] = 0.5f;
        for (int note : { 48, 55, 60, 64 })
            engine->noteOn (note, 0.9f, snap);
        // 5120 frames, about 107 ms, so that the chord is running when the fault arrives.
        for (int b = 0; b < 20; ++b)
            rig.block (kBlock);

        // Copied before the injection, because snap refers to the rig's own parameters and a fault
        // may overwrite them all. Putting the copy back limits bad parameters to one block;
        // spoiled engine state has to recover by itself.
        const Snap good = snap;
        fault.inject (*engine, snap);
        rig.block (kBlock);
        snap = good;
        for (int b = 0; b < 200; ++b)
        {
            rig.block (kBlock);
            ASSERT_LE (rig.peak(), 1.1f) << "block " << b << " after";
        }
        // Looked at directly, since a finite output alone does not prove that the state behind it
        // is finite.
        for (const auto& s : EngineInternals::effects (*engine).smoothers)
            EXPECT_TRUE (std::isfinite (s.current));
        // Checked both ways: a row marked false must leave the count at zero.
        EXPECT_EQ (engine->health().nonFinite > 0, fault.countedInside);

        // Nothing is left broken: a new note sounds.
        engine->noteOn (67, 0.9f, snap);
        float peak = 0.0f;
        for (int b = 0; b < 200; ++b)
        {
            rig.block (kBlock);
            peak = std::max (peak, rig.peak());
        }
        EXPECT_GT (peak, 0.01f);
        EXPECT_LE (peak, 1.1f);
    }
}
