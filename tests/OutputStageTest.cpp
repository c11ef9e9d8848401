/*
 * Checks the compressor, the oversampled clipper and the half-band filters behind the clipper.
 * Pure functions are compared with hand-worked points or exact formulas, while the stateful paths
 * run signals through a prepared stage. prepare comes before compress, clip or latencySamples, and
 * its second argument is at least the size of the blocks passed later. compress and clip work in
 * place, so a test that still needs its input keeps a copy or writes the samples again.
 */
#include "engine/OutputStage.h"
#include "engine/dsp/Decibels.h"
#include "engine/dsp/HalfBand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using nvl::OutputStage;
using nvl::decibels;
using nvl::gainOfDecibels;

TEST (OutputStage, StaticCurveHasItsThresholdKneeAndRatio)
{
    // The points fit a 3:1 ratio above -16 dB with a knee from -22 to -10 dB. Up to the knee's
    // lower edge, levels come back unchanged.
    EXPECT_FLOAT_EQ (OutputStage::staticCurveDb (-30.0f), -30.0f);
    EXPECT_FLOAT_EQ (OutputStage::staticCurveDb (-22.0f), -22.0f);
    EXPECT_NEAR (OutputStage::staticCurveDb (-16.0f), -17.0f, 1e-5f); // middle of the knee: 1 dB
    // Past the knee the plain ratio holds: -16 + 12 / 3 = -12, a reduction of 8 dB.
    EXPECT_NEAR (OutputStage::staticCurveDb (-4.0f), -12.0f, 1e-5f);
}

TEST (OutputStage, ConstantLoudInputSettlesAtEightDecibelsOfReduction)
{
    OutputStage stage;
    stage.prepare (48000.0, 512);
    const float in = std::pow (10.0f, -4.0f / 20.0f);
    float l = 0, r = 0;
    // Two seconds is a hundred times the 20 ms attack in the recipe test, so the gain has settled.
    // The samples are reloaded on each pass because compress overwrites them.
    for (int i = 0; i < 48000 * 2; ++i)
    {
        l = in, r = in;
        stage.compress (l, r);
    }
    // compGainDb is the reduction alone. The 6.4 dB of make-up gain appears in the output: -4 - 8
    // + 6.4 = -5.6 dB.
    EXPECT_NEAR (stage.compGainDb, -8.0f, 0.01f);
    EXPECT_NEAR (20.0f * std::log10 (l), -12.0f + 6.4f, 0.02f);
}

TEST (OutputStage, DetectorLevelsAndGainsAreWithinAMillionthOfTheExactFormulasAtAudibleLevels)
{
    // The tolerance is relative above 1 dB and absolute below, since a peak of 1.0 is 0 dB and
    // would otherwise get no tolerance. The two values near 0.7071 are neighbouring floats on
    // either side of the square root of one half.
    for (float peak : { 1.0e-6f, 3.3e-5f, 0.001f, 0.0316f, 0.5f, 0.70710677f, 0.70710683f, 1.0f, 1.5f, 2.0f, 123.0f, 1.0e30f })
        EXPECT_NEAR (decibels (peak), 20.0 * std::log10 (double (peak)), 2e-6 * std::max (1.0, std::abs (20.0 * std::log10 (double (peak)))))
            << peak;
    // The allowed relative error grows with the attenuation: 1e-6 at 0 dB, 2e-6 at -60 dB.
    for (float db : { 0.0f, -0.001f, -0.5f, -1.0f, -3.0103f, -8.0f, -24.1f, -60.0f, -120.0f, -411.0f })
        EXPECT_NEAR (gainOfDecibels (db) / std::pow (10.0, db / 20.0), 1.0, 1e-6 * (1.0 - db / 60.0)) << db;
}

