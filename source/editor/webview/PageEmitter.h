#pragma once

#include <juce_core/juce_core.h>

namespace nvl
{
// How an event may be treated when the page falls behind.
enum class Delivery
{
    reliable,   // always delivered, in order
    latestWins, // a parameter delta: may merge into a newer delta that is still waiting
    droppable,  // a scope frame: may be dropped for a newer one
};

// The way from the editor to the page.
struct PageEmitter
{
    virtual ~PageEmitter() = default;
    virtual void emit (const juce::String& eventId, const juce::var& payload, Delivery) = 0;
};
} // namespace nvl
