#include "engine/Oscillator.h"
#include "engine/RingMod.h"
#include "engine/VoiceDsp.h"
#include "engine/VoiceFilter.h"
#include "engine/dsp/Constants.h"
#include "engine/dsp/MagnitudeResponse.h"
#include "support/EngineInternals.h"
#include "support/EngineRig.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

using namespace nvl;

namespace
{
// A snapshot that leaves one voice's oscillators audible and unmodulated.
Snap plainSnap()
{
    Snap snap = defaultSnap();
    snap[P::vibDepth] = 0.0f;
    snap[P::drift] = 0.0f;
    snap[P::lfoDepth] = 0.0f;
    snap[P::fEnv] = 0.0f;
    snap[P::panMove] = 0.0f;
    snap[P::aA] = 0.001f;
    snap[P::aS] = 1.0f;
    snap[P::gMix] = 0.0f;
    return snap;
}

std::vector<float> renderOsc (int32_t wave, double hz, int samples, double sampleRate = 48000.0)
{
    OscState state { wave, 0.0f, 0.0f };
    std::vector<float> out ((size_t) samples);
    osc::render (state, float (hz / sampleRate), out.data(), samples);
    return out;
}

// Every parameter drawn uniformly over its host range, choices rounded, steps snapped.
Snap randomSnap (Random& pick)
{
    Snap snap {};
    for (int i = 0; i < kNumParams; ++i)
    {
        const ParamDef& def = PARAMS[i];
        const float raw = toRaw (def, pick.next());
        snap[(size_t) i] = def.isChoice ? std::round (raw) : snapToLegal (def, raw);
    }
    return snap;
}

struct VoiceFixture : ::testing::Test, EngineRig
{
    VoiceFixture() { snap = plainSnap(); }
    void SetUp() override { prepare(); }

    const Voice& play (int note, float velocity = 0.8f)
    {
        engine->noteOn (note, velocity, snap);
        return *engine->voiceFor (note);
    }
};
} // namespace

// --- Oscillators ----------------------------------------------------------------------------

// One voice of a plain wave (no unison, osc B, noise or ring; filter open at 18 kHz) held at
// note, with pitch bend and vibrato as the engine passes them to the voice; returns n samples of
// the left channel after the attack, and the fundamental the voice plays before modulation.
std::pair<std::vector<float>, double> renderPlainVoice (int32_t wave, int note, double sampleRate, float bendCents,
                                                        float vibratoCents, int n)
{
    Snap snap = plainSnap();
    snap[P::oscAWave] = float (wave);
    snap[P::oscBLvl] = 0.0f;
    snap[P::unison] = 1.0f;
    snap[P::fType] = 0.0f;
    snap[P::cutoff] = 18000.0f;
    snap[P::reso] = 0.0f;
    snap[P::keytrack] = 0.0f;
    Random rng { 7 };
    Voice v;
    startVoice (v, note, 0.8f, snap, sampleRate, rng);
    const double f0 = v.baseIncA[0] * sampleRate;
    constexpr double kVibratoHz = 6.0;
    const int skip = int (0.2 * sampleRate) / 32 * 32;
    std::vector<float> left ((size_t) (skip + n)), right ((size_t) (skip + n));
    for (int done = 0; done < skip + n; done += 32)
    {
        ControlFrame frame;
        frame.bendCents = bendCents;
        frame.vibratoCents = vibratoCents * float (std::sin (2.0 * kPi * kVibratoHz * done / sampleRate));
        renderVoice (v, snap, frame, rng, left.data() + done, right.data() + done, 32);
    }
    return { std::vector<float> (left.begin() + skip, left.end()), f0 };
}

// Power away from the harmonics, relative to the whole, of every wave up to the top of the
// keyboard at the common rates, bent and with vibrato: none folds back above -70 dB.
TEST (Oscillator, EveryWaveUpToTheTopNoteStaysFreeOfAliasingAtEveryRate)
{
    struct Case
    {
        int note;
        float bendCents, vibratoCents;
    };
    const Case cases[] = { { 24, 0, 0 },  { 36, 0, 0 },  { 60, 0, 0 },  { 84, 0, 0 },    { 96, 0, 0 },   { 103, 0, 0 },
                           { 108, 0, 0 }, { 106, 170, 0 }, { 100, 50, 0 }, { 108, 0, 40 }, { 96, -90, 40 } };
    const char* names[] = { "saw", "square", "triangle", "sine" };
    constexpr int n = 1 << 16;
    double worst = -400.0;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int32_t wave : { 0, 1, 2, 3 })
            for (const auto& c : cases)
            {
                const auto [x, f0] = renderPlainVoice (wave, c.note, rate, c.bendCents, c.vibratoCents, n);
                const double share = spectrum::offHarmonicShare (x, f0 * std::exp2 (c.bendCents / 1200.0), rate, c.vibratoCents,
                                                                 c.vibratoCents > 0.0f ? 6.0 : 0.0);
                const double db = 10.0 * std::log10 (std::max (share, 1e-30));
                std::printf ("  %-8s note %3d bend %4.0f ct vibrato %2.0f ct %6.0f Hz: %7.1f dB off the harmonics\n",
                             names[wave], c.note, c.bendCents, c.vibratoCents, rate, db);
                EXPECT_LT (db, -70.0) << names[wave] << " note " << c.note << " at " << rate << " Hz";
                worst = std::max (worst, db);
            }
    std::printf ("  worst: %.1f dB\n", worst);
}

TEST (Oscillator, TriangleSwingsAboutTwoPeakToPeakAroundZero)
{
    const auto x = renderOsc ((int32_t) Wave::triangle, 440.0, 48000);
    const auto [lo, hi] = std::minmax_element (x.begin() + 24000, x.end());
    EXPECT_NEAR (*hi - *lo, 2.0f, 0.1f);
    EXPECT_NEAR (*hi + *lo, 0.0f, 0.05f);
}

