#include "PluginEditor.h"

#include "BinaryData.h"
#include "DataFolder.h"
#include "editor/PageProtocol.h"
#include "PluginProcessor.h"
#include "editor/webview/XDisplay.h"
#include "editor/webview/XErrorTrap.h"

#include <dlfcn.h>

namespace
{
constexpr int kTimerMs = 33;
constexpr double kAutomaticRestartGapMs = 10000.0;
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
    restartButton.onClick = [this] { startHelper(); };
    addChildComponent (restartButton);
    juce::String whyNot;
    hasDisplay = nvl::xdisplay::acquire (whyNot);
    if (hasDisplay)
        startHelper();
    else
        showProblem ("The editor cannot be shown: " + whyNot + ".", false);
    startTimer (kTimerMs);
}

NvlEditor::~NvlEditor()
{
    stopTimer();
    embedded.reset();
    webView.stop();
    if (hasDisplay)
        nvl::xdisplay::release();
}

void NvlEditor::startHelper()
{
    nvl::withXErrorsIgnored ([this] { embedded.reset(); });
    webView.stop(); // reaps a helper that has gone
    if (nvl::xdisplay::isLost())
    {
        showProblem ("The editor cannot be shown: the connection to the display was lost.", false);
        return;
    }
    if (! webView.start (helperExecutable(), webDataFolder()))
    {
        showProblem ("The editor page could not be shown: " + webView.problem() + ".", webView.mayRestart());
        return;
    }
    problem.clear();
    restartButton.setVisible (false);
    repaint();
}

void NvlEditor::showProblem (const juce::String& text, bool mayRestart)
{
    problem = text;
    std::fprintf (stderr, "Nuvolarium: %s\n", text.toRawUTF8());
    restartButton.setVisible (mayRestart);
    resized();
    repaint();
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
    if (problem.isNotEmpty())
    {
        g.setColour (juce::Colour (0xffb8b4aa));
        g.setFont (16.0f);
        g.drawFittedText (problem + "\nThe sound keeps playing.", messageArea(), juce::Justification::centred, 6);
    }
}

juce::Rectangle<int> NvlEditor::messageArea() const
{
    return getLocalBounds().reduced (48).withSizeKeepingCentre (std::min (getWidth() - 96, 760), 160);
}

void NvlEditor::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
    restartButton.setBounds (messageArea().getCentreX() - 80, messageArea().getBottom() + 12, 160, 32);
}

void NvlEditor::timerCallback()
{
    // The standalone program's window answers a window manager's close request.
    if (juce::JUCEApplicationBase::isStandaloneApp() && ! closeRequestsAnswered && getPeer() != nullptr)
        closeRequestsAnswered = nvl::xdisplay::answerCloseRequests (*getTopLevelComponent());

    // Some hosts hide and show the same editor: a page that stopped comes back when it shows.
    const bool editorShowing = isShowing();
    if (editorShowing && ! editorWasShowing && restartButton.isVisible())
        startHelper();
    editorWasShowing = editorShowing;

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
    if (nvl::xdisplay::isLost())
    {
        showProblem ("The editor closed: the connection to the display was lost.", false);
        return;
    }
    // A page that had shown comes back by itself, once in a while: a helper that keeps dying
    // leaves the fallback view and its button instead of a loop.
    const double now = juce::Time::getMillisecondCounterHiRes();
    std::fprintf (stderr, "Nuvolarium: the editor page stopped: %s\n", webView.problem().toRawUTF8());
    if (webView.hasShownPage() && now - lastAutomaticRestartMs > kAutomaticRestartGapMs)
    {
        lastAutomaticRestartMs = now;
        startHelper();
        return;
    }
    showProblem ("The editor page stopped: " + webView.problem() + ".", true);
}
