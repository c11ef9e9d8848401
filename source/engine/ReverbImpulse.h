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

// 18 ms, counted as 18 x rate / 1000 so that whole rates give whole results (0.018 x 48000 is
// 863.99999... in binary floating point).
inline int preDelaySamples (double sampleRate) noexcept { return int (18.0 * sampleRate / 1000.0); }
} // namespace nvl
