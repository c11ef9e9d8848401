/*
 * Launches a child process with posix_spawn and exchanges newline-terminated JSON with it over one
 * socket. Outgoing items go through push() into a queue that writeLoop() sends; readLoop() parses
 * incoming lines into an inbox, and handleAsyncUpdate() passes them to the callbacks. queueLock
 * guards the queue and the stopping flag, inboxLock the inbox and helperGone; the remaining state
 * belongs to the message thread. When the child ends by itself, finish() records why but leaves
 * the process id, socket and threads in place, so stop() has to run before start() can succeed
 * again.
 */
#include "WebViewHost.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; start() passes it on so that the helper gets the
// host's environment.
extern char** environ;

namespace nvl
{
namespace
{
// An orderly exit lets WebKit store the page's local data; a helper that takes longer than this
// (hung, or stopped by a signal) is killed so that closing the editor never holds up the host.
constexpr int kReapWaitMs = 400;
constexpr int kExitedAtOnceMs = 500; // how long a helper that reported no window is waited for
constexpr size_t kMaxBatch = 64;  // events written with one system call

bool sendAll (int fd, const std::string& bytes)
{
    // send may accept only part of the data: if it takes 6 of 10 bytes, the next call starts at
    // offset 6 with 4 left. False means the stream may have been cut inside a line, so nothing
    // more should be written to it.
    size_t sent = 0;
    while (sent < bytes.size())
    {
        // A socket, so a helper that has gone gives an error here rather than SIGPIPE.
        const ssize_t n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += (size_t) n;
    }
    return true;
}

// True when the helper has ended (and is reaped, its status in `status`); a stopped helper will
// not end by itself, so it is not waited for.
bool waitForExit (pid_t pid, int milliseconds, int& status)
{
    // With 400 this polls 81 times (0, 5 ... 400) and sleeps after each poll, so it gives up after
    // a little over 400 ms. The calling thread is blocked meanwhile.
    for (int waited = 0; waited <= milliseconds; waited += 5)
    {
        const pid_t result = waitpid (pid, &status, WNOHANG | WUNTRACED);
        if (result == pid && ! WIFSTOPPED (status))
            return true;
        // No such child is left to collect, so waiting longer is pointless; status keeps whatever
        // the caller put in it.
        if (result < 0 && errno == ECHILD)
            return true;
        // Only a stopped helper gets here, reported because of WUNTRACED. Giving up at once lets
        // stop() go straight to SIGKILL, which also ends a stopped process.
        if (result == pid)
            return false;
        juce::Thread::sleep (5);
    }
    return false;
}

// Gives the second half of the sentence that finish() begins, for example "was killed by signal 9
// (Killed)".
juce::String describeExit (int status)
{
    if (WIFSIGNALED (status))
        return "was killed by signal " + juce::String (WTERMSIG (status)) + " ("
               + juce::String (strsignal (WTERMSIG (status))) + ")";
    if (WIFEXITED (status))
        return "exited with status " + juce::String (WEXITSTATUS (status));
    return "ended";
}

// Overlays the newer values on the queued ones: {a:1, b:2} followed by {b:5, c:3} leaves {a:1,
// b:5, c:3}, so parameters missing from the later event are still sent.
void mergeParams (juce::var& into, const juce::var& from)
{
    auto* target = into["params"].getDynamicObject();
    auto* source = from["params"].getDynamicObject();
    if (target == nullptr || source == nullptr)
        return;
    for (const auto& property : source->getProperties())
        target->setProperty (property.name, property.value);
}
} // namespace

WebViewHost::WebViewHost (Callbacks c) : callbacks (std::move (c)) {}

WebViewHost::~WebViewHost()
{
    stop();
}

bool WebViewHost::start (const juce::File& helper, const juce::File& dataFolder)
{
    // The id stays set after the helper has ended by itself, so this also refuses a restart until
    // stop() has joined the old threads and closed the old socket.
    if (helperPid > 0)
        return false;
    helperPath = helper.getFullPathName();
    problemText = {};
    // Only the two checks on the program file below clear this; a failed socketpair or spawn may
    // be temporary and leaves it true.
    restartable = true;
    if (! helper.existsAsFile())
    {
        problemText = "the editor helper " + helperPath + " is missing: reinstall the plug-in";
        restartable = false;
        return false;
    }
    if (access (helperPath.toRawUTF8(), X_OK) != 0)
    {
        problemText = "the editor helper " + helperPath + " is not executable: reinstall the plug-in";
        restartable = false;
        return false;
    }
    dataFolder.createDirectory();

    // Both ends are close-on-exec, so the helper does not keep the original descriptors. The
    // copies made by dup2 lose that flag and survive as its standard input and output.
    int fds[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    {
        problemText = "no channel to the editor helper: " + juce::String (strerror (errno));
        return false;
    }

    // The helper's standard input and output are its end of the pair; nothing else is inherited.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], STDOUT_FILENO);

    const std::string path = helper.getFullPathName().toStdString();
    const std::string folder = dataFolder.getFullPathName().toStdString();
    char* argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> ("--data"), const_cast<char*> (folder.c_str()),
                     nullptr };
    pid_t pid = -1;
    const int result = posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, environ);
    // The host's copy of the helper's end is closed next, whether or not the spawn worked. If it
    // stayed open, recv would never report the end of the stream after the helper exits.
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);
    // posix_spawn returns the error number itself, which is why strerror gets result and not
    // errno.
    if (result != 0)
    {
        ::close (fds[0]);
        problemText = "the editor helper " + helperPath + " cannot be started: " + juce::String (strerror (result));
        return false;
    }

    // All of this is set before the threads start, because they use the channel and the flags
    // straight away.
    helperPid = pid;
    channel = fds[0];
    ended = false;
    windowReported = false;
    stopping = false;
    helperGone = false;
    reader = std::thread ([this] { readLoop(); });
    writer = std::thread ([this] { writeLoop(); });
    return true;
}

