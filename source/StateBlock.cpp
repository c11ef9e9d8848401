#include "StateBlock.h"

#include "UserPatchFile.h"

#include <cmath>

namespace nvl
{
namespace
{
constexpr juce::uint32 kXmlMagic = 0x21324356; // "VC2!", the framework's container

bool isFiniteNumber (const juce::String& text)
{
    // Parsed as the parameter tree will parse it, then narrowed as the parameter stores it.
    return std::isfinite ((float) text.getDoubleValue());
}

// The framework's XML parser loops forever on a processing instruction among an element's
// children, and expands entities of an inline document type; blocks we write have neither.
bool hasOnlyPlainMarkup (const juce::String& text)
{
    auto body = text.trimStart();
    if (body.startsWith ("<?xml"))
        body = body.fromFirstOccurrenceOf ("?>", false, false);
    return ! body.contains ("<?") && ! body.contains ("<!");
}
} // namespace

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    // The same container rules as the framework's getXmlFromBinary.
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != kXmlMagic)
        return {};
    const auto textLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (textLength <= 0)
        return {};
    const auto* textStart = static_cast<const char*> (data) + 8;
    const int textBytes = juce::jmin (sizeInBytes - 8, textLength);
    // The XML parser reads past the end of a text that ends inside a broken UTF-8 sequence.
    if (! juce::CharPointer_UTF8::isValidString (textStart, textBytes))
        return {};
    const auto text = juce::String::fromUTF8 (textStart, textBytes);
    // The parser takes a text cut off inside the root's opening tag for an empty root, which
    // would reset every parameter; a complete document ends with a tag.
    if (! text.trimEnd().endsWithChar ('>') || ! hasOnlyPlainMarkup (text))
        return {};
    auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("NVL"))
        return {};

    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        // The parameter tree binds any child by its "id", whatever the child's tag.
        if (child->hasAttribute ("value") && ! isFiniteNumber (child->getStringAttribute ("value")))
            xml->removeChildElement (child, true);
        child = next;
    }
    if (xml->hasAttribute ("program"))
        xml->setAttribute ("program", juce::jlimit (0, kNumPrograms - 1, xml->getIntAttribute ("program")));
    return xml;
}
} // namespace nvl
