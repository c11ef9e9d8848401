#include "PluginState.h"

#include "ProgramStore.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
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
bool takeRootAttributes (Scanner& in, PluginState& state)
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
            state.program = (int) juce::jlimit<juce::int64> (0, kNumPrograms - 1, *number);
        else if (attribute.name != "version" || *number < 1 || *number > kStateVersion)
            return false;
    }
    return true;
}

// One "PARAM" child after its "<PARAM"; a value that is not finite drops the entry.
bool takeParameter (Scanner& in, PluginState& state)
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
    // Parsed as the parameter tree will parse it, then narrowed as the parameter stores it.
    if (! std::isfinite ((float) juce::String (value->value.c_str()).getDoubleValue()))
        return true;
    state.parameters.push_back ({ id->value, value->value });
    return true;
}

bool isBase64 (const std::string& text)
{
    const auto isBase64Char = [] (char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit (c) || c == '+' || c == '/' || c == '=';
    };
    return std::all_of (text.begin(), text.end(), isBase64Char);
}

std::string fromBase64 (const std::string& text)
{
    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64 (bytes, juce::String (text.c_str())))
        return {};
    return { static_cast<const char*> (bytes.getData()), bytes.getDataSize() };
}

std::string toBase64 (const std::string& bytes)
{
    return juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
}

// The one "TUNING" child after its "<TUNING": "scl", and optionally "kbm" and "name", all base64.
bool takeTuning (Scanner& in, PluginState& state)
{
    std::vector<Attribute> attributes;
    if (state.tuning.has_value() || ! in.takeAttributes (attributes, kMaxTuningAttributeLength) || ! in.take ("/>"))
        return false;
    PluginState::Tuning tuning;
    bool hasScale = false;
    for (const auto& attribute : attributes)
    {
        if (! isBase64 (attribute.value))
            return false;
        if (attribute.name == "scl")
        {
            tuning.scl = fromBase64 (attribute.value);
            hasScale = true;
        }
        else if (attribute.name == "kbm")
            tuning.kbm = fromBase64 (attribute.value);
        else if (attribute.name == "name")
            tuning.name = fromBase64 (attribute.value);
        else
            return false;
    }
    if (! hasScale)
        return false;
    state.tuning = std::move (tuning);
    return true;
}

// The "MIDI" child after its "<MIDI": both switches, each written as 0 or 1.
bool takeMidi (Scanner& in, PluginState& state)
{
    std::vector<Attribute> attributes;
    if (state.midi.has_value() || ! in.takeAttributes (attributes) || ! in.take ("/>") || attributes.size() != 2)
        return false;
    PluginState::Midi midi;
    for (const auto& attribute : attributes)
    {
        if ((attribute.name != "mpe" && attribute.name != "programChange")
            || (attribute.value != "0" && attribute.value != "1"))
            return false;
        (attribute.name == "mpe" ? midi.mpe : midi.programChange) = attribute.value == "1";
    }
    state.midi = std::move (midi);
    return true;
}

// One "LEARN" child after its "<LEARN"; a controller number outside 0..127 drops the entry.
bool takeLearn (Scanner& in, std::vector<std::pair<int, std::string>>& learnt)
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
    if (*cc >= 0 && *cc <= 127)
        learnt.emplace_back ((int) *cc, id->value);
    return true;
}

// A child of the root after its "<": its name picks its reader.
bool takeChild (Scanner& in, PluginState& state, std::vector<std::pair<int, std::string>>& learnt)
{
    std::string tag;
    if (! in.takeName (tag))
        return false;
    if (tag == "PARAM")
        return takeParameter (in, state);
    if (tag == "MIDI")
        return takeMidi (in, state);
    if (tag == "LEARN")
        return takeLearn (in, learnt);
    if (tag == "TUNING")
        return takeTuning (in, state);
    return false;
}
} // namespace

std::optional<PluginState> readState (const void* data, int sizeInBytes)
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
    PluginState state;
    std::vector<std::pair<int, std::string>> learnt;
    if (! takeRootAttributes (in, state))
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
            if (! in.take ("<") || ! takeChild (in, state, learnt))
                return {};
        }
    }
    in.skipSpace();
    if (! in.atEnd())
        return {};
    if (state.midi.has_value())
        state.midi->learnt = std::move (learnt);
    return state;
}

void writeState (const PluginState& state, juce::MemoryBlock& destination)
{
    juce::XmlElement root ("NVL");
    root.setAttribute ("program", state.program);
    root.setAttribute ("version", kStateVersion);
    for (const auto& parameter : state.parameters)
    {
        auto* child = root.createNewChildElement ("PARAM");
        child->setAttribute ("id", juce::String (parameter.id));
        child->setAttribute ("value", juce::String (parameter.value));
    }
    if (state.midi.has_value())
    {
        auto* midi = root.createNewChildElement ("MIDI");
        midi->setAttribute ("mpe", state.midi->mpe ? 1 : 0);
        midi->setAttribute ("programChange", state.midi->programChange ? 1 : 0);
        for (const auto& [cc, id] : state.midi->learnt)
        {
            auto* entry = root.createNewChildElement ("LEARN");
            entry->setAttribute ("cc", cc);
            entry->setAttribute ("id", juce::String (id));
        }
    }
    if (state.tuning.has_value())
    {
        auto* tuning = root.createNewChildElement ("TUNING");
        tuning->setAttribute ("scl", juce::String (toBase64 (state.tuning->scl)));
        if (! state.tuning->kbm.empty())
            tuning->setAttribute ("kbm", juce::String (toBase64 (state.tuning->kbm)));
        if (! state.tuning->name.empty())
            tuning->setAttribute ("name", juce::String (toBase64 (state.tuning->name)));
    }

    // The container: its tag, the text's length, the text on one line and a closing zero byte.
    {
        juce::MemoryOutputStream out (destination, false);
        out.writeInt ((int) kXmlMagic);
        out.writeInt (0);
        root.writeTo (out, juce::XmlElement::TextFormat().singleLine());
        out.writeByte (0);
    }
    const auto textLength = juce::ByteOrder::swapIfBigEndian ((juce::uint32) destination.getSize() - 9);
    std::memcpy (juce::addBytesToPointer (destination.getData(), 4), &textLength, sizeof (textLength));
}
} // namespace nvl
