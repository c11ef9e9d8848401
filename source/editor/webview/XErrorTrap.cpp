#include "XErrorTrap.h"

#include <X11/Xlib.h>

namespace nvl
{
namespace
{
int ignoreError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void withXErrorsIgnored (const std::function<void()>& fn)
{
    // The embedding component synchronises with the server as it lets go of the window, so the
    // errors arrive while this handler is in place.
    const auto previous = XSetErrorHandler (ignoreError);
    fn();
    XSetErrorHandler (previous);
}
} // namespace nvl