TEST (Oscillator, SawSquareAndTriangleWithNothingBelowNyquistAreSilent)
{
    for (const int32_t wave : { 0, 1, 2 })
        for (const float dt : { 0.5f, 0.6f, 0.9f, 1.005f, 1.046f, 2.09f })
        {
            OscState state { wave, 0.3f, 0.0f };
            std::vector<float> out (4800);
            osc::render (state, dt, out.data(), 4800);
            for (const float v : out)
                ASSERT_EQ (v, 0.0f) << wave << " dt " << dt;
        }
}

TEST (Oscillator, PartialsFadeInAndOutSmoothlyAsThePitchMoves)
{
    // One cycle of each wave at pitches a cent apart, from 100 Hz to Nyquist at 48 kHz: no
    // point moves by more than a small part of what a partial switched on or off would move
    // it (0.005 is the amplitude of the saw's 128th partial).
    std::array<float, 4096> phases, before, after;
    for (size_t i = 0; i < phases.size(); ++i)
        phases[i] = float (i) / float (phases.size());
    for (const int32_t wave : { 0, 1, 2 })
    {
        osc::shape (wave, phases.data(), 100.0f / 48000.0f, 100.0f / 48000.0f, before.data(), 4096);
        for (double cents = 1.0; 100.0 * std::exp2 (cents / 1200.0) < 24500.0; cents += 1.0)
        {
            const float dt = float (100.0 * std::exp2 (cents / 1200.0) / 48000.0);
            osc::shape (wave, phases.data(), dt, dt, after.data(), 4096);
            float largest = 0.0f;
            for (size_t i = 0; i < phases.size(); ++i)
                largest = std::max (largest, std::abs (after[i] - before[i]));
            ASSERT_LT (largest, 0.005f) << "wave " << wave << ", " << cents << " cents above 100 Hz";
            before = after;
        }
    }
}

TEST (Oscillator, SquareAndSawStayNearTheirLevelsBetweenSteps)
{
    // A band-limited step rings: the ripple next to it overshoots by 9 % of the step.
    for (const int32_t wave : { (int32_t) Wave::sawtooth, (int32_t) Wave::square })
    {
        const auto x = renderOsc (wave, 100.0, 4800);
        const auto [lo, hi] = std::minmax_element (x.begin(), x.end());
        EXPECT_LT (*hi, 1.18f) << wave;
        EXPECT_GT (*lo, -1.18f) << wave;
        EXPECT_GT (*hi, 1.0f) << wave;
    }
}

TEST (Oscillator, SineIsWithinFloatRoundingOfTheTrueSine)
{
    for (int i = 0; i < 100000; ++i)
    {
        const float t = float (i) / 100000.0f;
        ASSERT_NEAR (osc::sine (t), std::sin (2.0 * kPi * t), 2.5e-7) << t;
    }
}

TEST (Oscillator, LanesComputeExactlyWhatOneOscillatorComputes)
{
    const float dts[] = { 0.0021f, 0.13f, 0.4999f, 1.37f };
    for (const int32_t wave : { 0, 1, 2, 3 })
    {
        osc::Phasor<Lanes> lanes { Lanes { 0.1f, 0.5f, 0.93f, 0.0f }, Lanes { dts[0], dts[1], dts[2], dts[3] } };
        Lanes phases[32], values[32];
        for (auto& p : phases)
            p = lanes.tick<true>();
        osc::shape (wave, phases, lanes.dt, lanes.dt, values, 32);
        for (int k = 0; k < kLanes; ++k)
        {
            OscState one { wave, phases[0][k], 0.0f };
            float single[32];
            osc::render (one, dts[k], single, 32);
            for (int i = 0; i < 32; ++i)
                ASSERT_EQ (single[i], values[i][k]) << wave << " lane " << k << " sample " << i;
            EXPECT_EQ (one.phase, lanes.phase[k]);
        }
    }
}

TEST (Oscillator, PhaseStaysInsideOneCycleAtExtremeIncrements)
{
    const float dts[] = { 0.45f, 0.9999999f, 1.0f, 1.0000001f, 2.2f, 3.999f, 7.5f };
    for (const int32_t wave : { 0, 1, 2, 3 })
        for (const float dt : dts)
        {
            OscState state { wave, 0.77f, 0.0f };
            float out[64];
            for (int block = 0; block < 200; ++block)
            {
                osc::render (state, dt, out, 64);
                ASSERT_GE (state.phase, 0.0f);
                ASSERT_LT (state.phase, 1.0f) << wave << " dt " << dt;
                for (const float v : out)
                    ASSERT_TRUE (std::isfinite (v));
            }
        }
}

// --- Note-on: unison, random draws ------------------------------------------------------------

TEST_F (VoiceFixture, NoteOnDrawsPhasesDetunesDriftAndScanInTheirFixedOrder)
{
    snap[P::unison] = 2.5f; // rounds half away from zero to 3
    snap[P::detune] = 20.0f;
    snap[P::oscBFine] = -7.0f;
    Random expected { Engine::kRandomSeed };
    const Voice& v = play (60);

    ASSERT_EQ (v.unison, 3);
    const float positions[] = { -1.0f, 0.0f, 1.0f };
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ (v.oscA[(size_t) k].phase, expected.next());
        EXPECT_FLOAT_EQ (v.detuneA[(size_t) k], positions[k] * 10.0f + (expected.next() - 0.5f) * 4.0f);
        EXPECT_EQ (v.panA[(size_t) k], positions[k]);
    }
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ (v.oscB[(size_t) k].phase, expected.next());
        EXPECT_FLOAT_EQ (v.detuneB[(size_t) k], positions[k] * 10.0f - 7.0f + (expected.next() - 0.5f) * 4.0f);
        EXPECT_FLOAT_EQ (v.panB[(size_t) k], -0.8f * positions[k]);
    }
    EXPECT_FLOAT_EQ (v.driftRate, 0.04f + 0.2f * expected.next());
    EXPECT_FLOAT_EQ (v.scanPhase, 6.28f * expected.next());
    EXPECT_EQ (EngineInternals::rng (*engine).state, expected.state);
    EXPECT_EQ (v.ringOsc.phase, 0.0f);
}

