#pragma once

// The 100 programs: the factory bank overridden slot by slot by user patches, which are kept in
// one JSON file, the current program and the state version. Everything here runs on the
// message thread, except the two atomics, which the editor and the host may read anywhere.

#include "Demo.h"
#include "UserPatchFile.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace nvl
{
// Programs 0..99: the whole bank, the plug-in's program list and the page's.
inline constexpr int kNumPrograms = 100;

// Where a program's values go and where a written patch takes them from: the processor's
// parameters, through the host-visible path.
class PatchParameters
{
public:
    virtual ~PatchParameters() = default;
    virtual float patchValue (int row) const = 0;
    virtual void setPatchValue (int row, float rawValue) = 0;
};

class ProgramStore
{
public:
    // Reads the factory bank and the user patch file in folder; writes nothing.
    ProgramStore (PatchParameters&, const juce::File& folder);

    // The user's data folder (see DataFolder.h), moving the file from where it used to live.
    static juce::File defaultFolder();
    juce::File file() const;

    int current() const { return currentProgram.load(); }
    // Loads a program's values (the index clamped) and counts a new version.
    void select (int index);
    // A restored plug-in state names the program whose values it already holds.
    void restoreCurrent (int index) { currentProgram.exchange (index); }

    juce::String name (int index) const;
    void rename (int index, const juce::String& name);
    // Keeps the current values as a user patch (the name empty: the slot's name) and makes
    // it the current program.
    void write (int index, const juce::String& name);
    // Drops a user patch and loads the slot's factory patch.
    void restore (int index);
    bool isUser (int index) const { return userPatches.count (index) > 0; }
    const UserPatches& user() const { return userPatches; }

    // Program indices the user starred, ascending and unique.
    const std::vector<int>& favourites() const { return favouriteList; }
    // Saves the file when the list changes; indices outside the programs are dropped.
    void setFavourites (std::vector<int>);

    // The learnt controllers new instances start with; saves the file when they change.
    const LearntControllers& learnDefaults() const { return learnList; }
    void setLearnDefaults (LearntControllers);

    // The demo phrase and tempo of the current program.
    DemoSettings demo() const;

    // Whole-state changes: the editor resends everything on a new version.
    int version() const { return stateVersion.load(); }
    void countChange() { ++stateVersion; }

    void save();

private:
    void load();

    PatchParameters& parameters;
    const juce::File folder;
    juce::var factoryBank;
    UserPatches userPatches;
    std::vector<int> favouriteList;
    LearntControllers learnList;
    bool fileUnreadable = false; // moved aside before the next save replaces it
    std::atomic<int> currentProgram { 0 };
    std::atomic<int> stateVersion { 0 };
};
} // namespace nvl
