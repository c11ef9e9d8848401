// The grain sources: window table, tier filters, choir formants, and the promise that every
// build at a rate gives the same samples.

#include "engine/dsp/Constants.h"
#include "engine/dsp/Hann.h"
#include "gen/BuildSourceSet.h"
#include "gen/Choir.h"
#include "gen/Tiered.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace nvl;

namespace
{
// FNV-1a over the bit patterns of every sample, then f0 and R, source by source.
uint64_t checksum (const Source& source)
{
    // The start value is part of the stored checksums below, so changing it calls for new figures.
    // Hashing bytes makes even a last-bit difference show, and 0.0 and -0.0 count as different.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h] (const void* p, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i)
        {
            h ^= static_cast<const unsigned char*> (p)[i];
            h *= 1099511628211ull;
        }
    };
    for (const auto& b : source.bufs)
    {
        mix (b.data.data(), b.data.size() * sizeof (float));
        mix (&b.f0, sizeof (float));
        mix (&b.R, sizeof (float));
    }
    return h;
}

// One build at 8 kHz, shared by the tests that only read it.
const SourceSet& smallSet()
{
    // A function-local static: the first caller pays for the build and later callers get the same
    // set, const so that no test changes what another one reads.
    static const std::unique_ptr<SourceSet> set = [] {
        auto s = std::make_unique<SourceSet> (8000.0);
        gen::buildSourceSet (*s);
        return s;
    }();
    return *set;
}

// Largest absolute sample from index `from` on, or 0 when that range is empty. Passing half the
// length skips the start, where a filter is still settling.
float peakOf (const std::vector<float>& x, size_t from = 0)
{
    float peak = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        peak = std::max (peak, std::abs (x[i]));
    return peak;
}
} // namespace

TEST (HannWindow, StartsSilentPeaksInTheMiddleAndNearlyClosesAtTheEnd)
{
    const auto& h = hann();
    EXPECT_EQ (h[0], 0.0f);
    EXPECT_EQ (h[1024], 1.0f);
    // The last entry has to be tiny but not zero, so a table that closes at exactly 0 fails here.
    EXPECT_GT (h[2048], 0.0f);
    EXPECT_LT (h[2048], 1e-13f);
    EXPECT_NEAR (h[512], 0.5f, 1e-6f);
    EXPECT_EQ (&h, &hann());
}

TEST (TieredSources, EachTierIsDownTwelveDecibelsAtItsCutoff)
{
    // Four Butterworth sections, each -3 dB at the cutoff 0.45 x rate / R.
    struct Case
    {
        double rate;
        // Tier 0 at 8000 Hz: 0.45 x 8000 / 1.5 = 2400. Each next tier halves the cutoff, as R
        // doubles from 1.5 to 3, 6 and 12.
        double cutoffs[4];
    };
    const Case cases[] = { { 44100.0, { 13230.0, 6615.0, 3307.5, 1653.75 } },
                           { 48000.0, { 14400.0, 7200.0, 3600.0, 1800.0 } },
                           { 8000.0, { 2400.0, 1200.0, 600.0, 300.0 } } };
    for (const auto& c : cases)
        for (int tier = 0; tier < 4; ++tier)
        {
            std::vector<float> sine ((size_t) c.rate / 2);
            for (size_t i = 0; i < sine.size(); ++i)
                sine[i] = (float) std::sin (2.0 * kPi * c.cutoffs[tier] * double (i) / c.rate);
            Source source;
            gen::makeTiered (source, sine, c.rate);
            ASSERT_EQ (source.bufs.size(), 4u);
            const auto& buf = source.bufs[(size_t) tier];
            EXPECT_EQ (buf.R, gen::kTierRatios[tier]);
            EXPECT_EQ (buf.f0, 220.0f);
            // The reference is 0.9, not the sine's own peak of about 1: a tier down by 12.04 dB
            // peaks near 0.9 x 0.25 = 0.225.
            const float gainDb = 20.0f * std::log10 (peakOf (buf.data, buf.data.size() / 2) / 0.9f);
            EXPECT_NEAR (gainDb, -12.04f, 0.3f) << c.rate << " Hz, tier " << tier;
        }
}

TEST (TieredSources, SteepLowPassKeepsItsCutoffInsideTenHertzAndNinetyEightPercentOfNyquist)
{
    std::vector<float> impulse (4096, 0.0f);
    impulse[0] = 1.0f;
    // Equal outputs show the clamping: 2 Hz acts as 10 Hz, and 7000 Hz as 0.98 x 4000 = 3920 Hz.
    // The unequal pair shows that a cutoff within the limits does change the result.
    EXPECT_EQ (gen::lpSteep (impulse, 2.0, 8000.0), gen::lpSteep (impulse, 10.0, 8000.0));
    EXPECT_EQ (gen::lpSteep (impulse, 7000.0, 8000.0), gen::lpSteep (impulse, 3920.0, 8000.0));
    EXPECT_NE (gen::lpSteep (impulse, 3000.0, 8000.0), gen::lpSteep (impulse, 3920.0, 8000.0));
}

TEST (TieredSources, ASilentRenderingGivesFourSilentTiersThatAreStillReady)
{
    Source source;
    // Set beforehand to show that makeTiered clears it. An all-zero rendering has no peak to scale
    // by, yet it must come out as full-length buffers of zeros.
    source.multi = true;
    gen::makeTiered (source, std::vector<float> (1000, 0.0f), 8000.0);
    EXPECT_TRUE (source.isReady());
    EXPECT_FALSE (source.multi);
    ASSERT_EQ (source.bufs.size(), 4u);
    for (const auto& b : source.bufs)
    {
        EXPECT_EQ (b.data.size(), 1000u);
        EXPECT_EQ (peakOf (b.data), 0.0f);
    }
}