TEST_F (VoiceFixture, UnisonPositionsAndEqualPowerPanGains)
{
    // Left gain of an oscillator at position p: cos of (p + 1) pi / 4, so 0.7071 in the centre.
    const auto leftGain = [] (double p) { return float (std::cos ((p + 1.0) * kPi / 4.0)); };
    struct Case
    {
        float unison, spread;
        std::vector<double> positions; // bank A; bank B sits mirrored at 0.8 of the width
    };
    const Case cases[] = {
        { 1.0f, 1.0f, { 0.0 } },
        { 4.0f, 0.0f, { -1.0, -1.0 / 3.0, 1.0 / 3.0, 1.0 } }, // no spread: all centred
        { 2.0f, 1.0f, { -1.0, 1.0 } },
        { 3.0f, 0.7f, { -1.0, 0.0, 1.0 } },
        { 4.0f, 0.5f, { -1.0, -1.0 / 3.0, 1.0 / 3.0, 1.0 } },
    };
    for (const auto& c : cases)
    {
        snap[P::unison] = c.unison;
        snap[P::spread] = c.spread;
        engine->allNotesOff();
        const Voice& v = play (60);
        render (32);
        ASSERT_EQ ((size_t) v.unison, c.positions.size());
        for (size_t k = 0; k < c.positions.size(); ++k)
        {
            const double p = c.positions[k] * c.spread;
            EXPECT_NEAR (v.panLeftA[k], leftGain (p), 1e-6f) << c.unison << " " << c.spread << " " << k;
            EXPECT_NEAR (v.panLeftB[k], leftGain (-0.8 * p), 1e-6f) << c.unison << " " << c.spread << " " << k;
            EXPECT_NEAR (v.panLeftA[k] * v.panLeftA[k] + v.panRightA[k] * v.panRightA[k], 1.0f, 1e-6f);
        }
    }
    EXPECT_NEAR (leftGain (0.0), 0.70710678f, 1e-7f);
    EXPECT_NEAR (leftGain (1.0), 0.0f, 1e-7f);
}

TEST (VoiceOscillators, BendAndVibratoTransposeBothBanksTogether)
{
    // Phase advance over one period with and without 300 cents of modulation.
    const auto advances = [] (float bendCents, float vibratoCents)
    {
        Snap snap = plainSnap();
        snap[P::oscBSemi] = 7.0f;
        Random rng { 1 };
        Voice v;
        startVoice (v, 60, 1.0f, snap, 48000.0, rng);
        const float beforeA = v.oscA[1].phase, beforeB = v.oscB[1].phase; // the centre ones
        ControlFrame frame;
        frame.bendCents = bendCents;
        frame.vibratoCents = vibratoCents;
        float busL[32] = {}, busR[32] = {};
        renderVoice (v, snap, frame, rng, busL, busR, 32);
        const auto cycles = [] (float before, float after) { return after - before + (after < before ? 1.0 : 0.0); };
        return std::pair { cycles (beforeA, v.oscA[1].phase), cycles (beforeB, v.oscB[1].phase) };
    };
    const auto [plainA, plainB] = advances (0.0f, 0.0f);
    const auto [bentA, bentB] = advances (200.0f, 100.0f);
    const double hzA = plainA * 48000.0 / 32.0;
    EXPECT_NEAR (hzA, 261.63, 261.63 * 0.0012); // middle C within the random 2 cents
    EXPECT_NEAR (bentA / plainA, std::exp2 (0.25), 1e-4);
    EXPECT_NEAR (bentB / plainB, std::exp2 (0.25), 1e-4);
    // A fifth plus the 7 cents of oscBFine, within the two oscillators' random 4 cents.
    EXPECT_NEAR (plainB / plainA, std::exp2 (7.0 / 12.0 + 7.0 / 1200.0), 0.0036);
}

TEST_F (VoiceFixture, NoiseDrawsTwoValuesPerSampleOnlyWhenItIsOn)
{
    for (const float noise : { 0.0f, 0.3f })
    {
        snap[P::noise] = noise;
        Random rng { 99 };
        Voice v;
        startVoice (v, 60, 1.0f, snap, 48000.0, rng);
        const uint32_t afterNoteOn = rng.state;
        float busL[32] = {}, busR[32] = {};
        renderVoice (v, snap, ControlFrame {}, rng, busL, busR, 32);

        Random expected { afterNoteOn };
        if (noise > 0.0f)
            for (int i = 0; i < 64; ++i)
                expected.next();
        EXPECT_EQ (rng.state, expected.state) << noise;
    }
}

// --- Envelopes --------------------------------------------------------------------------------

TEST (Envelope, DecayApproachesSustainWithAThirdOfTheDecayTime)
{
    Envelope env;
    env.start (0.001, 3.0, 0.25f, 48000.0);
    while (env.stage == Envelope::attack)
        env.step();
    for (int i = 0; i < 48000; ++i) // one time constant
        env.step();
    EXPECT_NEAR (env.level, 0.25f + 0.75f * std::exp (-1.0f), 1e-3f);
}

