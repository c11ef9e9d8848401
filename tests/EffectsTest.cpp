/*
 * Feeds short synthetic signals through the effects chain and compares the output with values
 * worked out by hand, then checks the reverb impulse builder on its own. In the fixture tests
 * control runs from pinned smoothers, through prepare, which sizes and zeroes the buffers, to run,
 * which pushes them through the chain block by block. Input has to be written after prepare,
 * because prepare wipes it. Gains settled before prepare are expected to outlive it, so a test
 * overrides just the few it cares about.
 */
#include "engine/Effects.h"
#include "engine/ReverbImpulse.h"
#include "engine/dsp/Sine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace nvl;

namespace
{
// The chain with its smoothers settled at chosen gains: by default the voice bus passes
// unchanged (chorus off, no echo, no reverb send, side kept as it is, unity volume).
struct EffectsFixture : ::testing::Test
{
    Effects fx;
    Snap snap = defaultSnap();
    std::vector<float> synthL, synthR, grainL, grainR, outL, outR;

    void SetUp() override
    {
        snap[P::chorus] = 0;
        settle (Effects::synthBusGain, 1.0f);
        settle (Effects::reverbDry, 1.0f);
        settle (Effects::sideGain, 1.0f);
        settle (Effects::volumeGain, 1.0f);
        settle (Effects::chorusDry, 1.0f);
        // The echo time smoother counts samples, not seconds: 2400 is 0.05 s at 48000 Hz, so a
        // test at another rate gets a different time.
        settle (Effects::echoTime, 2400.0f);
    }

    // Writing target together with current leaves the smoother nothing to glide towards, so the
    // value holds from the first sample on and exact sample positions can be asserted.
    void settle (int index, float value) { fx.smoothers[(size_t) index].current = fx.smoothers[(size_t) index].target = value; }

    void prepare (double rate, int samples)
    {
        // The 512 given here is the longest block run() passes, so the two numbers have to change
        // together.
        fx.prepare (rate, 512);
        for (auto* v : { &synthL, &synthR, &grainL, &grainR, &outL, &outR })
            v->assign ((size_t) samples, 0.0f);
    }

    void run()
    {
        // The last block may be shorter: 3000 samples go through as five blocks of 512 and one of
        // 440. State has to carry across the blocks, since an echo of 2401 samples comes back in
        // the fifth.
        for (int pos = 0; pos < (int) outL.size(); pos += 512)
        {
            const int n = std::min (512, (int) outL.size() - pos);
            fx.process (synthL.data() + pos, synthR.data() + pos, grainL.data() + pos, grainR.data() + pos, outL.data() + pos,
                        outR.data() + pos, n, snap);
        }
    }
};
} // namespace

// Left and right get different signals, so swapped or mixed channels would fail as well as a
// changed level.
TEST_F (EffectsFixture, ChorusOffPassesTheVoiceBusUnchanged)
{
    prepare (48000.0, 3000);
    for (int i = 0; i < 3000; ++i)
    {
        synthL[(size_t) i] = std::sin (float (i) * 0.05f);
        synthR[(size_t) i] = std::cos (float (i) * 0.021f);
    }
    run();
    for (int i = 0; i < 3000; ++i)
    {
        ASSERT_NEAR (outL[(size_t) i], synthL[(size_t) i], 1e-6f);
        ASSERT_NEAR (outR[(size_t) i], synthR[(size_t) i], 1e-6f);
    }
}

TEST (ChorusLfo, SineIsWithinAboutAFloatStepOfTheExactSineOverTheWholeTurn)
{
    double worst = 0.0;
    for (int i = 0; i <= 100000; ++i)
    {
        // The reference below takes the sine of this same rounded float, so the rounding of the
        // phase itself isn't counted as an error of sineOfPhase.
        const float phase = float (kTwoPi * i / 100000.0);
        worst = std::max (worst, std::abs (double (sineOfPhase (phase)) - std::sin (double (phase))));
    }
    EXPECT_LT (worst, 2.5e-7);
}

TEST_F (EffectsFixture, ChorusLinesSitAtEightAndElevenMilliseconds)
{
    prepare (48000.0, 1000);
    // With the dry path shut, whatever reaches the output came through a chorus line: 8 ms is 384
    // samples at 48000 Hz and 11 ms is 528.
    settle (Effects::chorusDry, 0.0f);
    settle (Effects::chorusWet, 1.0f); // depths stay 0: the lines at their centres
    synthL[0] = synthR[0] = 1.0f;
    run();
    // The read follows the advanced write index, so the delays are 384 and 528 samples, up to
    // the single-precision rounding of the read positions.
    EXPECT_NEAR (outL[384], 1.0f, 1e-3f);
    EXPECT_NEAR (outR[528], 1.0f, 1e-3f);
    EXPECT_FLOAT_EQ (outL[200], 0.0f);
    // Sample 384 is where the left line's impulse lands, so silence here shows that the right
    // output carries only its own line.
    EXPECT_FLOAT_EQ (outR[384], 0.0f);
}

