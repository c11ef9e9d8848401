/*
 * Checks the convolver against answers obtained another way: its own input, a direct sum, JUCE's
 * convolution, and further convolvers run with other threading or history. Most tests set up
 * through load, which prepares, turns offline mode on and offers the response, and then send
 * seeded noise through convolve in uneven blocks. Offline mode keeps the results independent of
 * how fast the tail is computed; the last test turns it off again to try real-time behaviour.
 */
#include "engine/Convolver.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using nvl::Convolver;

namespace
{
constexpr int kMaxBlock = 512;
// One round covers 1608 samples, which is 8 more than a multiple of 64, so block edges land at new
// offsets against a grid of 64 in the next round. The sizes run from a single sample to the full
// kMaxBlock.
constexpr int kBlockPattern[] = { 1, 31, 512, 64, 100, 7, 333, 512, 48 };

// A fixed seed repeats the same samples on every run. The tests give each channel its own seed, so
// left and right swapped or mixed would show up as a mismatch.
std::vector<float> noise (int n, float scale, unsigned seed)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> dist (-scale, scale);
    std::vector<float> v ((size_t) n);
    for (auto& x : v)
        x = dist (gen);
    return v;
}

// Runs a stereo signal through the convolver in blocks of changing size.
std::array<std::vector<float>, 2> convolve (Convolver& convolver, const std::array<std::vector<float>, 2>& in)
{
    const int total = (int) in[0].size();
    std::array<std::vector<float>, 2> out { std::vector<float> ((size_t) total), std::vector<float> ((size_t) total) };
    for (int pos = 0, b = 0; pos < total; ++b)
    {
        // The last block is cut to what remains: with 3000 samples the second round has reached
        // 2656 when 512 is due, so 344 are processed.
        const int n = std::min (kBlockPattern[(size_t) b % std::size (kBlockPattern)], total - pos);
        convolver.process (in[0].data() + pos, in[1].data() + pos, out[0].data() + pos, out[1].data() + pos, n);
        pos += n;
    }
    return out;
}

// The order counts: prepare sets the largest block and the longest response, and the response is
// offered before any audio runs, so the first sample already goes through it. With background
// false the caller's thread computes the tail as well.
Convolver& load (Convolver& convolver, const std::array<std::vector<float>, 2>& impulse, int maxLength, bool background = true)
{
    convolver.prepare (kMaxBlock, maxLength, background);
    convolver.setOffline (true); // faster than real time: the tail is waited for
    const float* channels[] = { impulse[0].data(), impulse[1].data() };
    convolver.offer (nvl::partitionImpulse (channels, 2, (int) impulse[0].size()));
    return convolver;
}
} // namespace

TEST (Convolver, PassesItsInputUntilAResponseArrives)
{
    Convolver convolver;
    convolver.prepare (kMaxBlock, 1000);
    const std::array<std::vector<float>, 2> in { noise (3000, 1.0f, 1), noise (3000, 1.0f, 2) };
    const auto out = convolve (convolver, in);
    // Compared without tolerance, since a pass-through has no rounding to allow for.
    EXPECT_EQ (out[0], in[0]);
    EXPECT_EQ (out[1], in[1]);
}

