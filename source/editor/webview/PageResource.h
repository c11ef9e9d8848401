#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace nvl
{
struct WebResource
{
    juce::MemoryBlock data;
    juce::String mimeType;
};

// The page provider: the request's path after its first "/" must be empty or "index.html"
// (case-sensitive) to get the page; anything else is not found.
std::optional<WebResource> pageResource (const juce::String& path, const void* page, size_t pageSize);
} // namespace nvl
