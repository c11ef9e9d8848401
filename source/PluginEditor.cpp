#include "PluginEditor.h"

#include "BinaryData.h"
#include "DataFolder.h"
#include "editor/PageProtocol.h"
#include "PluginProcessor.h"
#include "editor/webview/XErrorTrap.h"

#include <dlfcn.h>

namespace
{
constexpr int kTimerMs = 33;
constexpr const char* kHelperName = "nuvolarium-webview";
const juce::Colour kBackground { 0xff0e0f10 };

// Any function of ours: its address names the module we were loaded from.
void moduleAnchor() {}
} // namespace

NvlEditor::NvlEditor (NvlProcessor& processor)
    : AudioProcessorEditor (processor),
      processorRef (processor),
      webView ({ [this] (unsigned long windowId) { embed (windowId); },
                 [this] (const juce::String& eventId, const juce::var& data)
                 {
                     if (eventId == nvl::protocol::channel)
                         bridge.handleCommand (data);
                 },
                 [] (const juce::String& path)
                 { return nvl::pageResource (path, BinaryData::ui_html, (size_t) BinaryData::ui_htmlSize); },
                 [this] { helperEnded(); } }),
      bridge (processor.editorPort(), *this)
{
    setOpaque (true);
    setResizable (true, true);
    setResizeLimits (980, 640, 2200, 1400);
    setSize (1280, 800);
    if (! webView.start (helperExecutable(), webDataFolder()))
        failed = true;
    startTimer (kTimerMs);
}

NvlEditor::~NvlEditor()
{
    stopTimer();
    embedded.reset();
    webView.stop();
}

juce::File NvlEditor::helperExecutable()
{
    // The plug-in's shared object or the standalone program; never a search through PATH.
    Dl_info info {};
    juce::File self;
    if (dladdr (reinterpret_cast<void*> (&moduleAnchor), &info) != 0 && info.dli_fname != nullptr
        && juce::File::isAbsolutePath (info.dli_fname))
        self = juce::File (info.dli_fname);
    if (! self.existsAsFile())
        self = juce::File ("/proc/self/exe").getLinkedTarget();
    return self.getSiblingFile (kHelperName);
}

juce::File NvlEditor::webDataFolder()
{
    // The page's storage moves from where earlier versions kept it the first time it is needed.
    return nvl::moveFromOldPlace (nvl::oldDataFolder().getChildFile ("WebView"), nvl::dataFolder().getChildFile ("WebView"));
}

void NvlEditor::paint (juce::Graphics& g)
{
    g.fillAll (kBackground);
    if (failed)
    {
        g.setColour (juce::Colour (0xffb8b4aa));
        g.setFont (16.0f);
        g.drawText ("The editor page could not be shown. The sound keeps playing; reopen the editor to try again.",
                    getLocalBounds().reduced (24), juce::Justification::centred, true);
    }
}

void NvlEditor::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
}

void NvlEditor::timerCallback()
{
    // A page that was hidden missed events: give it everything again when it shows.
    const bool showing = embedded != nullptr && embedded->isShowing();
    if (showing && ! wasShowing && bridge.isPageReady())
        bridge.sendState();
    wasShowing = showing;
    bridge.tick (juce::Time::getMillisecondCounterHiRes() / 1000.0);
}

void NvlEditor::emit (const juce::String& eventId, const juce::var& payload, nvl::Delivery delivery)
{
    if (embedded != nullptr && embedded->isShowing())
        webView.emit (eventId, payload, delivery);
}

void NvlEditor::embed (unsigned long windowId)
{
    embedded = std::make_unique<juce::XEmbedComponent> (windowId, true, false);
    addAndMakeVisible (*embedded);
    resized();
}

void NvlEditor::helperEnded()
{
    nvl::withXErrorsIgnored ([this] { embedded.reset(); });
    failed = true;
    repaint();
}
