// Any bytes as a Scala keyboard mapping: the reader either refuses them with a message or
// returns a mapping that, against a few scales, is either refused or gives every key a finite
// pitch inside the keyboard's own range.
#include "engine/Tuning.h"

#include <cmath>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto map = nvl::parseKeyboardMap (data, size);
    if (! map.value)
    {
        if (map.error.isEmpty() || map.error.containsChar ('\n'))
            std::abort();
        return 0;
    }
    static const std::string scales[] = { nvl::kTwelveToneScale, "Three\n3\n-30.0\n5/4\n3/1\n", "One\n1\n12000.0\n" };
    for (const auto& text : scales)
    {
        const auto scale = nvl::parseScale (text.data(), text.size());
        if (! scale.value)
            std::abort();
        if (nvl::checkMapFitsScale (*map.value, *scale.value).isNotEmpty())
            continue;
        for (const auto& key : nvl::makeKeyTable (*scale.value, &*map.value).keys)
            if (key.mapped && (! (key.freqHz >= 8.0 && key.freqHz <= 12600.0) || ! std::isfinite (key.semitonesFrom60)))
                std::abort();
    }
    return 0;
}
