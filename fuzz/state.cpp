// Any bytes as a plug-in state block: the reader either refuses them or returns an
// "NVL" root holding at most a "program" in 0..99, "PARAM" children, each with a plain
// ASCII "id" and a finite "value" and nothing else, at most one "TUNING" child with
// base64 texts, at most one "MIDI" child with switches of 0 or 1, and "LEARN" children with
// a controller number 0..127 and a plain ASCII "id".
#include "plugin/PluginState.h"

#include <cmath>
#include <cstdlib>

namespace
{
bool isPlainAscii (const juce::String& text)
{
    for (auto c : text)
        if (c < 0x21 || c > 0x7e)
            return false;
    return text.isNotEmpty();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto xml = nvl::readStateXml (data, (int) size);
    if (xml == nullptr)
        return 0;
    if (! xml->getTagName().equalsIgnoreCase ("NVL") || xml->getNumAttributes() > 1)
        std::abort();
    if (xml->getNumAttributes() == 1)
    {
        const int program = xml->getIntAttribute ("program", -1);
        if (program < 0 || program > 99)
            std::abort();
    }
    int tunings = 0;
    int midis = 0;
    for (auto* child : xml->getChildIterator())
    {
        if (child->getTagName() == "TUNING")
        {
            if (++tunings > 1 || ! child->hasAttribute ("scl") || child->getNumChildElements() != 0)
                std::abort();
            for (int i = 0; i < child->getNumAttributes(); ++i)
                if (! child->getAttributeValue (i).containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
                    std::abort();
            continue;
        }
        if (child->getTagName() == "MIDI")
        {
            if (++midis > 1 || child->getNumAttributes() > 2 || child->getNumChildElements() != 0)
                std::abort();
            for (int i = 0; i < child->getNumAttributes(); ++i)
                if ((child->getAttributeName (i) != "mpe" && child->getAttributeName (i) != "programChange")
                    || (child->getAttributeValue (i) != "0" && child->getAttributeValue (i) != "1"))
                    std::abort();
            continue;
        }
        if (child->getTagName() == "LEARN")
        {
            const int cc = child->getIntAttribute ("cc", -1);
            if (child->getNumAttributes() != 2 || child->getNumChildElements() != 0 || cc < 0 || cc > 127
                || ! isPlainAscii (child->getStringAttribute ("id")))
                std::abort();
            continue;
        }
        if (child->getTagName() != "PARAM" || child->getNumAttributes() != 2 || child->getNumChildElements() != 0
            || ! isPlainAscii (child->getStringAttribute ("id")))
            std::abort();
        if (! child->hasAttribute ("value") || ! std::isfinite ((float) child->getStringAttribute ("value").getDoubleValue()))
            std::abort();
    }
    return 0;
}
