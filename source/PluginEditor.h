#pragma once

#include "editor/EditorBridge.h"
#include "editor/webview/WebViewHost.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

class NvlProcessor;

// The editor: the page in a web view of our own (a helper process whose window is embedded
// here), and the bridge that feeds it.
class NvlEditor : public juce::AudioProcessorEditor, public juce::Timer, private nvl::PageEmitter
{
public:
    explicit NvlEditor (NvlProcessor&);
    ~NvlEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    void sendState() { bridge.sendState(); }

    // The helper program next to our own binary, and the folder for the page's local storage.
    static juce::File helperExecutable();
    static juce::File webDataFolder();

    bool hasFailed() const noexcept { return problem.isNotEmpty(); }
    // What the fallback view says instead of the page; empty while the page shows.
    const juce::String& problemText() const noexcept { return problem; }

private:
    void emit (const juce::String& eventId, const juce::var& payload, nvl::Delivery) override;
    void embed (unsigned long windowId);
    void helperEnded();
    void startHelper();
    void showProblem (const juce::String& text, bool mayRestart);
    juce::Rectangle<int> messageArea() const;

    NvlProcessor& processorRef;
    nvl::WebViewHost webView;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    nvl::EditorBridge bridge;
    juce::TextButton restartButton { "Restart editor" };
    juce::String problem;
    bool hasDisplay = false;
    bool wasShowing = false;
    bool editorWasShowing = false;
    bool closeRequestsAnswered = false;
    double lastAutomaticRestartMs = -1.0e9;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NvlEditor)
};