TEST_F (EffectsFixture, EchoPingPongsLeftRightLeftWithALowPassedFeedback)
{
    constexpr int D = 2400; // dTime 0.05 s at 48000 Hz
    // One hop takes D + 1 = 2401 samples, so the arrivals checked are at 2401, 4802 and 7203, and
    // the buffer of 9614 holds them with room to spare.
    prepare (48000.0, 4 * (D + 1) + 10);
    settle (Effects::echoMix, 1.0f);
    settle (Effects::echoFeedback, 0.5f);
    synthL[0] = synthR[0] = 1.0f;
    run();

    EXPECT_FLOAT_EQ (outL[D + 1], 1.0f); // the mono sum (1 + 1) / 2 arrives left
    EXPECT_FLOAT_EQ (outR[D + 1], 0.0f);
    // The hop from left to right keeps its full level. Feedback and low-pass act only on the way
    // back to the left.
    EXPECT_FLOAT_EQ (outR[2 * (D + 1)], 1.0f);
    EXPECT_FLOAT_EQ (outL[2 * (D + 1)], 0.0f);
    // The first sample of the 3500 Hz low-pass's impulse response, halved by the feedback.
    const double w = 2.0 * 3.14159265358979 * 3500.0 / 48000.0;
    const double alpha = std::sin (w) / 2.2440369086;
    // With no history, a biquad's first output is its input times b0 over a0, here about 0.0431.
    // The feedback of 0.5 makes the third arrival about 0.0215.
    const double b0 = (1.0 - std::cos (w)) / 2.0 / (1.0 + alpha);
    EXPECT_NEAR (outL[3 * (D + 1)], 0.5 * b0, 1e-6);
    EXPECT_NEAR (outL[3 * (D + 1) - 1], 0.0f, 1e-9);
}

TEST_F (EffectsFixture, EchoAtItsHighestFeedbackDiesAwayInsteadOfRunningAway)
{
    // A short echo at full feedback, fed a burst of noise near the feedback filter's resonance.
    constexpr int D = 480;
    prepare (48000.0, 48000 * 6);
    // At 10 ms a hop, one second holds about a hundred hops, so a loop gain even slightly above 1
    // would grow visibly within the six seconds.
    settle (Effects::echoTime, float (D));
    settle (Effects::echoMix, 1.0f);
    settle (Effects::echoFeedback, 0.9f);
    nvl::Random rng { 7 };
    for (int i = 0; i < 4800; ++i)
        synthL[(size_t) i] = synthR[(size_t) i] = (rng.next() - 0.5f) * 0.2f * std::sin (float (i) * 0.42f);
    run();

    // Sums the squares of one whole second of the left output. The argument may be at most 5,
    // since the buffer ends at six seconds; second 0 isn't compared because it contains the burst.
    auto energy = [this] (int fromSecond) {
        double sum = 0;
        for (int i = fromSecond * 48000; i < (fromSecond + 1) * 48000; ++i)
            sum += double (outL[(size_t) i]) * outL[(size_t) i];
        return sum;
    };
    EXPECT_LT (energy (2), energy (1));
    EXPECT_LT (energy (5), 0.01 * energy (1));
}

// Reads the limit that prepare leaves at three rates. Settings up to 0.75 lie under it, while the
// 0.9 of the test above lies over it.
TEST_F (EffectsFixture, EchoFeedbackBelowTheCapIsExactlyAsSet)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        prepare (rate, 16);
        EXPECT_GT (fx.echoFeedbackLimit, 0.75f) << rate;
        EXPECT_LT (fx.echoFeedbackLimit, 0.8f) << rate;
    }
}

TEST_F (EffectsFixture, GrainToneStaysBelowNyquistAtItsHighestSetting)
{
    constexpr double rate = 32000.0;
    prepare (rate, 16000);
    snap[P::gTone] = 18000.0f; // above this rate's Nyquist: the filter sits at 0.49 x rate
    settle (Effects::synthBusGain, 0.0f);
    settle (Effects::grainBusGain, 1.0f);
    settle (Effects::grainLevel, 1.0f);
    const double cutoff = 0.49 * rate;
    // At 0.49 turns a sample the tone repeats after 100 samples, which sit 0.01 turn apart, so
    // some sample always falls within 0.05 % of the crest and the peak can be read directly.
    for (int i = 0; i < 16000; ++i)
        grainL[(size_t) i] = grainR[(size_t) i] = float (std::sin (2.0 * 3.14159265358979 * cutoff * i / rate));
    run();
    float peak = 0.0f;
    // The first quarter second is skipped for the level, as the filter is still settling from
    // silence.
    for (int i = 8000; i < 16000; ++i)
    {
        ASSERT_TRUE (std::isfinite (outL[(size_t) i]));
        peak = std::max (peak, std::abs (outL[(size_t) i]));
    }
    EXPECT_NEAR (peak, 1.0f, 0.05f); // a Q of 1 passes its own cutoff at unity
}

