// Any bytes as a Scala scale file: the reader either refuses them with a message or returns a
// scale whose every key gets a finite pitch inside the keyboard's own range.
#include "engine/Tuning.h"

#include <cmath>
#include <cstdlib>

namespace
{
void checkTable (const nvl::KeyTable& table)
{
    for (const auto& key : table.keys)
        if (! (key.freqHz >= 8.0 && key.freqHz <= 12600.0) || ! std::isfinite (key.semitonesFrom60)
            || std::abs (key.semitonesFrom60) > 70.0)
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto scale = nvl::parseScale (data, size);
    if (! scale.value)
    {
        if (scale.error.isEmpty() || scale.error.containsChar ('\n'))
            std::abort();
        return 0;
    }
    if (scale.value->size() < 1 || scale.value->size() > 1024 || ! (scale.value->cents.back() > 0.0))
        std::abort();
    for (const double cents : scale.value->cents)
        if (! (std::abs (cents) <= 12000.0))
            std::abort();
    checkTable (nvl::makeKeyTable (*scale.value, nullptr));
    return 0;
}
