#include "Grains.h"

#include "ControlFrame.h"
#include "dsp/Dispatch.h"
#include "dsp/Hann.h"

#include <algorithm>
#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace nvl
{
namespace grains
{
int chooseBuffer (const Source& source, double freqHz, double& ratio) noexcept
{
    const auto& bufs = source.bufs;
    if (source.multi)
    {
        int best = -1;
        double bestDistance = 0.0;
        for (size_t b = 0; b < bufs.size(); ++b)
        {
            const double distance = std::abs (std::log (freqHz / bufs[b].f0));
            if (best < 0 || distance < bestDistance)
            {
                best = (int) b;
                bestDistance = distance;
            }
        }
        if (best >= 0)
            ratio = freqHz / bufs[(size_t) best].f0;
        return best;
    }

    const double r = freqHz / 220.0;
    for (size_t b = 0; b < bufs.size(); ++b)
        if (r <= bufs[b].R)
        {
            ratio = r;
            return (int) b;
        }
    return -1;
}
} // namespace grains

void GrainScheduler::schedule (Voice& v, const Snap& snap, int m, double now, float bendCents) noexcept
{
    const double sr = v.sampleRate;
    const double periodEnd = now + m / sr;
    const float mix = snap[P::gMix];

    if (current == nullptr || mix <= 0.001f || v.stolen || (v.released && now > v.grainStopTime))
    {
        // Silenced grains keep the schedule current, so raising gMix brings no burst.
        if (mix <= 0.001f)
            v.nextGrainTime = periodEnd;
        return;
    }
    if (v.nextGrainTime < now)
        v.nextGrainTime = now;
    if (v.nextGrainTime >= periodEnd)
        return;

    const SourceSet& set = *current;
    const Source& source = set.sources[(size_t) std::clamp ((int) std::lroundf (snap[P::gSrc]), 0, SourceSet::kNumSources - 1)];
    const double density = snap[P::gDens] * (1.0 + v.expressionPressure); // pressure thickens the cloud

    for (int attempt = 0; attempt < grains::kMaxAttemptsPerPeriod && v.nextGrainTime < periodEnd; ++attempt)
    {
        const double start = v.nextGrainTime;
        const auto delay = (int32_t) std::max (0.0, std::trunc ((start - now) * sr));
        startGrain (v, snap, set, source, start, delay, bendCents);
        v.nextGrainTime += (0.4 + 1.2 * rng.next()) / std::max (1.0, density);
    }
}

// One scheduled grain: draws its length, pitch, position and pan, and starts it unless the
// source cannot serve it. Every way out is silent; the schedule moves on regardless.
void GrainScheduler::startGrain (Voice& v, const Snap& snap, const SourceSet& set, const Source& source, double start,
                                 int32_t delay, float bendCents) noexcept
{
    // Acquire: multi, bufs and the samples are complete once ready reads true.
    if (! source.isReady() || source.bufs.empty())
        return;

    const double sr = v.sampleRate;
    const double durSeconds = snap[P::gSize] / 1000.0 * (0.75 + 0.5 * rng.next());
    double freqHz = v.noteFreq * v.expressionBendRatio * std::exp2 (bendCents / 1200.0) * std::exp2 ((2.0 * rng.next() - 1.0) * snap[P::gJit] / 1200.0);
    const bool octaveUp = snap[P::gShim] > rng.next();
    if (octaveUp)
        freqHz *= 2.0;

    double ratio = 1.0;
    const int bufferIndex = grains::chooseBuffer (source, freqHz, ratio);
    if (bufferIndex < 0)
        return;
    const SrcBuf& buffer = source.bufs[(size_t) bufferIndex];
    const double bufferSeconds = double (buffer.data.size()) / set.sampleRate;
    if (! grains::fitsBuffer (durSeconds, ratio, bufferSeconds))
        return;

    const double scan = 0.45 * snap[P::gScan] * std::sin (0.42 * (start - v.startTime) + v.scanPhase);
    const double spray = (2.0 * rng.next() - 1.0) * snap[P::gSpray] * 0.5;
    const double position = std::clamp (snap[P::gPos] + scan + spray, 0.0, 1.0);
    // A setting that is not a number must never reach the integer read position.
    if (! std::isfinite (position * ratio * durSeconds * snap[P::gDens]))
        return;

    GrainSlot* slot = nullptr;
    for (auto& g : v.grains)
        if (! g.active)
        {
            slot = &g;
            break;
        }
    if (slot == nullptr)
        return;
    // The lowest free slot is taken, so playing grains gather at the front and the player looks
    // no further than the last of them.
    v.grainSlotsInUse = std::max (v.grainSlotsInUse, int32_t (slot - v.grains.data()) + 1);

    constexpr double kQuarterPi = 0.78539816339744830962;
    GrainSlot& g = *slot;
    g.data = buffer.data.data();
    g.length = (int32_t) buffer.data.size();
    g.pos = set.sampleRate * (bufferSeconds - durSeconds * ratio) * position;
    g.inc = ratio * set.sampleRate / sr;
    g.age = 0;
    g.dur = grains::lengthInSamples (durSeconds, sr);
    g.delay = delay;
    g.amp = grains::amplitude (snap[P::gDens], durSeconds, octaveUp);
    const double pan = (2.0 * rng.next() - 1.0) * snap[P::gWidth];
    g.gainL = float (std::cos ((pan + 1.0) * kQuarterPi));
    g.gainR = float (std::sin ((pan + 1.0) * kQuarterPi));
    g.active = true;

    constexpr double kLog2Of55 = 5.78135971352465960;
    feed.pushGrainEvent ({ float (pan), float ((std::log2 (freqHz) - kLog2Of55) / 7.0), float (durSeconds) });
}

namespace grains
{
namespace
{
constexpr int32_t kWindowSteps = 2048; // the window table holds kWindowSteps + 1 values
constexpr int32_t kFloatsPerLine = 16;  // one 64-byte cache line
constexpr int32_t kPrefetchFloats = 4 * kFloatsPerLine;

// How many of the next `wanted` samples the grain can play before its read pair would leave the
// buffer. Positions only grow with k, so the last sample decides; the check uses the very
// expression the sample loop reads with.
inline int readableSamples (const GrainSlot& g, int wanted) noexcept
{
    int n = wanted;
    while (n > 0 && (int32_t) (g.pos + double (g.age + n - 1) * g.inc) + 1 >= g.length)
        --n;
    return n;
}

// n samples of one grain added to sum. Each sample finds its read position (pos + (age + k) inc,
// counted from the grain's first sample, so a period rendered in pieces reads where it would
// whole) and its window index (age * 2048 / dur rounded down) on its own instead of stepping from the one
// before, so the compiler can compute several side by side. The quotient's fraction is either
// zero or at least 1 / dur, far above the product's rounding, so the small offset makes the
// rounding down exact.
// Samples from to n - 1 of the n; the AVX2 copy finishes its last few with it.
inline __attribute__ ((always_inline)) void addGrainSamples (const GrainSlot& g, int from, int n, const float* window,
                                                             float* __restrict sumL, float* __restrict sumR) noexcept
{
    const float* __restrict data = g.data;
    const double pos = g.pos, inc = g.inc;
    const double windowScale = double (kWindowSteps) / g.dur;
    const double age = g.age;
    const float amp = g.amp, gainL = g.gainL, gainR = g.gainR;
    for (int k = from; k < n; ++k)
    {
        const double p = pos + (age + double (k)) * inc;
        const auto i = (int32_t) p;
        const float x0 = data[i];
        const float x = x0 + (data[i + 1] - x0) * float (p - double (i));
        const auto windowIndex = (int32_t) ((age + double (k)) * windowScale + 1e-9);
        const float value = x * window[windowIndex] * amp;
        sumL[k] += value * gainL;
        sumR[k] += value * gainR;
    }
}

#if defined(__x86_64__)
// The same samples eight at a time with AVX2. Where the eight read pairs lie within sixteen
// samples (read increments up to about two), two plain loads and a permutation fetch them, and
// one load and a permutation the eight window values where they lie within eight table entries
// (grains of 2048 samples and longer); elsewhere the processor gathers them. Every value and
// every sum is formed by the same operations in the same order as above, so both copies give the
// same samples.
__attribute__ ((target ("avx2"))) void addGrainSamplesAvx2 (const GrainSlot& g, int n, const float* window,
                                                          float* __restrict sumL, float* __restrict sumR) noexcept
{
    const float* __restrict data = g.data;
    const double pos = g.pos, inc = g.inc;
    const double windowScale = double (kWindowSteps) / g.dur;
    const double age = g.age;
    const float amp = g.amp, gainL = g.gainL, gainR = g.gainR;

    const __m256d lanesLow = _mm256_set_pd (3.0, 2.0, 1.0, 0.0), lanesHigh = _mm256_set_pd (7.0, 6.0, 5.0, 4.0);
    const __m256d incs = _mm256_set1_pd (inc), positions = _mm256_set1_pd (pos);
    const __m256d scales = _mm256_set1_pd (windowScale), ages = _mm256_set1_pd (age), nudge = _mm256_set1_pd (1e-9);
    const __m256i one = _mm256_set1_epi32 (1), seven = _mm256_set1_epi32 (7);
    const __m256 amps = _mm256_set1_ps (amp), gainsL = _mm256_set1_ps (gainL), gainsR = _mm256_set1_ps (gainR);
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        const __m256d first = _mm256_set1_pd (double (k));
        const __m256d kLow = _mm256_add_pd (first, lanesLow), kHigh = _mm256_add_pd (first, lanesHigh);
        const __m256d pLow = _mm256_add_pd (positions, _mm256_mul_pd (_mm256_add_pd (ages, kLow), incs));
        const __m256d pHigh = _mm256_add_pd (positions, _mm256_mul_pd (_mm256_add_pd (ages, kHigh), incs));
        const __m128i iLow = _mm256_cvttpd_epi32 (pLow), iHigh = _mm256_cvttpd_epi32 (pHigh);
        const __m256 frac = _mm256_set_m128 (_mm256_cvtpd_ps (_mm256_sub_pd (pHigh, _mm256_cvtepi32_pd (iHigh))),
                                             _mm256_cvtpd_ps (_mm256_sub_pd (pLow, _mm256_cvtepi32_pd (iLow))));
        const __m256i i = _mm256_set_m128i (iHigh, iLow);

        const int32_t i0 = _mm_cvtsi128_si32 (iLow);
        const int32_t i7 = _mm_extract_epi32 (iHigh, 3);
        __m256 x0, x1;
        if (i7 - i0 <= 14 && i0 + 16 <= g.length)
        {
            const __m256 low = _mm256_loadu_ps (data + i0), high = _mm256_loadu_ps (data + i0 + 8);
            const __m256i d0 = _mm256_sub_epi32 (i, _mm256_set1_epi32 (i0));
            const __m256i d1 = _mm256_add_epi32 (d0, one);
            x0 = _mm256_blendv_ps (_mm256_permutevar8x32_ps (low, d0), _mm256_permutevar8x32_ps (high, d0),
                                   _mm256_castsi256_ps (_mm256_cmpgt_epi32 (d0, seven)));
            x1 = _mm256_blendv_ps (_mm256_permutevar8x32_ps (low, d1), _mm256_permutevar8x32_ps (high, d1),
                                   _mm256_castsi256_ps (_mm256_cmpgt_epi32 (d1, seven)));
        }
        else
        {
            alignas (32) int32_t at[8];
            _mm256_store_si256 ((__m256i*) at, i);
            x0 = _mm256_set_ps (data[at[7]], data[at[6]], data[at[5]], data[at[4]], data[at[3]], data[at[2]], data[at[1]], data[at[0]]);
            x1 = _mm256_set_ps (data[at[7] + 1], data[at[6] + 1], data[at[5] + 1], data[at[4] + 1], data[at[3] + 1],
                                data[at[2] + 1], data[at[1] + 1], data[at[0] + 1]);
        }
        const __m256 x = _mm256_add_ps (x0, _mm256_mul_ps (_mm256_sub_ps (x1, x0), frac));

        const __m128i wLow = _mm256_cvttpd_epi32 (_mm256_add_pd (_mm256_mul_pd (_mm256_add_pd (ages, kLow), scales), nudge));
        const __m128i wHigh = _mm256_cvttpd_epi32 (_mm256_add_pd (_mm256_mul_pd (_mm256_add_pd (ages, kHigh), scales), nudge));
        const __m256i w = _mm256_set_m128i (wHigh, wLow);
        const int32_t w0 = _mm_cvtsi128_si32 (wLow);
        __m256 windowValues;
        if (_mm_extract_epi32 (wHigh, 3) - w0 <= 7 && w0 + 8 <= kWindowSteps + 1)
        {
            windowValues = _mm256_permutevar8x32_ps (_mm256_loadu_ps (window + w0), _mm256_sub_epi32 (w, _mm256_set1_epi32 (w0)));
        }
        else
        {
            alignas (32) int32_t at[8];
            _mm256_store_si256 ((__m256i*) at, w);
            windowValues = _mm256_set_ps (window[at[7]], window[at[6]], window[at[5]], window[at[4]], window[at[3]],
                                          window[at[2]], window[at[1]], window[at[0]]);
        }

        const __m256 value = _mm256_mul_ps (_mm256_mul_ps (x, windowValues), amps);
        _mm256_storeu_ps (sumL + k, _mm256_add_ps (_mm256_loadu_ps (sumL + k), _mm256_mul_ps (value, gainsL)));
        _mm256_storeu_ps (sumR + k, _mm256_add_ps (_mm256_loadu_ps (sumR + k), _mm256_mul_ps (value, gainsR)));
    }
    addGrainSamples (g, k, n, window, sumL, sumR);
}
#else
inline void addGrainSamplesAvx2 (const GrainSlot&, int, const float*, float*, float*) noexcept {}
#endif
} // namespace

int playGrains (GrainSlot* slots, int count, int m, bool audible, float* sumL, float* sumR) noexcept
{
    const float* window = hann().data();
    int inUse = 0;
    // Slots outer, samples inner: each sample still sums its grains in slot order.
    for (int s = 0; s < count; ++s)
    {
        GrainSlot& g = slots[s];
        if (! g.active)
            continue;
        int j = 0;
        if (g.delay > 0)
        {
            j = std::min (g.delay, m);
            g.delay -= j;
        }
        const int wanted = std::min (m - j, g.dur - g.age);
        const int n = readableSamples (g, wanted);
        // A silent period still moves every grain on, so it resumes in step.
        if (audible)
        {
            if (hasAvx2)
                addGrainSamplesAvx2 (g, n, window, sumL + j, sumR + j);
            else
                addGrainSamples (g, 0, n, window, sumL + j, sumR + j);
        }
        g.age += n;
        // Ran into the end of its buffer, or played its length.
        if (n < wanted || g.age >= g.dur)
        {
            g.active = false;
            continue;
        }
        inUse = s + 1;
        // A hundred grains read a hundred places in buffers of megabytes: too many streams for the
        // processor to foresee. What the next period reads is asked for now, so it waits in the
        // cache by the time it is needed.
        const auto next = (int32_t) (g.pos + double (g.age) * g.inc);
        const auto span = (int32_t) std::min (double (kPrefetchFloats), double (kControlPeriod) * g.inc + 2.0);
        for (int32_t ahead = 0; ahead < span; ahead += kFloatsPerLine)
            __builtin_prefetch (g.data + std::min (next + ahead, g.length - 1));
    }
    return inUse;
}
} // namespace grains

void GrainScheduler::render (Voice& v, float* outL, float* outR, int m) noexcept
{
    // A settled envelope is not stepped: its level stays as it is.
    Envelope& env = v.grainEnv;
    const bool settled = env.settled();
    if (v.grainSlotsInUse == 0)
    {
        // No grain plays: only the envelope moves on.
        if (! settled)
            for (int j = 0; j < m; ++j)
                env.step();
        return;
    }

    float envelope[kControlPeriod];
    float sumL[kControlPeriod] {};
    float sumR[kControlPeriod] {};
    if (settled)
        std::fill_n (envelope, m, env.level);
    else
        for (int j = 0; j < m; ++j)
            envelope[j] = env.step();
    bool audible = false;
    for (int j = 0; j < m; ++j)
        audible = audible || envelope[j] != 0.0f;

    v.grainSlotsInUse = grains::playGrains (v.grains.data(), v.grainSlotsInUse, m, audible, sumL, sumR);
    if (! audible)
        return;

    for (int j = 0; j < m; ++j)
    {
        outL[j] += sumL[j] * envelope[j];
        outR[j] += sumR[j] * envelope[j];
    }
}
} // namespace nvl