// Taps on both sides of every stage boundary, checked against the direct sum without latency.
TEST (Convolver, SparseResponseAcrossEveryStageMatchesTheDirectSum)
{
    const std::vector<std::pair<int, float>> taps { { 0, 0.5f },     { 1, -0.25f },   { 63, 0.3f },     { 64, -0.7f },
                                                   { 511, 0.2f },   { 512, 0.9f },   { 4095, -0.4f },  { 4096, 0.6f },
                                                   { 8191, 0.35f }, { 8192, -0.45f }, { 32767, 0.1f }, { 32768, 0.8f },
                                                   { 65535, 0.15f }, { 65536, -0.3f }, { 65600, -0.5f }, { 99999, 0.25f } };
    // One more than the last tap position, so mirroring stays in range: the tap at 0 lands at
    // 99999 on the right and the one at 99999 lands at 0.
    constexpr int length = 100000;
    std::array<std::vector<float>, 2> impulse { std::vector<float> (length), std::vector<float> (length) };
    for (auto [at, value] : taps)
    {
        impulse[0][(size_t) at] = value;
        impulse[1][(size_t) (length - 1 - at)] = value; // right: the same taps mirrored
    }
    Convolver convolver;
    load (convolver, impulse, length);
    // Longer than the response, so that from sample 99999 on every tap contributes to the output.
    const int total = 120000;
    const std::array<std::vector<float>, 2> in { noise (total, 1.0f, 3), noise (total, 1.0f, 4) };
    const auto out = convolve (convolver, in);

    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int t = 0; t < total; t += 7)
        {
            // Summed in double, which keeps the reference's own rounding far below the tolerance.
            // Taps that reach back before the first sample add nothing, as the history starts
            // silent.
            double expected = 0.0;
            for (auto [at, value] : taps)
            {
                const int delay = ch == 0 ? at : length - 1 - at;
                if (t >= delay)
                    expected += double (value) * in[(size_t) ch][(size_t) (t - delay)];
            }
            worst = std::max (worst, std::abs (out[(size_t) ch][(size_t) t] - float (expected)));
        }
    EXPECT_LT (worst, 5e-6f); // float rounding of the transforms
}

// Here nearly every tap counts. A direct sum would need up to 50000 products for each of 60000
// samples per channel, so another fast convolution serves as the reference.
TEST (Convolver, DenseResponseMatchesTheFrameworkConvolution)
{
    constexpr int length = 50000;
    constexpr double rate = 48000.0;
    const std::array<std::vector<float>, 2> impulse { noise (length, 0.01f, 5), noise (length, 0.01f, 6) };
    const int total = 60000;
    const std::array<std::vector<float>, 2> in { noise (total, 1.0f, 7), noise (total, 1.0f, 8) };

    Convolver ours;
    load (ours, impulse, length);
    const auto mine = convolve (ours, in);

    juce::dsp::Convolution theirs { juce::dsp::Convolution::NonUniform { 2048 } };
    juce::AudioBuffer<float> response (2, length);
    for (int ch = 0; ch < 2; ++ch)
        response.copyFrom (ch, 0, impulse[(size_t) ch].data(), length);
    const juce::dsp::ProcessSpec spec { rate, (juce::uint32) kMaxBlock, 2 };
    theirs.prepare (spec);
    // Trimming or normalising would change the start or the level of the reference, and the
    // response must be used exactly as ours is. Its rate equals the processing rate, so it is not
    // resampled either.
    theirs.loadImpulseResponse (std::move (response), rate, juce::dsp::Convolution::Stereo::yes,
                                juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    theirs.prepare (spec); // runs the queued load here and installs it without a crossfade
    juce::AudioBuffer<float> reference (2, total);
    for (int pos = 0, b = 0; pos < total; ++b)
    {
        // The same block pattern as in convolve, so both engines are driven alike.
        const int n = std::min (kBlockPattern[(size_t) b % std::size (kBlockPattern)], total - pos);
        const float* inputs[] = { in[0].data() + pos, in[1].data() + pos };
        float* outputs[] = { reference.getWritePointer (0, pos), reference.getWritePointer (1, pos) };
        juce::dsp::AudioBlock<const float> input (inputs, 2, (size_t) n);
        juce::dsp::AudioBlock<float> output (outputs, 2, (size_t) n);
        theirs.process (juce::dsp::ProcessContextNonReplacing<float> (input, output));
        pos += n;
    }

    float worst = 0.0f, peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int t = 0; t < total; ++t)
        {
            peak = std::max (peak, std::abs (reference.getSample (ch, t)));
            worst = std::max (worst, std::abs (mine[(size_t) ch][(size_t) t] - reference.getSample (ch, t)));
        }
    // Makes sure there is a real signal to compare. Uniform noise of 0.01 and 1.0 over 50000 taps
    // gives an RMS near 0.75, so the peak should be well above this.
    EXPECT_GT (peak, 0.5f);
    // The bound grows with the peak because float rounding errors scale with the level of the
    // signal.
    EXPECT_LT (worst, 1e-6f * peak) << "peak " << peak; // within float rounding
}