TEST (OutputStage, CompressorFollowsThePerSampleDecibelRecipe)
{
    // Bursts at random levels from silence to far above full scale, both channels different.
    OutputStage stage;
    stage.prepare (48000.0, 512);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> levelDb (-140.0f, 30.0f), unit (-1.0f, 1.0f);
    std::vector<float> l (48000), r (48000);
    // Bursts of 300 samples do not line up with the 512-sample blocks below, so levels change
    // inside blocks and the gain state must carry across them.
    for (size_t i = 0; i < l.size(); i += 300)
    {
        const float level = std::pow (10.0f, levelDb (random) / 20.0f);
        for (size_t j = i; j < std::min (l.size(), i + 300); ++j)
            l[j] = level * unit (random), r[j] = 0.5f * level * unit (random);
    }
    std::vector<float> outL = l, outR = r;
    for (size_t start = 0; start < l.size(); start += 512)
    {
        const int n = int (std::min<size_t> (512, l.size() - start));
        stage.compress (outL.data() + start, outR.data() + start, n);
    }

    // The recipe in float, as written: one log10 and one power of ten per sample.
    float gainDb = 0.0f;
    // One-pole coefficients for 20 ms and 400 ms: exp(-1/960) is about 0.99896 and exp(-1/19200)
    // about 0.99995.
    const float attack = float (std::exp (-1.0 / (0.02 * 48000.0))), release = float (std::exp (-1.0 / (0.4 * 48000.0)));
    for (size_t i = 0; i < l.size(); ++i)
    {
        const float peak = std::max (std::abs (l[i]), std::abs (r[i]));
        const float x = peak > 1e-6f ? 20.0f * std::log10 (peak) : -120.0f;
        // At or below 1e-6 the target is no reduction, so silence releases the gain and the
        // logarithm of zero is not taken.
        const float target = peak > 1e-6f ? OutputStage::staticCurveDb (x) - x : 0.0f;
        // Gains are negative decibels: a gain above its target needs more reduction, hence the
        // attack. From 0 towards -8 dB the first sample moves about -0.0083 dB.
        const float c = gainDb > target ? attack : release;
        gainDb = c * gainDb + (1.0f - c) * target;
        // 2.089301 is 10^(6.4 / 20), the make-up gain.
        const float gain = std::pow (10.0f, gainDb / 20.0f) * 2.089301f;
        ASSERT_NEAR (outL[i], l[i] * gain, 1e-5f * std::abs (l[i] * gain)) << i;
        ASSERT_NEAR (outR[i], r[i] * gain, 1e-5f * std::abs (r[i] * gain)) << i;
    }
}

TEST (OutputStage, ClipperCurveIsContinuousAndBounded)
{
    EXPECT_FLOAT_EQ (OutputStage::clipSample (0.8f), 0.8f);
    // The excess of 0.2 over the 0.8 knee is one unit of tanh: 0.8 + 0.2 * 0.7616 = 0.9523.
    EXPECT_NEAR (OutputStage::clipSample (1.0f), 0.8f + 0.2f * std::tanh (1.0f), 1e-6f);
    EXPECT_NEAR (OutputStage::clipSample (-1.0f), -(0.8f + 0.2f * std::tanh (1.0f)), 1e-6f);
    EXPECT_FLOAT_EQ (OutputStage::clipSample (5.0f), 1.0f);
    EXPECT_FLOAT_EQ (OutputStage::clipSample (0.3f), 0.3f);
}

TEST (OutputStage, OversampledClipperKeepsAnOverdrivenSineNearUnity)
{
    OutputStage stage;
    stage.prepare (48000.0, 256);
    EXPECT_GT (stage.latencySamples(), 0);
    std::vector<float> l (256), r (256);
    float peak = 0;
    for (int block = 0; block < 20; ++block)
    {
        // The phase runs on across blocks, so no jump at a block edge adds to the measured peak.
        for (int i = 0; i < 256; ++i)
            l[(size_t) i] = r[(size_t) i] = 4.0f * std::sin (float (block * 256 + i) * 0.13f);
        stage.clip (l.data(), r.data(), 256);
        for (float v : l)
            peak = std::max (peak, std::abs (v));
    }
    EXPECT_LT (peak, 1.1f); // the down filter may ring a little above the clipped level
    EXPECT_GT (peak, 0.9f);
}