TEST_F (VoiceFixture, AmpAttackReachesFullLevelAfterItsTimeAndVelocitySetsThePeak)
{
    snap[P::aA] = 0.5f;
    const Voice& v = play (60, 1.0f);
    EXPECT_FLOAT_EQ (v.peakGain, 0.16f);
    render (24000 - 32);
    EXPECT_EQ (v.ampEnv.stage, Envelope::attack);
    render (64);
    EXPECT_EQ (v.ampEnv.stage, Envelope::decaySustain);
    EXPECT_FLOAT_EQ (play (62, 0.0f).peakGain, 0.16f * 0.45f);
}

// --- Filter -----------------------------------------------------------------------------------

TEST (VoiceFilter, ResonanceRulesOfTheThreeModes)
{
    struct Case
    {
        float fType, reso;
        FilterMode mode;
        double first, second;
    };
    const Case cases[] = {
        { 0.0f, 0.0f, FilterMode::lowpass, 1.0, 1.0 },
        { 0.0f, 18.0f, FilterMode::lowpass, 1.0, std::pow (10.0, 0.9) },
        { 1.0f, 18.0f, FilterMode::bandpass, 5.1, 5.1 },
        { 1.0f, 0.0f, FilterMode::bandpass, 0.6, 0.6 },
        { 2.0f, 6.0f, FilterMode::highpass, 1.0, std::pow (10.0, 0.3) },
        { 2.6f, 6.0f, FilterMode::lowpass, 1.0, std::pow (10.0, 0.3) }, // 3 is no mode
        { 1.4f, 2.0f, FilterMode::bandpass, 1.1, 1.1 },
    };
    for (const auto& c : cases)
    {
        const FilterMode mode = filterModeFor (c.fType);
        EXPECT_EQ (mode, c.mode) << c.fType;
        const StageQ q = stageQFor (mode, c.reso);
        EXPECT_NEAR (q.first, c.first, 1e-9);
        EXPECT_NEAR (q.second, c.second, 1e-9);
    }
}

TEST (VoiceFilter, ResponseAtCutoffAndAnOctavePairAway)
{
    const double sr = 48000.0, fc = 1000.0;
    struct Case
    {
        FilterMode mode;
        double resoDb;
        double atCutoff;    // gain of both stages at the cutoff
        double twoOctaves;  // bound on the gain two octaves into the stop band
    };
    const Case cases[] = {
        { FilterMode::lowpass, 0.0, 1.0, 0.08 },  // two Q = 1 sections: 0 dB at fc, 24 dB per octave beyond
        { FilterMode::lowpass, 12.0, std::pow (10.0, 0.6), 0.3 },
        { FilterMode::highpass, 0.0, 1.0, 0.08 },
        { FilterMode::highpass, 18.0, std::pow (10.0, 0.9), 0.6 },
        { FilterMode::bandpass, 0.0, 1.0, 0.2 },  // 0 dB peak in both stages
        { FilterMode::bandpass, 18.0, 1.0, 0.01 },
    };
    for (const auto& c : cases)
    {
        const StageQ q = stageQFor (c.mode, c.resoDb);
        Biquad first, second;
        const FilterAngle angle (fc, sr);
        design (first, c.mode, angle, q.first);
        design (second, c.mode, angle, q.second);
        const auto gain = [&] (double hz) { return magnitudeAt (first, hz, sr) * magnitudeAt (second, hz, sr); };
        EXPECT_NEAR (gain (fc), c.atCutoff, 1e-3 * c.atCutoff) << int (c.mode) << " " << c.resoDb;
        const double stopHz = c.mode == FilterMode::highpass ? fc / 4.0 : fc * 4.0;
        EXPECT_LT (gain (stopHz), c.twoOctaves) << int (c.mode) << " " << c.resoDb;
        if (c.mode == FilterMode::bandpass)
            EXPECT_LT (gain (fc / 4.0), c.twoOctaves);
    }
}

TEST_F (VoiceFixture, CutoffFollowsKeyTrackingBrightnessAndItsLimits)
{
    struct Case
    {
        int note;
        float cutoff, keytrack, joyY;
        int cc74; // -1: none received
        double expectedHz;
    };
    const Case cases[] = {
        { 60, 1000.0f, 1.0f, 0.5f, -1, 1000.0 },
        { 72, 1000.0f, 1.0f, 0.5f, -1, 2000.0 },
        { 48, 1000.0f, 1.0f, 0.5f, -1, 500.0 },
        { 72, 1000.0f, 0.5f, 0.5f, -1, 1000.0 * std::sqrt (2.0) },
        { 127, 18000.0f, 1.0f, 0.5f, -1, 20000.0 },   // key tracking stays below 20 kHz
        { 0, 40.0f, 1.0f, 0.5f, -1, 20.0 },           // and above 20 Hz
        { 60, 1000.0f, 0.0f, 1.0f, -1, 4000.0 },      // joystick top: +2400 cents
        { 60, 1000.0f, 0.0f, 0.0f, -1, 250.0 },
        { 60, 1000.0f, 0.0f, 1.0f, 127, 16000.0 },    // controller 74 adds its own 2400
        { 60, 1000.0f, 0.0f, 0.5f, 0, 250.0 },
        { 0, 40.0f, 1.0f, 0.0f, 0, 10.0 },            // 20 Hz / 16 meets the 10 Hz floor
        { 127, 18000.0f, 1.0f, 1.0f, -1, 0.49 * 48000.0 }, // and the ceiling below Nyquist
    };
    for (const auto& c : cases)
    {
        engine = std::make_unique<Engine>();
        engine->prepare (48000.0, 512);
        if (c.cc74 >= 0)
        {
            engine->brightness (float (c.cc74) / 127.0f);
        }
        snap[P::cutoff] = c.cutoff;
        snap[P::keytrack] = c.keytrack;
        snap[P::joyY] = c.joyY;
        const Voice& v = play (c.note);
        render (32);

        const double expectedG = svfGain (c.expectedHz, 48000.0);
        EXPECT_NEAR (v.control.filterG.target, expectedG, 1e-5 * expectedG) << c.note << " " << c.cutoff << " " << c.joyY;
    }
}

