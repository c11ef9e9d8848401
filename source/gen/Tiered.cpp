/*
 * Synthesises the single-pitch grain sources offline and stores them at several bandwidths. A
 * renderer adds up partials, filtered noise or detuned saws at 220 Hz into one mono buffer;
 * makeTiered then scales that buffer, low-passes a copy per playback ratio and publishes the
 * result. Renderers that take rng advance a stream shared across calls, so adding, removing or
 * reordering a draw changes everything rendered after it.
 */
#include "Tiered.h"

#include "../engine/dsp/Constants.h"

#include <algorithm>
#include <cmath>

namespace nvl::gen
{
namespace
{
struct Partial
{
    double ratio, amp;
};
constexpr Partial kGlassPartials[8] = { { 1, 1 },     { 2, 0.45 },  { 2.76, 0.32 }, { 4, 0.25 },
                                        { 5.4, 0.2 }, { 6.8, 0.13 }, { 8.93, 0.1 }, { 11.2, 0.06 } };
constexpr double kStringsDetuneCents[7] = { -17, -11, -5, 0, 6, 12, 18 };

// The breath's body is low-passed noise, which reaches down to DC; a grain reading a short
// stretch of it turns what lies there into an offset. Below the lowest partial nothing of it
// is heard: two Butterworth high-pass passes at 40 Hz (float state, double design), then the
// mean that is left is taken away.
void cutLowEnd (std::vector<float>& x, double sampleRate)
{
    constexpr double kCutoffHz = 40.0;
    const double w = kTwoPi * kCutoffHz / sampleRate;
    const double cosW = std::cos (w);
    const double alpha = std::sin (w) / 1.4142;
    const double a0 = 1.0 + alpha;
    Biquad section;
    section.b0 = float ((1.0 + cosW) / 2.0 / a0);
    // b1 is -2 times b0, so the numerator sums to zero and a constant input settles to nothing.
    section.b1 = float (-(1.0 + cosW) / a0);
    section.b2 = section.b0;
    section.a1 = float (-2.0 * cosW / a0);
    section.a2 = float ((1.0 - alpha) / a0);
    Biquad s1 = section, s2 = section;
    double sum = 0.0;
    for (auto& v : x)
    {
        v = s2.process (s1.process (v));
        sum += v;
    }
    // The guard keeps an empty buffer from dividing by zero.
    const double mean = x.empty() ? 0.0 : sum / double (x.size());
    for (auto& v : x)
        v = float (v - mean);
}

float peakOf (const std::vector<float>& x) noexcept
{
    float peak = 0.0f;
    for (float v : x)
        peak = std::max (peak, std::abs (v));
    return peak;
}
} // namespace

std::vector<float> lpSteep (const std::vector<float>& x, double cutoffHz, double sampleRate)
{
    std::vector<float> y (x);
    // Staying below half the sample rate keeps sin(w), and so alpha, positive, which the section
    // needs to be stable.
    const double f = std::max (10.0, std::min (cutoffHz, 0.49 * sampleRate));
    const double w = kTwoPi * f / sampleRate;
    const double cosW = std::cos (w);
    const double alpha = std::sin (w) / 1.4142;
    const double a0 = 1.0 + alpha;
    Biquad section;
    section.b0 = float ((1.0 - cosW) / 2.0 / a0);
    section.b1 = float ((1.0 - cosW) / a0);
    section.b2 = section.b0;
    section.a1 = float (-2.0 * cosW / a0);
    section.a2 = float ((1.0 - alpha) / a0);

    // The four passes run as one cascade, sample by sample: each pass still sees exactly the
    // previous pass's output, from zero state.
    Biquad s1 = section, s2 = section, s3 = section, s4 = section;
    for (auto& v : y)
        v = s4.process (s3.process (s2.process (s1.process (v))));
    return y;
}

void makeTiered (Source& source, std::vector<float> samples, double sampleRate)
{
    const float peak = peakOf (samples);
    // A silent or empty rendering has peak 0 and skips the division.
    if (peak > 0.0f)
    {
        // One gain, taken before filtering, serves every tier, so partials that two tiers share
        // keep the same level in both.
        const double gain = 0.9 / peak;
        for (auto& v : samples)
            v = float (v * gain);
    }

    source.multi = false;
    source.bufs.clear();
    // The cutoff shrinks as the ratio grows: at 48000 Hz, ratio 12 gives 1800 Hz, which played 12
    // times faster lands at 21600 Hz, still under half the rate.
    for (float ratio : kTierRatios)
        source.bufs.push_back ({ lpSteep (samples, 0.45 * sampleRate / ratio, sampleRate), kTieredF0, ratio });
    // Must stay last: once the flag is set, the audio thread may read bufs.
    source.markReady();
}

std::vector<float> renderGlass (size_t n, double sr, Random& rng)
{
    std::vector<float> o (n, 0.0f);
    for (int k = 0; k < 8; ++k)
    {
        const auto [r, a] = kGlassPartials[k];
        const double m = kTwoPi * (0.11 + 0.09 * k) / sr;
        // Two separate statements fix the order of the draws, two per partial.
        const double ph0 = 6.28 * rng.next();
        const double ph1 = 6.28 * rng.next();
        const double w0 = kTwoPi * (220.0 * r) / sr;
        // The second copy sits 0.6 Hz (k = 0) to 1.51 Hz (k = 7) higher, so each pair beats
        // slowly.
        const double w1 = kTwoPi * (220.0 * r + (0.6 + 0.13 * k)) / sr;
        // Both copies share the slow amplitude modulation; copy 0 is added before copy 1.
        for (size_t i = 0; i < n; ++i)
        {
            const double t = double (i);
            const double modulation = 0.55 + 0.45 * std::sin (m * t + k);
            o[i] += a * 0.5 * std::sin (w0 * t + ph0) * modulation;
            o[i] += a * 0.5 * std::sin (w1 * t + ph1) * modulation;
        }
    }
    return o;
}

std::vector<float> renderBreath (size_t n, double sr, Random& rng)
{
    // All n noise values are drawn before any filtering, so every band and the body work on the
    // same noise.
    std::vector<float> noise (n);
    for (auto& v : noise)
        v = 2.0f * rng.next() - 1.0f;

    std::vector<float> o (n, 0.0f);
    for (int h = 1; h <= 9; ++h)
    {
        const double f = std::min (220.0 * h, 0.49 * sr);
        const double w = kTwoPi * f / sr;
        // Dividing by 70 means a Q of 35: about 6 Hz wide at 220 Hz, with unit gain at the centre.
        const double alpha = std::sin (w) / 70.0;
        const double a0 = 1.0 + alpha;
        Biquad band;
        band.b0 = float (alpha / a0);
        band.b1 = 0.0f;
        band.b2 = float (-alpha / a0);
        band.a1 = float (-2.0 * std::cos (w) / a0);
        band.a2 = float ((1.0 - alpha) / a0);
        const double gain = 1.0 / std::sqrt (double (h));
        for (size_t i = 0; i < n; ++i)
            o[i] += band.process (noise[i]) * gain;
    }

    double body = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        // One-pole low-pass with a fixed step per sample, so its corner moves in proportion to the
        // sample rate.
        body += 0.05 * (noise[i] - body);
        o[i] = float ((o[i] + 0.25 * body) * (0.7 + 0.3 * std::sin (kTwoPi * 0.3 * double (i) / sr)));
    }
    // Runs after the swell, so the mean removed is that of the finished signal.
    cutLowEnd (o, sr);
    return o;
}

