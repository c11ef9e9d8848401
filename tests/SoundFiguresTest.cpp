// The bank report's figures on signals whose answer is known: a steady tone, a tone that swells,
// a tone whose sides differ, and what follows the release.
#include "SoundFigures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// Feeds (left, right) = f(t) for the given seconds in odd-sized blocks, held for holdSeconds.
nvl::SoundFigureValues figures (double seconds, double holdSeconds, const std::function<std::pair<double, double> (double)>& f)
{
    nvl::SoundFigures meter (kRate, holdSeconds);
    std::vector<float> left (777), right (777);
    const auto total = (std::size_t) std::llround (seconds * kRate);
    for (std::size_t start = 0; start < total; start += left.size())
    {
        const auto n = std::min (left.size(), total - start);
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto [l, r] = f ((double) (start + i) / kRate);
            left[i] = (float) l;
            right[i] = (float) r;
        }
        meter.add (left.data(), right.data(), n);
    }
    return meter.result();
}

double sine (double hz, double t) { return std::sin (2.0 * kPi * hz * t); }
} // namespace

TEST (SoundFigures, ASteadyMonoToneIsItsOwnCentroidNarrowAndStill)
{
    for (double hz : { 250.0, 1000.0, 6000.0 })
    {
        const auto v = figures (12.0, 12.0, [hz] (double t) { double s = 0.5 * sine (hz, t); return std::pair { s, s }; });
        EXPECT_NEAR (v.centroidHz, hz, hz * 0.03) << hz;
        EXPECT_EQ (v.width, 0.0) << hz;
        EXPECT_LT (v.movementDb, 0.05) << hz;
        EXPECT_EQ (hz > 4000.0, v.above4kDb > -1.0) << hz;
    }
}

TEST (SoundFigures, SidesThatDifferAreWideAndASlowSwellMoves)
{
    // Opposite sides: all side, no mid; a quarter turn apart: as wide as deep.
    const auto opposite = figures (8.0, 8.0, [] (double t) { return std::pair { sine (300, t), -sine (300, t) }; });
    EXPECT_GT (opposite.width, 100.0);
    const auto quarter = figures (8.0, 8.0, [] (double t) { return std::pair { sine (300, t), std::cos (2.0 * kPi * 300 * t) }; });
    EXPECT_NEAR (quarter.width, 1.0, 0.02);

    // A level that swells by 12 dB every 10 s moves by several dB; the same tone held still does not.
    const auto swell = figures (30.0, 30.0, [] (double t) {
        const double s = 0.25 * (1.0 + 0.75 * std::sin (2.0 * kPi * t / 10.0)) * sine (500, t);
        return std::pair { s, s };
    });
    EXPECT_GT (swell.movementDb, 2.0);
}

TEST (SoundFigures, TheTailRunsFromTheReleaseToMinusSixtyAndToExactZero)
{
    // Released at 2 s, a 0.5 amplitude decaying 60 dB per second: -60 dBFS about 0.9 s later, then
    // exact zero from 3.5 s.
    const auto decay = [] (double t) {
        const double a = t < 2.0 ? 0.5 : t < 3.5 ? 0.5 * std::pow (10.0, -3.0 * (t - 2.0)) : 0.0;
        const double s = a * sine (440, t);
        return std::pair { s, s };
    };
    const auto v = figures (6.0, 2.0, decay);
    EXPECT_NEAR (v.tailSeconds, 0.9, 0.05);
    EXPECT_NEAR (v.silentSeconds, 1.5, 0.01);

    // Still sounding when the render ends: not ended within it.
    const auto cut = figures (3.0, 2.0, decay);
    EXPECT_LT (cut.silentSeconds, 0.0);
}