void WebViewHost::stop()
{
    if (helperPid <= 0)
        return;
    {
        // Setting the flag under the lock keeps the writer from missing it between testing its
        // condition and going to sleep. Events still queued are dropped.
        const std::lock_guard<std::mutex> lock (queueLock);
        stopping = true;
    }
    queueChanged.notify_all();
    // The helper sees its input end and quits; both our threads wake from their calls.
    ::shutdown (channel, SHUT_RDWR);
    // Both threads must be finished before the socket is closed; otherwise one could use a
    // descriptor number that the system has already given to something else.
    writer.join();
    reader.join();

    int status = 0;
    // If finish() has already collected the helper, its process id may belong to another process
    // by now, so it must be neither waited for nor killed.
    if (! reaped && ! waitForExit (helperPid, kReapWaitMs, status))
    {
        kill (helperPid, SIGKILL);
        waitpid (helperPid, &status, 0);
    }
    reaped = false;
    ::close (channel);
    channel = -1;
    helperPid = -1;
    ended = true;
    // Comes after the joins, since the reader triggers one last update as it leaves. Without this,
    // that update would arrive after the stop. With both threads gone, the queue and inbox need no
    // lock.
    cancelPendingUpdate();
    queue.clear();
    inbox.clear();
}

// --- Message thread ------------------------------------------------------------------------------

void WebViewHost::emit (const juce::String& eventId, const juce::var& payload, Delivery delivery)
{
    if (! isRunning())
        return;
    Outgoing item { eventId, payload, delivery, {} };
    push (std::move (item));
}

void WebViewHost::push (Outgoing&& item)
{
    bool hung = false;
    {
        const std::lock_guard<std::mutex> lock (queueLock);
        // Only the last entry is considered for merging, so an event never moves ahead of one
        // queued in between.
        if (item.delivery == Delivery::latestWins && ! queue.empty() && queue.back().delivery == Delivery::latestWins
            && queue.back().eventId == item.eventId)
        {
            mergeParams (queue.back().payload, item.payload);
        }
        else
        {
            // At most one droppable event per id waits here. With frame, note queued, a new frame
            // gives note, frame: the newest goes to the back.
            if (item.delivery == Delivery::droppable)
                for (auto it = queue.begin(); it != queue.end(); ++it)
                    if (it->delivery == Delivery::droppable && it->eventId == item.eventId)
                    {
                        queue.erase (it); // the helper lags: only the newest frame is worth showing
                        break;
                    }
            queue.push_back (std::move (item));
            hung = queue.size() > kMaxQueued;
        }
    }
    queueChanged.notify_one();
    // Done outside the lock. Callers get here only while the helper has not been reaped, so the id
    // is still its own.
    if (hung)
        kill (helperPid, SIGKILL); // the reader then sees the end and reports it
}

void WebViewHost::handleAsyncUpdate()
{
    std::vector<juce::var> messages;
    bool gone = false;
    {
        // Taking the messages and the flag under one lock means that whatever arrived before the
        // end is handled before finish() runs. The lock is released before any callback, so the
        // reader is not held up.
        const std::lock_guard<std::mutex> lock (inboxLock);
        messages.swap (inbox);
        gone = helperGone;
    }
    for (const auto& message : messages)
    {
        // A callback may have called stop(), after which the rest of this batch is no longer
        // wanted.
        if (ended)
            return;
        handleMessage (message);
    }
    if (gone)
        finish();
}

void WebViewHost::handleMessage (const juce::var& message)
{
    const auto type = message["t"].toString();
    if (type == "window")
    {
        const auto& id = message["id"];
        // Only the first valid id per start counts. The JSON parser may deliver a number as any of
        // these three types, so all are accepted.
        if (windowReported || ! (id.isInt() || id.isInt64() || id.isDouble()) || (double) id <= 0.0)
            return;
        windowReported = true;
        if (callbacks.onWindow)
            callbacks.onWindow ((unsigned long) (juce::int64) id);
    }
    else if (type == "req")
        answer (message);
    else if (type == "emit")
    {
        const auto& body = message["m"];
        const auto& eventId = body["e"];
        if (! eventId.isString() || eventId.toString().length() > kMaxEventIdLength)
            return;
        if (callbacks.onPageEvent)
            callbacks.onPageEvent (eventId.toString(), body["d"]);
    }
}

