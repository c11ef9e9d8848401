// The plug-in state block: all 61 parameter values, the current program and the block's
// version, in the framework's XML container. User patches are not part of it.

#include "PluginProcessor.h"
#include "StateBlock.h"

void NvlProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto copy = state.copyState();
    copy.setProperty ("program", currentProgram.load(), nullptr);
    copy.setProperty ("version", nvl::kStateVersion, nullptr);
    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destination);
}

void NvlProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = nvl::readStateXml (data, sizeInBytes);
    if (xml == nullptr)
        return; // not ours: keep the current state
    auto tree = juce::ValueTree::fromXml (*xml);
    currentProgram.exchange ((int) tree.getProperty ("program", 0));
    state.replaceState (tree);
    ++stateVersion;
    announceValuesToLv2Host(); // the restore notified only the values that changed
}
