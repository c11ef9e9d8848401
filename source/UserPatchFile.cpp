/*
 * Turns the text of the user's patch file into maps and lists and back again, and puts new text on
 * disk. Reading parses the JSON, checks the version before anything else, then filters favourites
 * and learnt controllers down to well-formed entries, while patches pass through as parsed.
 * Writing builds a new object tree and prints it with a recursive writer. No state is kept between
 * calls: the store carries the unreadable flag from a read to its next save, where the old file is
 * moved aside before the replacement.
 */
#include "UserPatchFile.h"

#include "ProgramStore.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace nvl
{
namespace
{
constexpr const char* kNewLine = "\r\n";
constexpr int kIndent = 2;

void writeDouble (juce::MemoryOutputStream& out, double value)
{
    if (! std::isfinite (value))
    {
        out << "null"; // JSON has no spelling for these
        return;
    }
    // to_chars ignores the locale, so a decimal comma can never slip into the file.
    char text[400];
    const bool whole = value == std::trunc (value);
    // The largest finite double has 309 digits, so with a sign and one decimal it fits the buffer
    // and to_chars cannot run out of room. 3 comes out as "3.0"; 0.25 comes out with 15 decimals
    // and is trimmed to "0.25" below.
    auto result = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, whole ? 1 : 15);
    char* end = result.ptr;
    if (! whole)
    {
        while (end[-1] == '0')
            --end;
        // A tiny value such as 1e-20 prints as nothing but zeros, so the trimming runs back to the
        // point; one zero is put back to give "0.0", since JSON needs a digit there.
        if (end[-1] == '.')
            *end++ = '0';
    }
    out.write (text, (size_t) (end - text));
}

void writeSpaces (juce::MemoryOutputStream& out, int count) { out.writeRepeatedByte (' ', (size_t) count); }

void writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    out << '"' << juce::JSON::escapeString (text) << '"';
}

// The indent is that of the line the value starts on. The caller has already written that line's
// spaces, so only children and the closing bracket are indented here.
void writeValue (juce::MemoryOutputStream& out, const juce::var& value, int indent)
{
    if (value.isString())
        writeString (out, value.toString());
    else if (value.isVoid())
        out << "null";
    else if (value.isUndefined())
        out << "undefined";
    else if (value.isBool())
        out << (static_cast<bool> (value) ? "true" : "false");
    else if (value.isDouble())
        writeDouble (out, static_cast<double> (value));
    else if (auto* array = value.getArray())
    {
        out << '[';
        if (! array->isEmpty())
        {
            out << kNewLine;
            for (int i = 0; i < array->size(); ++i)
            {
                writeSpaces (out, indent + kIndent);
                writeValue (out, array->getReference (i), indent + kIndent);
                out << (i < array->size() - 1 ? "," : "") << kNewLine;
            }
            writeSpaces (out, indent);
        }
        out << ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        const auto& properties = object->getProperties();
        // An empty object still breaks the line between its braces, whereas an empty array stays
        // "[]".
        out << '{' << kNewLine;
        for (int i = 0; i < properties.size(); ++i)
        {
            writeSpaces (out, indent + kIndent);
            writeString (out, properties.getName (i).toString());
            out << ": ";
            writeValue (out, properties.getValueAt (i), indent + kIndent);
            out << (i < properties.size() - 1 ? "," : "") << kNewLine;
        }
        writeSpaces (out, indent);
        out << '}';
    }
    else
        out << value.toString(); // integers
}
} // namespace

int programKey (const juce::String& key)
{
    // Text after the digits is ignored and a key without digits gives 0: "12x" is 12, "abc" is 0.
    auto p = key.getCharPointer();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = p.getAndAdvance() == '-';
    juce::int64 value = 0;
    while (*p >= '0' && *p <= '9')
    {
        // Saturates where atoi's result would be undefined.
        value = std::min<juce::int64> (value * 10 + (p.getAndAdvance() - '0'), juce::int64 (std::numeric_limits<int>::max()) + 1);
    }
    // The digits saturate at 2147483648, one above the largest int, so that a negated value can
    // still reach the smallest int; a positive one is clamped to 2147483647.
    value = negative ? -value : value;
    return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value);
}

