#include "engine/Convolver.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <random>

using nvl::Convolver;

namespace
{
constexpr int kMaxBlock = 512;
constexpr int kBlockPattern[] = { 1, 31, 512, 64, 100, 7, 333, 512, 48 };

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
        const int n = std::min (kBlockPattern[(size_t) b % std::size (kBlockPattern)], total - pos);
        convolver.process (in[0].data() + pos, in[1].data() + pos, out[0].data() + pos, out[1].data() + pos, n);
        pos += n;
    }
    return out;
}

Convolver& load (Convolver& convolver, const std::array<std::vector<float>, 2>& impulse, int maxLength)
{
    convolver.prepare (kMaxBlock, maxLength);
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
    EXPECT_EQ (out[0], in[0]);
    EXPECT_EQ (out[1], in[1]);
}

// Taps on both sides of every stage boundary, checked against the direct sum without latency.
TEST (Convolver, SparseResponseAcrossEveryStageMatchesTheDirectSum)
{
    const std::vector<std::pair<int, float>> taps { { 0, 0.5f },     { 1, -0.25f },   { 63, 0.3f },     { 64, -0.7f },
                                                   { 511, 0.2f },   { 512, 0.9f },   { 4095, -0.4f },  { 4096, 0.6f },
                                                   { 32767, 0.1f }, { 32768, 0.8f }, { 65600, -0.5f }, { 99999, 0.25f } };
    constexpr int length = 100000;
    std::array<std::vector<float>, 2> impulse { std::vector<float> (length), std::vector<float> (length) };
    for (auto [at, value] : taps)
    {
        impulse[0][(size_t) at] = value;
        impulse[1][(size_t) (length - 1 - at)] = value; // right: the same taps mirrored
    }
    Convolver convolver;
    load (convolver, impulse, length);
    const int total = 120000;
    const std::array<std::vector<float>, 2> in { noise (total, 1.0f, 3), noise (total, 1.0f, 4) };
    const auto out = convolve (convolver, in);

    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int t = 0; t < total; t += 7)
        {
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
    theirs.loadImpulseResponse (std::move (response), rate, juce::dsp::Convolution::Stereo::yes,
                                juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    theirs.prepare (spec); // runs the queued load here and installs it without a crossfade
    juce::AudioBuffer<float> reference (2, total);
    for (int pos = 0, b = 0; pos < total; ++b)
    {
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
    EXPECT_GT (peak, 0.5f);
    EXPECT_LT (worst, 1e-6f * peak) << "peak " << peak; // within float rounding
}

TEST (Convolver, SwitchesToAnOfferedResponseAndCutsOneLongerThanPrepared)
{
    Convolver convolver;
    convolver.prepare (kMaxBlock, 30000); // no room for the last stage
    std::array<std::vector<float>, 2> echo { std::vector<float> (50000), std::vector<float> (50000) };
    echo[0][100] = echo[1][100] = 1.0f;
    echo[0][45000] = echo[1][45000] = 1.0f; // beyond the prepared length: dropped
    const float* channels[] = { echo[0].data(), echo[1].data() };
    convolver.offer (nvl::partitionImpulse (channels, 2, 50000));

    std::array<std::vector<float>, 2> click { std::vector<float> (50000), std::vector<float> (50000) };
    click[0][0] = click[1][0] = 1.0f;
    const auto out = convolve (convolver, click);
    EXPECT_NEAR (out[0][100], 1.0f, 1e-6f);
    EXPECT_NEAR (out[1][100], 1.0f, 1e-6f);
    EXPECT_NEAR (out[0][0], 0.0f, 1e-6f); // the unit impulse is gone
    EXPECT_NEAR (out[0][45000], 0.0f, 1e-6f);
}
