// The web view helper for real: a display of its own (Xvfb), the helper embedded in a window,
// a small test page served from memory, and the editor's bridge talking to it.

#include "editor/EditorBridge.h"
#include "PluginProcessor.h"
#include "editor/webview/WebViewHost.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace juce
{
// The framework keeps this function out of its public headers, so it is declared here for
// pumpUntil, which handles one message at a time.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
// The page notes the order of the bridge's events and answers commands sent under 'test' with
// events under 'nvl'. A report empties the list, so the next one covers later events only. The
// stored value is read before it is written, so a first visit reports null and a later one 'kept'.
// 'ready' goes out last, once the listeners are in place to catch the reply.
constexpr const char* kTestPage = R"HTML(<!doctype html><html><body style="background:#0e0f10;color:#ddd">
<p id="t">test page</p><script>
const b = window.__JUCE__.backend;
const seen = [];
for (const id of ['nvlParams', 'nvlState', 'nvlNames', 'nvlScope']) b.addEventListener(id, () => seen.push(id));
const removed = b.addEventListener('nvlState', () => seen.push('removed listener ran'));
b.removeEventListener(removed);
b.addEventListener('test', d => {
  if (d.op === 'report') b.emitEvent('nvl', { type: 'report', seen: seen.splice(0), href: location.href });
  else if (d.op === 'burst') for (let i = 0; i < d.count; i++) b.emitEvent('nvl', { type: 'param', id: 'cutoff', value: 100 + i });
  else if (d.op === 'echo') b.emitEvent('nvl', { type: 'echo', seq: d.seq, text: d.text });
  else if (d.op === 'navigate') location.href = d.to;
  else if (d.op === 'fetch') fetch(d.path).then(r => r.ok ? 'found' : 'missing', () => 'missing')
    .then(result => b.emitEvent('nvl', { type: 'fetched', result }));
});
const stored = localStorage.getItem('nvl-test');
localStorage.setItem('nvl-test', 'kept');
b.emitEvent('nvl', { type: 'ready', stored });
</script></body></html>)HTML";

// Stays at -1 unless a display is running. Users test for a value above 0, since kill with -1
// would signal every process it can reach.
pid_t xvfbPid = -1;

// Starts Xvfb on a free display and points DISPLAY at it; empty when Xvfb is missing. The server
// goes with this process, whichever way it ends.
juce::String startXvfb()
{
    int fds[2];
    if (pipe (fds) != 0)
        return {};
    xvfbPid = fork(); // still single-threaded: the framework starts with the first test
    if (xvfbPid == 0)
    {
        // The setting survives execlp, so the kernel ends the server even if the tests crash
        // before their teardown.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        close (fds[0]);
        const int devNull = open ("/dev/null", O_WRONLY);
        dup2 (devNull, STDOUT_FILENO);
        dup2 (devNull, STDERR_FILENO);
        // The write end stays open across execlp, and the server learns its number from this text.
        const std::string fdText = std::to_string (fds[1]);
        execlp ("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1400x900x24", "-nolisten", "tcp", nullptr);
        // Reached when Xvfb can't be run. _exit skips the exit handlers and buffered output copied
        // from the parent.
        _exit (127);
    }
    // The parent's copy has to go, or a server that dies early would not show as end of file and
    // the read below would sit out its whole timeout.
    close (fds[1]);
    juce::String display;
    if (xvfbPid > 0)
    {
        // The server writes the number and the line end separately: read the whole line before
        // closing, or the server dies writing into a closed pipe.
        std::string text;
        pollfd p { fds[0], POLLIN, 0 };
        char c = 0;
        // The 15 seconds apply to each byte, not to the whole line. Reading "99" and a line end
        // gives ":99".
        while (text.size() < 16 && poll (&p, 1, 15000) > 0 && read (fds[0], &c, 1) == 1 && c != '\n')
            text += c;
        // A number without its line end may be cut short, so it is not used.
        if (c == '\n' && ! text.empty())
            display = ":" + juce::String (text);
    }
    close (fds[0]);
    // This happens in the suite's set-up, before the first fixture starts the framework, which
    // therefore connects to this display.
    if (display.isNotEmpty())
        setenv ("DISPLAY", display.toRawUTF8(), 1);
    else
        xvfbPid = -1;
    return display;
}

