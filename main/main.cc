#include <X11/Xlib.h>
#include <stdlib.h>

#include "main/app_entry.h"
#include "main/main_window/feedback_sender.h"
#include "main/main_window/main_window_factory.h"

int main(int argc, char** argv) {
  // The video window talks to X from its own thread with its own connection;
  // Xlib must be made thread-safe before any connection exists.
  XInitThreads();
  // The widgets draw on the processor. Qt's GLX integration would load the
  // OpenGL driver for the first window (with a software one, LLVM: a third of
  // an idle program's memory) only to choose its visual. The video window
  // loads its own drawing when a share is watched. A value the user set wins.
  setenv("QT_XCB_GL_INTEGRATION", "none", 0);
  return AppMain(argc, argv, [](ChatApp* app) {
    InstallFeedbackSender();
    return CreateMainWindow(app);
  });
}
