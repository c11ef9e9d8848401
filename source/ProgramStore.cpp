// The processor's 100 programs: factory patches overridden slot by slot by user patches,
// which are kept in one JSON file. Everything here runs on the message thread.

#include "DataFolder.h"
#include "PluginProcessor.h"

#include <cmath>

namespace
{
bool isProgramIndex (int index) { return index >= 0 && index < nvl::kNumPrograms; }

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
    const auto& member = patch.getProperty ("params", {}).getProperty (nvl::PARAMS[row].id, {});
    if (member.isVoid() || member.isUndefined())
        return nvl::PARAMS[row].def;
    const auto value = (float) static_cast<double> (member);
    return std::isfinite (value) ? value : nvl::PARAMS[row].def;
}
} // namespace

juce::File NvlProcessor::defaultUserPatchFolder()
{
    // Earlier versions kept the file in the old folder; it moves the first time it is needed.
    return nvl::moveFromOldPlace (nvl::oldDataFolder().getChildFile ("UserPatches.json"),
                                  nvl::dataFolder().getChildFile ("UserPatches.json"))
        .getParentDirectory();
}

juce::File NvlProcessor::userFile() const { return userPatchFolder.getChildFile ("UserPatches.json"); }

void NvlProcessor::loadUserFile()
{
    const auto file = userFile();
    const bool exists = file.existsAsFile();
    const auto text = exists ? file.loadFileAsString() : juce::String();
    auto contents = nvl::readUserPatches (text);
    userPatches = std::move (contents.patches);
    // Content we cannot read is the user's all the same: keep it from the next save.
    userFileUnreadable = exists && (contents.unreadable || (text.isEmpty() && file.getSize() > 0));
}

void NvlProcessor::saveUserFile()
{
    const auto file = userFile();
    file.getParentDirectory().createDirectory();
    if (userFileUnreadable)
    {
        if (file.exists() && ! nvl::moveAside (file))
            return; // a folder that refuses the move would refuse the replacement too
        userFileUnreadable = false;
    }
    const auto text = nvl::userPatchFileText (userPatches);
    juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    nvl::replaceFileSafely (file, bytes);
}

void NvlProcessor::setCurrentProgram (int index)
{
    index = juce::jlimit (0, nvl::kNumPrograms - 1, index);
    currentProgram.exchange (index);
    const auto user = userPatches.find (index);
    const auto patch = user != userPatches.end() ? user->second : factoryPatch (factoryBank, index);
    for (int row = 0; row < nvl::kNumPatchParams; ++row)
        setParameterRaw (row, patchValue (patch, row));
    ++stateVersion;
}

const juce::String NvlProcessor::getProgramName (int index)
{
    if (const auto user = userPatches.find (index); user != userPatches.end())
        return user->second.getProperty ("name", {}).toString();
    const auto patch = factoryPatch (factoryBank, index);
    return patch.hasProperty ("name") ? patch.getProperty ("name", {}).toString() : juce::String ("Init");
}

void NvlProcessor::changeProgramName (int index, const juce::String& name)
{
    const auto user = userPatches.find (index);
    if (! isProgramIndex (index) || user == userPatches.end())
        return;
    auto* patch = user->second.getDynamicObject();
    if (patch == nullptr)
        return; // only a hand-edited file holds such a patch, and it has no name to change
    patch->setProperty ("name", name);
    saveUserFile();
    ++stateVersion;
}

void NvlProcessor::writeProgram (int index, const juce::String& name)
{
    if (! isProgramIndex (index))
        return;
    auto* params = new juce::DynamicObject();
    for (int row = 0; row < nvl::kNumPatchParams; ++row)
        params->setProperty (nvl::PARAMS[row].id, (double) paramValues[(size_t) row]->load());
    auto* patch = new juce::DynamicObject();
    patch->setProperty ("name", name.isNotEmpty() ? name : getProgramName (index));
    patch->setProperty ("params", juce::var (params));

    userPatches[index] = juce::var (patch);
    saveUserFile();
    currentProgram.exchange (index); // the parameters already hold this sound
    ++stateVersion;
    notifyHostOfProgramChange();
}

void NvlProcessor::restoreProgram (int index)
{
    if (! isProgramIndex (index))
        return;
    userPatches.erase (index);
    saveUserFile();
    setCurrentProgram (index);
    notifyHostOfProgramChange();
}

void NvlProcessor::notifyHostOfProgramChange()
{
    updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
}

nvl::DemoSettings NvlProcessor::currentDemo() const
{
    // A user patch has no demo of its own; the slot's factory patch lends its phrase.
    const auto patch = factoryPatch (factoryBank, currentProgram.load());
    nvl::DemoSettings demo;
    demo.phrase = juce::jlimit (0, (int) nvl::kDemoPhrases.size() - 1, (int) patch.getProperty ("demo", 0));
    const double seconds = patch.getProperty ("dd", 7.0);
    if (std::isfinite (seconds) && seconds > 0.0)
        demo.chordSeconds = seconds;
    return demo;
}