TEST (Convolver, SwitchesToAnOfferedResponseAndCutsOneLongerThanPrepared)
{
    Convolver convolver;
    convolver.prepare (kMaxBlock, 30000); // no room for the last stage
    std::array<std::vector<float>, 2> echo { std::vector<float> (50000), std::vector<float> (50000) };
    // Both channels get one tap inside the prepared 30000 samples and one outside, so a single run
    // shows what is kept and what is cut.
    echo[0][100] = echo[1][100] = 1.0f;
    echo[0][45000] = echo[1][45000] = 1.0f; // beyond the prepared length: dropped
    const float* channels[] = { echo[0].data(), echo[1].data() };
    convolver.offer (nvl::partitionImpulse (channels, 2, 50000));

    std::array<std::vector<float>, 2> click { std::vector<float> (50000), std::vector<float> (50000) };
    // A single one as input makes the output a copy of the response in use: index 100 shows the
    // first tap, and index 45000 is where the second would appear.
    click[0][0] = click[1][0] = 1.0f;
    const auto out = convolve (convolver, click);
    EXPECT_NEAR (out[0][100], 1.0f, 1e-6f);
    EXPECT_NEAR (out[1][100], 1.0f, 1e-6f);
    EXPECT_NEAR (out[0][0], 0.0f, 1e-6f); // the unit impulse is gone
    EXPECT_NEAR (out[0][45000], 0.0f, 1e-6f);
}

// The tail stages computed on the convolver's thread, waited for as offline, give the same samples
// as the audio thread computing them itself, run after run; so does a convolver whose thread was
// ended after prepare.
TEST (Convolver, OfflineTheBackgroundTailIsBitIdenticalToTheSingleThreadedOne)
{
    constexpr int length = 100000;
    const std::array<std::vector<float>, 2> impulse { noise (length, 0.01f, 9), noise (length, 0.01f, 10) };
    const std::array<std::vector<float>, 2> in { noise (140000, 1.0f, 11), noise (140000, 1.0f, 12) };

    Convolver inlineTail, background, again, released;
    load (inlineTail, impulse, length, false);
    load (background, impulse, length);
    load (again, impulse, length);
    load (released, impulse, length);
    // Released only after the response was offered, so this convolver has to keep the response and
    // compute the tail without its thread.
    released.release();
    EXPECT_FALSE (inlineTail.hasBackgroundThread());
    EXPECT_TRUE (background.hasBackgroundThread());
    EXPECT_FALSE (released.hasBackgroundThread());

    const auto expected = convolve (inlineTail, in);
    // Exact equality is asked for: moving the tail to another thread may change when it is
    // computed, but not a single sample.
    EXPECT_EQ (convolve (background, in), expected);
    EXPECT_EQ (convolve (again, in), expected);
    EXPECT_EQ (convolve (released, in), expected);
}

