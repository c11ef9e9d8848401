#include "BuildSourceSet.h"

#include "Choir.h"
#include "Tiered.h"

namespace nvl
{
namespace gen
{
void buildSourceSet (SourceSet& set, const std::function<bool()>& shouldStop)
{
    const double sr = set.sampleRate;
    const size_t n = bufferLength (sr);

    // One stream for the four tiered sources, drawn in build order.
    constexpr uint32_t kTieredSeed = 12345;
    Random rng { kTieredSeed };
    auto& sources = set.sources;

    // Cheapest first, so that a fresh start gets some grains early; the order is fixed.
    const std::function<void()> steps[] = {
        [&] { makeTiered (sources[SourceSet::glass], renderGlass (n, sr, rng), sr); },
        [&] { makeTiered (sources[SourceSet::breath], renderBreath (n, sr, rng), sr); },
        [&] { makeTiered (sources[SourceSet::strings], renderStrings (n, sr), sr); },
        [&] { makeTiered (sources[SourceSet::spectre], renderSpectre (n, sr, rng), sr); },
        [&] { makeChoir (sources[SourceSet::choir], 0, sr, 111); },
        [&] { makeChoir (sources[SourceSet::choirB], 1, sr, 222); },
        [&] { makeChoir (sources[SourceSet::solo], 2, sr, 333); },
    };
    for (const auto& step : steps)
    {
        step();
        if (shouldStop && shouldStop())
            return;
    }
}
} // namespace gen
} // namespace nvl