// Runs the message loop on the calling thread until the condition holds. The condition is tested
// before the clock, so one that already holds succeeds even with no time left. Both are looked at
// between messages, so a slow callback can overrun the limit.
bool pumpUntil (const std::function<bool()>& done, double seconds)
{
    const double end = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        // False means the queue was empty; the short sleep keeps the wait from using a full core.
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

// The condition never holds, so this returns when the time is up, with messages handled meanwhile.
void pumpFor (double seconds)
{
    pumpUntil ([] { return false; }, seconds);
}

// The returned var holds a counted reference to the new object, which is freed with the last var
// that refers to it.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        o->setProperty (name, value);
    return juce::var (o);
}

// Signal 0 delivers nothing and just checks the target. A child that has ended but was not yet
// waited for still counts as existing, so false for a child means it was reaped too.
bool processExists (pid_t pid)
{
    return kill (pid, 0) == 0;
}

// The fixture stands between bridge and host. What the bridge emits goes through emit to the page,
// and what the page sends comes back through the callbacks, is recorded in fromPage and handed to
// the bridge.
struct WebViewFixture : ::testing::Test, nvl::PageEmitter
{
    static void SetUpTestSuite() { startXvfb(); }
    static void TearDownTestSuite()
    {
        if (xvfbPid > 0)
        {
            kill (xvfbPid, SIGTERM);
            waitpid (xvfbPid, nullptr, 0);
        }
    }

    void SetUp() override
    {
        if (xvfbPid <= 0 || juce::String (getenv ("DISPLAY")).isEmpty())
            GTEST_SKIP() << "no Xvfb";
    }

    // Member order matters: the framework starts first and goes last, the processor outlives the
    // bridge that uses its port, and the embedded component goes before its window and the host.
    juce::ScopedJuceInitialiser_GUI juceInit;
    std::unique_ptr<NvlProcessor> processor = std::make_unique<NvlProcessor>();
    nvl::EditorBridge bridge { processor->editorPort(), *this };
    // A fresh path for each test, so stored page data can't pass from one test to another, while
    // two helpers within one test share it.
    juce::TemporaryFile dataFolder;
    std::vector<juce::var> fromPage;
    juce::StringArray requests;
    unsigned long windowId = 0;
    bool ended = false;
    std::unique_ptr<nvl::WebViewHost> host;
    juce::Component window;
    std::unique_ptr<juce::XEmbedComponent> embedded;

    void emit (const juce::String& id, const juce::var& payload, nvl::Delivery delivery) override
    {
        host->emit (id, payload, delivery);
    }

    // The callbacks capture the fixture, so a host made with them must not outlive it.
    nvl::WebViewHost::Callbacks callbacks()
    {
        return { [this] (unsigned long id) { windowId = id; },
                 [this] (const juce::String& eventId, const juce::var& data)
                 {
                     if (eventId != "nvl")
                         return;
                     // Every 'nvl' message is recorded, including the test page's own types, and
                     // then passed on. A wait looks at the list between messages, so by the time
                     // it sees this one the bridge has dealt with it too.
                     fromPage.push_back (data);
                     bridge.handleCommand (data);
                 },
                 [this] (const juce::String& path)
                 {
                     requests.add (path);
                     return nvl::pageResource (path, kTestPage, strlen (kTestPage));
                 },
                 [this] { ended = true; } };
    }

    // Starts the helper and returns once the page is talking. The window id has to come first,
    // because embedding needs it; the wait also stops if the helper ends, so a crash doesn't cost
    // the full 20 seconds.
    void startHelper()
    {
        host = std::make_unique<nvl::WebViewHost> (callbacks());
        ASSERT_TRUE (host->start (juce::File (NVL_WEBVIEW_HELPER), dataFolder.getFile()));
        ASSERT_TRUE (pumpUntil ([this] { return windowId != 0 || ended; }, 20.0)) << "no window reported";
        ASSERT_FALSE (ended);
        window.setBounds (0, 0, 900, 600);
        // The component needs a native window of its own before another process's window can be
        // placed inside it.
        window.addToDesktop (0);
        window.setVisible (true);
        embedded = std::make_unique<juce::XEmbedComponent> (windowId, true, false);
        window.addAndMakeVisible (*embedded);
        embedded->setBounds (window.getLocalBounds());
        ASSERT_TRUE (waitFor ("ready", 20.0));
    }

