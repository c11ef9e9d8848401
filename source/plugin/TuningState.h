#pragma once

// The instrument's tuning on the plug-in's side: the scale and keyboard mapping files in use
// (none: twelve equal steps), what the page shows of them, and the key table handed to the
// engine on every change. Message thread and a host's state thread; a lock keeps the two apart
// and is never taken on the audio thread.

#include "PluginState.h"
#include "editor/EditorPort.h"
#include "engine/Engine.h"
#include "engine/Tuning.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <optional>
#include <string>

namespace nvl
{
class TuningState
{
public:
    explicit TuningState (Engine& engineToTune) : engine (engineToTune) {}

    // Each returns the one-line message of a file that cannot be used, which then leaves the
    // tuning as it was, or an empty string. A mapping applies to the current scale (twelve equal
    // steps when none is loaded); a new scale keeps the current mapping.
    juce::String loadScale (const std::string& text, const juce::String& name);
    juce::String loadMap (const std::string& text);
    void reset();
    TuningSummary summary() const;

    // The files as the state block holds them (none for twelve equal steps), and back. A state
    // without a tuning, or with one that cannot be read, plays twelve equal steps: the block
    // describes the whole instance.
    std::optional<PluginState::Tuning> state() const;
    void restore (const std::optional<PluginState::Tuning>& files);

private:
    juce::String apply (const std::string& scl, const std::string& kbm, const juce::String& name);

    Engine& engine; // holds its own copy of the table
    mutable std::mutex mutex;
    std::optional<Tuning> tuning;
    TuningSummary shown;
};
} // namespace nvl
