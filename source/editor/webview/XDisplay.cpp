#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "XDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <atomic>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

// --- The plug-in's message thread ----------------------------------------------------------------
//
// The framework's message thread for plug-ins connects to the X server as it starts, before any
// editor exists, and then wakes every millisecond to look for work. Its loop is replaced here (the
// framework's definition is an inline one, which this strong definition overrides at link time):
// it connects to nothing, and it sleeps in the event loop until a message, a timer or an X event
// arrives. The thread's waiting starter is released through its own event, reached by the one
// access the language allows to a private member: naming it in an explicit instantiation.

namespace
{
template <typename Tag, typename Tag::Member member>
struct PrivateAccess
{
    friend typename Tag::Member memberOf (Tag) { return member; }
};

struct ThreadInitialised
{
    using Member = juce::WaitableEvent juce::MessageThread::*;
    friend Member memberOf (ThreadInitialised);
};

template struct PrivateAccess<ThreadInitialised, &juce::MessageThread::threadInitialised>;

// Stopping the thread makes a descriptor of ours readable, so the loop, asleep in the event loop's
// wait, wakes to see it should end. (A posted message would not do: once the message manager has
// been told to stop, it drops new messages.)
struct WakeOnExit final : juce::Thread::Listener
{
    const int fd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

    ~WakeOnExit() override { ::close (fd); }

    void exitSignalSent() override
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (fd, &one, sizeof one);
    }
};
} // namespace

namespace nvl
{
void runPluginMessageThread (juce::MessageThread& thread) asm ("_ZN4juce13MessageThread3runEv");

void runPluginMessageThread (juce::MessageThread& thread)
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    WakeOnExit wake;
    juce::LinuxEventLoop::registerFdCallback (wake.fd, [] (int fd)
    {
        uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read (fd, &count, sizeof count);
    });
    thread.addListener (&wake);
    (thread.*memberOf (ThreadInitialised {})).signal();

    while (! thread.threadShouldExit())
        juce::dispatchNextMessageOnSystemQueue (false); // blocks until something is dispatched

    thread.removeListener (&wake);
    juce::LinuxEventLoop::unregisterFdCallback (wake.fd);
}
} // namespace nvl

// --- The X connection ----------------------------------------------------------------------------

namespace nvl::xdisplay
{
namespace
{
constexpr int kCloseRetryMs = 250; // a host may take a moment to take our last window down
constexpr int kCloseRetries = 40;

int editors = 0;                         // message thread
std::atomic<Display*> guarded { nullptr }; // our connection, once its handlers are in place
std::atomic<bool> lost { false };
XIOErrorHandler hostHandler = nullptr; // the process's handler before ours, for other connections

int onIOError (Display* display)
{
    if (display != nullptr && display == guarded.load())
        return 0; // Xlib then calls our exit handler below, which returns too
    return hostHandler != nullptr ? hostHandler (display) : 0;
}

void onConnectionLost (Display* display, void*)
{
    if (lost.exchange (true))
        return;
    std::fprintf (stderr, "Nuvolarium: the connection to the X display \"%s\" was lost: the editor closes, the sound "
                          "plays on\n",
                  DisplayString (display));
    // The socket stays readable at its end; the event loop must stop watching it or spin.
    juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));
}

// Puts the process's handler back if it is still ours, so an unloaded plug-in leaves no handler
// behind that points into it.
struct HandlerRestorer
{
    ~HandlerRestorer()
    {
        if (hostHandler == nullptr)
            return;
        const auto current = XSetIOErrorHandler (hostHandler);
        if (current != onIOError)
            XSetIOErrorHandler (current);
    }
} restorer;

void guard (Display* display)
{
    if (guarded.load() == display)
        return;
    if (hostHandler == nullptr)
    {
        hostHandler = XSetIOErrorHandler (onIOError);
        if (hostHandler == onIOError)
            hostHandler = nullptr;
    }
    XSetIOErrorExitHandler (display, onConnectionLost, nullptr);
    guarded = display;
}

void closeWhenNoWindowIsLeft (int retriesLeft)
{
    if (editors > 0 || juce::XWindowSystem::getInstanceWithoutCreating() == nullptr)
        return;
    if (juce::ComponentPeer::getNumPeers() > 0)
    {
        if (retriesLeft > 0)
            juce::Timer::callAfterDelay (kCloseRetryMs, [retriesLeft] { closeWhenNoWindowIsLeft (retriesLeft - 1); });
        return;
    }
    guarded = nullptr;
    juce::XWindowSystem::deleteInstance();
    lost = false;
}
} // namespace

bool acquire (juce::String& whyNot)
{
    const auto* existing = juce::XWindowSystem::getInstanceWithoutCreating();
    if (existing != nullptr && lost.load())
    {
        whyNot = "the connection to the display was lost";
        return false;
    }
    // Without DISPLAY the framework would try ":0", which may be someone else's session.
    const char* name = std::getenv ("DISPLAY");
    const bool usable = existing != nullptr && existing->isX11Available() && existing->getDisplay() != nullptr;
    if (! usable && (name == nullptr || *name == 0))
    {
        whyNot = "there is no display (DISPLAY is not set)";
        return false;
    }

    auto* windows = juce::XWindowSystem::getInstance();
    if (windows == nullptr || ! windows->isX11Available() || windows->getDisplay() == nullptr)
    {
        // A failed attempt leaves an instance that can do nothing; the next editor tries afresh.
        juce::XWindowSystem::deleteInstance();
        whyNot = "the display \"" + juce::String (name) + "\" cannot be opened";
        return false;
    }
    // The standalone program keeps the framework's handling: it ends with its display.
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        guard (windows->getDisplay());
    ++editors;
    return true;
}

void release()
{
    // The standalone program's connection belongs to its window, which outlives the editor.
    if (editors > 0 && --editors == 0 && ! juce::JUCEApplicationBase::isStandaloneApp())
        juce::MessageManager::callAsync ([] { closeWhenNoWindowIsLeft (kCloseRetries); });
}

bool isLost() noexcept
{
    return lost.load();
}

bool answerCloseRequests (juce::Component& topLevelWindow)
{
    auto* windows = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* peer = topLevelWindow.getPeer();
    if (windows == nullptr || peer == nullptr || windows->getDisplay() == nullptr || lost.load())
        return false;
    using Atoms = juce::XWindowSystemUtilities::Atoms;
    auto* display = windows->getDisplay();
    // The instance is the framework's own, made non-const; only names it left empty are filled.
    auto& atoms = const_cast<Atoms&> (windows->getAtoms());
    if (atoms.protocols == None)
        atoms.protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    if (atoms.protocolList[Atoms::TAKE_FOCUS] == None)
        atoms.protocolList[Atoms::TAKE_FOCUS] = XInternAtom (display, "WM_TAKE_FOCUS", False);
    if (atoms.protocolList[Atoms::DELETE_WINDOW] == None)
        atoms.protocolList[Atoms::DELETE_WINDOW] = XInternAtom (display, "WM_DELETE_WINDOW", False);
    Atom wanted[] = { atoms.protocolList[Atoms::TAKE_FOCUS], atoms.protocolList[Atoms::DELETE_WINDOW] };
    XSetWMProtocols (display, (Window) peer->getNativeHandle(), wanted, 2);
    XFlush (display);
    return true;
}
} // namespace nvl::xdisplay
