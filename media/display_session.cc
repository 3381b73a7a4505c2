/*
 * Reads the two environment variables and decides whether the session is Wayland; either one is
 * enough to say yes.
 */
#include "media/display_session.h"

#include <stdlib.h>
#include <strings.h>

namespace chat_capture {

bool IsWaylandSession(const char* session_type, const char* wayland_display) {
  // The session type matches in any letter case, so "Wayland" counts too.
  if (session_type && strcasecmp(session_type, "wayland") == 0) return true;
  return wayland_display && wayland_display[0] != '\0';
}

bool IsWaylandSession() {
  return IsWaylandSession(getenv("XDG_SESSION_TYPE"), getenv("WAYLAND_DISPLAY"));
}

}  // namespace chat_capture