void WebViewHost::answer (const juce::var& request)
{
    const auto& id = request["id"];
    const auto& path = request["path"];
    if (! (id.isInt() || id.isInt64() || id.isDouble()) || ! path.isString())
        return;

    std::optional<WebResource> resource;
    if (callbacks.provideResource)
        resource = callbacks.provideResource (path.toString());

    // A reply goes out even when there is no resource: request 7 then gets {"t":"res","id":7},
    // without mime and data. Base64 contains no character that JSON would need escaped.
    juce::String line = "{\"t\":\"res\",\"id\":" + juce::String ((juce::int64) id);
    if (resource)
        line << ",\"mime\":" << juce::JSON::toString (resource->mimeType) << ",\"data\":\""
             << juce::Base64::toBase64 (resource->data.getData(), resource->data.getSize()) << "\"";
    line << "}\n";
    // Already framed text travels in the line member, which writeLoop() sends unchanged.
    push ({ {}, {}, Delivery::reliable, line.toStdString() });
}

void WebViewHost::finish()
{
    // Makes a second call harmless, so onEnded runs at most once per start, and not at all after
    // stop().
    if (ended)
        return;
    // The helper closed its end, so it is ending: reap it to say how (its own messages went to
    // standard error before this).
    int status = 0;
    const juce::String what = "the editor helper " + helperPath + " ";
    if (waitForExit (helperPid, kExitedAtOnceMs, status))
    {
        reaped = true;
        problemText = what + describeExit (status) + (windowReported ? "" : " before showing the page");
    }
    else
        problemText = what + "closed its channel" + (windowReported ? "" : " before showing the page");
    // Set before the callback, so isRunning() is already false and emit() does nothing while
    // onEnded runs.
    ended = true;
    if (callbacks.onEnded)
        callbacks.onEnded();
}

// --- Reader thread -------------------------------------------------------------------------------

void WebViewHost::readLoop()
{
    // Holds the unfinished line between reads, since one recv may return half a line or several
    // lines.
    std::string pending;
    bool skipping = false; // inside a line that was too long
    char chunk[65536];
    for (;;)
    {
        const ssize_t n = ::recv (channel, chunk, sizeof chunk, 0); // blocks: no polling
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;

        std::vector<juce::var> messages;
        size_t start = 0;
        pending.append (chunk, (size_t) n);
        for (size_t end; (end = pending.find ('\n', start)) != std::string::npos; start = end + 1)
        {
            // This newline ends the overlong line, so its tail is discarded and the next line is
            // read normally.
            if (skipping)
            {
                skipping = false;
                continue;
            }
            auto parsed = juce::JSON::parse (juce::String::fromUTF8 (pending.data() + start, (int) (end - start)));
            // Text that is not a JSON object is dropped without ending the connection.
            if (parsed.getDynamicObject() != nullptr)
                messages.push_back (std::move (parsed));
        }
        pending.erase (0, start);
        // Complete lines are gone by now, so this measures only the unfinished one. While
        // skipping, the same test keeps the buffer from growing without limit.
        if (pending.size() > kMaxLineBytes)
        {
            pending.clear();
            skipping = true;
        }
        if (! messages.empty())
        {
            {
                const std::lock_guard<std::mutex> lock (inboxLock);
                for (auto& message : messages)
                    inbox.push_back (std::move (message));
            }
            triggerAsyncUpdate();
        }
    }
    {
        // Reached after an end of stream, a read error or the shutdown in stop(); in the last case
        // the update is cancelled there.
        const std::lock_guard<std::mutex> lock (inboxLock);
        helperGone = true;
    }
    triggerAsyncUpdate();
}

// --- Writer thread -------------------------------------------------------------------------------

void WebViewHost::writeLoop()
{
    for (;;)
    {
        std::vector<Outgoing> batch;
        {
            std::unique_lock<std::mutex> lock (queueLock);
            queueChanged.wait (lock, [this] { return stopping || ! queue.empty(); });
            if (stopping)
                return;
            // 200 waiting events go out as 64, 64, 64 and 8. The lock is released before the
            // blocking send, so push() never waits for the socket.
            while (! queue.empty() && batch.size() < kMaxBatch)
            {
                batch.push_back (std::move (queue.front()));
                queue.pop_front();
            }
        }
        // The payloads now belong to this thread alone, so they are written out here.
        std::string bytes;
        for (const auto& item : batch)
        {
            if (! item.line.empty())
            {
                bytes += item.line;
                continue;
            }
            // The true argument keeps the JSON on one line; a line break inside it would split the
            // message for the receiver.
            juce::String line = "{\"t\":\"event\",\"e\":" + juce::JSON::toString (item.eventId)
                                + ",\"d\":" + juce::JSON::toString (item.payload, true) + "}\n";
            bytes += line.toStdString();
        }
        if (! sendAll (channel, bytes))
            return; // the helper has gone; the reader reports it
    }
}
} // namespace nvl
