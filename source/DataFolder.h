#pragma once

// Where this user's files live: the user patch file and the editor page's storage.

#include <juce_core/juce_core.h>

namespace nvl
{
// $XDG_DATA_HOME/Quenlor/Nuvolarium, or ~/.local/share/Quenlor/Nuvolarium when the variable
// is unset, empty or not an absolute path.
juce::File dataFolder();

// Where earlier versions kept the same files: ~/.config/Application Support/Quenlor/Nuvolarium.
juce::File oldDataFolder();

// Moves a file or folder from where an earlier version kept it to its new place, unless
// something is there already (the new one always wins and the old one is left alone). The
// old one goes only once the copy is complete under its new name. Returns where the data
// is now: newPlace, or oldPlace when the move failed, so nothing the user had goes missing.
juce::File moveFromOldPlace (const juce::File& oldPlace, const juce::File& newPlace);
} // namespace nvl