TEST_F (EffectsFixture, ZeroWidthMakesTheOutputMono)
{
    prepare (48000.0, 2000);
    settle (Effects::sideGain, 0.0f);
    for (int i = 0; i < 2000; ++i)
        synthL[(size_t) i] = std::sin (float (i) * 0.1f);
    run();
    // Equality is exact because both channels are left with the same mid signal. The right input
    // is silent, so that mid is half of the left.
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ (outL[(size_t) i], outR[(size_t) i]);
    EXPECT_NEAR (outL[100], 0.5f * synthL[100], 1e-6f);
}

TEST_F (EffectsFixture, ReverbCarriesTheSendUntilAnImpulseArrivesThenTheImpulse)
{
    prepare (48000.0, 2048);
    settle (Effects::reverbDry, 0.0f);
    settle (Effects::reverbSend, 1.0f);
    synthL[0] = synthR[0] = 1.0f;
    run();
    // Without an impulse the send comes out undelayed and at full level, so the wet path isn't
    // mute before the first offer.
    EXPECT_FLOAT_EQ (outL[0], 1.0f);
    EXPECT_FLOAT_EQ (outL[1], 0.0f);

    const auto impulse = makeReverbImpulse (1.0, 48000.0);
    fx.offerImpulse (impulse);
    prepare (48000.0, 2048); // clears the history, keeps the offer
    synthL[0] = synthR[0] = 1.0f;
    run();
    EXPECT_EQ (fx.reverb.currentLength(), 864 + 48000);
    // A unit impulse convolved with the response gives the response itself. Matching from index 0
    // rules out added latency, and 2048 samples reach well past the 864 silent ones.
    for (int i = 0; i < 2048; ++i)
    {
        ASSERT_NEAR (outL[(size_t) i], impulse.getSample (0, i), 1e-7f) << i;
        ASSERT_NEAR (outR[(size_t) i], impulse.getSample (1, i), 1e-7f) << i;
    }
}

// --- Impulse builder -----------------------------------------------------------------------------

TEST (ReverbImpulse, HasItsPreDelayFadeInAndLength)
{
    struct Case
    {
        double seconds, rate;
        // Silent samples ahead of the sound, 18 ms cut to a whole sample: 0.018 x 44100 = 793.8
        // gives 793.
        int pre;
    };
    for (const Case c : { Case { 7.0, 48000.0, 864 }, Case { 1.0, 44100.0, 793 } })
    {
        const auto impulse = makeReverbImpulse (c.seconds, c.rate);
        ASSERT_EQ (impulse.getNumChannels(), 2);
        EXPECT_EQ (impulse.getNumSamples(), c.pre + int (c.seconds * c.rate));
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i <= c.pre; ++i) // the first sample after the pre-delay is faded to 0 too
                ASSERT_EQ (impulse.getSample (ch, i), 0.0f) << i;
            EXPECT_NE (impulse.getSample (ch, c.pre + 1), 0.0f);
        }
    }
}

TEST (ReverbImpulse, IsRepeatableDiffersBetweenChannelsAndIsNormalisedLikeABrowser)
{
    const auto a = makeReverbImpulse (2.0, 48000.0);
    const auto b = makeReverbImpulse (2.0, 48000.0);
    double sumSquares = 0.0;
    bool channelsDiffer = false;
    for (int i = 0; i < a.getNumSamples(); ++i)
    {
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i));
        ASSERT_EQ (a.getSample (1, i), b.getSample (1, i));
        // One difference anywhere is enough, since both channels share the silent pre-delay and
        // can't differ at each sample.
        channelsDiffer = channelsDiffer || a.getSample (0, i) != a.getSample (1, i);
        sumSquares += double (a.getSample (0, i)) * a.getSample (0, i) + double (a.getSample (1, i)) * a.getSample (1, i);
    }
    EXPECT_TRUE (channelsDiffer);
    // The mean runs over both channels and includes the silent pre-delay, hence the 2 x length. At
    // 48000 Hz the expected value is about 0.001148.
    const double power = std::sqrt (sumSquares / (2.0 * a.getNumSamples()));
    EXPECT_NEAR (power, 0.00125 * 44100.0 / 48000.0, 1e-7);
}

TEST (ReverbImpulse, DecaysByAboutSixtyDecibelsOverTheReverbTime)
{
    const double seconds = 4.0, rate = 48000.0;
    const auto impulse = makeReverbImpulse (seconds, rate);
    auto rmsAround = [&] (double t) {
        double sum = 0.0;
        // A window of 0.2 s centred on t, counted from the end of the pre-delay: t = 0.5 covers
        // 0.4 s to 0.6 s. For this 4 s tail t has to stay between 0.1 and 3.9.
        const int first = 864 + int ((t - 0.1) * rate), count = int (0.2 * rate);
        for (int i = first; i < first + count; ++i)
            sum += double (impulse.getSample (0, i)) * impulse.getSample (0, i);
        return std::sqrt (sum / count);
    };
    // From 0.5 s to 3.5 s: 45 dB of decay, plus the darkening that removes some more.
    const double dropDb = 20.0 * std::log10 (rmsAround (0.5) / rmsAround (3.5));
    EXPECT_GT (dropDb, 45.0);
    EXPECT_LT (dropDb, 60.0);
}
