// The granular layer: each voice schedules short windowed reads of the selected grain source
// and plays them into the grain bus. Audio thread only.

#include "Grains.h"

#include "Engine.h"
#include "dsp/Hann.h"

#include <algorithm>
#include <cmath>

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

void Engine::scheduleGrains (Voice& v, const Snap& snap, int m) noexcept
{
    const double sr = v.sampleRate;
    const double periodEnd = now + m / sr;
    const float mix = snap[P::gMix];

    if (currentSources == nullptr || mix <= 0.001f || v.stolen || (v.released && now > v.grainStopTime))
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

    const SourceSet& set = *currentSources;
    const Source& source = set.sources[(size_t) std::clamp ((int) std::lroundf (snap[P::gSrc]), 0, SourceSet::kNumSources - 1)];
    const double density = snap[P::gDens] * (1.0 + v.expressionPressure); // pressure thickens the cloud

    for (int attempt = 0; attempt < grains::kMaxAttemptsPerPeriod && v.nextGrainTime < periodEnd; ++attempt)
    {
        const double start = v.nextGrainTime;
        const auto delay = (int32_t) std::max (0.0, std::trunc ((start - now) * sr));
        startGrain (v, snap, set, source, start, delay);
        v.nextGrainTime += (0.4 + 1.2 * rng.next()) / std::max (1.0, density);
    }
}

// One scheduled grain: draws its length, pitch, position and pan, and starts it unless the
// source cannot serve it. Every way out is silent; the schedule moves on regardless.
void Engine::startGrain (Voice& v, const Snap& snap, const SourceSet& set, const Source& source, double start,
                         int32_t delay) noexcept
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

void Engine::renderGrains (Voice& v, int first, int m) noexcept
{
    constexpr int32_t kWindowSteps = 2048; // the window table holds kWindowSteps + 1 values
    // Slots outer, samples inner: each sample still sums its grains in slot order.
    float envelope[kControlPeriod];
    float sumL[kControlPeriod] {};
    float sumR[kControlPeriod] {};
    for (int j = 0; j < m; ++j)
        envelope[j] = v.grainEnv.step();

    const auto& window = hann();
    for (auto& g : v.grains)
    {
        if (! g.active)
            continue;
        int j = 0;
        if (g.delay > 0)
        {
            j = std::min (g.delay, m);
            g.delay -= j;
        }

        // Locals, so the sums cannot be mistaken for the slot's own fields.
        const float* data = g.data;
        const int32_t length = g.length, dur = g.dur;
        const double inc = g.inc;
        const float amp = g.amp, gainL = g.gainL, gainR = g.gainR;
        double pos = g.pos;
        int32_t age = g.age;
        bool active = true;

        // The window index is age * 2048 / dur rounded down, stepped in whole numbers: the
        // quotient and remainder advance by those of 2048 / dur each sample, with no division.
        const int32_t stepWhole = kWindowSteps / dur, stepRest = kWindowSteps % dur;
        const auto scaledAge = (int64_t) age * kWindowSteps;
        auto windowIndex = (int32_t) (scaledAge / dur), windowRest = (int32_t) (scaledAge % dur);
        for (; j < m; ++j)
        {
            const auto i = (int32_t) pos;
            if (i + 1 >= length)
            {
                active = false; // bounded read: the grain ran into the end of its buffer
                break;
            }
            const float x0 = data[i];
            const float x = x0 + (data[i + 1] - x0) * float (pos - i);
            const float w = window[(size_t) windowIndex];
            const float value = x * w * amp;
            sumL[j] += value * gainL;
            sumR[j] += value * gainR;
            pos += inc;
            if (++age >= dur)
            {
                active = false;
                break;
            }
            windowIndex += stepWhole;
            windowRest += stepRest;
            if (windowRest >= dur)
            {
                windowRest -= dur;
                ++windowIndex;
            }
        }
        g.pos = pos;
        g.age = age;
        g.active = active;
    }

    float* outL = grainL.data() + first;
    float* outR = grainR.data() + first;
    for (int j = 0; j < m; ++j)
    {
        outL[j] += sumL[j] * envelope[j];
        outR[j] += sumR[j] * envelope[j];
    }
}
} // namespace nvl
