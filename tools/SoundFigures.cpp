/*
 * Measures a stereo render that arrives in blocks of any size. Before the release, add collects
 * frames of 4096 samples; analyseFrame turns each into running spectrum sums and band energies,
 * and closeSecond stores the bands in dB about once a second. After the release only the positions
 * of the last loud and the last non-zero sample are kept. Samples must come in playing order, as
 * position alone decides which part they belong to. result reads the totals without changing them.
 */
#include "SoundFigures.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace nvl
{
namespace
{
constexpr int kOrder = 12;
constexpr std::size_t kSize = std::size_t (1) << kOrder;
constexpr int kBands = 10;           // octaves from 31 Hz to 16 kHz
constexpr double kLowestBandHz = 22.1; // lower edge of the first octave
constexpr double kBandFloorDb = 60.0; // a band this far below the loudest counts as that far
constexpr float kLoud = 0.001f;      // -60 dBFS
} // namespace

// work has twice the frame length because the frequency-only transform needs that much room. The
// window is not normalised, as a constant gain cancels out of the ratios.
struct SoundFigures::Fft
{
    juce::dsp::FFT fft { kOrder };
    juce::dsp::WindowingFunction<float> window { kSize, juce::dsp::WindowingFunction<float>::hann, false };
    std::vector<float> work = std::vector<float> (2 * kSize);
};

// The settle time is capped at half the hold, so a short hold is still measured: 4 s of settling
// in a 6 s hold becomes 3 s.
SoundFigures::SoundFigures (double rateIn, double holdSeconds, double settleSeconds)
    : rate (rateIn),
      holdFrames ((std::size_t) std::llround (holdSeconds * rateIn)),
      settleFrames ((std::size_t) std::llround (std::min (settleSeconds, holdSeconds * 0.5) * rateIn)),
      fft (std::make_unique<Fft>()),
      frameLeft (kSize),
      frameRight (kSize),
      secondBands (2 * kBands)
{
}

SoundFigures::~SoundFigures() = default;

void SoundFigures::add (const float* left, const float* right, std::size_t frames)
{
    for (std::size_t i = 0; i < frames; ++i, ++position)
    {
        const float l = std::isfinite (left[i]) ? left[i] : 0.0f;
        const float r = std::isfinite (right[i]) ? right[i] : 0.0f;
        if (position >= holdFrames)
        {
            // Stored as one past the sample, so subtracting holdFrames gives the length of the
            // tail directly.
            if (std::max (std::abs (l), std::abs (r)) >= kLoud)
                lastLoud = position + 1;
            if (l != 0.0f || r != 0.0f)
                lastNonZero = position + 1;
            continue;
        }
        // The settle time is left out of the centroid, the width and the 4 kHz figure too, not
        // just of the movement.
        if (position < settleFrames)
            continue;
        const double mid = 0.5 * (l + r), side = 0.5 * (l - r);
        midSquares += mid * mid;
        sideSquares += side * side;
        frameLeft[frameFill] = l;
        frameRight[frameFill] = r;
        // A frame still unfinished at the release is not analysed, though its samples already
        // count in the mid and side sums.
        if (++frameFill == kSize)
        {
            analyseFrame();
            frameFill = 0;
        }
    }
}

void SoundFigures::analyseFrame()
{
    const double binHz = rate / (double) kSize;
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& work = fft->work;
        std::fill (work.begin(), work.end(), 0.0f);
        std::copy_n ((ch == 0 ? frameLeft : frameRight).begin(), kSize, work.begin());
        fft->window.multiplyWithWindowingTable (work.data(), kSize);
        fft->fft.performFrequencyOnlyForwardTransform (work.data(), true);
        // Bin 0 is left out: it is DC, and the logarithm below has no finite value at 0 Hz.
        for (std::size_t k = 1; k <= kSize / 2; ++k)
        {
            const double hz = (double) k * binHz;
            const double power = (double) work[k] * work[k];
            powerSum += power;
            weightedHz += power * hz;
            if (hz >= 4000.0)
                powerAbove4k += power;
            // Octave bands: 440 Hz gives log2 (440 / 22.1) = 4.3, so band 4, which spans about 354
            // to 707 Hz.
            const int band = (int) std::floor (std::log2 (hz / kLowestBandHz));
            if (band >= 0 && band < kBands)
                secondBands[(size_t) (ch * kBands + band)] += power;
        }
    }
    // About a second of frames makes one step of the movement.
    if (++framesThisSecond >= (std::size_t) std::max (1.0, std::round (rate / (double) kSize)))
        closeSecond();
}

// Runs every 12 frames at 48 kHz, as 48000 / 4096 rounds to 12. A step unfinished at the release
// is dropped.
void SoundFigures::closeSecond()
{
    std::vector<double> db (secondBands.size());
    double loudest = -400.0;
    for (size_t b = 0; b < db.size(); ++b)
    {
        // The small addend keeps an empty band finite, at -300 dB, which is still above the
        // starting value of loudest.
        db[b] = 10.0 * std::log10 (secondBands[b] + 1e-30);
        loudest = std::max (loudest, db[b]);
    }
    for (auto& v : db)
        v = std::max (v, loudest - kBandFloorDb);
    seconds.push_back (std::move (db));
    std::fill (secondBands.begin(), secondBands.end(), 0.0);
    framesThisSecond = 0;
}

SoundFigureValues SoundFigures::result() const
{
    SoundFigureValues v {};
    v.centroidHz = powerSum > 0.0 ? weightedHz / powerSum : 0.0;
    v.above4kDb = powerSum > 0.0 && powerAbove4k > 0.0 ? 10.0 * std::log10 (powerAbove4k / powerSum) : -300.0;
    v.width = midSquares > 0.0 ? std::sqrt (sideSquares / midSquares) : sideSquares > 0.0 ? HUGE_VAL : 0.0;

    // Movement: each band's standard deviation over the seconds, in dB, weighted by how much of
    // the sound the band carries, so an empty band's noise floor does not count.
    if (seconds.size() >= 2)
    {
        const size_t bands = seconds.front().size();
        double weighted = 0.0, weights = 0.0;
        for (size_t b = 0; b < bands; ++b)
        {
            double mean = 0.0, share = 0.0;
            for (const auto& s : seconds)
            {
                mean += s[b];
                share += std::pow (10.0, s[b] / 10.0);
            }
            mean /= (double) seconds.size();
            double var = 0.0;
            for (const auto& s : seconds)
                var += (s[b] - mean) * (s[b] - mean);
            // Sample deviation, hence the need for two steps: levels of -10 and -14 dB have mean
            // -12 and deviation sqrt (8 / 1) = 2.83 dB.
            weighted += share * std::sqrt (var / (double) (seconds.size() - 1));
            weights += share;
        }
        v.movementDb = weights > 0.0 ? weighted / weights : 0.0;
    }

    // A tail still going in the last tenth of a second of the render has not ended in it.
    const auto end = position, margin = (std::size_t) (0.1 * rate);
    const auto since = [&] (std::size_t last) {
        // margin is added to last and not taken from end, because end - margin would wrap for a
        // render shorter than the margin.
        if (last + margin >= end && last > holdFrames)
            return -1.0;
        return (double) (last > holdFrames ? last - holdFrames : 0) / rate;
    };
    v.tailSeconds = since (lastLoud);
    v.silentSeconds = since (lastNonZero);
    return v;
}
} // namespace nvl
