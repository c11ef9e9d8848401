#pragma once

// The user patch file: its reader, its exact text form and its safe replacement.
// Plain juce_core, so the reader can be fuzzed without the plug-in around it.

#include <juce_core/juce_core.h>

#include <map>
#include <utility>
#include <vector>

namespace nvl
{
// Written as the file's "version" member. Files without one come from before versions and
// read as they always have; a file of a later version is not read (its patches are kept
// aside before the next save, as an unreadable file's are), since what it adds cannot be
// known here.
inline constexpr int kUserFileVersion = 1;

// Learnt controllers as the file keeps them: (controller number, parameter id).
using LearntControllers = std::vector<std::pair<int, juce::String>>;

// Program index -> user patch object exactly as read (extra members included).
using UserPatches = std::map<int, juce::var>;

struct UserFileContents
{
    UserPatches patches;
    bool unreadable = false; // there was text, but no "patches" object or a version we cannot read
    int version = 0; // 0: written before versions
    std::vector<int> favourites; // ascending, unique, program indices only
    // The default learnt controllers of new instances: each a controller number 0..127 with
    // a parameter id of at most 32 plain characters, ascending by controller, once each.
    // Entries of any other form are dropped; the ids are checked by whoever applies them.
    LearntControllers learn;
};

UserFileContents readUserPatches (const juce::String& text);

// A "patches" key read like C's atoi: leading white space, a sign, the leading digits.
int programKey (const juce::String& key);

// Keeps the program indices among the list's whole numbers, ascending and once each.
std::vector<int> programIndices (const juce::var& list);

// Multi-line JSON, CR LF line ends: "favourites" and "learn" when there are any, "patches" in
// ascending index order, then "version". "learn" is a list of {"cc": N, "id": "paramId"}; a
// build that predates it reads the file all the same and leaves the list out of its next save.
juce::String userPatchFileText (const UserPatches&, const std::vector<int>& favourites = {},
                                const LearntControllers& learn = {});

// The "learn" list of a file, read as described for UserFileContents.
LearntControllers learntControllers (const juce::var& list);

// JSON in the framework's multi-line layout with CR LF line ends; doubles print whole
// values with one decimal and others with at most 15 decimals, trailing zeros dropped.
juce::String toMultiLineJson (const juce::var&);

// Replaces target with bytes through a hidden sibling; the old file stays unless the new
// one was written in full.
bool replaceFileSafely (const juce::File& target, const juce::MemoryBlock& bytes);

// Moves an unreadable file to a name of its own next to it, never over an earlier one.
bool moveAside (const juce::File& file);
} // namespace nvl