// A non-finite input clears the history, tail partitions in flight included: afterwards the
// output is that of a convolver that heard silence until then.
TEST (Convolver, AfterANonFiniteBlockTheTailStartsAfresh)
{
    constexpr int length = 100000;
    const std::array<std::vector<float>, 2> impulse { noise (length, 0.01f, 13), noise (length, 0.01f, 14) };
    constexpr int total = 160000, badAt = 70000, badLength = 100;
    std::array<std::vector<float>, 2> in { noise (total, 1.0f, 15), noise (total, 1.0f, 16) };
    // One bad sample in the right channel only, at 70005. The expected signal below is silent in
    // both channels up to 70100, so the left channel has to lose its history too.
    in[1][(size_t) badAt + 5] = std::nanf ("");
    // The copy still holds the NaN, but the fill covers indices 0 to 70099 and so removes it.
    auto afterOnly = in;
    for (auto& channel : afterOnly)
        std::fill_n (channel.begin(), badAt + badLength, 0.0f);

    Convolver hurt, fresh;
    load (hurt, impulse, length);
    load (fresh, impulse, length);
    std::array<std::vector<float>, 2> out { std::vector<float> (total), std::vector<float> (total) };
    // Three calls: up to the bad block, the bad block, the rest in the usual pattern.
    const int cuts[] = { 0, badAt, badAt + badLength, total };
    // The bad stretch is 100 samples long and fits in one call. The stretch before it takes 137
    // calls, 136 of 512 samples and one of 368.
    for (int c = 0; c < 3; ++c)
        for (int pos = cuts[c]; pos < cuts[c + 1];)
        {
            const int n = std::min (kMaxBlock, cuts[c + 1] - pos);
            const int bad = hurt.process (in[0].data() + pos, in[1].data() + pos, out[0].data() + pos, out[1].data() + pos, n);
            // The return value has to be above zero for the block with the NaN and for no other,
            // so the blocks after it must already count as good.
            EXPECT_EQ (bad > 0, c == 1);
            pos += n;
        }
    const auto expected = convolve (fresh, afterOnly);
    float worst = 0.0f;
    // Starts at the bad block itself, whose output must be silent like that of the fresh
    // convolver. Earlier samples differ by design, since only one of the two heard the noise.
    for (int ch = 0; ch < 2; ++ch)
        for (int t = badAt; t < total; ++t)
            worst = std::max (worst, std::abs (out[(size_t) ch][(size_t) t] - expected[(size_t) ch][(size_t) t]));
    // The two runs cut their blocks differently, so a small tolerance is used instead of equality.
    EXPECT_LT (worst, 1e-5f);
}

// In real time the audio thread never waits: a tail partition computed in time sounds exactly as
// offline, and a late one (a starved machine) leaves a gap but nothing worse.
TEST (Convolver, InRealTimeATailThatKeepsUpSoundsAsOffline)
{
    constexpr int length = 100000;
    const std::array<std::vector<float>, 2> impulse { noise (length, 0.01f, 17), noise (length, 0.01f, 18) };
    constexpr int total = 110000;
    const std::array<std::vector<float>, 2> in { noise (total, 1.0f, 19), noise (total, 1.0f, 20) };

    Convolver offline, live;
    load (offline, impulse, length);
    load (live, impulse, length);
    // Undoes the offline mode that load turned on, before the first block runs.
    live.setOffline (false);
    std::array<std::vector<float>, 2> out { std::vector<float> (total), std::vector<float> (total) };
    for (int pos = 0; pos < total; pos += kMaxBlock)
    {
        const int n = std::min (kMaxBlock, total - pos);
        EXPECT_EQ (live.process (in[0].data() + pos, in[1].data() + pos, out[0].data() + pos, out[1].data() + pos, n), 0);
        // At 48 kHz a block of 512 samples lasts about 10.7 ms. The pause gives the background
        // thread a chance to run between calls.
        std::this_thread::sleep_for (std::chrono::milliseconds (1)); // about 10x real time
    }
    std::array<std::vector<float>, 2> expected { std::vector<float> (total), std::vector<float> (total) };
    // Cut into the same blocks as the live run, so that lateness is the only thing left that could
    // make the two differ.
    for (int pos = 0; pos < total; pos += kMaxBlock)
    {
        const int n = std::min (kMaxBlock, total - pos);
        offline.process (in[0].data() + pos, in[1].data() + pos, expected[0].data() + pos, expected[1].data() + pos, n);
    }
    // Lateness depends on the load of the machine, so it is reported and does not fail the test.
    // Without any, the samples must match exactly.
    if (live.lateTailPartitions() == 0)
        EXPECT_EQ (out, expected);
    else
        std::printf ("machine too busy: %d tail partitions came late\n", live.lateTailPartitions());
}
