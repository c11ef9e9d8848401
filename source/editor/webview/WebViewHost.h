#pragma once

// Runs the web view helper program as a child process and carries messages between it and the
// message thread: one JSON object per line each way over a socket pair. A reader thread blocks
// on the socket and hands each message to the message thread; a writer thread drains a queue,
// so the message thread never waits for the helper.

#include "PageEmitter.h"
#include "PageResource.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <thread>

namespace nvl
{
class WebViewHost : public PageEmitter, private juce::AsyncUpdater
{
public:
    // All called on the message thread.
    struct Callbacks
    {
        std::function<void (unsigned long windowId)> onWindow;                             // the plug to embed
        std::function<void (const juce::String& eventId, const juce::var& data)> onPageEvent; // emitEvent
        std::function<std::optional<WebResource> (const juce::String& path)> provideResource;
        std::function<void()> onEnded; // the helper could not start, or has gone
    };

    explicit WebViewHost (Callbacks);
    ~WebViewHost() override; // stops and reaps the helper

    // Starts the helper; false when it cannot be started at all (onEnded is not called then).
    bool start (const juce::File& helper, const juce::File& dataFolder);
    // Stops and reaps the helper; a helper that does not end within a few hundred milliseconds
    // (hung, or stopped by a signal) is killed.
    void stop();

    // Why the helper could not start, or how it ended, in words for the musician; empty while
    // it runs. Set when start returns false and before onEnded is called.
    const juce::String& problem() const noexcept { return problemText; }
    // Whether starting it again may help: false when the program is missing or not executable.
    bool mayRestart() const noexcept { return restartable; }

    bool isRunning() const noexcept { return helperPid > 0 && ! ended; }
    // The helper reported its window (also after it ended); false from each start until then.
    bool hasShownPage() const noexcept { return windowReported; }
    pid_t processId() const noexcept { return helperPid; }

    // Queues an event for the page; nothing happens once the helper has gone.
    void emit (const juce::String& eventId, const juce::var& payload, Delivery) override;

    static constexpr size_t kMaxQueued = 4096;              // a helper this far behind is hung
    static constexpr size_t kMaxLineBytes = 1024 * 1024;    // longer lines from the helper are skipped
    static constexpr int kMaxEventIdLength = 64;

private:
    struct Outgoing
    {
        juce::String eventId;
        juce::var payload;
        Delivery delivery = Delivery::reliable;
        std::string line; // already framed (resource answers)
    };

    void handleAsyncUpdate() override;
    void handleMessage (const juce::var& message);
    void answer (const juce::var& request);
    void push (Outgoing&&);
    void readLoop();
    void writeLoop();
    void finish();

    Callbacks callbacks;
    juce::String helperPath;
    juce::String problemText;
    bool restartable = true;
    bool reaped = false; // the helper's end has been collected already
    pid_t helperPid = -1;
    int channel = -1;
    bool ended = false;
    bool windowReported = false;

    // --- Reader thread -> message thread -----------------------------------------------------
    std::mutex inboxLock;
    std::vector<juce::var> inbox;
    bool helperGone = false; // guarded by inboxLock
    std::thread reader;

    // --- Message thread -> writer thread -----------------------------------------------------
    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<Outgoing> queue;
    bool stopping = false; // guarded by queueLock
    std::thread writer;
};
} // namespace nvl
