// Handing over from root to the invoking user, with a throwaway account made
// for each test and removed afterwards.
#include "main/privilege.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "main/run_shell.h"
#include "support/log_capture.h"

namespace {

using main_test::ReadFile;
using main_test::RunShell;
using main_test::ShellQuote;

// Splits on newlines; a trailing newline adds no empty last entry, while a blank line in the
// middle is kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sets or clears environment variables for one test and restores them.
class EnvGuard {
 public:
  // Puts each touched variable back to its state before its first Set: set again if it existed,
  // removed if it did not.
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value.first)
        setenv(name.c_str(), value.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  // Only the first Set of a name saves the old value, so repeated Sets still restore the original;
  // a null value removes the variable.
  void Set(const std::string& name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = getenv(name.c_str());
      saved_[name] = {old != nullptr, old ? old : ""};
    }
    if (value)
      setenv(name.c_str(), value, 1);
    else
      unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

class ThrowawayUserTest : public ::testing::Test {
 protected:
  // The account gets its own group (-U), and useradd makes no home (-M); the home is created and
  // given to the user afterwards. The temporary directory is 0755 so the user can reach the probe,
  // and out is 1777 so the user can write there.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to add a user and to hand over";
    char pattern[] = "/tmp/privilege_test.XXXXXX";
    dir_ = mkdtemp(pattern);
    chmod(dir_.c_str(), 0755);
    name_ = "qnrl" + std::to_string(getpid());
    home_ = dir_ + "/home";
    int status = -1;
    const std::string out =
        RunShell("/usr/sbin/useradd -U -M -s /bin/sh -d " + home_ + " " + name_, &status);
    ASSERT_EQ(0, status) << out;
    user_added_ = true;
    const passwd* user = getpwnam(name_.c_str());
    ASSERT_NE(nullptr, user);
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
    RunShell("mkdir -p " + home_ + " && chown " + name_ + ": " + home_);
    out_ = dir_ + "/out";
    RunShell("mkdir -m 1777 " + out_);
    probe_ = dir_ + "/probe.sh";
    // The probe writes its uid, gid, groups, HOME, USER, LOGNAME and "argument count:first
    // argument". It writes to a temporary file and renames it, so a reader never sees a partial
    // result.
    std::ofstream(probe_) << "#!/bin/sh\n"
                          << "{ id -u; id -g; id -G; echo \"$HOME\"; echo \"$USER\"; "
                             "echo \"$LOGNAME\"; echo \"$#:$1\"; } > "
                          << out_ << "/result.tmp && mv " << out_ << "/result.tmp " << out_
                          << "/result\n";
    chmod(probe_.c_str(), 0755);
    // Clears every variable that names an invoking user, so each test sets only the ones it needs;
    // env_ restores them all afterwards.
    env_.Set("PKEXEC_UID", nullptr);
    env_.Set("SUDO_UID", nullptr);
    env_.Set("SUDO_GID", nullptr);
  }
  void TearDown() override {
    // The user is deleted only if useradd succeeded, and the directory is quoted before removal.
    if (user_added_) RunShell("/usr/sbin/userdel " + name_);
    if (!dir_.empty()) RunShell("rm -rf " + ShellQuote(dir_));
  }

  // Waits for the handed-over child (this process's only one) to end and
  // returns what the probe wrote.
  std::vector<std::string> ChildResult() {
    int status = 0;
    // waitpid(-1) takes whichever child ends, which is correct only while the handed-over one is
    // the sole child; the probe must exit with status 0.
    const pid_t pid = waitpid(-1, &status, 0);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return Lines(ReadFile(out_ + "/result"));
  }
  // True only when waitpid reports ECHILD, that is, when no child exists at all, whether none was
  // started or all were already reaped.
  static bool NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

  EnvGuard env_;
  std::string dir_, name_, home_, out_, probe_;
  bool user_added_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// Root's HOME, USER and LOGNAME are set first, so matching results show that the child received
// the user's values and did not inherit these.
TEST_F(ThrowawayUserTest, SudoUserRunsTheProgramWithItsOwnRightsAndEnvironment) {
  env_.Set("SUDO_UID", std::to_string(uid_).c_str());
  env_.Set("SUDO_GID", std::to_string(gid_).c_str());
  env_.Set("HOME", "/root");
  env_.Set("USER", "root");
  env_.Set("LOGNAME", "root");
  // A good result has seven lines; "1:deprivilegeopen" shows that exactly one argument reached the
  // program.
  ASSERT_TRUE(XCreate(probe_, "deprivilegeopen"));
  const std::vector<std::string> result = ChildResult();
  ASSERT_EQ(7u, result.size());
  EXPECT_EQ(std::to_string(uid_), result[0]);
  EXPECT_EQ(std::to_string(gid_), result[1]);
  // Only the user's own groups: root's group 0 is gone.
  EXPECT_EQ(std::to_string(gid_), result[2]);
  EXPECT_EQ(home_, result[3]);
  EXPECT_EQ(name_, result[4]);
  EXPECT_EQ(name_, result[5]);
  EXPECT_EQ("1:deprivilegeopen", result[6]);
}

// Only PKEXEC_UID names the user here. The temporary directory comes first in PATH, so the bare
// name "probe.sh" is found there.
TEST_F(ThrowawayUserTest, PkexecUidAndAProgramFoundOnThePath) {
  env_.Set("PKEXEC_UID", std::to_string(uid_).c_str());
  env_.Set("PATH", (dir_ + ":/usr/bin:/bin").c_str());
  ASSERT_TRUE(XCreate("probe.sh", "deprivilegeopen"));
  const std::vector<std::string> result = ChildResult();
  ASSERT_EQ(7u, result.size());
  EXPECT_EQ(std::to_string(uid_), result[0]);
  EXPECT_EQ(std::to_string(gid_), result[1]);
  EXPECT_EQ(name_, result[4]);
}

// Nothing starts with no variable set, nor with SUDO_UID set to zero, an empty value, trailing
// letters or a negative number; no child exists and no result file is written.
TEST_F(ThrowawayUserTest, WithoutAnInvokingUserNothingIsStarted) {
  EXPECT_FALSE(XCreate(probe_, "deprivilegeopen"));
  for (const char* value : {"0", "", "12abc", "-5"}) {
    env_.Set("SUDO_UID", value);
    EXPECT_FALSE(XCreate(probe_, "deprivilegeopen")) << value;
  }
  EXPECT_TRUE(NoChildLeft());
  EXPECT_NE(0, access((out_ + "/result").c_str(), F_OK));
}

TEST_F(ThrowawayUserTest, ProgramThatCannotRunIsAFailureNotAHandOver) {
  qnchat_test::LogCapture log;
  env_.Set("SUDO_UID", std::to_string(uid_).c_str());
  // A path that does not exist gives a false result and a log line with errno 2, and no child is
  // started.
  EXPECT_FALSE(XCreate(dir_ + "/missing", "deprivilegeopen"));
  EXPECT_TRUE(log.Has("CreateProcessWithTokenW Failed: 2")) << log.Lines().size();
  // Root may run it, the user may not.
  const std::string private_probe = dir_ + "/private.sh";
  // The copy has mode 0700 and belongs to root, so root could run it but the user cannot; the exec
  // then fails with 13, EACCES.
  RunShell("cp " + probe_ + " " + private_probe + " && chmod 0700 " + private_probe);
  EXPECT_FALSE(XCreate(private_probe, "deprivilegeopen"));
  EXPECT_TRUE(log.Has("CreateProcessWithTokenW Failed: 13"));
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(ThrowawayUserTest, UnknownUidIsRefused) {
  qnchat_test::LogCapture log;
  // Counts upward from 61000 until it reaches a uid with no passwd entry.
  uid_t unused = 61000;
  while (getpwuid(unused)) ++unused;
  env_.Set("SUDO_UID", std::to_string(unused).c_str());
  EXPECT_FALSE(XCreate(probe_, "deprivilegeopen"));
  // Either form of the log line is accepted.
  EXPECT_TRUE(log.HasPrefix("OpenProcessToken Failed:") || log.Has("OpenProcessToken Failed: 0"));
  EXPECT_TRUE(NoChildLeft());
}

// The real program started by root on behalf of the throwaway user; only in
// a network namespace made here, with Qt drawing off screen.
class ElevatedStartTest : public ThrowawayUserTest {
 protected:
  // If the base setup skipped or failed, no namespace is made; ns_ stays empty, so TearDown leaves
  // namespace cleanup out.
  void SetUp() override {
    ThrowawayUserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ns_ = "qnpriv" + std::to_string(getpid());
    ASSERT_EQ(0, system(("ip netns add " + ns_).c_str()));
  }
  void TearDown() override {
    // Processes still inside the namespace, such as the relaunched copy that keeps running, are
    // killed before the namespace is deleted.
    for (pid_t pid : NamespacePids()) kill(pid, SIGKILL);
    if (!ns_.empty()) RunShell("ip netns del " + ns_);
    ThrowawayUserTest::TearDown();
  }
  std::vector<pid_t> NamespacePids() {
    std::vector<pid_t> pids;
    if (ns_.empty()) return pids;
    // "ip netns pids" prints one pid per line, and empty lines are skipped.
    for (const std::string& line : Lines(RunShell("ip netns pids " + ns_)))
      if (!line.empty()) pids.push_back(static_cast<pid_t>(std::stol(line)));
    return pids;
  }
  // The first copy in the namespace whose command line has the marker.
  pid_t WaitForRelaunched() {
    // Polls 100 times at 100 ms, about ten seconds, and returns -1 if no match appears. The
    // cmdline fields are separated by NUL bytes, but find searches the raw bytes.
    for (int i = 0; i < 100; ++i) {
      for (pid_t pid : NamespacePids()) {
        std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.find("QNChat") != std::string::npos &&
            cmdline.find("deprivilegeopen") != std::string::npos)
          return pid;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }
  // The relaunched copy keeps running, so the output goes to a file rather
  // than a pipe whose end would never come. The hand-over lines are debug
  // lines, which reach the terminal only with the debug option.
  std::string Start(const std::string& args, int* status) {
    // PKEXEC_UID is removed and SUDO_UID and SUDO_GID are set, so the program sees a sudo user.
    // Root's HOME points into the temporary directory, and Qt draws off screen.
    const std::string app = std::string(QNCHAT_BINARY_DIR) + "/main/QNChat";
    const std::string out = dir_ + "/start.out";
    RunShell("ip netns exec " + ns_ + " unshare --ipc env -u PKEXEC_UID SUDO_UID=" +
                 std::to_string(uid_) + " SUDO_GID=" + std::to_string(gid_) + " HOME=" + dir_ +
                 "/roothome QNCHAT_DEBUG=1 QT_QPA_PLATFORM=offscreen " + app + " " + args + " >" +
                 out + " 2>&1 </dev/null",
             status);
    return ReadFile(out);
  }
  std::string ns_;
};

TEST_F(ElevatedStartTest, RootHandsOverAndExitsZero) {
  int status = -1;
  // Root's own run exits with status 0 after the hand-over.
  const std::string out = Start("", &status);
  EXPECT_EQ(0, status) << out;
  EXPECT_NE(std::string::npos, out.find("[App is Admin! Use user rights to Open App!]")) << out;
  EXPECT_NE(std::string::npos, out.find("deprivilegeopen")) << out;
  EXPECT_EQ(std::string::npos, out.find("Another instance")) << out;

  const pid_t child = WaitForRelaunched();
  ASSERT_GT(child, 0) << out;
  struct stat st;
  // The owner of /proc/<pid> is the process's effective uid, so this shows that the child runs as
  // the user.
  ASSERT_EQ(0, stat(("/proc/" + std::to_string(child)).c_str(), &st));
  EXPECT_EQ(uid_, st.st_uid);
  std::string environ = ReadFile("/proc/" + std::to_string(child) + "/environ");
  // environ separates entries with NUL bytes; turning them into newlines and adding a leading
  // newline lets each search match one whole variable.
  for (char& c : environ)
    if (c == '\0') c = '\n';
  EXPECT_NE(std::string::npos, ("\n" + environ).find("\nHOME=" + home_ + "\n")) << environ;
  EXPECT_NE(std::string::npos, ("\n" + environ).find("\nUSER=" + name_ + "\n"));
  EXPECT_NE(std::string::npos, ("\n" + environ).find("\nLOGNAME=" + name_ + "\n"));
  // The user's copy keeps its files in the user's home, as the user.
  const std::string log = home_ + "/.local/share/QNChat/log/QNChat.log";
  // Waits up to about ten seconds for the user's copy to create its log file.
  for (int i = 0; i < 100 && access(log.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(0, stat(log.c_str(), &st)) << log;
  EXPECT_EQ(uid_, st.st_uid);
}

TEST_F(ElevatedStartTest, MarkedStartStaysAndDoesNotHandOverAgain) {
  int status = -1;
  // The copy runs until killed; the shell reports whether it was still up.
  // With the debug option, so that the absence of the hand-over lines means
  // no hand-over rather than a quiet terminal.
  const std::string app = std::string(QNCHAT_BINARY_DIR) + "/main/QNChat";
  // The marker argument is passed directly. The loop waits up to about ten seconds for the log in
  // root's home, then one more second before checking that the copy is still alive.
  const std::string out = RunShell(
      "ip netns exec " + ns_ + " unshare --ipc env -u PKEXEC_UID SUDO_UID=" + std::to_string(uid_) +
          " HOME=" + dir_ + "/roothome QNCHAT_DEBUG=1 QT_QPA_PLATFORM=offscreen sh -c '" + app +
          " deprivilegeopen & p=$!; i=0; " + "while [ ! -e " + dir_ +
          "/roothome/.local/share/QNChat/log/QNChat.log ] && [ $i -lt 100 ]; do sleep 0.1; "
          "i=$((i+1)); done; sleep 1; if kill -0 $p; then echo stayed; kill $p; fi; wait $p'",
      &status);
  // "stayed" is printed only if kill -0 found the copy still running at that point.
  EXPECT_NE(std::string::npos, out.find("stayed")) << out;
  // Neither the admin line nor the "[Cmd]:" line appears, even with the debug option on.
  EXPECT_EQ(std::string::npos, out.find("[App is Admin!")) << out;
  EXPECT_EQ(std::string::npos, out.find("[Cmd]:")) << out;
}

}  // namespace