UserFileContents readUserPatches (const juce::String& text)
{
    UserFileContents contents;
    const auto root = juce::JSON::parse (text);
    if (root.hasProperty ("version"))
    {
        const auto& version = root["version"];
        const bool whole = (version.isInt() || version.isInt64() || version.isDouble())
                           && (double) version == std::trunc ((double) version);
        // 1.0 passes as 1, while 1.5, "1" and 0 do not. The early return leaves every list empty,
        // so the flag is what tells the caller that the file held something.
        if (! whole || (double) version < 1 || (double) version > kUserFileVersion)
        {
            contents.unreadable = true;
            return contents;
        }
        contents.version = (int) version;
    }
    contents.favourites = programIndices (root.getProperty ("favourites", {}));
    contents.learn = learntControllers (root.getProperty ("learn", {}));
    const auto patches = root.getProperty ("patches", {});
    if (auto* object = patches.getDynamicObject())
    {
        const auto& members = object->getProperties();
        // Keys that read as the same number, such as "5" and "05", share one entry and the later
        // one wins. Indices outside the programs stay in the map and are written back.
        for (int i = 0; i < members.size(); ++i)
            contents.patches[programKey (members.getName (i).toString())] = members.getValueAt (i);
    }
    else
    {
        // Empty text, as for a missing file, is a fresh start; text that fails to parse also ends
        // up here and is flagged.
        contents.unreadable = text.isNotEmpty();
    }
    return contents;
}

juce::String toMultiLineJson (const juce::var& value)
{
    juce::MemoryOutputStream out;
    writeValue (out, value, 0);
    return out.toUTF8();
}

std::vector<int> programIndices (const juce::var& list)
{
    std::vector<int> indices;
    if (auto* array = list.getArray())
        for (const auto& item : *array)
        {
            if (! (item.isInt() || item.isInt64() || item.isDouble()))
                continue;
            const double number = item;
            // The range is tested on the double because converting one that does not fit an int is
            // undefined. 3.0 is kept; 3.5, -1 and 100 are dropped.
            if (number == std::trunc (number) && number >= 0 && number < kNumPrograms)
                indices.push_back ((int) number);
        }
    // unique removes only neighbouring repeats, so the sort has to come first: 7, 3, 7 becomes 3,
    // 7, 7 and then 3, 7.
    std::sort (indices.begin(), indices.end());
    indices.erase (std::unique (indices.begin(), indices.end()), indices.end());
    return indices;
}

LearntControllers learntControllers (const juce::var& list)
{
    constexpr int kMaxIdLength = 32;
    // The map gives the ascending order and the single entry per controller; a later entry for the
    // same controller replaces the earlier one.
    std::map<int, juce::String> byController;
    if (auto* array = list.getArray())
        for (const auto& item : *array)
        {
            const auto& cc = item.getProperty ("cc", {});
            const auto& id = item.getProperty ("id", {});
            if (! (cc.isInt() || cc.isInt64() || cc.isDouble()) || ! id.isString())
                continue;
            const double number = cc;
            const auto text = id.toString();
            if (number != std::trunc (number) || number < 0 || number > 127 || text.isEmpty()
                || text.length() > kMaxIdLength || ! text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"))
                continue;
            byController[(int) number] = text;
        }
    return { byController.begin(), byController.end() };
}

juce::String userPatchFileText (const UserPatches& patches, const std::vector<int>& favourites,
                                const LearntControllers& learn)
{
    // Reference counted: the var that wraps the object further down takes ownership. Properties
    // print in the order they are set, so the map's order becomes the file's.
    auto* members = new juce::DynamicObject();
    for (const auto& [index, patch] : patches)
        members->setProperty (juce::String (index), patch);
    auto* root = new juce::DynamicObject();
    if (! favourites.empty())
    {
        juce::Array<juce::var> list;
        for (const int index : favourites)
            list.add (index);
        root->setProperty ("favourites", list);
    }
    if (! learn.empty())
    {
        juce::Array<juce::var> list;
        for (const auto& [cc, id] : learn)
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("cc", cc);
            entry->setProperty ("id", id);
            list.add (juce::var (entry));
        }
        root->setProperty ("learn", list);
    }
    root->setProperty ("patches", juce::var (members));
    root->setProperty ("version", kUserFileVersion);
    return toMultiLineJson (juce::var (root));
}

bool replaceFileSafely (const juce::File& target, const juce::MemoryBlock& bytes)
{
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    bool written = false;
    {
        // The inner scope closes the stream before the size is checked and the file takes the
        // target's place.
        juce::FileOutputStream out (temporary.getFile(), 16384);
        if (out.openedOk())
        {
            written = out.write (bytes.getData(), bytes.getSize());
            // Small writes only reach the stream's buffer, so a disk error may not show in the
            // status until after the flush.
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }
    // A short write (a full disk, a file size limit) may leave no error status behind.
    written = written && temporary.getFile().getSize() == (juce::int64) bytes.getSize();
    return written && temporary.overwriteTargetFileWithTemporary();
}

bool moveAside (const juce::File& file)
{
    auto aside = file.getSiblingFile (file.getFileNameWithoutExtension() + ".unreadable" + file.getFileExtension());
    // moveFileTo deletes an existing destination, so a second unreadable file needs a free name
    // first.
    if (aside.exists())
        aside = aside.getNonexistentSibling();
    return file.moveFileTo (aside);
}
} // namespace nvl
