#include "Effects.h"

#include "Quiet.h"
#include "ReverbImpulse.h"
#include "dsp/BiquadDesign.h"
#include "dsp/MagnitudeResponse.h"
#include "dsp/Phase.h"
#include "dsp/Sine.h"

#include <algorithm>
#include <cmath>

namespace nvl
{
namespace
{
constexpr int kDefaultRate = 48000;
constexpr int kDefaultBlock = 512;
constexpr double kLongestReverbSeconds = 16.0;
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
    designLowPass (lp, kEchoLowPassHz, sr, kEchoLowPassQ);
    constexpr int kSteps = 2048;
    return float (kMaxEchoLoopGain / peakMagnitude (lp, kSteps));
}

float Effects::echoLoopGain (float feedback, double sr) noexcept
{
    Biquad lp;
    designLowPass (lp, kEchoLowPassHz, sr, kEchoLowPassQ);
    constexpr int kSteps = 2048;
    const double peak = peakMagnitude (lp, kSteps);
    return float (std::min (double (feedback), kMaxEchoLoopGain / peak) * peak);
}

void Effects::prepare (double newSampleRate, int maxBlock)
{
    sampleRate = newSampleRate;
    capacity = maxBlock;
    for (auto* buffer : { &sendL, &sendR, &wetL, &wetR, &dryL, &dryR })
        buffer->assign ((size_t) capacity, 0.0f);
    chorusL.resize (int (0.1 * sampleRate) + 8);
    chorusR.resize (int (0.1 * sampleRate) + 8);
    echoL.resize (int (kEchoLineSeconds * sampleRate) + 8);
    echoR.resize (int (kEchoLineSeconds * sampleRate) + 8);
    echoFeedbackLimit = stableFeedbackLimit (sampleRate);
    for (int i = 0; i < kNumSmoothers; ++i)
        smoothers[(size_t) i].setTimeConstant (i >= chorusWet && i <= chorusDepth2 ? 0.05 : 0.03, sampleRate);
    reverb.prepare (capacity, preDelaySamples (sampleRate) + int (kLongestReverbSeconds * sampleRate));
    // Lines and reverb start cleared: the chain sleeps until something plays.
    for (auto* filter : { &toneL, &toneR, &echoLP })
        filter->resetState();
    quietSamples = 0;
    sleeping = true;
}

void Effects::offerImpulse (const juce::AudioBuffer<float>& impulse)
{
    reverb.offer (partitionImpulse (impulse.getArrayOfReadPointers(), impulse.getNumChannels(), impulse.getNumSamples()));
}

// --- Processing ---------------------------------------------------------------------------------

void Effects::setTargets (const Snap& snap) noexcept
{
    const float joyX = snap[P::joyX];
    smoothers[synthBusGain].target = std::min (1.0f, 2.0f * (1.0f - joyX));
    smoothers[grainBusGain].target = std::min (1.0f, 2.0f * joyX);
    smoothers[grainLevel].target = snap[P::gMix] * 1.2f;
    smoothers[reverbDry].target = 1.0f - 0.45f * snap[P::rMix];
    smoothers[reverbSend].target = 1.2f * snap[P::rMix];
    smoothers[sideGain].target = snap[P::width] * 0.72f;
    smoothers[volumeGain].target = snap[P::volume];
    const int mode = chorusMode (snap[P::chorus]);
    smoothers[chorusWet].target = CHP[mode][4];
    smoothers[chorusDry].target = 1.0f - 0.3f * CHP[mode][4];
    smoothers[chorusDepth1].target = CHP[mode][1];
    smoothers[chorusDepth2].target = CHP[mode][3];
    smoothers[echoMix].target = snap[P::dMix];
    smoothers[echoTime].target = float (snap[P::dTime] * sampleRate);
    smoothers[echoFeedback].target = snap[P::dFb];

    // A smoother keeps its value from block to block: one that is not a number starts again
    // from its target.
    for (auto& s : smoothers)
    {
        if (! std::isfinite (s.target))
            s.target = 0.0f;
        if (! std::isfinite (s.current))
            s.current = s.target;
    }
}

void Effects::clearState() noexcept
{
    for (auto* filter : { &toneL, &toneR, &echoLP })
        filter->resetState();
    for (auto* line : { &chorusL, &chorusR, &echoL, &echoR })
        line->clear();
    reverb.clearHistory();
}

BlockCheck Effects::process (const float* synthL, const float* synthR, const float* grainL, const float* grainR,
                             float* outL, float* outR, int n, const Snap& snap) noexcept
{
    sleeping = false;
    const double sr = sampleRate;
    const float srF = float (sr);
    const int mode = chorusMode (snap[P::chorus]);
    designLowPass (toneL, snap[P::gTone], sr, 1.0);
    copyCoefficients (toneL, toneR);
    designLowPass (echoLP, kEchoLowPassHz, sr, kEchoLowPassQ);
    const float d1 = phaseStep (CHP[mode][0], 1, sr);
    const float d2 = phaseStep (CHP[mode][2], 1, sr);

    // The loop works on local copies of every float it carries from sample to sample: the
    // compiler must assume a store into the float buffers could change a member, and would
    // reload and store each one around every sample.
    Smoother synthBus = smoothers[synthBusGain];
    Smoother grainBus = smoothers[grainBusGain];
    Smoother grainAmount = smoothers[grainLevel];
    Smoother depth1 = smoothers[chorusDepth1];
    Smoother depth2 = smoothers[chorusDepth2];
    Smoother chorusWetGain = smoothers[chorusWet];
    Smoother chorusDryGain = smoothers[chorusDry];
    Smoother echoDelay = smoothers[echoTime];
    Smoother feedbackGain = smoothers[echoFeedback];
    Smoother echoSend = smoothers[echoMix];
    Smoother reverbSendGain = smoothers[reverbSend];
    Smoother reverbDryGain = smoothers[reverbDry];
    Biquad toneLeft = toneL, toneRight = toneR, feedbackFilter = echoLP;
    float phase1 = chorusPhase1, phase2 = chorusPhase2;
    const float feedbackLimit = echoFeedbackLimit;
    // Three passes over the block, each with few enough values in flight to stay in registers:
    // the join into wetL/R, the chorus from there into dryL/R, and the echo, which turns that
    // into the reverb's send and the dry path in place. wetL/R are free until the reverb.
    float* preLeft = wetL.data();
    float* preRight = wetR.data();
    float* chorusLeft = dryL.data();
    float* chorusRight = dryR.data();
    float* sendLeft = sendL.data();
    float* sendRight = sendR.data();

    // Join: the joystick blends the voice bus against the tone-filtered grain bus.
    for (int j = 0; j < n; ++j)
    {
        const float synthGain = synthBus.step();
        const float grainGain = grainAmount.step() * grainBus.step();
        preLeft[j] = synthL[j] * synthGain + toneLeft.process (grainL[j] * grainGain);
        preRight[j] = synthR[j] * synthGain + toneRight.process (grainR[j] * grainGain);
    }
    float loudest = std::max (checkBlock (preLeft, n).peak, checkBlock (preRight, n).peak);

    // Chorus: the two delays move in opposite directions around 8 ms and 11 ms. The LFOs'
    // phases step first and their sines follow in one pass, in sendL/R, free until the echo.
    float* sine1 = sendLeft;
    float* sine2 = sendRight;
    for (int j = 0; j < n; ++j)
    {
        sine1[j] = phase1;
        sine2[j] = phase2;
        advancePhase (phase1, d1);
        advancePhase (phase2, d2);
    }
    for (int j = 0; j < n; ++j)
    {
        sine1[j] = sineOfPhase (sine1[j]);
        sine2[j] = sineOfPhase (sine2[j]);
    }
    const auto chorus = [&] (auto& firstDepth, auto& secondDepth, auto& wetGain, auto& dryGain)
    {
        for (int j = 0; j < n; ++j)
        {
            const float preL = preLeft[j], preR = preRight[j];
            const float mod = sine1[j] * firstDepth.step() + sine2[j] * secondDepth.step();
            const float wet = wetGain.step();
            const float dryLevel = dryGain.step();
            chorusL.push (preL);
            chorusR.push (preR);
            const float lL = chorusL.read (float (chorusL.write) - (0.008f + mod) * srF - 1.0f);
            const float lR = chorusR.read (float (chorusR.write) - (0.011f - mod) * srF - 1.0f);
            chorusLeft[j] = preL * dryLevel + lL * wet;
            chorusRight[j] = preR * dryLevel + lR * wet;
        }
    };
    // Its gains are the loop's only chains: while they hold, the loop runs without them.
    if (depth1.holds() && depth2.holds() && chorusWetGain.holds() && chorusDryGain.holds())
    {
        HeldValue held[] = { { depth1.current }, { depth2.current }, { chorusWetGain.current }, { chorusDryGain.current } };
        chorus (held[0], held[1], held[2], held[3]);
    }
    else
    {
        chorus (depth1, depth2, chorusWetGain, chorusDryGain);
    }

    // Ping-pong echo: mono input into the left line, left feeds right, right low-passed feeds
    // back into left.
    float echoPeak = 0.0f;
    for (int j = 0; j < n; ++j)
    {
        const float cL = chorusLeft[j], cR = chorusRight[j];
        const float delay = std::max (8.0f, echoDelay.step());
        const float eL = echoL.read (float (echoL.write) - delay - 1.0f);
        const float eR = echoR.read (float (echoR.write) - delay - 1.0f);
        const float fb = feedbackFilter.process (eR);
        const float feedback = std::min (feedbackGain.step(), feedbackLimit);
        const float mix = echoSend.step();
        const float echoIn = mix * (cL + cR) * 0.5f + feedback * fb;
        echoPeak = std::max (echoPeak, std::abs (echoIn));
        echoL.push (echoIn);
        echoR.push (eL);

        const float sendGain = reverbSendGain.step();
        const float dryGain = reverbDryGain.step();
        sendLeft[j] = (cL + eL) * sendGain;
        sendRight[j] = (cR + eR) * sendGain;
        chorusLeft[j] = cL * dryGain + eL;
        chorusRight[j] = cR * dryGain + eR;
    }

    smoothers[synthBusGain] = synthBus;
    smoothers[grainBusGain] = grainBus;
    smoothers[grainLevel] = grainAmount;
    smoothers[chorusDepth1] = depth1;
    smoothers[chorusDepth2] = depth2;
    smoothers[chorusWet] = chorusWetGain;
    smoothers[chorusDry] = chorusDryGain;
    smoothers[echoTime] = echoDelay;
    smoothers[echoFeedback] = feedbackGain;
    smoothers[echoMix] = echoSend;
    smoothers[reverbSend] = reverbSendGain;
    smoothers[reverbDry] = reverbDryGain;
    toneL = toneLeft;
    toneR = toneRight;
    echoLP = feedbackFilter;
    chorusPhase1 = phase1;
    chorusPhase2 = phase2;

    const int droppedByReverb = reverb.process (sendL.data(), sendR.data(), wetL.data(), wetR.data(), n);

    loudest = std::max ({ loudest, echoPeak, widthAndVolume (outL, outR, n) });

    // Every stage here feeds the output in the same sample it takes its input, so a value that
    // went wrong anywhere in the chain shows at the output in this block.
    const BlockCheck left = checkBlock (outL, n), right = checkBlock (outR, n);
    BlockCheck found;
    found.nonFinite = left.nonFinite + right.nonFinite + droppedByReverb;
    found.peak = std::max (left.peak, right.peak);
    if (left.nonFinite + right.nonFinite > 0)
    {
        clearState();
        for (auto& s : smoothers)
            if (! std::isfinite (s.current))
                s.current = std::isfinite (s.target) ? s.target : 0.0f;
        std::fill_n (outL, n, 0.0f);
        std::fill_n (outR, n, 0.0f);
    }
    listenForSilence (loudest, n);
    return found;
}

void Effects::listenForSilence (float loudest, int n) noexcept
{
    // Not a number counts as loud: the block above has already dealt with it.
    if (! (loudest < kQuietLevel))
    {
        quietSamples = 0;
        return;
    }
    quietSamples += n;
    if (quietSamples < int (kQuietHoldSeconds * sampleRate))
        return;
    // What is left everywhere is below the quiet level: clearing it changes nothing audible,
    // and the next note starts from the same state whatever came before the silence.
    clearState();
    for (auto& s : smoothers)
        s.current = s.target;
    quietSamples = 0;
    sleeping = true;
}

float Effects::widthAndVolume (float* outL, float* outR, int n) noexcept
{
    // Local copies, as in process.
    Smoother side = smoothers[sideGain];
    Smoother volume = smoothers[volumeGain];
    const float* dryLeft = dryL.data();
    const float* dryRight = dryR.data();
    const float* wetLeft = wetL.data();
    const float* wetRight = wetR.data();
    float loudest = 0.0f;
    const auto mix = [&] (auto& sideGain, auto& volumeGain)
    {
        for (int j = 0; j < n; ++j)
        {
            const float l = dryLeft[j] + wetLeft[j];
            const float r = dryRight[j] + wetRight[j];
            loudest = std::max (loudest, std::max (std::abs (l), std::abs (r)));
            const float sideAmount = sideGain.step();
            const float gain = volumeGain.step();
            const float mid = (l + r) * 0.5f;
            const float s = (l - r) * 0.5f * sideAmount;
            outL[j] = (mid + s) * gain;
            outR[j] = (mid - s) * gain;
        }
    };
    if (side.holds() && volume.holds())
    {
        HeldValue held[] = { { side.current }, { volume.current } };
        mix (held[0], held[1]);
    }
    else
    {
        mix (side, volume);
    }
    smoothers[sideGain] = side;
    smoothers[volumeGain] = volume;
    return loudest;
}
} // namespace nvl
