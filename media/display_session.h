// What kind of desktop session the program runs in, as far as capturing the
// screen is concerned. The screen source captures through X11; on a Wayland
// session that shows only the windows of X11 programs (XWayland) on black,
// so a share or a screenshot there would send or save nothing useful.
// Plain functions of the environment; any thread.
#pragma once

namespace chat_capture {

// True on a Wayland session: XDG_SESSION_TYPE is "wayland" (as the login
// manager sets it), or WAYLAND_DISPLAY names a compositor.
bool IsWaylandSession();
// The same decision from the two values (null or empty: unset).
bool IsWaylandSession(const char* session_type, const char* wayland_display);

}  // namespace chat_capture
