#pragma once

// The granular layer: each voice's cloud of short windowed reads of the selected grain source,
// scheduled and played once per control period. Audio thread only.

#include "../sources/SourceSet.h"
#include "EditorFeed.h"
#include "Params.h"
#include "Types.h"
#include "Voice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nvl::grains
{
constexpr int kMaxAttemptsPerPeriod = 40;
constexpr double kMaxBufferShare = 0.9; // a grain may span at most this share of its buffer

// The buffer a grain of freqHz reads: the nearest in pitch for a multi source, the first tier
// clean enough for the ratio otherwise. Returns -1 when no tier is clean enough (above 2640 Hz)
// or the source is empty; ratio is the playback ratio against the chosen buffer.
int chooseBuffer (const Source& source, double freqHz, double& ratio) noexcept;

// Whether a grain of durSeconds read ratio times too fast stays within 90 % of the buffer.
inline bool fitsBuffer (double durSeconds, double ratio, double bufferSeconds) noexcept
{
    return durSeconds * ratio <= kMaxBufferShare * bufferSeconds;
}

// Grain length in output samples: never below 8.
inline int32_t lengthInSamples (double durSeconds, double sampleRate) noexcept
{
    const auto samples = (int32_t) (sampleRate * durSeconds);
    return samples < 9 ? 8 : samples;
}

// gDens x dur is the mean number of overlapping grains of a voice; octave-up grains are quieter.
inline float amplitude (double density, double durSeconds, bool octaveUp) noexcept
{
    return float (0.13 / std::sqrt (std::max (1.0, density * durSeconds)) * (octaveUp ? 0.6 : 1.0));
}

// Plays the next m output samples of the count slots into sumL and sumR (each sample's grains in
// slot order) and moves every playing grain on: its delay, position and age, and whether it still
// plays. A period that is not audible moves the grains on without computing their samples.
// Returns one past the last slot still playing.
int playGrains (GrainSlot* slots, int count, int m, bool audible, float* sumL, float* sumR) noexcept;
} // namespace nvl::grains

namespace nvl
{
// Starts each voice's grains on time and plays them into the grain bus. The random draws (length,
// pitch blur, octave, position, pan and the gap to the next grain) come from the engine's
// generator in a fixed order, so the same input always renders the same samples; every grain
// started is shown on the editor feed.
class GrainScheduler
{
public:
    GrainScheduler (Random& generator, EditorFeed& editorFeed) noexcept : rng (generator), feed (editorFeed) {}

    // Audio stopped: the set the grains read from; none silences them.
    void setSources (const SourceSet* set) noexcept { current = set; }
    const SourceSet* sources() const noexcept { return current; }

    // The voice's grains that start within the period of m samples beginning at now (seconds),
    // with every note bent by bendCents.
    void schedule (Voice&, const Snap&, int m, double now, float bendCents) noexcept;

    // m samples (at most one control period) of the voice's playing grains, under its grain
    // envelope, added into outL and outR.
    static void render (Voice&, float* outL, float* outR, int m) noexcept;

private:
    void startGrain (Voice&, const Snap&, const SourceSet&, const Source&, double start, int32_t delay,
                     float bendCents) noexcept;

    Random& rng;
    EditorFeed& feed;
    const SourceSet* current = nullptr;
};
} // namespace nvl
