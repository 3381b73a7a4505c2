// Telling a Wayland session from an X11 one, from the values and from the
// environment the program starts with.
#include "media/display_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace chat_capture {
namespace {

TEST(DisplaySessionTest, WaylandByTheSessionTypeOrACompositorsDisplay) {
  EXPECT_TRUE(IsWaylandSession("wayland", nullptr));
  EXPECT_TRUE(IsWaylandSession("Wayland", ""));
  EXPECT_TRUE(IsWaylandSession(nullptr, "wayland-0"));
  EXPECT_TRUE(IsWaylandSession("tty", "wayland-1"));

  EXPECT_FALSE(IsWaylandSession("x11", nullptr));
  EXPECT_FALSE(IsWaylandSession("x11", ""));
  EXPECT_FALSE(IsWaylandSession(nullptr, nullptr));
  EXPECT_FALSE(IsWaylandSession("", ""));
  EXPECT_FALSE(IsWaylandSession("waylandx", nullptr));
}

// Restores one variable of the environment when it goes.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = getenv(name)) {
      had_ = true;
      value_ = value;
    }
  }
  ~SavedVariable() {
    if (had_) {
      setenv(name_, value_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string value_;
};

TEST(DisplaySessionTest, ReadsTheEnvironment) {
  SavedVariable type("XDG_SESSION_TYPE");
  SavedVariable display("WAYLAND_DISPLAY");
  setenv("XDG_SESSION_TYPE", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(IsWaylandSession());
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  EXPECT_TRUE(IsWaylandSession());
  unsetenv("XDG_SESSION_TYPE");
  EXPECT_FALSE(IsWaylandSession());
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_TRUE(IsWaylandSession());
}

}  // namespace
}  // namespace chat_capture
