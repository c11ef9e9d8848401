#pragma once

// The four single-pitch sources, rendered at 220 Hz and stored as low-passed tiers so that the
// grain player can transpose them up to 12 times without aliasing.

#include "../engine/Types.h"
#include "../sources/SourceSet.h"

#include <vector>

namespace nvl::gen
{
// Playback ratios of the four tiers, ascending.
inline constexpr float kTierRatios[4] = { 1.5f, 3.0f, 6.0f, 12.0f };
inline constexpr float kTieredF0 = 220.0f;

// x low-passed by four cascaded Butterworth sections (float state, double design).
std::vector<float> lpSteep (const std::vector<float>& x, double cutoffHz, double sampleRate);

// Normalises the rendering to 0.9, stores its four tiers in source and marks it ready.
void makeTiered (Source& source, std::vector<float> samples, double sampleRate);

// The renderers, n samples each. The ones that take rng draw from the build's shared stream,
// in the order glass, breath, spectre.
std::vector<float> renderGlass (size_t n, double sampleRate, Random& rng);
std::vector<float> renderBreath (size_t n, double sampleRate, Random& rng);
std::vector<float> renderStrings (size_t n, double sampleRate);
std::vector<float> renderSpectre (size_t n, double sampleRate, Random& rng);
} // namespace nvl::gen