TEST (OutputStage, NothingLeavesBeyondFullScaleEvenWhereTheDownFilterRings)
{
    // A hard square at a quarter of the rate rings the down filter well past the clipped level.
    OutputStage stage;
    stage.prepare (48000.0, 256);
    std::vector<float> l (256), r (256);
    float peak = 0;
    for (int block = 0; block < 20; ++block)
    {
        // Two samples up and two down make a period of four. At 8.0 both halves are far into the
        // clipped range.
        for (int i = 0; i < 256; ++i)
            l[(size_t) i] = r[(size_t) i] = ((block * 256 + i) / 2) % 2 == 0 ? 8.0f : -8.0f;
        stage.clip (l.data(), r.data(), 256);
        for (size_t i = 0; i < 256; ++i)
            peak = std::max ({ peak, std::abs (l[i]), std::abs (r[i]) });
    }
    EXPECT_LE (peak, OutputStage::kFullScale);
    // The lower bound rules out meeting the limit by turning the signal down.
    EXPECT_GT (peak, 0.9f);
}

TEST (OutputStage, BelowTheKneeTheClipperOnlyDelaysByTheReportedLatency)
{
    // A quiet 375 Hz sine (128 samples a period at 48 kHz): the output is the same sine, and its
    // rising zero crossings come between `latency` and `latency + 1` samples after the input's.
    OutputStage stage;
    stage.prepare (48000.0, 512);
    const int latency = stage.latencySamples();
    EXPECT_GT (latency, 0);
    constexpr double kPeriod = 128.0;
    std::vector<float> l (4096), r (4096);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = r[i] = float (0.5 * std::sin (nvl::kTwoPi * double (i) / kPeriod));
    for (size_t start = 0; start < l.size(); start += 512)
        stage.clip (l.data() + start, r.data() + start, 512);
    // The first 2048 samples, 16 periods, are skipped to let the filters settle.
    for (size_t i = 2048; i < l.size(); ++i)
    {
        EXPECT_NEAR (l[i], r[i], 1e-7);
        if (l[i - 1] < 0.0f && l[i] >= 0.0f)
        {
            // Linear interpolation between the two samples: -0.01 then 0.03 puts the crossing a
            // quarter of a sample after i - 1.
            const double crossing = double (i - 1) + l[i - 1] / (l[i - 1] - l[i]);
            // Input crossings fall on multiples of 128, so the remainder is the delay, as long as
            // it stays under one period.
            const double delay = std::fmod (crossing, kPeriod);
            EXPECT_GE (delay, latency);
            EXPECT_LT (delay, latency + 1);
        }
    }
    float peak = 0.0f;
    for (size_t i = 2048; i < l.size(); ++i)
        peak = std::max (peak, std::abs (l[i]));
    EXPECT_NEAR (peak, 0.5f, 1e-4f);
}

struct HalfBandCase
{
    double width;
    int coefficients;
    double stopbandDb;
};

TEST (HalfBand, TheClippersFiltersKeepThePassbandFlatAndReachTheirStopbandAttenuation)
{
    const HalfBandCase cases[] = {
        { OutputStage::kUpTransition, 2 * OutputStage::kUpSections, -90.0 },
        { OutputStage::kDownTransition, 2 * OutputStage::kDownSections, -75.0 },
    };
    for (const auto& c : cases)
    {
        std::vector<double> a ((size_t) c.coefficients);
        nvl::designHalfBand (a.data(), c.coefficients, c.width);
        // Frequencies are fractions of the sampling rate, with the transition band centred on 0.25
        // and 0.5 as the top.
        const double passEdge = 0.25 - c.width / 2, stopEdge = 0.25 + c.width / 2;
        double passDeviation = 0.0, stopPeak = 0.0;
        for (int i = 0; i <= 1000; ++i)
        {
            // Only the magnitude is compared with 1, so phase shift does not count as deviation.
            // The 1001 points include both band edges.
            passDeviation = std::max (passDeviation, std::abs (1.0 - std::abs (nvl::halfBandResponse (a.data(), c.coefficients, passEdge * i / 1000.0))));
            const double f = stopEdge + (0.5 - stopEdge) * i / 1000.0;
            stopPeak = std::max (stopPeak, std::abs (nvl::halfBandResponse (a.data(), c.coefficients, f)));
        }
        EXPECT_LT (passDeviation, 1e-6) << c.width;
        EXPECT_LT (20.0 * std::log10 (stopPeak), c.stopbandDb) << c.width;
    }
}
