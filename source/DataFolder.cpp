#include "DataFolder.h"

#include "UserPatchFile.h"

#include <cstdlib>

namespace nvl
{
juce::File dataFolder()
{
    const char* xdg = std::getenv ("XDG_DATA_HOME");
    const auto base = xdg != nullptr && juce::File::isAbsolutePath (xdg)
                          ? juce::File (juce::String::fromUTF8 (xdg))
                          : juce::File ("~/.local/share");
    return base.getChildFile ("Quenlor").getChildFile ("Nuvolarium");
}

juce::File oldDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Quenlor")
        .getChildFile ("Nuvolarium");
}

juce::File moveFromOldPlace (const juce::File& oldPlace, const juce::File& newPlace)
{
    if (newPlace.exists() || ! oldPlace.exists())
        return newPlace;
    if (! newPlace.getParentDirectory().createDirectory())
        return oldPlace;

    if (oldPlace.isDirectory())
    {
        // Copied under a hidden name first, so a half-copied folder never takes the new name.
        const auto copy = newPlace.getSiblingFile ("." + newPlace.getFileName() + ".moving").getNonexistentSibling (false);
        if (! oldPlace.copyDirectoryTo (copy) || ! copy.moveFileTo (newPlace))
        {
            copy.deleteRecursively();
            return oldPlace;
        }
    }
    else
    {
        juce::MemoryBlock bytes;
        if (! oldPlace.loadFileAsData (bytes) || (juce::int64) bytes.getSize() != oldPlace.getSize()
            || ! replaceFileSafely (newPlace, bytes))
            return oldPlace;
    }
    // The copy is complete: losing the old one now loses nothing, and failing to lose it
    // only leaves a stale copy that is never read again.
    oldPlace.deleteRecursively();
    return newPlace;
}
} // namespace nvl