TEST (VoiceFilter, CutoffThrownAcrossItsRangeEveryPeriodNeverRunsAway)
{
    // A direct-form filter gains energy from coefficient jumps alone (several of these cases
    // reached infinity within a second); the filter must stay bounded however it is thrown.
    for (const float fType : { 0.0f, 1.0f, 2.0f })
        for (const float reso : { 0.0f, 18.0f })
            for (const float cutoff : { 100.0f, 8000.0f })
            {
                Snap snap = plainSnap();
                snap[P::fType] = fType;
                snap[P::reso] = reso;
                snap[P::cutoff] = cutoff;
                snap[P::noise] = 1.0f;
                Random rng { 7 };
                auto v = std::make_unique<Voice>();
                startVoice (*v, 60, 1.0f, snap, 48000.0, rng);
                ControlFrame frame;
                float busL[32], busR[32];
                for (int period = 0; period < 6000; ++period)
                {
                    frame.brightnessCents = period % 2 == 0 ? 4800.0f : -4800.0f;
                    std::fill_n (busL, 32, 0.0f);
                    std::fill_n (busR, 32, 0.0f);
                    renderVoice (*v, snap, frame, rng, busL, busR, 32);
                    for (int i = 0; i < 32; ++i)
                        ASSERT_TRUE (std::abs (busL[i]) < 1e5f && std::abs (busR[i]) < 1e5f)
                            << fType << " " << reso << " " << cutoff << " period " << period;
                }
            }
}

namespace
{
// A held sine at middle C through the filter, one channel, a period at a time.
struct HeldSine
{
    Snap snap = plainSnap();
    ControlFrame frame;
    Random rng { 3 };
    std::unique_ptr<Voice> voice = std::make_unique<Voice>();
    std::vector<float> out;

    HeldSine (float fType, float cutoffHz, float resoDb)
    {
        snap[P::oscAWave] = 3.0f;
        snap[P::oscBLvl] = 0.0f;
        snap[P::unison] = 1.0f;
        snap[P::keytrack] = 0.0f;
        set (fType, cutoffHz, resoDb);
        startVoice (*voice, 60, 1.0f, snap, 48000.0, rng);
    }

    void set (float fType, float cutoffHz, float resoDb)
    {
        snap[P::fType] = fType;
        snap[P::cutoff] = cutoffHz;
        snap[P::reso] = resoDb;
    }

    void render (double seconds)
    {
        float busL[32], busR[32];
        for (int period = 0; period < int (seconds * 48000.0 / 32.0); ++period)
        {
            std::fill_n (busL, 32, 0.0f);
            std::fill_n (busR, 32, 0.0f);
            renderVoice (*voice, snap, frame, rng, busL, busR, 32);
            out.insert (out.end(), busL, busL + 32);
        }
    }

    // The largest sample over [from, to), and the largest of what lies near Nyquist: the eighth
    // difference, scaled to pass Nyquist at unit gain (half of it at 12 kHz, nothing of a
    // tone at middle C).
    std::pair<float, float> peaks (size_t from, size_t to) const
    {
        float peak = 0.0f, top = 0.0f;
        for (size_t i = from; i < to; ++i)
        {
            peak = std::max (peak, std::abs (out[i]));
            double d = 0.0;
            for (int k = 0, sign = 1; k <= 8; ++k, sign = -sign)
                d += sign * kBinomial8[k] * out[i - (size_t) k];
            top = std::max (top, float (std::abs (d) / 256.0));
        }
        return { peak, top };
    }

    static constexpr double kBinomial8[9] = { 1, 8, 28, 56, 70, 56, 28, 8, 1 };
};
} // namespace

