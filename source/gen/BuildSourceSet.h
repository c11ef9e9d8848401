#pragma once

// Fills a grain-source set: the four tiered sources and the three choirs, in a fixed order.

#include "../sources/SourceSet.h"

#include <cstddef>
#include <functional>

namespace nvl::gen
{
// Samples in every buffer of a set at this rate.
inline size_t bufferLength (double sampleRate) noexcept { return (size_t) (4.0 * sampleRate); }

// Fills the set in the fixed order (glass, breath, strings, spectre, then the three choirs),
// each source complete and ready before the next one starts. shouldStop is asked after every
// source; a stopped build leaves the remaining sources not ready.
void buildSourceSet (SourceSet& set, const std::function<bool()>& shouldStop = {});
} // namespace nvl::gen