std::vector<float> renderStrings (size_t n, double sr)
{
    std::vector<float> o (n, 0.0f);
    for (int j = 0; j < 7; ++j)
    {
        const double cents = kStringsDetuneCents[j];
        const double vibRate = 5.3 + 0.17 * j;
        const double vibPhase = 9.0 * 0.13 * j;
        double ph = 0.13 * j;
        for (size_t i = 0; i < n; ++i)
        {
            // Phase step in cycles per sample; the vibrato swings it 7 cents either side of the
            // voice's detuning.
            const double dt = 220.0 * std::exp2 ((cents + 7.0 * std::sin (kTwoPi * vibRate * double (i) / sr + vibPhase)) / 1200.0) / sr;
            ph = ph + dt - std::floor (ph + dt);
            double s = 2.0 * ph - 1.0;
            // Two-sample polynomial step correction around the wrap.
            if (ph < dt)
            {
                const double t = ph / dt;
                // At ph = 0 this lifts s from -1 to 0, and at t = 1 it adds nothing; the other
                // branch brings s from 1 down to 0, so both sides meet at the wrap.
                s -= 2.0 * t - t * t - 1.0;
            }
            else if (ph > 1.0 - dt)
            {
                const double t = (ph - 1.0) / dt;
                s -= t * t + 2.0 * t + 1.0;
            }
            o[i] += 0.15 * s;
        }
    }

    const double g = std::exp (-kTwoPi * 4200.0 / sr);
    // The second pass filters the first one's output, doubling the slope above 4200 Hz; y restarts
    // from zero each time.
    for (int pass = 0; pass < 2; ++pass)
    {
        double y = 0.0;
        for (auto& v : o)
        {
            y = g * y + (1.0 - g) * v;
            v = float (y);
        }
    }
    return o;
}

std::vector<float> renderSpectre (size_t n, double sr, Random& rng)
{
    std::vector<float> o (n, 0.0f);
    for (int k = 1; k <= 18; ++k)
    {
        const double w = kTwoPi * 220.0 * k / sr;
        const double m = kTwoPi * (0.07 + 0.035 * k) / sr;
        const double ph = 6.28 * rng.next();
        const double norm = std::sqrt (double (k));
        double level = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            // The slow level is refreshed every 64 samples to save a sine per sample; i = 0 always
            // sets it before first use.
            if (i % 64 == 0)
            {
                // Reusing ph, scaled, staggers the swells while keeping to one draw per harmonic.
                const double e = 0.5 + 0.5 * std::sin (m * double (i) + 1.7 * ph);
                level = e * e / norm;
            }
            o[i] += level * std::sin (w * double (i) + ph);
        }
    }
    return o;
}
} // namespace nvl::gen
