#pragma once

#include <functional>

namespace nvl
{
// Runs fn with X errors ignored: tearing down an embedded window whose owner has already gone
// makes the X server complain about a window that no longer exists, and hosts that keep Xlib's
// default handler would exit on that.
void withXErrorsIgnored (const std::function<void()>& fn);
} // namespace nvl