// The filter's settings thrown from one value to another between two periods, as host
// automation, the joystick, controller 74 or a program change throws them, at a few phases of
// the tone. Closing the filter, throwing the brightness or changing the mode may leave nothing
// louder than the steady sound before or after the jump by more than 1 dB. Where the jump
// takes a resonant section across the tone, or raises its resonance near it, the section
// rings for a moment whatever the filter's structure: those cases get the bound they ring
// to, far below the swell of a direct-form biquad (+16 dB and more). No jump leaves a burst
// near Nyquist.
TEST (VoiceFilter, NoJumpOfCutoffResonanceOrModeOvershootsTheSteadySound)
{
    struct Case
    {
        float fTypeFrom, cutoffFrom, resoFrom, brightFrom;
        float fTypeTo, cutoffTo, resoTo, brightTo;
        float allowedDb;
    };
    const Case cases[] = {
        { 0, 18000, 0, 0, 0, 300, 0, 0, 1 },       // closing
        { 0, 18000, 0, 0, 0, 100, 0, 0, 1 },
        { 0, 18000, 2, 0, 0, 300, 2, 0, 1 },
        { 0, 4800, 2, 0, 0, 300, 2, 0, 1 },
        { 0, 18000, 2, 2400, 0, 18000, 2, -2400, 1 }, // controller 74 from 127 to 0 on top of the knob
        { 0, 4800, 2, 2400, 0, 4800, 2, -2400, 1 },
        { 0, 300, 2, 0, 1, 300, 2, 0, 1 },         // mode
        { 0, 18000, 2, 0, 2, 300, 2, 0, 1 },
        { 0, 18000, 18, 0, 0, 300, 18, 0, 2 },     // closing onto a resonance above the tone
        { 1, 18000, 18, 0, 1, 300, 18, 0, 3 },
        { 1, 300, 18, 0, 0, 300, 18, 0, 2 },
        { 0, 300, 0, 0, 0, 18000, 0, 0, 2 },       // opening across the tone
        { 0, 40, 2, 0, 0, 18000, 2, 0, 3 },
        { 1, 300, 0, 0, 1, 18000, 18, 0, 1 },
        { 2, 40, 0, 0, 2, 18000, 18, 0, 1 },
        { 0, 100, 18, 0, 0, 18000, 18, 0, 6 },
        { 2, 18000, 18, 0, 2, 40, 0, 0, 4 },
        { 0, 300, 0, 0, 0, 300, 18, 0, 2 },        // resonance
        { 0, 300, 18, 0, 0, 300, 0, 0, 1 },
        { 0, 1000, 0, 0, 0, 1000, 18, 0, 1 },
    };
    for (const auto& c : cases)
        for (int phase = 0; phase < 4; ++phase)
        {
            HeldSine sine (c.fTypeFrom, c.cutoffFrom, c.resoFrom);
            sine.frame.brightnessCents = c.brightFrom;
            sine.render (0.3 + phase * 0.0013);
            const size_t jump = sine.out.size();
            sine.set (c.fTypeTo, c.cutoffTo, c.resoTo);
            sine.frame.brightnessCents = c.brightTo;
            sine.render (0.3);
            const size_t end = sine.out.size(), tenth = 4800;

            const auto before = sine.peaks (jump - tenth, jump);
            const auto after = sine.peaks (end - tenth, end);
            const auto across = sine.peaks (jump, end);
            const float steady = std::max (before.first, after.first);
            const auto text = ::testing::Message() << c.fTypeFrom << " " << c.cutoffFrom << " Hz " << c.resoFrom << " dB "
                                                   << c.brightFrom << " ct to " << c.fTypeTo << " " << c.cutoffTo
                                                   << " Hz " << c.resoTo << " dB " << c.brightTo << " ct, phase " << phase;
            EXPECT_LE (20.0 * std::log10 (across.first / steady), c.allowedDb) << text;
            EXPECT_LE (across.second, steady * 0.1f) << text; // -20 dB near Nyquist
        }
}

// --- Ring modulator ---------------------------------------------------------------------------

TEST (RingMod, WaveMappingAndCutoffRules)
{
    EXPECT_EQ (ring::waveCodeFor (0.0f), (int32_t) Wave::sine);
    EXPECT_EQ (ring::waveCodeFor (1.0f), (int32_t) Wave::triangle);
    EXPECT_EQ (ring::waveCodeFor (2.0f), (int32_t) Wave::square);
    EXPECT_EQ (ring::waveCodeFor (7.0f), (int32_t) Wave::square);

    struct Case
    {
        int32_t wave;
        double ringHz, pathHz, oscillatorHz;
    };
    const double sr = 48000.0;
    const Case cases[] = {
        { 3, 8.0 * 4186.009, 300.0, 0.45 * sr },           // ratio 8 on note 108: the path floor
        { 3, 1000.0, 22560.0 - 1080.0, 0.45 * sr },
        { 1, 1000.0, 15000.0, 7000.0 },                    // seven partials of a square
        { 2, 5000.0, 22560.0 - 1.08 * 0.23 * sr, 0.23 * sr }, // a quarter of the rate at most
    };
    for (const auto& c : cases)
    {
        const auto cut = ring::cutoffsFor (c.wave, c.ringHz, sr);
        EXPECT_NEAR (cut.pathHz, c.pathHz, 1e-6) << c.wave << " " << c.ringHz;
        EXPECT_NEAR (cut.oscillatorHz, c.oscillatorHz, 1e-6) << c.wave << " " << c.ringHz;
    }
    EXPECT_EQ (ring::incrementFor (33488.0, sr), 0.45);
    EXPECT_NEAR (ring::incrementFor (480.0, sr), 0.01, 1e-15);
}

TEST_F (VoiceFixture, RingFadeInIsLinearAndKeepsTimeWhileTheRingIsSilent)
{
    snap[P::ringAtk] = 0.1f; // 4800 samples
    for (const float amount : { 1.0f, 0.0f })
    {
        snap[P::ringAmt] = amount;
        engine->allNotesOff();
        const Voice& v = play (60);
        render (2400);
        EXPECT_NEAR (v.ringFade, 0.5f, 1e-3f) << amount;
        render (4800);
        EXPECT_EQ (v.ringFade, 1.0f) << amount;
        EXPECT_EQ (v.ringOsc.phase == 0.0f, amount == 0.0f) << "the ring oscillator runs only while it sounds";
    }
}

TEST_F (VoiceFixture, FullRingAmountTurnsOscADryPartDownToAQuarter)
{
    // At the start of a 12 s ring fade-in the product is still silent, so the voice sounds
    // like osc A at a quarter of its level without the ring.
    snap[P::oscBLvl] = 0.0f;
    snap[P::ringAtk] = 12.0f;
    snap[P::ringAmt] = 1.0f;
    snap[P::oscALvl] = 0.8f;
    render (12000); // the effects chain's gains rise from 0 on a new engine
    play (57);
    render (512);
    const std::vector<float> ringed (left.begin(), left.begin() + 512);

    engine = std::make_unique<Engine>();
    engine->prepare (48000.0, 512);
    snap[P::ringAmt] = 0.0f;
    snap[P::oscALvl] = 0.2f;
    render (12000);
    play (57);
    render (512);
    double peak = 0.0, diff = 0.0;
    for (size_t i = 0; i < 512; ++i)
    {
        peak = std::max (peak, (double) std::abs (left[i]));
        diff = std::max (diff, (double) std::abs (left[i] - ringed[i]));
    }
    EXPECT_GT (peak, 1e-3);
    EXPECT_LT (diff, 0.01 * peak);
}

