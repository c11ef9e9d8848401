#include "PluginState.h"

#include "UserPatchFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace nvl
{
namespace
{
constexpr juce::uint32 kXmlMagic = 0x21324356; // "VC2!", the framework's container
// Far beyond anything the writer emits ("-1.2345678901234567e-05", a parameter id), and
// short enough that no single token can cost much.
constexpr size_t kMaxTokenLength = 64;

bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit (char c) { return c >= '0' && c <= '9'; }
bool isNameStart (char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNameChar (char c) { return isNameStart (c) || isDigit (c) || c == '-' || c == '.'; }

bool isPlainName (const std::string& text)
{
    if (text.empty() || ! isNameStart (text[0]))
        return false;
    for (const char c : text)
        if (! isNameChar (c))
            return false;
    return true;
}

bool equalsIgnoringCase (const std::string& text, const char* word)
{
    size_t i = 0;
    for (; word[i] != 0; ++i)
        if (i >= text.size() || std::tolower ((unsigned char) text[i]) != std::tolower ((unsigned char) word[i]))
            return false;
    return i == text.size();
}

// A number as the framework writes a double: an optional sign, digits with an optional
// fraction, an optional exponent; or the stream's spellings of the non-finite values.
bool isPlainNumber (const std::string& text)
{
    size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    const auto rest = text.substr (i);
    if (equalsIgnoringCase (rest, "nan") || equalsIgnoringCase (rest, "inf") || equalsIgnoringCase (rest, "infinity"))
        return true;
    size_t digits = 0;
    for (; i < text.size() && isDigit (text[i]); ++i)
        ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && isDigit (text[i]); ++i)
            ++digits;
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        size_t exponentDigits = 0;
        for (; i < text.size() && isDigit (text[i]); ++i)
            ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    return i == text.size();
}

// An integer with an optional sign, saturated far outside any range it is limited to.
std::optional<juce::int64> plainInteger (const std::string& text)
{
    size_t i = 0;
    const bool negative = ! text.empty() && text[0] == '-';
    if (! text.empty() && (text[0] == '-' || text[0] == '+'))
        ++i;
    if (i == text.size())
        return {};
    juce::int64 value = 0;
    for (; i < text.size(); ++i)
    {
        if (! isDigit (text[i]))
            return {};
        value = juce::jmin<juce::int64> (value * 10 + (text[i] - '0'), 1000000000);
    }
    return negative ? -value : value;
}

struct Attribute
{
    std::string name, value;
};

// The block's text, one token at a time. Every step checks the end, and every byte
// outside printable ASCII and XML white space stops the reading.
class Scanner
{
public:
    Scanner (const char* begin, const char* end) : p (begin), end (end) {}

    bool atEnd() const { return p == end; }

    // True when at least one white space character was skipped.
    bool skipSpace()
    {
        const auto* start = p;
        while (p != end && isSpace (*p))
            ++p;
        return p != start;
    }

    bool take (const char* literal)
    {
        const auto* q = p;
        for (; *literal != 0; ++literal, ++q)
            if (q == end || *q != *literal)
                return false;
        p = q;
        return true;
    }

    bool takeName (std::string& name)
    {
        name.clear();
        if (p == end || ! isNameStart (*p))
            return false;
        while (p != end && isNameChar (*p) && name.size() <= kMaxTokenLength)
            name += *p++;
        return name.size() <= kMaxTokenLength;
    }

    // Our writer escapes only characters that neither a plain name nor a plain number
    // contains, so no entity, and no quote or angle bracket, belongs in a value of ours.
    bool takeQuoted (std::string& value, size_t maxLength)
    {
        value.clear();
        if (! take ("\""))
            return false;
        while (p != end && *p != '"')
        {
            const char c = *p++;
            if (c < 0x20 || c > 0x7e || c == '<' || c == '>' || c == '&' || value.size() >= maxLength)
                return false;
            value += c;
        }
        return take ("\"");
    }

    // The attributes of a tag up to, not including, its ">" or "/>", each preceded by white
    // space as the writer puts it. No name may come twice.
    bool takeAttributes (std::vector<Attribute>& attributes, size_t maxValueLength = kMaxTokenLength)
    {
        attributes.clear();
        for (;;)
        {
            const bool spaced = skipSpace();
            if (p == end || *p == '>' || *p == '/' || *p == '?')
                return true;
            Attribute attribute;
            if (! spaced || ! takeName (attribute.name))
                return false;
            skipSpace();
            if (! take ("="))
                return false;
            skipSpace();
            if (! takeQuoted (attribute.value, maxValueLength))
                return false;
            for (const auto& earlier : attributes)
                if (earlier.name == attribute.name)
                    return false;
            attributes.push_back (std::move (attribute));
        }
    }

private:
    const char* p;
    const char* const end;
};

bool takeDeclaration (Scanner& in)
{
    if (! in.take ("<?xml"))
        return true; // the declaration is optional
    std::vector<Attribute> attributes;
    if (! in.takeAttributes (attributes) || ! in.take ("?>") || attributes.empty() || attributes.size() > 2)
        return false;
    if (attributes[0].name != "version" || attributes[0].value != "1.0")
        return false;
    return attributes.size() == 1 || (attributes[1].name == "encoding" && equalsIgnoringCase (attributes[1].value, "UTF-8"));
}

// The root's opening tag; false for anything but "program" and "version" as the writer puts them.
bool takeRootAttributes (Scanner& in, juce::XmlElement& root)
{
    std::vector<Attribute> attributes;
    if (! in.takeAttributes (attributes))
        return false;
    for (const auto& attribute : attributes)
    {
        const auto number = plainInteger (attribute.value);
        if (! number.has_value())
            return false;
        if (attribute.name == "program")
            root.setAttribute ("program", (int) juce::jlimit<juce::int64> (0, kNumPrograms - 1, *number));
        else if (attribute.name != "version" || *number < 1 || *number > kStateVersion)
            return false;
    }
    return true;
}

// One "PARAM" child after its "<PARAM"; a value that is not finite drops the entry.
bool takeParameter (Scanner& in, juce::XmlElement& root)
{
    std::vector<Attribute> attributes;
    if (! in.takeAttributes (attributes) || ! in.take ("/>") || attributes.size() != 2)
        return false;
    const Attribute* id = nullptr;
    const Attribute* value = nullptr;
    for (const auto& attribute : attributes)
    {
        if (attribute.name == "id")
            id = &attribute;
        else if (attribute.name == "value")
            value = &attribute;
        else
            return false;
    }
    if (id == nullptr || value == nullptr || ! isPlainName (id->value) || ! isPlainNumber (value->value))
        return false;
    const juce::String text (value->value.c_str());
    // Parsed as the parameter tree will parse it, then narrowed as the parameter stores it.
    if (! std::isfinite ((float) text.getDoubleValue()))
        return true;
    auto* child = root.createNewChildElement ("PARAM");
    child->setAttribute ("id", juce::String (id->value.c_str()));
    child->setAttribute ("value", text);
    return true;
}
bool isBase64 (const std::string& text)
{
    const auto isBase64Char = [] (char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit (c) || c == '+' || c == '/' || c == '=';
    };
    return std::all_of (text.begin(), text.end(), isBase64Char);
}

// The one "TUNING" child after its "<TUNING": "scl", and optionally "kbm" and "name", all base64.
bool takeTuning (Scanner& in, juce::XmlElement& root)
{
    std::vector<Attribute> attributes;
    if (root.getChildByName ("TUNING") != nullptr || ! in.takeAttributes (attributes, kMaxTuningAttributeLength)
        || ! in.take ("/>"))
        return false;
    auto tuning = std::make_unique<juce::XmlElement> ("TUNING");
    for (const auto& attribute : attributes)
    {
        if ((attribute.name != "scl" && attribute.name != "kbm" && attribute.name != "name") || ! isBase64 (attribute.value))
            return false;
        tuning->setAttribute (juce::Identifier (attribute.name.c_str()), juce::String (attribute.value.c_str()));
    }
    if (! tuning->hasAttribute ("scl"))
        return false;
    root.addChildElement (tuning.release());
    return true;
}

// The "MIDI" child after its "<MIDI": both switches, each written as 0 or 1.
bool takeMidi (Scanner& in, juce::XmlElement& root)
{
    std::vector<Attribute> attributes;
    if (root.getChildByName ("MIDI") != nullptr || ! in.takeAttributes (attributes) || ! in.take ("/>")
        || attributes.size() != 2)
        return false;
    auto* child = root.createNewChildElement ("MIDI");
    for (const auto& attribute : attributes)
    {
        if ((attribute.name != "mpe" && attribute.name != "programChange")
            || (attribute.value != "0" && attribute.value != "1"))
            return false;
        child->setAttribute (juce::String (attribute.name.c_str()), attribute.value == "1" ? 1 : 0);
    }
    return true;
}

// One "LEARN" child after its "<LEARN"; a controller number outside 0..127 drops the entry.
bool takeLearn (Scanner& in, juce::XmlElement& root)
{
    std::vector<Attribute> attributes;
    if (! in.takeAttributes (attributes) || ! in.take ("/>") || attributes.size() != 2)
        return false;
    std::optional<juce::int64> cc;
    const Attribute* id = nullptr;
    for (const auto& attribute : attributes)
    {
        if (attribute.name == "cc")
            cc = plainInteger (attribute.value);
        else if (attribute.name == "id")
            id = &attribute;
        else
            return false;
    }
    if (! cc.has_value() || id == nullptr || ! isPlainName (id->value))
        return false;
    if (*cc < 0 || *cc > 127)
        return true;
    auto* child = root.createNewChildElement ("LEARN");
    child->setAttribute ("cc", (int) *cc);
    child->setAttribute ("id", juce::String (id->value.c_str()));
    return true;
}

// A child of the root after its "<": its name picks its reader.
bool takeChild (Scanner& in, juce::XmlElement& root)
{
    std::string tag;
    if (! in.takeName (tag))
        return false;
    if (tag == "PARAM")
        return takeParameter (in, root);
    if (tag == "MIDI")
        return takeMidi (in, root);
    if (tag == "LEARN")
        return takeLearn (in, root);
    if (tag == "TUNING")
        return takeTuning (in, root);
    return false;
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
    const auto* begin = static_cast<const char*> (data) + 8;
    const auto* end = begin + juce::jmin (sizeInBytes - 8, textLength);
    // The text ends at a zero byte, as the framework reads it.
    end = std::find (begin, end, '\0');

    Scanner in (begin, end);
    in.skipSpace();
    if (! takeDeclaration (in))
        return {};
    in.skipSpace();
    std::string rootName;
    if (! in.take ("<") || ! in.takeName (rootName) || ! equalsIgnoringCase (rootName, "NVL"))
        return {};
    auto root = std::make_unique<juce::XmlElement> (juce::String (rootName.c_str()));
    if (! takeRootAttributes (in, *root))
        return {};
    if (! in.take ("/>"))
    {
        if (! in.take (">"))
            return {};
        for (;;)
        {
            in.skipSpace();
            if (in.take ("</"))
            {
                std::string closing;
                if (! in.takeName (closing) || closing != rootName)
                    return {};
                in.skipSpace();
                if (! in.take (">"))
                    return {};
                break;
            }
            if (! in.take ("<") || ! takeChild (in, *root))
                return {};
        }
    }
    in.skipSpace();
    if (! in.atEnd())
        return {};
    return root;
}
} // namespace nvl
