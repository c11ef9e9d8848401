// Any bytes as a plug-in state block: the reader either refuses them or returns an
// "NVL" document whose program lies in 0..99 and whose values are all finite.
#include "StateBlock.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto xml = nvl::readStateXml (data, (int) size);
    if (xml == nullptr)
        return 0;
    if (! xml->getTagName().equalsIgnoreCase ("NVL"))
        std::abort();
    const int program = xml->getIntAttribute ("program", 0);
    if (program < 0 || program > 99)
        std::abort();
    for (auto* child : xml->getChildIterator())
        if (child->hasAttribute ("value") && ! std::isfinite ((float) child->getStringAttribute ("value").getDoubleValue()))
            std::abort();
    return 0;
}