TEST_F (VoiceFixture, OscALevelZeroSilencesTheRingProductToo)
{
    snap[P::oscALvl] = 0.0f;
    snap[P::oscBLvl] = 0.0f;
    snap[P::ringAmt] = 1.0f;
    snap[P::ringAtk] = 0.01f;
    play (60);
    render (4096);
    for (size_t i = 0; i < 4096; ++i)
        ASSERT_EQ (left[i], 0.0f);
}

// --- The whole voice --------------------------------------------------------------------------

TEST_F (VoiceFixture, TopNoteTransposedUpKeepsPhasesInsideACycleAndTheOutputFinite)
{
    for (const float wave : { 0.0f, 1.0f, 2.0f, 3.0f })
    {
        snap[P::oscAWave] = snap[P::oscBWave] = wave;
        snap[P::oscAOct] = 2.0f;
        snap[P::oscBOct] = 2.0f;
        snap[P::oscBSemi] = 12.0f;
        snap[P::unison] = 4.0f;
        snap[P::ringAmt] = 1.0f;
        engine->allNotesOff();
        engine->pitchBend (200.0f);
        const Voice& v = play (127);
        render (9600);
        for (size_t k = 0; k < 4; ++k)
        {
            EXPECT_GE (v.oscB[k].phase, 0.0f);
            EXPECT_LT (v.oscB[k].phase, 1.0f);
            EXPECT_LT (v.oscA[k].phase, 1.0f);
        }
        for (size_t i = 0; i < 4096; ++i)
            ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << wave;
    }
}

TEST_F (VoiceFixture, TwoRendersOfTheSameNotesAreBitIdentical)
{
    snap[P::unison] = 4.0f;
    snap[P::ringAmt] = 0.7f;
    snap[P::ringSweep] = 1.0f;
    snap[P::noise] = 0.4f;
    snap[P::panMove] = 1.0f;
    snap[P::drift] = 1.0f;
    snap[P::fEnv] = 0.6f;
    snap[P::lfoDepth] = 2000.0f;
    std::vector<float> first;
    for (int pass = 0; pass < 2; ++pass)
    {
        engine = std::make_unique<Engine>();
        engine->prepare (48000.0, 512);
        std::vector<float> out;
        for (int block = 0; block < 40; ++block)
        {
            if (block % 7 == 0)
                engine->noteOn (48 + block, 0.3f + 0.01f * float (block), snap);
            if (block % 11 == 5)
                engine->noteOff (48 + block - 5, snap);
            const int n = 100 + 37 * (block % 5);
            engine->process (left.data(), right.data(), n, snap);
            out.insert (out.end(), left.begin(), left.begin() + n);
            out.insert (out.end(), right.begin(), right.begin() + n);
        }
        if (pass == 0)
            first = out;
        else
            EXPECT_TRUE (out == first);
    }
}

// Voices sharing vectors must sound exactly as each alone: three voices per patch, so one of
// them renders on its own; now and then the first starts under another patch and cannot share.
// The voices together render their periods in two pieces, as a host's block boundary cuts
// them, and must still match the voices alone rendering whole periods. In some patches the
// second voice starts with another unison count than the first, beside which it renders. In
// others its bank B is silent for the first periods and then comes in: alone, it skips that
// bank's waves; beside the first voice it reads them, and both must give the same samples
// before and after.
TEST (VoiceBatch, VoicesRenderedTogetherAndInPiecesGiveExactlyTheSamplesOfEachAloneAndWhole)
{
    Random pick { 1234 };
    for (int patch = 0; patch < 60; ++patch)
    {
        Snap snap = randomSnap (pick);
        if (patch % 3 == 0)
            snap[P::ringAmt] = 0.8f; // the ring on, whatever the draw
        if (patch % 4 == 1)
            snap[P::noise] = 0.0f;
        Snap other = snap;
        other[P::oscAWave] = float ((int (snap[P::oscAWave]) + 1) % 4);
        const bool silentB = patch % 3 == 1;
        Snap withoutB = snap;
        withoutB[P::oscBLvl] = 0.0f;
        Snap otherUnison = snap;
        otherUnison[P::unison] = float (int (snap[P::unison]) % 4 + 1);
        const double rate = patch % 2 == 0 ? 48000.0 : 96000.0;

        std::array<std::unique_ptr<Voice>, 3> together, alone;
        Random startRng { 77 };
        for (int k = 0; k < 3; ++k)
        {
            together[(size_t) k] = std::make_unique<Voice>();
            const int note = patch % 10 == 0 ? 127 - k : int (pick.next() * 128.0f);
            const Snap& start = k == 0 && patch % 5 == 2 ? other : k == 1 && patch % 5 == 3 ? otherUnison : snap;
            startVoice (*together[(size_t) k], note, pick.next(), start, rate, startRng);
            alone[(size_t) k] = std::make_unique<Voice> (*together[(size_t) k]);
        }

        Random rngTogether { 5 }, rngAlone { 5 };
        ControlFrame frame;
        float busL[32], busR[32], soloL[32], soloR[32];
        for (int period = 0; period < 40; ++period)
        {
            frame.filterLfoCents = 1200.0f * float (std::sin (0.3 * period));
            frame.bendCents = period % 13 == 0 ? 300.0f * (pick.next() - 0.5f) : frame.bendCents;
            const int m = period % 7 == 6 ? 1 + period % 31 : 32;
            for (int i = 0; i < 32; ++i)
                busL[i] = busR[i] = 0.01f * float (i - 16); // something already on the bus
            std::copy_n (busL, 32, soloL);
            std::copy_n (busR, 32, soloR);

            const auto snapOf = [&] (int k) -> const Snap& { return k == 1 && silentB && period < 16 ? withoutB : snap; };
            VoiceBatch batch;
            for (int k = 0; k < 3; ++k)
            {
                beginPeriod (*together[(size_t) k], snapOf (k), frame, rngTogether, m);
                batch.add (*together[(size_t) k]);
            }
            const int piece = m / 3;
            if (piece > 0)
                renderVoices (batch, busL, busR, piece);
            renderVoices (batch, busL + piece, busR + piece, m - piece);
            for (int k = 0; k < 3; ++k)
                renderVoice (*alone[(size_t) k], snapOf (k), frame, rngAlone, soloL, soloR, m);

            for (int i = 0; i < m; ++i)
            {
                ASSERT_EQ (busL[i], soloL[i]) << "patch " << patch << " period " << period << " sample " << i;
                ASSERT_EQ (busR[i], soloR[i]) << "patch " << patch << " period " << period << " sample " << i;
            }
        }
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ (together[(size_t) k]->oscA[0].phase, alone[(size_t) k]->oscA[0].phase);
            EXPECT_EQ (together[(size_t) k]->oscB[0].phase, alone[(size_t) k]->oscB[0].phase);
            EXPECT_EQ (together[(size_t) k]->filterL[1].ic1, alone[(size_t) k]->filterL[1].ic1);
            EXPECT_EQ (together[(size_t) k]->ampEnv.level, alone[(size_t) k]->ampEnv.level);
        }
    }
}

