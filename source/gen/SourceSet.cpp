#include "SourceSet.h"

#include "Choir.h"
#include "Tiered.h"

#include <cmath>

namespace nvl
{
const std::array<float, 2049>& hann() noexcept
{
    // A function-local static: thread-safe one-time initialisation, no allocation.
    static const std::array<float, 2049> table = [] {
        std::array<float, 2049> h {};
        constexpr float kPi = 3.14159265358979323846f;
        for (int i = 0; i <= 2048; ++i)
        {
            const float s = std::sin (kPi * float (i) / 2048.0f);
            h[(size_t) i] = s * s;
        }
        return h;
    }();
    return table;
}

size_t SourceSet::sampleBytes() const noexcept
{
    size_t bytes = 0;
    for (const auto& s : sources)
        if (s.isReady())
            for (const auto& b : s.bufs)
                bytes += b.data.size() * sizeof (float);
    return bytes;
}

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
