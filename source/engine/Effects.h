#pragma once

// The effects after the voices, shared by every note: the join of the voice and grain buses,
// chorus, ping-pong echo, the convolution reverb, stereo width and volume, each with its
// parameters smoothed per sample. Sized in prepare(); process() never allocates, locks or waits,
// and counts what its checks find.

#include "Params.h"
#include "Convolver.h"
#include "Finite.h"
#include "Types.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace nvl
{
// Chorus modes: LFO 1 rate (Hz), LFO 1 depth (s), LFO 2 rate (Hz), LFO 2 depth (s), wet level.
inline constexpr float CHP[4][5] = {
    { 0.5f, 0.0f, 0.1f, 0.0f, 0.0f },
    { 0.45f, 0.0015f, 0.1f, 0.0f, 0.45f },
    { 0.8f, 0.0025f, 0.1f, 0.0f, 0.5f },
    { 0.33f, 0.0035f, 6.2f, 0.0004f, 0.6f },
};

inline int chorusMode (float choice) noexcept
{
    const long mode = std::lround (choice);
    return int (mode < 0 ? 0 : mode > 3 ? 3 : mode);
}

// A circular delay line read with linear interpolation at fractional positions.
struct DelayLine
{
    std::vector<float> data;
    int write = 0;

    void resize (int length)
    {
        data.assign ((size_t) length, 0.0f);
        write = 0;
    }

    int length() const noexcept { return (int) data.size(); }

    void push (float x) noexcept
    {
        data[(size_t) write] = x;
        if (++write == length())
            write = 0;
    }

    // Position in samples, at most one length below zero in normal use; brought into the line
    // by adding its length. Anything else (far outside, infinite, not a number) still lands on
    // a sample of the line.
    float read (float position) const noexcept
    {
        const int len = length();
        if (! (position >= 0.0f))
            position += (float) len;
        // A position a hair below zero can round up to the length itself, and lands on 0.
        if (! (position >= 0.0f && position < (float) len))
            position = wrapInto (position, len);
        const int i = (int) position;
        const float frac = position - (float) i;
        const int next = i + 1 == len ? 0 : i + 1;
        return data[(size_t) i] + (data[(size_t) next] - data[(size_t) i]) * frac;
    }

    void clear() noexcept { std::fill (data.begin(), data.end(), 0.0f); }

private:
    static float wrapInto (float position, int len) noexcept
    {
        if (! std::isfinite (position))
            return 0.0f;
        float wrapped = std::fmod (position, (float) len);
        if (wrapped < 0.0f)
            wrapped += (float) len;
        return wrapped < (float) len ? wrapped : 0.0f;
    }
};

// The fixed chain after the voices: grain tone and joystick blend at the join, chorus,
// ping-pong echo, convolution reverb, stereo width and volume.
struct Effects
{
    // The chain's gains and times, each gliding to the value the parameters last set.
    enum SmootherIndex : int
    {
        synthBusGain,
        grainBusGain,
        grainLevel,
        reverbDry,
        reverbSend,
        sideGain,
        volumeGain,
        chorusWet,
        chorusDry,
        chorusDepth1,
        chorusDepth2,
        echoMix,
        echoTime,
        echoFeedback,
        kNumSmoothers
    };

    Effects();
    ~Effects();

    // Audio stopped: sizes the buffers and lines and prepares the reverb. The smoothers keep
    // their values.
    void prepare (double sampleRate, int maxBlock);

    // Audio thread, once per block before process: the smoothers' targets from the parameters.
    void setTargets (const Snap& snap) noexcept;

    // Audio thread. Joins the buses and writes the pair for the output stage into outL/outR.
    // Returns what it found at its output (and inside the reverb): after a non-finite value
    // every line, filter and the reverb's history is cleared and the block comes out silent.
    BlockCheck process (const float* synthL, const float* synthR, const float* grainL, const float* grainR,
                  float* outL, float* outR, int n, const Snap& snap) noexcept;

    // Audio thread: silences every line, filter and the reverb's history.
    void clearState() noexcept;

    // Worker thread: cuts a new reverb impulse into the convolver's partitions and offers it;
    // the audio thread switches to it at the start of a later call.
    void offerImpulse (const juce::AudioBuffer<float>& impulse);

    // Audio stopped: switches to an offered impulse at once. True when one was waiting.
    bool loadWaitingImpulseNow() { return reverb.takeOfferNow(); }

    // Audio stopped: ends the reverb's background thread until the next prepare.
    void release() { reverb.release(); }

    // The echo's gain around its loop at its loudest frequency, for a feedback setting.
    static float echoLoopGain (float feedback, double sampleRate) noexcept;

    // Once the chain has been quiet this long (the echo lines' whole length, so nothing can be
    // waiting in them) it stops: its state is cleared and asleep() says so until the next process.
    static constexpr double kEchoLineSeconds = 3.0;
    static constexpr double kQuietHoldSeconds = kEchoLineSeconds + 0.05;
    // Audio thread: true from the block in which the chain fell silent until the next process.
    // A sleeping chain's output is exact zero without running it.
    bool asleep() const noexcept { return sleeping; }

    // --- Audio-thread state ----------------------------------------------------------------------
    double sampleRate = 48000.0;
    std::array<Smoother, kNumSmoothers> smoothers {};
    std::vector<float> sendL, sendR, wetL, wetR, dryL, dryR;
    float chorusPhase1 = 0.0f, chorusPhase2 = 0.0f;
    Biquad toneL, toneR, echoLP;
    DelayLine chorusL, chorusR, echoL, echoR;
    Convolver reverb;

    float echoFeedbackLimit = 1.0f; // keeps the echo loop from growing; set by prepare

private:
    static float stableFeedbackLimit (double sampleRate) noexcept;
    // Returns the loudest sample before the volume.
    float widthAndVolume (float* outL, float* outR, int n) noexcept;
    // Counts quiet samples at the chain's entry, in the echo lines and at its exit; after the
    // hold the chain falls asleep.
    void listenForSilence (float loudest, int n) noexcept;

    int capacity = 0;
    int quietSamples = 0;
    bool sleeping = false;
};
} // namespace nvl
