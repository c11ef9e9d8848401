#include "OutputStage.h"

#include "Finite.h"

#include <algorithm>

namespace nvl
{
namespace
{
// Levels run through the detector in runs of this many samples, in arrays on the stack.
constexpr int kDetectorRun = 64;

// The frequency (a fraction of the doubled rate, about 96 Hz at 48 kHz) where the delay of the
// two filters is taken for the latency report: low enough to be the delay of the whole band.
constexpr double kLatencyProbe = 0.001;
} // namespace

void OutputStage::prepare (double sampleRate, int)
{
    compGainDb = 0.0f;
    makeupGain = 2.089301f;
    attackCoef = float (std::exp (-1.0 / (0.02 * sampleRate)));
    releaseCoef = float (std::exp (-1.0 / (0.4 * sampleRate)));

    double up[2 * kUpSections], down[2 * kDownSections];
    designHalfBand (up, 2 * kUpSections, kUpTransition);
    designHalfBand (down, 2 * kDownSections, kDownTransition);
    upFilter.setCoefficients (up);
    downFilter.setCoefficients (down);
    resetOversampler();
    oversamplerReady = true;
    const double delayAtDoubleRate = halfBandPhaseDelay (up, 2 * kUpSections, kLatencyProbe)
                                     + halfBandPhaseDelay (down, 2 * kDownSections, kLatencyProbe);
    latency = int (delayAtDoubleRate / 2.0);
}

void OutputStage::resetOversampler() noexcept
{
    upFilter.reset();
    downFilter.reset();
    downLastOutput = Lanes {};
}

void OutputStage::compress (float* left, float* right, int n) noexcept
{
    for (int start = 0; start < n; start += kDetectorRun)
    {
        const int m = std::min (kDetectorRun, n - start);
        float* l = left + start;
        float* r = right + start;
        float levelDb[kDetectorRun];

        // The target gain of every sample depends on its input alone.
        for (int i = 0; i < m; ++i)
        {
            const float rawPeak = std::max (std::abs (l[i]), std::abs (r[i]));
            const float peak = rawPeak < kLoudestPeak ? rawPeak : kLoudestPeak;
            const bool audible = peak > 1e-6f;
            const float inDb = decibels (audible ? peak : 1.0f);
            levelDb[i] = audible ? staticCurveDb (inDb) - inDb : 0.0f;
        }

        // The smoothing is the only step that carries from sample to sample.
        for (int i = 0; i < m; ++i)
        {
            const float targetDb = levelDb[i];
            const float c = compGainDb > targetDb ? attackCoef : releaseCoef;
            compGainDb = c * compGainDb + (1.0f - c) * targetDb;
            levelDb[i] = compGainDb;
        }

        for (int i = 0; i < m; ++i)
        {
            const float gain = gainOfDecibels (levelDb[i]) * makeupGain;
            l[i] *= gain;
            r[i] *= gain;
        }
    }
}

namespace
{
Lanes clipLanes (Lanes x) noexcept
{
    // Most samples are below the knee, where the curve is the identity.
    const bool anyLoud = std::max (std::max (std::abs (x[0]), std::abs (x[1])), std::max (std::abs (x[2]), std::abs (x[3]))) >= 0.8f;
    if (! anyLoud)
        return x;
    for (int lane = 0; lane < 4; ++lane)
        x[lane] = OutputStage::clipSample (x[lane]);
    return x;
}
} // namespace

int OutputStage::clip (float* left, float* right, int n) noexcept
{
    if (! oversamplerReady || n <= 0)
        return 0;

    // One sample in, two oversampled samples per channel out of the up filter's lanes (A0's are
    // the even ones, A1's the odd ones), clipped, and the down filter takes them in the same
    // lanes: its output is half of A0 on the even samples plus A1 on the odd ones a sample back.
    Lanes last = downLastOutput;
    for (int i = 0; i < n; ++i)
    {
        const Lanes up = upFilter.process (Lanes { left[i], right[i], left[i], right[i] });
        const Lanes down = downFilter.process (clipLanes (up));
        // The down filter rings past the clipper's bound on clipped edges (up to about 2.4 at
        // the parameters' loudest ends); nothing we send may go beyond full scale. A NaN passes
        // the clamp unchanged and is caught below.
        left[i] = std::clamp (0.5f * (down[0] + last[2]), -kFullScale, kFullScale);
        right[i] = std::clamp (0.5f * (down[1] + last[3]), -kFullScale, kFullScale);
        last = down;
    }
    downLastOutput = last;

    const int bad = countNonFinite (left, n) + countNonFinite (right, n);
    if (bad > 0)
    {
        resetOversampler();
        compGainDb = 0.0f;
        std::fill_n (left, n, 0.0f);
        std::fill_n (right, n, 0.0f);
    }
    return bad;
}
} // namespace nvl
