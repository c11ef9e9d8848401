// Any bytes as the user patch file: reading never crashes or leaks, and what is written
// back reads again as the same store.
#include "UserPatchFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // As the file is read: UTF-8 when valid, else byte by byte.
    const auto text = juce::String::createStringFromData (data, (int) size);
    const auto contents = nvl::readUserPatches (text);
    const auto again = nvl::readUserPatches (nvl::userPatchFileText (contents.patches));
    if (again.unreadable || again.patches.size() != contents.patches.size())
        std::abort();
    for (const auto& [index, patch] : contents.patches)
        if (again.patches.count (index) == 0)
            std::abort();
    return 0;
}
