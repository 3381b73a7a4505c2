// Starts the real program; only inside a network namespace made here, and
// under a private Xvfb, so nothing reaches the machine's own network.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "main/run_shell.h"

namespace {

using main_test::RunShell;

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (system("command -v xvfb-run >/dev/null") != 0) GTEST_SKIP() << "xvfb-run missing";
    ns_ = "qnentry" + std::to_string(getpid());
    ASSERT_EQ(0, system(("ip netns add " + ns_).c_str()));
    char pattern[] = "/tmp/entry_test.XXXXXX";
    home_ = mkdtemp(pattern);
  }
  void TearDown() override {
    if (!ns_.empty())
      system(("ip netns pids " + ns_ + " | xargs -r kill -9; ip netns del " + ns_).c_str());
  }
  // A shell run in the namespace with a private HOME, display and IPC
  // namespace (the instance lock is System V shared memory, which network
  // namespaces do not separate; parallel tests must not see each other's).
  std::string InNamespace(const std::string& script, int* status) {
    const std::string app = std::string(QNCHAT_BINARY_DIR) + "/main/QNChat";
    return RunShell(
        "ip netns exec " + ns_ + " unshare --ipc env -u SUDO_UID -u PKEXEC_UID HOME=" + home_ +
            " APP=" + app + " xvfb-run -a -s '-screen 0 1024x768x24' sh -c '" + script + "'",
        status);
  }
  std::string ns_;
  std::string home_;
};

TEST_F(EntryTest, SecondInstanceExitsZeroWithItsLogLine) {
  int status = -1;
  const std::string out = InNamespace(
      "$APP & first=$!; sleep 3; $APP; echo second=$?; kill $first; wait $first", &status);
  EXPECT_NE(std::string::npos, out.find("Another instance is already running.")) << out;
  EXPECT_NE(std::string::npos, out.find("second=0")) << out;
}

TEST_F(EntryTest, CopyKilledWithSigkillDoesNotBlockTheNextStart) {
  int status = -1;
  const std::string out = InNamespace(
      "$APP & first=$!; sleep 3; kill -9 $first; wait $first; "
      "$APP & again=$!; sleep 3; if kill -0 $again; then echo again=running; kill $again; fi",
      &status);
  EXPECT_EQ(std::string::npos, out.find("Another instance is already running.")) << out;
  EXPECT_NE(std::string::npos, out.find("again=running")) << out;
}

// A messenger started from a terminal leaves it alone: nothing on standard
// output, no debug or info lines on standard error, unless asked for them.
TEST_F(EntryTest, TerminalStaysQuietUnlessTheDebugOptionIsSet) {
  int status = -1;
  const std::string out = InNamespace(
      "$APP >$HOME/out 2>$HOME/err & app=$!; sleep 3; kill $app; wait $app; "
      "echo out=$(wc -c <$HOME/out); grep -c -E \"^(debug|info):\" $HOME/err | sed s/^/chatter=/; "
      "QNCHAT_DEBUG=1 $APP >$HOME/out 2>$HOME/err & app=$!; sleep 3; kill $app; wait $app; "
      "grep -c -E \"^(debug|info):\" $HOME/err | sed s/^/debugchatter=/",
      &status);
  EXPECT_NE(std::string::npos, out.find("out=0\n")) << out;
  EXPECT_NE(std::string::npos, out.find("chatter=0\n")) << out;
  // The same start with the option does talk (so the quiet one is no accident).
  EXPECT_EQ(std::string::npos, out.find("debugchatter=0\n")) << out;
  EXPECT_NE(std::string::npos, out.find("debugchatter=")) << out;
}

// Started and idle, with its window shown, the program holds no OpenGL
// driver: the widgets draw without one, and the video window loads its own
// drawing only when a share is watched (Mesa's software driver brings LLVM,
// some 50 MB).
TEST_F(EntryTest, IdleProgramLoadsNoOpenGlDriver) {
  int status = -1;
  const std::string out = InNamespace(
      "$APP & app=$!; "
      "for i in $(seq 75); do xdotool search --onlyvisible --name QN快信 >/dev/null 2>&1 && "
      "echo shown && break; sleep 0.2; done; sleep 1; "
      "grep -c -E \"libLLVM|_dri[.]so|libEGL_mesa|libGLX_mesa\" /proc/$app/maps | sed s/^/gl=/; "
      "kill $app; wait $app",
      &status);
  ASSERT_NE(std::string::npos, out.find("shown\n")) << out;
  EXPECT_NE(std::string::npos, out.find("gl=0\n")) << out;
}

}  // namespace