    void TearDown() override
    {
        // The embedding goes first, while the helper's window still exists. Both steps cope with a
        // test that never started a helper.
        embedded.reset();
        if (host != nullptr)
            host->stop();
    }

    // Gives the oldest match, or null. The pointer leads into fromPage, so it is good until the
    // next message arrives or the list is cleared.
    const juce::var* find (const char* type)
    {
        for (const auto& message : fromPage)
            if (message["type"].toString() == type)
                return &message;
        return nullptr;
    }

    // A match already in the list ends the wait at once, so clear fromPage before waiting for a
    // second message of the same type.
    bool waitFor (const char* type, double seconds)
    {
        return pumpUntil ([this, type] { return find (type) != nullptr; }, seconds);
    }

    void toPage (juce::var payload) { host->emit ("test", payload, nvl::Delivery::reliable); }

    // Matches on the parent id, so it finds direct children and not their children in turn.
    std::vector<pid_t> descendantsOf (pid_t parent)
    {
        std::vector<pid_t> found;
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            // Names that aren't numbers, such as "self", turn into 0 and drop out at the check
            // below.
            const int pid = entry.getFile().getFileName().getIntValue();
            const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
            // The process name stands in brackets and may itself hold spaces or brackets, so
            // splitting starts after the last ")". The space there makes token 0 empty, the state
            // token 1 and the parent id token 2.
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
            if (pid > 0 && fields.size() > 2 && fields[2].getIntValue() == parent)
                found.push_back (pid);
        }
        return found;
    }
};
} // namespace

TEST_F (WebViewFixture, PageLoadsFromMemoryAnnouncesItselfAndGetsTheFullStateInOrder)
{
    startHelper();
    EXPECT_EQ (requests[0], "/");
    EXPECT_TRUE (bridge.isPageReady());

    toPage (object ({ { "op", "report" } }));
    ASSERT_TRUE (waitFor ("report", 10.0));
    const auto& seen = (*find ("report"))["seen"];
    juce::StringArray expected;
    // Fifteen events in all. An nvlScope event, or the text from the removed listener, would show
    // up as an extra entry and fail the comparison.
    for (int i = 0; i < 4; ++i)
        expected.add ("nvlParams");
    expected.add ("nvlState");
    for (int i = 0; i < 10; ++i)
        expected.add ("nvlNames");
    juce::StringArray actual;
    for (const auto& id : *seen.getArray())
        actual.add (id.toString());
    EXPECT_EQ (actual, expected);
    EXPECT_EQ ((*find ("report"))["href"].toString(), "nvl://app/");

    // Other files are not found, and the page cannot be taken elsewhere.
    toPage (object ({ { "op", "fetch" }, { "path", "nvl://app/style.css" } }));
    ASSERT_TRUE (waitFor ("fetched", 10.0));
    EXPECT_EQ ((*find ("fetched"))["result"].toString(), "missing");
    EXPECT_TRUE (requests.contains ("/style.css"));

    // Clearing does two jobs: the first report can't stand in for the second, and a 'ready' found
    // later can only come from a new page load.
    fromPage.clear();
    toPage (object ({ { "op", "navigate" }, { "to", "http://127.0.0.1:9/" } }));
    // Gives the navigation time to take effect if nothing stops it, so the report that follows is
    // a real check.
    pumpFor (1.0);
    toPage (object ({ { "op", "report" } }));
    ASSERT_TRUE (waitFor ("report", 10.0));
    EXPECT_EQ ((*find ("report"))["href"].toString(), "nvl://app/");
    EXPECT_EQ (find ("ready"), nullptr) << "the page was not reloaded";
}

