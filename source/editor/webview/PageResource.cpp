/*
 * Answers a resource request with a copy of the one HTML page held in memory, or with nothing for
 * other names.
 */
#include "PageResource.h"

namespace nvl
{
std::optional<WebResource> pageResource (const juce::String& path, const void* page, size_t pageSize)
{
    const int slash = path.indexOfChar ('/');
    // A path without a slash counts as empty and gets the page.
    const auto name = slash < 0 ? juce::String() : path.substring (slash + 1);
    if (name.isNotEmpty() && name != "index.html")
        return std::nullopt;
    return WebResource { juce::MemoryBlock (page, pageSize), "text/html; charset=utf-8" };
}
} // namespace nvl
