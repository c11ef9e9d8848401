#include "Effects.h"

#include "Engine.h"
#include "ReverbImpulse.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace nvl
{
namespace
{
constexpr double kTwoPi = 6.283185307179586476925;
constexpr float kTwoPiF = 6.28318530717958647692f;

// Audio EQ Cookbook low-pass, designed in double.
void setLowPass (Biquad& filter, double cutoffHz, double sampleRate, double q) noexcept
{
    const double w = kTwoPi * cutoffHz / sampleRate;
    const double cosW = std::cos (w);
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    filter.b0 = float ((1.0 - cosW) / 2.0 / a0);
    filter.b1 = float ((1.0 - cosW) / a0);
    filter.b2 = filter.b0;
    filter.a1 = float (-2.0 * cosW / a0);
    filter.a2 = float ((1.0 - alpha) / a0);
}

void copyCoefficients (const Biquad& from, Biquad& to) noexcept
{
    to.b0 = from.b0;
    to.b1 = from.b1;
    to.b2 = from.b2;
    to.a1 = from.a1;
    to.a2 = from.a2;
}

void wrapPhase (float& phase) noexcept
{
    if (phase > kTwoPiF)
        phase -= kTwoPiF;
}

constexpr int kDefaultRate = 48000;
constexpr int kDefaultBlock = 512;
constexpr double kLongestReverbSeconds = 16.0;
constexpr double kPi = 3.141592653589793238463;
constexpr double kEchoLowPassHz = 3500.0;
const double kEchoLowPassQ = std::pow (10.0, 1.0 / 20.0);
constexpr double kMaxEchoLoopGain = 0.98;
} // namespace

Effects::Effects()
{
    // A stray block before the host's prepare must still find a working chain.
    prepare (kDefaultRate, kDefaultBlock);
}

Effects::~Effects() = default;

// The feedback low-pass is resonant (about +2 dB near its cutoff), so a feedback above about
// 0.78 would make each round trip louder than the last and the echo would run away. The
// feedback is capped so the loop's gain stays below 1 at every frequency; below the cap the
// echo is exactly as set.
float Effects::stableFeedbackLimit (double sr) noexcept
{
    Biquad lp;
    setLowPass (lp, std::min (0.49 * sr, kEchoLowPassHz), sr, kEchoLowPassQ);
    double peak = 1.0;
    constexpr int kSteps = 2048;
    for (int i = 1; i < kSteps; ++i)
    {
        const double w = kPi * i / kSteps;
        const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
        const auto h = (double (lp.b0) + double (lp.b1) * z1 + double (lp.b2) * z2) / (1.0 + double (lp.a1) * z1 + double (lp.a2) * z2);
        peak = std::max (peak, std::abs (h));
    }
    return float (kMaxEchoLoopGain / peak);
}

void Effects::prepare (double newSampleRate, int maxBlock)
{
    sampleRate = newSampleRate;
    capacity = maxBlock;
    for (auto* buffer : { &sendL, &sendR, &wetL, &wetR, &dryL, &dryR })
        buffer->assign ((size_t) capacity, 0.0f);
    chorusL.resize (int (0.1 * sampleRate) + 8);
    chorusR.resize (int (0.1 * sampleRate) + 8);
    echoL.resize (int (3.0 * sampleRate) + 8);
    echoR.resize (int (3.0 * sampleRate) + 8);
    echoFeedbackLimit = stableFeedbackLimit (sampleRate);
    reverb.prepare (capacity, preDelaySamples (sampleRate) + int (kLongestReverbSeconds * sampleRate));
}

void Effects::offerImpulse (const juce::AudioBuffer<float>& impulse)
{
    reverb.offer (partitionImpulse (impulse.getArrayOfReadPointers(), impulse.getNumChannels(), impulse.getNumSamples()));
}

// --- Processing ---------------------------------------------------------------------------------

void Effects::clearState() noexcept
{
    for (auto* filter : { &toneL, &toneR, &echoLP })
        filter->resetState();
    for (auto* line : { &chorusL, &chorusR, &echoL, &echoR })
        line->clear();
    reverb.clearHistory();
}

BlockCheck Effects::process (const float* synthL, const float* synthR, const float* grainL, const float* grainR,
                             float* outL, float* outR, int n, const Snap& snap, Smoother* smoothers) noexcept
{
    const double sr = sampleRate;
    const float srF = float (sr);
    const int mode = chorusMode (snap[P::chorus]);
    setLowPass (toneL, std::min ((double) snap[P::gTone], 0.49 * sr), sr, 1.0);
    copyCoefficients (toneL, toneR);
    setLowPass (echoLP, std::min (0.49 * sr, kEchoLowPassHz), sr, kEchoLowPassQ);
    const float d1 = float (kTwoPi * CHP[mode][0] / sr);
    const float d2 = float (kTwoPi * CHP[mode][2] / sr);

    Smoother& synthBus = smoothers[Engine::synthBusGain];
    Smoother& grainBus = smoothers[Engine::grainBusGain];
    Smoother& grainLevel = smoothers[Engine::grainLevel];
    Smoother& depth1 = smoothers[Engine::chorusDepth1];
    Smoother& depth2 = smoothers[Engine::chorusDepth2];
    Smoother& chorusWet = smoothers[Engine::chorusWet];
    Smoother& chorusDry = smoothers[Engine::chorusDry];
    Smoother& echoTime = smoothers[Engine::echoTime];
    Smoother& echoFeedback = smoothers[Engine::echoFeedback];
    Smoother& echoMix = smoothers[Engine::echoMix];
    Smoother& reverbSend = smoothers[Engine::reverbSend];
    Smoother& reverbDry = smoothers[Engine::reverbDry];

    for (int j = 0; j < n; ++j)
    {
        // Join: the joystick blends the voice bus against the tone-filtered grain bus.
        const float synthGain = synthBus.step();
        const float grainGain = grainLevel.step() * grainBus.step();
        const float preL = synthL[j] * synthGain + toneL.process (grainL[j] * grainGain);
        const float preR = synthR[j] * synthGain + toneR.process (grainR[j] * grainGain);

        // Chorus: the two delays move in opposite directions around 8 ms and 11 ms.
        const float mod = std::sin (chorusPhase1) * depth1.step() + std::sin (chorusPhase2) * depth2.step();
        const float wet = chorusWet.step();
        const float dry = chorusDry.step();
        chorusPhase1 += d1;
        chorusPhase2 += d2;
        wrapPhase (chorusPhase1);
        wrapPhase (chorusPhase2);
        chorusL.push (preL);
        chorusR.push (preR);
        const float lL = chorusL.read (float (chorusL.write) - (0.008f + mod) * srF - 1.0f);
        const float lR = chorusR.read (float (chorusR.write) - (0.011f - mod) * srF - 1.0f);
        const float cL = preL * dry + lL * wet;
        const float cR = preR * dry + lR * wet;

        // Ping-pong echo: mono input into the left line, left feeds right, right low-passed
        // feeds back into left.
        const float delay = std::max (8.0f, echoTime.step());
        const float eL = echoL.read (float (echoL.write) - delay - 1.0f);
        const float eR = echoR.read (float (echoR.write) - delay - 1.0f);
        const float fb = echoLP.process (eR);
        const float feedback = std::min (echoFeedback.step(), echoFeedbackLimit);
        const float mix = echoMix.step();
        echoL.push (mix * (cL + cR) * 0.5f + feedback * fb);
        echoR.push (eL);

        const float send = reverbSend.step();
        const float dryGain = reverbDry.step();
        sendL[(size_t) j] = (cL + eL) * send;
        sendR[(size_t) j] = (cR + eR) * send;
        dryL[(size_t) j] = cL * dryGain + eL;
        dryR[(size_t) j] = cR * dryGain + eR;
    }

    const int droppedByReverb = reverb.process (sendL.data(), sendR.data(), wetL.data(), wetR.data(), n);

    widthAndVolume (outL, outR, n, smoothers);

    // Every stage here feeds the output in the same sample it takes its input, so a value that
    // went wrong anywhere in the chain shows at the output in this block.
    const BlockCheck left = checkBlock (outL, n), right = checkBlock (outR, n);
    BlockCheck found;
    found.nonFinite = left.nonFinite + right.nonFinite + droppedByReverb;
    found.peak = std::max (left.peak, right.peak);
    if (left.nonFinite + right.nonFinite > 0)
    {
        clearState();
        for (int i = 0; i < Engine::kNumSmoothers; ++i)
            if (Smoother& s = smoothers[i]; ! std::isfinite (s.current))
                s.current = std::isfinite (s.target) ? s.target : 0.0f;
        std::fill_n (outL, n, 0.0f);
        std::fill_n (outR, n, 0.0f);
    }
    return found;
}

void Effects::widthAndVolume (float* outL, float* outR, int n, Smoother* smoothers) noexcept
{
    Smoother& sideGain = smoothers[Engine::sideGain];
    Smoother& volume = smoothers[Engine::volumeGain];
    for (int j = 0; j < n; ++j)
    {
        const float l = dryL[(size_t) j] + wetL[(size_t) j];
        const float r = dryR[(size_t) j] + wetR[(size_t) j];
        const float side = sideGain.step();
        const float gain = volume.step();
        const float mid = (l + r) * 0.5f;
        const float s = (l - r) * 0.5f * side;
        outL[j] = (mid + s) * gain;
        outR[j] = (mid - s) * gain;
    }
}
} // namespace nvl