TEST_F (WebViewFixture, TwoThousandParamsFiredInATightLoopAllArriveInOrder)
{
    startHelper();
    constexpr int kCount = 2000;
    fromPage.clear();
    toPage (object ({ { "op", "burst" }, { "count", kCount } }));
    const auto params = [this]
    {
        return (int) std::count_if (fromPage.begin(), fromPage.end(), [] (const juce::var& m) { return m["type"] == "param"; });
    };
    ASSERT_TRUE (pumpUntil ([&] { return params() >= kCount; }, 30.0)) << params() << " arrived";
    // With the list cleared beforehand, the position gives the expected value: entry 0 holds 100
    // and entry 1999 holds 2099. A dropped, merged or swapped event breaks the match.
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ ((int) fromPage[(size_t) i]["value"], 100 + i) << "at " << i;
    // The parameter ends on 2099, which shows that the bridge applied the last message and not
    // merely that it arrived.
    EXPECT_FLOAT_EQ (processor->parameterValue (nvl::P::cutoff), 100.0f + kCount - 1);
}

TEST_F (WebViewFixture, FourKilobyteEventsThirtyTimesASecondForTenSecondsArriveIntact)
{
    startHelper();
    // Every character class that framing or quoting could break.
    juce::String text;
    // The escaped bytes are an accented letter and the Unicode line separator, which JavaScript
    // long treated as a line end inside string literals.
    for (int i = 0; text.length() < 4096; ++i)
        text << "line " << i << ": \"quoted\" \\back\\slash\ttab\nnew line </script> \xc3\xa9\xe2\x80\xa8 {} [] ,;\n";
    // Cuts to 4096 characters; as UTF-8 the text is somewhat larger because of the multi-byte
    // ones.
    text = text.substring (0, 4096);

    constexpr int kEvents = 300;
    // An echo time of 0 means that no intact echo has arrived yet.
    std::vector<double> sentAt (kEvents), echoedAt (kEvents, 0.0);
    bool intact = true;
    fromPage.clear();
    const double start = juce::Time::getMillisecondCounterHiRes();
    // Remembers how far the list has been read, so each message is checked and timed once. An
    // index stays good when the vector grows, unlike an iterator.
    size_t seen = 0;
    auto scan = [&]
    {
        for (; seen < fromPage.size(); ++seen)
        {
            const auto& m = fromPage[seen];
            if (m["type"] != "echo")
                continue;
            const int seq = m["seq"];
            // The range check comes first and also guards the index used below.
            if (seq < 0 || seq >= kEvents || m["text"].toString() != text)
                intact = false;
            else
                echoedAt[(size_t) seq] = juce::Time::getMillisecondCounterHiRes();
        }
    };
    for (int seq = 0; seq < kEvents; ++seq)
    {
        // Due times count from the start, so event 30 is due at 999 ms and one late event doesn't
        // push back the rest. Scanning inside the condition stamps an echo soon after it arrives
        // instead of at the next send.
        pumpUntil ([&] { scan(); return juce::Time::getMillisecondCounterHiRes() >= start + seq * 33.3; }, 1.0);
        sentAt[(size_t) seq] = juce::Time::getMillisecondCounterHiRes();
        toPage (object ({ { "op", "echo" }, { "seq", seq }, { "text", text } }));
        scan();
    }
    // Gives the last echoes time to arrive, and stops early once each event has one.
    pumpUntil ([&] { scan(); return std::all_of (echoedAt.begin(), echoedAt.end(), [] (double t) { return t > 0.0; }); }, 10.0);

    EXPECT_TRUE (intact);
    std::vector<double> roundTrips;
    for (int seq = 0; seq < kEvents; ++seq)
    {
        ASSERT_GT (echoedAt[(size_t) seq], 0.0) << "echo " << seq << " missing";
        roundTrips.push_back (echoedAt[(size_t) seq] - sentAt[(size_t) seq]);
    }
    std::sort (roundTrips.begin(), roundTrips.end());
    // With 300 sorted times these are entries 150, 285 and the last. They are printed for
    // information and no limit is tested.
    std::printf ("[ figures ] 4 KB round trip over %d events: median %.1f ms, 95th %.1f ms, max %.1f ms\n", kEvents,
                 roundTrips[kEvents / 2], roundTrips[kEvents * 95 / 100], roundTrips.back());
}

