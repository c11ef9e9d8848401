#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace nvl
{
// Stereo impulse of the reverb for a reverb time of `seconds` at `sampleRate`: an 18 ms silent
// pre-delay, then exponentially decaying, progressively darker noise (60 dB over `seconds`),
// scaled the way a browser's convolver normalises its responses. Same inputs, same samples.
juce::AudioBuffer<float> makeReverbImpulse (double seconds, double sampleRate);

inline constexpr uint32_t kReverbSeed = 77;
} // namespace nvl
