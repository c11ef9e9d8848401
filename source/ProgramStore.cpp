#include "ProgramStore.h"

#include "DataFolder.h"
#include "engine/Params.h"

#include <BinaryData.h>

#include <cmath>

namespace nvl
{
namespace
{
bool isProgramIndex (int index) { return index >= 0 && index < kNumPrograms; }

juce::var factoryPatch (const juce::var& bank, int index)
{
    if (auto* patches = bank.getProperty ("patches", {}).getArray())
        if (index >= 0 && index < patches->size())
            return patches->getReference (index);
    return {};
}

// The patch's value for a row, or the row's default when it gives none a parameter can hold.
float patchValue (const juce::var& patch, int row)
{
    const auto& member = patch.getProperty ("params", {}).getProperty (PARAMS[row].id, {});
    if (member.isVoid() || member.isUndefined())
        return PARAMS[row].def;
    const auto value = (float) static_cast<double> (member);
    return finiteOrDefault (PARAMS[row], value);
}
} // namespace

ProgramStore::ProgramStore (PatchParameters& parametersToUse, const juce::File& folderToUse)
    : parameters (parametersToUse), folder (folderToUse)
{
    factoryBank = juce::JSON::parse (juce::String::fromUTF8 (BinaryData::factory_json, BinaryData::factory_jsonSize));
    load();
}

juce::File ProgramStore::defaultFolder()
{
    // Earlier versions kept the file in the old folder; it moves the first time it is needed.
    return moveFromOldPlace (oldDataFolder().getChildFile ("UserPatches.json"),
                             dataFolder().getChildFile ("UserPatches.json"))
        .getParentDirectory();
}

juce::File ProgramStore::file() const { return folder.getChildFile ("UserPatches.json"); }

void ProgramStore::load()
{
    const auto userFile = file();
    const bool exists = userFile.existsAsFile();
    const auto text = exists ? userFile.loadFileAsString() : juce::String();
    auto contents = readUserPatches (text);
    userPatches = std::move (contents.patches);
    favouriteList = std::move (contents.favourites);
    learnList = std::move (contents.learn);
    // Content we cannot read is the user's all the same: keep it from the next save.
    fileUnreadable = exists && (contents.unreadable || (text.isEmpty() && userFile.getSize() > 0));
}

void ProgramStore::save()
{
    const auto userFile = file();
    userFile.getParentDirectory().createDirectory();
    if (fileUnreadable)
    {
        if (userFile.exists() && ! moveAside (userFile))
            return; // a folder that refuses the move would refuse the replacement too
        fileUnreadable = false;
    }
    const auto text = userPatchFileText (userPatches, favouriteList, learnList);
    juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    replaceFileSafely (userFile, bytes);
}

void ProgramStore::select (int index)
{
    index = juce::jlimit (0, kNumPrograms - 1, index);
    currentProgram.exchange (index);
    const auto user = userPatches.find (index);
    const auto patch = user != userPatches.end() ? user->second : factoryPatch (factoryBank, index);
    for (int row = 0; row < kNumPatchParams; ++row)
        parameters.setPatchValue (row, patchValue (patch, row));
    ++stateVersion;
}

juce::String ProgramStore::name (int index) const
{
    if (const auto user = userPatches.find (index); user != userPatches.end())
        return user->second.getProperty ("name", {}).toString();
    const auto patch = factoryPatch (factoryBank, index);
    return patch.hasProperty ("name") ? patch.getProperty ("name", {}).toString() : juce::String ("Init");
}

void ProgramStore::rename (int index, const juce::String& newName)
{
    const auto user = userPatches.find (index);
    if (! isProgramIndex (index) || user == userPatches.end())
        return;
    auto* patch = user->second.getDynamicObject();
    if (patch == nullptr)
        return; // only a hand-edited file holds such a patch, and it has no name to change
    patch->setProperty ("name", newName);
    save();
    ++stateVersion;
}

void ProgramStore::write (int index, const juce::String& newName)
{
    if (! isProgramIndex (index))
        return;
    auto* params = new juce::DynamicObject();
    for (int row = 0; row < kNumPatchParams; ++row)
        params->setProperty (PARAMS[row].id, (double) parameters.patchValue (row));
    auto* patch = new juce::DynamicObject();
    patch->setProperty ("name", newName.isNotEmpty() ? newName : name (index));
    patch->setProperty ("params", juce::var (params));

    userPatches[index] = juce::var (patch);
    save();
    currentProgram.exchange (index); // the parameters already hold this sound
    ++stateVersion;
}

void ProgramStore::restore (int index)
{
    if (! isProgramIndex (index))
        return;
    userPatches.erase (index);
    save();
    select (index);
}

void ProgramStore::setFavourites (std::vector<int> indices)
{
    juce::Array<juce::var> list;
    for (const int index : indices)
        list.add (index);
    auto kept = programIndices (list);
    if (kept == favouriteList)
        return;
    favouriteList = std::move (kept);
    save();
}

void ProgramStore::setLearnDefaults (LearntControllers list)
{
    if (list == learnList)
        return;
    learnList = std::move (list);
    save();
}

DemoSettings ProgramStore::demo() const
{
    // A user patch has no demo of its own; the slot's factory patch lends its phrase.
    const auto patch = factoryPatch (factoryBank, currentProgram.load());
    DemoSettings settings;
    settings.phrase = juce::jlimit (0, (int) kDemoPhrases.size() - 1, (int) patch.getProperty ("demo", 0));
    const double seconds = patch.getProperty ("dd", 7.0);
    if (std::isfinite (seconds) && seconds > 0.0)
        settings.chordSeconds = seconds;
    return settings;
}
} // namespace nvl
