#pragma once

// The plug-in's one X connection (the framework's), held only while an editor needs it.
//
// A plug-in instance opens no display: the framework's message thread no longer connects when it
// starts (XDisplay.cpp replaces its loop), so a host that never shows an editor survives its
// display going away. The first editor opens the connection, the last one's leaving closes it
// once no window of ours is left, and a connection that breaks costs the editors, never the
// host: Xlib's handlers are told to return for our connection instead of ending the process.

#include <juce_gui_basics/juce_gui_basics.h>

namespace nvl::xdisplay
{
// Message thread, as an editor is made. True when the connection is open (opening it on first
// use); otherwise false and why, in words for the musician: no DISPLAY, no server there, or the
// connection was lost and a window of ours still holds it.
bool acquire (juce::String& whyNot);

// Message thread, as an editor goes (each acquire that succeeded is released once).
void release();

// Any thread: the connection broke since it was opened.
bool isLost() noexcept;

// Message thread: makes a top-level window of ours answer a window manager's close request (its
// close button, Alt+F4) as the window's own close button does. The framework asks for those
// requests only when the server already knows their names, which a server that no window manager
// has used yet does not; the names are made known here and the request asked for again. True
// once done for the window's current native window.
bool answerCloseRequests (juce::Component& topLevelWindow);
} // namespace nvl::xdisplay
