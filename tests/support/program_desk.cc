/*
 * Helpers that start, stop and poll child processes, and ProgramDesk, which runs one copy of the
 * program on its own X display and drives it through xdotool. Start must come first: it sets home_
 * and ns_, opens the X session whose display every xdotool, ffmpeg and program command uses, and
 * spawns the program. AwaitMainWindow fills window_, x_ and y_, and Click depends on them. Sql and
 * OwnUuid read files the program writes under home_.
 */
#include "support/program_desk.h"

#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace qnchat_test {

namespace {
// Shared by the X session and Grab's video size, so a grab covers the whole screen.
constexpr int kWidth = 1280, kHeight = 900;
}  // namespace

bool WaitFor(const std::function<bool()>& pred, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // pred runs at least once, so a timeout of 0 still gives one check.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

pid_t SpawnLogged(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The death signal survives execvp, so the child gets SIGTERM when the test process dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!log.empty()) {
      // If fopen fails, the child keeps the parent's stdout and stderr.
      if (FILE* out = fopen(log.c_str(), "w")) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(out), STDERR_FILENO);
      }
    }
    execvp(argv[0], argv.data());
    // 127 reaches the parent only through waitpid; a failed fork returns -1 instead.
    _exit(127);
  }
  return pid;
}

void StopProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Blocks until the child exits and reaps it, so no zombie is left.
  waitpid(pid, nullptr, 0);
}

ProgramDesk::~ProgramDesk() { StopProgram(); }

bool ProgramDesk::Start(NetNamespace* ns, const std::string& home) {
  ns_ = ns;
  home_ = home;
  std::error_code error;
  std::filesystem::create_directories(home_ + "/tmp", error);
  if (error) return false;
  session_ = std::make_unique<X11Session>(kWidth, kHeight, home_ + "/openbox.log");
  if (!session_->ok()) return false;
  return SpawnProgram(false);
}

bool ProgramDesk::SpawnProgram(bool append) {
  std::vector<std::string> command = {
      "unshare", "--ipc", "env", "DISPLAY=" + display_name(), "HOME=" + home_,
      "XDG_CONFIG_HOME=" + home_ + "/config", "XDG_DATA_HOME=" + home_ + "/data",
      "XDG_CACHE_HOME=" + home_ + "/cache", "TMPDIR=" + home_ + "/tmp",
      "XDG_RUNTIME_DIR=" + home_ + "/tmp", "QT_QPA_PLATFORM=xcb",
      std::string(QNCHAT_BINARY_DIR) + "/main/QNChat"};
  const std::string log = home_ + "/program.log";
  if (append) {
    // The earlier run's output stays: the shell appends.
    std::string line;
    for (const std::string& word : command) line += "'" + word + "' ";
    // exec makes the shell become the command, and >> keeps the earlier log.
    command = {"sh", "-c", "exec " + line + ">> '" + log + "' 2>&1"};
  }
  // Its own IPC namespace and temporary directory: one copy per user.
  program_ = SpawnLogged(ns_->Wrap(command), append ? std::string() : log);
  return program_ > 0;
}

void ProgramDesk::KillProgram() {
  if (program_ <= 0) return;
  kill(program_, SIGKILL);
  waitpid(program_, nullptr, 0);
  program_ = -1;
}

void ProgramDesk::SignalProgram(int signal) {
  if (program_ > 0) kill(program_, signal);
}

bool ProgramDesk::AwaitExit(int timeout_ms) {
  if (program_ <= 0) return true;
  // WNOHANG returns 0 while the child runs and its pid once it is reaped.
  const bool ended = WaitFor([&] { return waitpid(program_, nullptr, WNOHANG) == program_; },
                             timeout_ms);
  if (ended) program_ = -1;
  return ended;
}

bool ProgramDesk::RestartProgram() {
  StopProgram();
  // Clears the old window id; x_ and y_ keep their old values until AwaitMainWindow reads new
  // ones.
  window_ = 0;
  return SpawnProgram(true);
}

bool ProgramDesk::AwaitMainWindow(int timeout_ms) {
  if (!WaitFor([&] { return (window_ = Find("--name", "QN快信")) != 0; }, timeout_ms)) return false;
  std::string geometry;
  if (Xdo({"getwindowgeometry", "--shell", std::to_string(window_)}, &geometry) != 0) return false;
  std::istringstream lines(geometry);
  for (std::string line; std::getline(lines, line);) {
    // The --shell output has lines such as "X=100", which sets x_ to 100.
    if (line.rfind("X=", 0) == 0) x_ = std::stoi(line.substr(2));
    if (line.rfind("Y=", 0) == 0) y_ = std::stoi(line.substr(2));
  }
  return true;
}

void ProgramDesk::StopProgram() {
  // A frozen program would never act on SIGTERM.
  SignalProgram(SIGCONT);
  // StopProcess ignores a pid of -1, so stopping twice does nothing.
  StopProcess(program_);
  program_ = -1;
}

std::string ProgramDesk::Sql(const std::string& query) const {
  std::string out;
  RunCommand({"sqlite3", "-readonly", home_ + "/data/QNChat/QNChat.db", query}, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

int ProgramDesk::Xdo(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> all = {"env", "DISPLAY=" + display_name(), "xdotool"};
  all.insert(all.end(), args.begin(), args.end());
  return RunCommand(all, out);
}

bool ProgramDesk::Click(int dx, int dy, int repeat) const {
  // Coordinates are on the screen: with x_ = 100 and dx = 20 the pointer goes to 120. Button 1 is
  // clicked, with 80 ms between repeats.
  return Xdo({"mousemove", std::to_string(x_ + dx), std::to_string(y_ + dy), "click", "--repeat",
              std::to_string(repeat), "--delay", "80", "1"}) == 0;
}

unsigned long ProgramDesk::Find(const std::string& how, const std::string& what) const {
  std::string out;
  if (Xdo({"search", "--onlyvisible", how, what}, &out) != 0 || out.empty()) return 0;
  // Only the first id is used; std::stoul throws if that line is not a number.
  return std::stoul(out.substr(0, out.find('\n')));
}

std::string ProgramDesk::OwnUuid(int timeout_ms) const {
  std::string uuid;
  WaitFor(
      [&] {
        std::ifstream conf(home_ + "/config/QN/QNChat.conf");
        for (std::string line; std::getline(conf, line);)
          if (line.rfind("LocalPeerUuid=", 0) == 0) uuid = line.substr(14);
        return !uuid.empty();
      },
      timeout_ms);
  return uuid;
}

bool ProgramDesk::Grab(const std::string& path) const {
  // Captures one frame, and -y overwrites an existing file at path.
  return RunCommand({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                     std::to_string(kWidth) + "x" + std::to_string(kHeight), "-i", display_name(),
                     "-frames:v", "1", path}) == 0;
}

}  // namespace qnchat_test
