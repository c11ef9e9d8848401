#pragma once

// The editor's side of the page protocol: the commands the page sends, the full state, and the
// periodic feed of parameter changes and scope data. Plain logic on the message thread; the
// editor supplies the way out to the page.

#include "EditorPort.h"
#include "engine/Params.h"
#include "engine/EditorFeed.h"
#include "webview/PageEmitter.h"

#include <juce_core/juce_core.h>

#include <array>
#include <string>

namespace nvl
{
// The three compact strings of a scope frame.
std::string formatScopePoints (const EditorFeed&, int writePos);
void appendGrainEvent (std::string& out, const GrainEvent&);
std::string formatHeldNotes (const std::array<std::atomic<bool>, 128>&);

class EditorBridge
{
public:
    EditorBridge (EditorPort&, PageEmitter&);

    // One command object from the page (event id "nvl"). Anything malformed is ignored.
    void handleCommand (const juce::var& command);

    // All parameters, the current program, all program names, the MIDI settings and the tuning,
    // as 17 events.
    void sendState();

    // One editor timer tick; nowSeconds is the high-resolution clock in seconds.
    void tick (double nowSeconds);

    bool isPageReady() const noexcept { return pageReady; }

    static constexpr int kMaxGrainEventsPerTick = 60;
    static constexpr int kMaxGrainEventsDiscarded = 400;
    static constexpr int kIdleScopeEvents = 20;
    static constexpr int kMaxProgramNameLength = 100; // the page sends at most 20

private:
    void setParameter (const juce::var& command);
    void gesture (const juce::var& command);
    void note (const juce::var& command);
    void setFavourites (const juce::var& command);
    void midiOptions (const juce::var& command);
    void sendMidiSettings();
    void tuningCommand (const juce::String& name, const juce::var& command);
    void sendTuning();
    void sendChangedParameters();
    void sendScope (double nowSeconds);
    void sendNotesAndCounts (int activeVoices, double nowSeconds);

    EditorPort& port;
    PageEmitter& page;

    std::array<float, kNumParams> lastSent {};
    int lastStateVersion = -1;
    int lastMidiVersion = -1;
    int lastTuningChanges = -1;
    int lastGrainCount = 0;
    double lastRateTime = 0.0;
    int grainsPerSecond = 0;
    bool pageReady = false;
    int tickCount = 0;
    int idleTicks = 0;
    // The page says whether its scope is on screen; until it does, the scope is fed. While it is
    // hidden only the held notes and the counts go, and only when one of them changed.
    bool scopeShown = true;
    std::string lastNotes;
    int lastVoices = -1;
    int lastGrainsPerSecond = -1;
};
} // namespace nvl