TEST_F (WebViewFixture, LocalStorageSurvivesTheHelper)
{
    startHelper();
    // The page's null arrives as a void value: nothing was stored in this new folder yet.
    EXPECT_TRUE ((*find ("ready"))["stored"].isVoid());
    embedded.reset();
    host->stop();
    // The old 'ready' and the old window id would satisfy the waits in startHelper at once, so
    // both are reset. The ended flag is not, so the second start also requires that an ordinary
    // stop did not set it.
    fromPage.clear();
    windowId = 0;
    startHelper();
    EXPECT_EQ ((*find ("ready"))["stored"].toString(), "kept");
}

TEST_F (WebViewFixture, StoppingReapsTheHelperAndItsWebProcesses)
{
    startHelper();
    const pid_t helper = host->processId();
    // Taken while the helper runs: once it is gone, its children get another parent and could no
    // longer be found this way.
    const auto children = descendantsOf (helper);
    EXPECT_FALSE (children.empty()) << "the web engine runs in processes of the helper";

    // Idle cost of this process (reader and writer threads) and of the helper with its
    // web processes, while the editor's feed is quiet.
    auto cpuTicks = [] (pid_t pid)
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
        return fields.size() > 13 ? fields[11].getLargeIntValue() + fields[12].getLargeIntValue() : 0;
    };
    auto helperTicks = [&]
    {
        juce::int64 total = cpuTicks (helper);
        for (pid_t child : children)
            total += cpuTicks (child);
        return total;
    };
    pumpFor (1.0);
    const auto helperBefore = helperTicks();
    const double seconds = 5.0;
    pumpFor (seconds);
    const double hz = (double) sysconf (_SC_CLK_TCK);
    std::printf ("[ figures ] idle test page over %.0f s: helper with web processes %.1f %% of a core\n", seconds,
                 100.0 * (double) (helperTicks() - helperBefore) / hz / seconds);

    const double stopStart = juce::Time::getMillisecondCounterHiRes();
    embedded.reset();
    host->stop();
    std::printf ("[ figures ] stopping and reaping the helper took %.0f ms\n", juce::Time::getMillisecondCounterHiRes() - stopStart);
    // Checked without any pumping, so stop itself must have waited for the helper before
    // returning.
    EXPECT_FALSE (processExists (helper));
    EXPECT_FALSE (host->isRunning());
    // The web processes are not children of this process, so it can't wait for them directly; they
    // get up to 10 seconds to disappear.
    pumpUntil ([&] { return std::none_of (children.begin(), children.end(), processExists); }, 10.0);
    for (pid_t child : children)
        EXPECT_FALSE (processExists (child)) << "web process " << child << " outlived the helper";
}

TEST_F (WebViewFixture, AHelperThatCannotStartIsReported)
{
    nvl::WebViewHost missing (callbacks());
    // With no program to run, start itself has to return false.
    EXPECT_FALSE (missing.start (juce::File ("/nonexistent/nuvolarium-webview"), dataFolder.getFile()));

    // No display: the helper gives up at once and the host reports it.
    const juce::String display (getenv ("DISPLAY"));
    unsetenv ("DISPLAY");
    host = std::make_unique<nvl::WebViewHost> (callbacks());
    const bool started = host->start (juce::File (NVL_WEBVIEW_HELPER), dataFolder.getFile());
    // Put back before the assertions, which could leave the test early and cost the later ones
    // their display.
    setenv ("DISPLAY", display.toRawUTF8(), 1);
    // Here the program does run, so start succeeds and the failure comes later, through the ended
    // callback.
    ASSERT_TRUE (started);
    EXPECT_TRUE (pumpUntil ([this] { return ended; }, 10.0));
    EXPECT_FALSE (host->isRunning());
    EXPECT_EQ (windowId, 0u);
    host->emit ("nvlState", object ({ { "program", 1 } }), nvl::Delivery::reliable); // goes nowhere, harmlessly
}