TEST (ChoirSources, FormantsInterpolateBetweenVoiceTypesAndVowels)
{
    // The first argument is the voice type, from 0 for bass to 3 for soprano. The second is the
    // vowel position, with "u" at 0, "o" at 0.25, "a" at 0.5 and "i" at 1.
    const auto bassU = gen::formantAt (0.0, 0.0);
    EXPECT_EQ (bassU.freq[0], 350.0);
    EXPECT_EQ (bassU.bandwidth[4], 120.0);
    const auto sopranoA = gen::formantAt (3.0, 0.5);
    EXPECT_EQ (sopranoA.freq[1], 1150.0);
    EXPECT_EQ (sopranoA.freq[2], 2900.0);
    // Half way from tenor to alto, half way from "o" to "a": the mean of four corners.
    const auto mid = gen::formantAt (1.5, 0.375);
    // Both fractions are one half, so the corners weigh a quarter each: 2300 / 4 = 575 Hz.
    EXPECT_NEAR (mid.freq[0], (400 + 650 + 450 + 800) / 4.0, 1e-9);
    EXPECT_NEAR (mid.bandwidth[2], (100 + 120 + 100 + 120) / 4.0, 1e-9);
    // Near the end of a buffer the vowel approaches "i".
    EXPECT_NEAR (gen::formantAt (0.0, 0.99999).freq[1], 1750.0, 0.1);
}

TEST (ChoirSources, ElevenPitchesHalfAnOctaveApartEachPeakingAtNineTenths)
{
    const auto& set = smallSet();
    for (int index : { 0, 1, 2 })
    {
        const auto& source = set.sources[(size_t) index];
        EXPECT_TRUE (source.multi);
        ASSERT_EQ (source.bufs.size(), 11u);
        for (size_t k = 0; k < 11; ++k)
        {
            const auto& b = source.bufs[k];
            // Two steps of k make an octave: k = 4 gives 55 x 4 = 220 and k = 10 gives 55 x 32 =
            // 1760.
            EXPECT_FLOAT_EQ (b.f0, float (55.0 * std::pow (2.0, k / 2.0)));
            EXPECT_EQ (b.R, 1.5f);
            EXPECT_EQ (b.data.size(), 32000u);
            EXPECT_NEAR (peakOf (b.data), 0.9f, 1e-6f) << "source " << index << " pitch " << k;
        }
    }
    EXPECT_EQ (set.sources[0].bufs[4].f0, 220.0f);
    EXPECT_EQ (set.sources[0].bufs[10].f0, 1760.0f);
}

TEST (SourceSet, EverySourceIsReadyWithFortyNineBuffersOfFourSeconds)
{
    const auto& set = smallSet();
    EXPECT_TRUE (set.allReady());
    // Three choir sources of 11 buffers and four tiered ones of 4 make 49; 49 x 4 seconds x 4
    // bytes per float = 784 bytes per hertz of sample rate.
    EXPECT_EQ (set.sampleBytes(), 784u * 8000u);
    for (int index = 3; index < 7; ++index)
    {
        const auto& source = set.sources[(size_t) index];
        EXPECT_FALSE (source.multi);
        ASSERT_EQ (source.bufs.size(), 4u);
        for (const auto& b : source.bufs)
            EXPECT_GT (peakOf (b.data), 0.1f) << index;
    }
}

TEST (SourceSet, AStoppedBuildLeavesTheRemainingSourcesNotReady)
{
    SourceSet set (8000.0);
    int asked = 0;
    // The callback answers true at its second call and would answer false at a third, so the
    // builder must act on the first true it gets. Glass and breath are built before the choir
    // sources, although those come first in the array.
    gen::buildSourceSet (set, [&] { return ++asked == 2; }); // stop after glass and breath
    EXPECT_TRUE (set.sources[SourceSet::glass].isReady());
    EXPECT_TRUE (set.sources[SourceSet::breath].isReady());
    for (int index : { 0, 1, 2, 5, 6 })
        EXPECT_FALSE (set.sources[(size_t) index].isReady()) << index;
}

// The stored figures pin every sample: two builds at a rate must match, and a faster builder
// must not change a single bit.
TEST (SourceSet, BuildsAtTheSameRateAreBitIdenticalAndMatchTheStoredChecksums)
{
    struct Case
    {
        double rate;
        // In the order of SourceSet::sources. A change that alters the samples on purpose needs
        // new figures here.
        uint64_t sums[7];
    };
    const Case cases[] = {
        { 8000.0, { 9912598901131919768ull, 5464277622139130851ull, 10545846907437203611ull, 734915484621587144ull, 11895481127695218311ull, 9125519147696376042ull, 71732626069768116ull } },
        { 48000.0, { 2803833688990360755ull, 15877402309931738546ull, 15224901116906982405ull, 2807358318098401968ull, 8579228440146517983ull, 5008032028404753050ull, 2140079493093085613ull } },
    };
    for (const auto& c : cases)
    {
        SourceSet set (c.rate);
        gen::buildSourceSet (set);
        for (int index = 0; index < 7; ++index)
            EXPECT_EQ (checksum (set.sources[(size_t) index]), c.sums[index]) << c.rate << " Hz, source " << index;
    }
    // smallSet() is a separate build at 8 kHz, which makes it the second build that the
    // bit-identity check needs.
    for (int index = 0; index < 7; ++index)
        EXPECT_EQ (checksum (smallSet().sources[(size_t) index]), cases[0].sums[index]);
}