TEST (VoiceSweep, RandomPatchesNeverProduceNonFiniteOrUnboundedOutput)
{
    Random pick { 4711 };
    auto engine = std::make_unique<Engine>();
    std::vector<float> left (1024), right (1024);
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    // The clipper holds the oversampled signal within 1.0 and the stage bounds what the 2x down
    // filter's ringing would push past it.
    constexpr float kOutputCeiling = 1.0f;
    for (int patch = 0; patch < 300; ++patch)
    {
        const Snap snap = randomSnap (pick);
        if (patch % 50 == 0)
            engine->prepare (rates[(patch / 50) % 3], 512);
        engine->pitchBend (400.0f * pick.next() - 200.0f);
        engine->modWheel (pick.next());
        EngineInternals::setBrightness (*engine, pick.next(), patch % 2 == 1);

        const int notes = 1 + patch % 3;
        for (int k = 0; k < notes; ++k)
            engine->noteOn (patch % 10 == 0 ? 127 * (k % 2) : int (pick.next() * 128.0f), pick.next(), snap);
        for (int block = 0; block < 3; ++block)
        {
            engine->process (left.data(), right.data(), 700, snap);
            for (int i = 0; i < 700; ++i)
            {
                ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i])) << patch;
                ASSERT_LE (std::abs (left[(size_t) i]), kOutputCeiling) << patch;
                ASSERT_LE (std::abs (right[(size_t) i]), kOutputCeiling) << patch;
            }
        }
        engine->allNotesOff();
    }
}

TEST (VoiceSweep, RandomPatchesKeepEveryVoiceFiniteAndBounded)
{
    Random pick { 815 };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    // Peak gain 0.16 x an oscillator sum of at most about 10 (four-voice unison in both banks,
    // ring and noise) x a resonant peak of at most 8: anything beyond means a swelling signal.
    constexpr float kVoiceCeiling = 16.0f;
    for (int patch = 0; patch < 300; ++patch)
    {
        const Snap snap = randomSnap (pick);
        ControlFrame frame;
        const float modWheel = pick.next();
        Random rng { 2024 };
        auto voice = std::make_unique<Voice>();
        const int note = patch % 10 == 0 ? 127 : int (pick.next() * 128.0f);
        startVoice (*voice, note, pick.next(), snap, rates[patch % 3], rng);
        float busL[32], busR[32];
        for (int period = 0; period < 200; ++period)
        {
            // The engine's LFOs at their rates; brightness and bend jump now and then, as a
            // controller can make them.
            const double seconds = period * 32.0 / rates[patch % 3];
            frame.vibratoCents = snap[P::vibDepth] * float (std::sin (2.0 * kPi * snap[P::vibRate] * seconds));
            frame.filterLfoCents = (snap[P::lfoDepth] + 2400.0f * modWheel)
                                   * float (std::sin (2.0 * kPi * snap[P::lfoRate] * seconds));
            frame.sweepRatio = float (std::exp2 (snap[P::ringSweep] * std::sin (2.0 * kPi * 0.06 * seconds)));
            if (period % 40 == 0)
            {
                frame.brightnessCents = 4800.0f * (2.0f * pick.next() - 1.0f);
                frame.bendCents = 200.0f * (2.0f * pick.next() - 1.0f);
            }
            std::fill_n (busL, 32, 0.0f);
            std::fill_n (busR, 32, 0.0f);
            renderVoice (*voice, snap, frame, rng, busL, busR, 32);
            for (int i = 0; i < 32; ++i)
            {
                ASSERT_TRUE (std::isfinite (busL[i]) && std::isfinite (busR[i])) << patch;
                ASSERT_LE (std::abs (busL[i]), kVoiceCeiling) << patch;
                ASSERT_LE (std::abs (busR[i]), kVoiceCeiling) << patch;
            }
        }
    }
}
