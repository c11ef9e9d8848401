#include "engine/OutputStage.h"

#include <gtest/gtest.h>

using nvl::OutputStage;

TEST (OutputStage, StaticCurveHasItsThresholdKneeAndRatio)
{
    EXPECT_FLOAT_EQ (OutputStage::staticCurveDb (-30.0f), -30.0f);
    EXPECT_FLOAT_EQ (OutputStage::staticCurveDb (-22.0f), -22.0f);
    EXPECT_NEAR (OutputStage::staticCurveDb (-16.0f), -17.0f, 1e-5f); // middle of the knee: 1 dB
    EXPECT_NEAR (OutputStage::staticCurveDb (-4.0f), -12.0f, 1e-5f);
}

TEST (OutputStage, ConstantLoudInputSettlesAtEightDecibelsOfReduction)
{
    OutputStage stage;
    stage.prepare (48000.0, 512);
    const float in = std::pow (10.0f, -4.0f / 20.0f);
    float l = 0, r = 0;
    for (int i = 0; i < 48000 * 2; ++i)
    {
        l = in, r = in;
        stage.compress (l, r);
    }
    EXPECT_NEAR (stage.compGainDb, -8.0f, 0.01f);
    EXPECT_NEAR (20.0f * std::log10 (l), -12.0f + 6.4f, 0.02f);
}

TEST (OutputStage, ClipperCurveIsContinuousAndBounded)
{
    EXPECT_FLOAT_EQ (OutputStage::clipSample (0.8f), 0.8f);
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
        for (int i = 0; i < 256; ++i)
            l[(size_t) i] = r[(size_t) i] = ((block * 256 + i) / 2) % 2 == 0 ? 8.0f : -8.0f;
        stage.clip (l.data(), r.data(), 256);
        for (size_t i = 0; i < 256; ++i)
            peak = std::max ({ peak, std::abs (l[i]), std::abs (r[i]) });
    }
    EXPECT_LE (peak, OutputStage::kFullScale);
    EXPECT_GT (peak, 0.9f);
}
