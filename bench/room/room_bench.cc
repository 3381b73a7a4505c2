// What receiving texts costs the real program: QNChat in a network namespace
// on a display of its own (Xvfb with openbox), a qnchat-peer in another
// namespace sending it texts. Prints, each beside its target and the figures
// measured before the room was bounded:
//   - the program's idle resident memory with one contact;
//   - resident memory after N received texts minus before, and the program's
//     processor time per text, with the conversation closed and then open
//     (scrolled to the newest message, as it opens);
//   - for a burst of B texts, the time from the last answer on the wire (the
//     sender's last "completed") to all B rows being in the database, which is
//     polled read-only through the SQLite C interface.
// Every phase has a deadline; the run ends by itself and removes its
// namespaces. Needs root.
//
//   room_bench [texts] [burst] [--maps N] [--grab DIR] [--keep]
//
// --maps N lists the N largest resident mappings of the idle program (by
// file, anonymous memory together); --grab DIR keeps pictures of the screen
// with the room closed and open; --keep keeps the program's home.
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "presence/bench_common.h"
#include "support/netns.h"
#include "support/peer_process.h"
#include "support/program_desk.h"

namespace {

using qnchat_bench::Stopped;
using qnchat_test::NetNamespace;
using qnchat_test::PeerOptions;
using qnchat_test::PeerProcess;
using qnchat_test::ProgramDesk;

constexpr const char* kPeerUuid = "B3E1D2C4-0000-4000-8000-00000000BE4C";
constexpr const char* kPeerHost = "bench-sender";
// The conversation row on top of the list, at 96 DPI (as the window tests).
constexpr int kFirstConversation[] = {185, 120};

// Figures measured on this machine before the room was bounded.
constexpr double kAnchorIdleMb = 134;
constexpr double kAnchorGrowthKbPerText = 84;
constexpr double kAnchorCpuMsPerText = 8.1;
constexpr double kAnchorBurstS = 16.6;
constexpr double kTargetIdleMb = 90;
constexpr double kTargetGrowthMb = 10;
constexpr double kTargetCpuClosedMs = 1;
constexpr double kTargetCpuOpenMs = 3;
constexpr double kTargetBurstS = 2;

void Sleep(int ms) {
  for (int slept = 0; slept < ms && !Stopped(); slept += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, ms - slept)));
  }
}

std::string LoadAverage() { return qnchat_bench::ReadFirstLine("/proc/loadavg"); }

// The program's process: the one in its namespace running this build's QNChat.
pid_t FindProgram(const NetNamespace& ns) {
  const std::string binary = std::string(QNCHAT_BINARY_DIR) + "/main/QNChat";
  for (int pid : ns.Pids()) {
    std::error_code error;
    std::string exe =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    // A build since the start has replaced the file.
    const std::string replaced = " (deleted)";
    if (exe.size() > replaced.size() && exe.compare(exe.size() - replaced.size(), replaced.size(), replaced) == 0)
      exe.resize(exe.size() - replaced.size());
    if (!error && exe == binary) return pid;
  }
  return -1;
}

// Resident memory in kB (VmRSS), -1 when the process is gone.
long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// User + system processor time of the process, in milliseconds.
double CpuMs(pid_t pid) {
  std::string stat = qnchat_bench::ReadFirstLine("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields after the command name start at the third (state).
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

// The largest resident mappings, summed by file (anonymous ones together).
void PrintMaps(pid_t pid, int count) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> by_name;
  std::string name;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    // A mapping's header starts with its address range "xxxx-yyyy ".
    if (line.find('-') < line.find(' ') && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find(':') > line.find(' ')) {
      std::istringstream header(line);
      std::string range, perms, offset, device, inode, path;
      header >> range >> perms >> offset >> device >> inode;
      std::getline(header, path);
      path.erase(0, path.find_first_not_of(' '));
      name = path.empty() ? "[anonymous]" : path;
    } else if (line.rfind("Rss:", 0) == 0) {
      by_name[name] += std::stol(line.substr(4));
    }
  }
  std::vector<std::pair<long, std::string>> sorted;
  for (auto& [path, kb] : by_name) sorted.emplace_back(kb, path);
  std::sort(sorted.rbegin(), sorted.rend());
  printf("  largest resident mappings:\n");
  for (int i = 0; i < count && i < static_cast<int>(sorted.size()); ++i) {
    printf("    %8.1f MB  %s\n", sorted[i].first / 1024.0, sorted[i].second.c_str());
  }
  std::string threads;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    threads += " " + qnchat_bench::ReadFirstLine(task.path().string() + "/comm");
  }
  printf("  threads:%s\n", threads.c_str());
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Rss:", 0) == 0 || line.rfind("Pss:", 0) == 0 ||
        line.rfind("Anonymous:", 0) == 0 || line.rfind("Pss_File:", 0) == 0) {
      printf("    %s\n", line.c_str());
    }
  }
}

// The program's database, opened read-only: texts from the sender.
class HistoryCounter {
 public:
  explicit HistoryCounter(const std::string& path) : path_(path) {}
  ~HistoryCounter() { Close(); }
  HistoryCounter(const HistoryCounter&) = delete;
  HistoryCounter& operator=(const HistoryCounter&) = delete;

  // -1 while the file or the table is not there yet (or stays busy).
  long Count() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!statement_ && !Open()) return -1;
      int rc = sqlite3_step(statement_);
      long count = rc == SQLITE_ROW ? sqlite3_column_int64(statement_, 0) : -1;
      sqlite3_reset(statement_);
      if (rc == SQLITE_ROW) return count;
      if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) Close();
      Sleep(20);
    }
    return -1;
  }

 private:
  bool Open() {
    if (!std::filesystem::exists(path_)) return false;
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      Close();
      return false;
    }
    sqlite3_busy_timeout(db_, 1000);
    // Distinct texts (each is numbered): a text sent again after its answer
    // was lost is stored a second time.
    if (sqlite3_prepare_v2(db_,
                           "SELECT COUNT(DISTINCT content) FROM chat_history_info "
                           "WHERE sender_uuid = ?",
                           -1, &statement_, nullptr) != SQLITE_OK) {
      Close();
      return false;
    }
    sqlite3_bind_text(statement_, 1, kPeerUuid, -1, SQLITE_STATIC);
    return true;
  }
  void Close() {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    sqlite3_close(db_);
    db_ = nullptr;
  }

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

struct Target {
  std::string program_host;
  std::string program_uuid;
};

// Texts of everyday length, Chinese and English mixed, each one different.
std::string TextNumber(long n) {
  static const char* const kLines[] = {
      "今天下午三点开会，记得带上上周的报告 (%ld)",
      "ok, I'll send the build logs after lunch #%ld",
      "服务器又重启了？看一下 /var/log 里的记录，第%ld次",
      "收到，马上处理。Let me know if the fix works %ld",
  };
  char text[200];
  snprintf(text, sizeof(text), kLines[n % 4], n);
  return text;
}

bool SendText(PeerProcess* peer, const Target& target, long n) {
  Json::Value command(Json::objectValue);
  command["command"] = "text";
  command["hostName"] = target.program_host;
  command["uuid"] = target.program_uuid;
  command["text"] = TextNumber(n);
  return peer->SendJson(command);
}

// Hands `texts` texts to the sender as fast as the program answers them,
// with fewer unanswered than the 32 connections a core keeps open: beyond
// that each side drops its oldest connection, answers are lost, texts are
// sent again and in the end given up, and the sender forgets the program.
// Returns how many were handed over before the deadline.
long SendPaced(PeerProcess* peer, const Target& target, long texts, long* next_text, size_t mark,
               int64_t deadline) {
  constexpr long kInFlight = 24;
  long sent = 0;
  while (sent < texts && !Stopped() && PeerProcess::NowMs() < deadline) {
    long answered = static_cast<long>(peer->CountEvents("OnSendMessageCompleted", nullptr, mark) +
                                      peer->CountEvents("OnSendMessageFailed", nullptr, mark));
    if (sent - answered >= kInFlight) {
      Sleep(20);
      continue;
    }
    for (long i = answered + kInFlight - sent; i > 0 && sent < texts; --i, ++sent) {
      if (!SendText(peer, target, (*next_text)++)) return sent;
    }
  }
  return sent;
}

struct PhaseResult {
  bool finished = false;
  long stored = 0;  // of this phase's texts
  double seconds = 0;
  double growth_mb = 0;
  double cpu_ms_per_text = 0;
  size_t failed = 0;
};

// Sends `texts` texts, waits until all are in the database (or the
// deadline), lets the program settle and measures what the texts cost.
PhaseResult ReceiveTexts(PeerProcess* peer, const Target& target, pid_t program,
                         HistoryCounter* counter, long texts, long* next_text, int deadline_s) {
  PhaseResult result;
  const long base = counter->Count();
  const long rss_before = ResidentKb(program);
  const double cpu_before = CpuMs(program);
  const size_t mark = peer->Mark();
  const int64_t start = PeerProcess::NowMs();
  const int64_t deadline = start + deadline_s * 1000LL;
  SendPaced(peer, target, texts, next_text, mark, deadline);
  long stored = counter->Count() - base;
  while (stored < texts && !Stopped() && PeerProcess::NowMs() < deadline) {
    Sleep(100);
    stored = counter->Count() - base;
  }
  result.seconds = (PeerProcess::NowMs() - start) / 1000.0;
  result.stored = stored;
  result.finished = stored >= texts;
  result.failed = peer->CountEvents("OnSendMessageFailed", nullptr, mark);
  // What is still queued (the window may show texts after they are stored)
  // or being freed is part of the cost: wait until the program is idle.
  for (int waited = 0; waited < 60000 && !Stopped(); waited += 500) {
    const double cpu = CpuMs(program);
    Sleep(500);
    if (CpuMs(program) - cpu < 25) break;
  }
  result.growth_mb = (ResidentKb(program) - rss_before) / 1024.0;
  result.cpu_ms_per_text = (CpuMs(program) - cpu_before) / std::max(1L, stored);
  return result;
}

struct BurstResult {
  bool finished = false;
  long stored = 0;
  size_t completed = 0;
  size_t failed = 0;
  double after_last_answer_s = 0;
  double total_s = 0;
};

// Texts as fast as the program answers; from the last answer on the wire to
// the last row in the database.
BurstResult Burst(PeerProcess* peer, const Target& target, HistoryCounter* counter, long texts,
                  long* next_text, int deadline_s) {
  BurstResult result;
  const long base = counter->Count();
  const size_t mark = peer->Mark();
  const int64_t start = PeerProcess::NowMs();
  const int64_t deadline = start + deadline_s * 1000LL;
  SendPaced(peer, target, texts, next_text, mark, deadline);
  int64_t stored_at = 0;
  for (;;) {
    result.stored = counter->Count() - base;
    if (result.stored >= texts) {
      stored_at = PeerProcess::NowMs();
      break;
    }
    if (Stopped() || PeerProcess::NowMs() >= deadline) break;
    Sleep(10);
  }
  // Every answer has normally come by then; the last may trail the row.
  while (!Stopped() && PeerProcess::NowMs() < deadline &&
         static_cast<long>(peer->CountEvents("OnSendMessageCompleted", nullptr, mark) +
                           peer->CountEvents("OnSendMessageFailed", nullptr, mark)) < texts) {
    Sleep(20);
  }
  int64_t last_answer = 0;
  std::vector<qnchat_test::PeerLine> lines = peer->Lines();
  for (size_t i = mark; i < lines.size(); ++i) {
    if (lines[i].json.get("event", "").asString() == "OnSendMessageCompleted") {
      last_answer = std::max(last_answer, lines[i].at_ms);
    }
  }
  result.completed = peer->CountEvents("OnSendMessageCompleted", nullptr, mark);
  result.failed = peer->CountEvents("OnSendMessageFailed", nullptr, mark);
  result.finished = stored_at > 0 && last_answer > 0;
  result.after_last_answer_s = (stored_at - last_answer) / 1000.0;
  result.total_s = (stored_at - start) / 1000.0;
  return result;
}

const char* Verdict(bool ok) { return ok ? "ok" : "MISSED"; }

void PrintPhase(const char* name, const PhaseResult& r, long texts, double cpu_target_ms) {
  if (!r.finished) {
    printf("%s: NOT FINISHED: %ld of %ld texts in the database after %.0f s (%zu failed sends)\n",
           name, r.stored, texts, r.seconds, r.failed);
  }
  printf("%s: %ld texts in %.1f s, %zu failed sends\n", name, r.stored, r.seconds, r.failed);
  printf("  resident memory after minus before  %8.1f MB  (%.1f kB/text)   target <= %.0f MB"
         "   anchor %.0f kB/text   %s\n",
         r.growth_mb, r.growth_mb * 1024 / std::max(1L, r.stored), kTargetGrowthMb,
         kAnchorGrowthKbPerText, Verdict(r.finished && r.growth_mb <= kTargetGrowthMb));
  printf("  processor time per received text    %8.2f ms   target <= %.0f ms   anchor %.1f ms"
         "   %s\n",
         r.cpu_ms_per_text, cpu_target_ms, kAnchorCpuMsPerText,
         Verdict(r.finished && r.cpu_ms_per_text <= cpu_target_ms));
}

}  // namespace

int main(int argc, char** argv) {
  long texts = 8000, burst = 2000;
  int maps = 0;
  std::string grab_dir;
  bool keep = false;
  std::vector<std::string> numbers;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--maps" && i + 1 < argc) {
      maps = atoi(argv[++i]);
    } else if (arg == "--grab" && i + 1 < argc) {
      grab_dir = argv[++i];
    } else if (arg == "--keep") {
      keep = true;
    } else {
      numbers.push_back(arg);
    }
  }
  if (numbers.size() > 0) texts = atol(numbers[0].c_str());
  if (numbers.size() > 1) burst = atol(numbers[1].c_str());
  if (texts < 0 || burst < 0) {
    fprintf(stderr, "usage: %s [texts] [burst] [--maps N] [--grab DIR] [--keep]\n", argv[0]);
    return 2;
  }
  if (!qnchat_test::IsRoot()) {
    fprintf(stderr, "needs root (network namespaces)\n");
    return 2;
  }
  // Per phase: a generous rate for the slowest program measured.
  const int phase_deadline_s = static_cast<int>(60 + texts * 40 / 1000);
  const int burst_deadline_s = static_cast<int>(60 + burst * 40 / 1000);
  qnchat_bench::InstallStopSignals(120 + 2 * phase_deadline_s + burst_deadline_s + 60);
  signal(SIGPIPE, SIG_IGN);

  printf("room_bench: %ld texts per phase, a burst of %ld; load average %s; %ld processors\n",
         texts, burst, LoadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
  fflush(stdout);

  char root_pattern[] = "/tmp/qnchat-room-XXXXXX";
  if (!mkdtemp(root_pattern)) {
    perror("mkdtemp");
    return 1;
  }
  const std::string root = root_pattern;
  int status = 0;
  {
    qnchat_test::Network network;
    std::vector<NetNamespace*> hosts = network.MakeSegment(2, 42);
    ProgramDesk desk;
    std::unique_ptr<PeerProcess> peer;
    if (hosts.size() != 2 || !desk.Start(hosts[0], root + "/program") ||
        !desk.AwaitMainWindow(30000)) {
      fprintf(stderr, "the program did not start; its log: %s/program/program.log\n",
              root.c_str());
      status = 1;
    } else {
      PeerOptions options;
      options.nick = "王小明";
      options.host = kPeerHost;
      options.uuid = kPeerUuid;
      options.extra_args = {"--log-level", "20"};
      peer = PeerProcess::Start(*hosts[1], options);
    }
    const pid_t program = status == 0 ? FindProgram(*hosts[0]) : -1;
    Target target;
    if (status == 0 && (!peer || program <= 0)) {
      fprintf(stderr, "no %s\n", peer ? "program process" : "sender");
      status = 1;
    }
    if (status == 0) {
      auto entry = peer->WaitEvent("OnPeerEntry", 30000);
      const bool listed = qnchat_test::WaitFor(
          [&] {
            return desk.Sql(std::string("SELECT COUNT(*) FROM contact_info WHERE uuid='") +
                            kPeerUuid + "'") == "1";
          },
          30000);
      if (!entry || !listed) {
        fprintf(stderr, "the two did not meet\n");
        status = 1;
      } else {
        target.program_host = entry->json["hostName"].asString();
        target.program_uuid = entry->json["uuid"].asString();
      }
    }
    if (status == 0) {
      HistoryCounter counter(root + "/program/data/QNChat/QNChat.db");
      // Idle: started, one contact, nothing received yet.
      Sleep(8000);
      const double idle_mb = ResidentKb(program) / 1024.0;
      printf("idle resident memory, one contact     %8.1f MB   target <= %.0f MB   anchor %.0f MB"
             "   %s\n",
             idle_mb, kTargetIdleMb, kAnchorIdleMb, Verdict(idle_mb <= kTargetIdleMb));
      if (maps > 0) PrintMaps(program, maps);
      fflush(stdout);

      long next_text = 1;
      PhaseResult closed, open;
      BurstResult burst_result;
      if (texts > 0 && !Stopped()) {
        closed = ReceiveTexts(peer.get(), target, program, &counter, texts, &next_text,
                              phase_deadline_s);
        PrintPhase("room closed", closed, texts, kTargetCpuClosedMs);
        fflush(stdout);
      }
      if (burst > 0 && !Stopped()) {
        burst_result = Burst(peer.get(), target, &counter, burst, &next_text, burst_deadline_s);
        if (!burst_result.finished) {
          printf("burst of %ld: NOT FINISHED in %d s: %ld in the database, %zu answered, %zu "
                 "failed sends   target <= %.0f s   anchor %.1f s   MISSED\n",
                 burst, burst_deadline_s, burst_result.stored, burst_result.completed,
                 burst_result.failed, kTargetBurstS, kAnchorBurstS);
        } else {
          printf("burst of %ld: all in the database %.2f s after the last answer (%.1f s after "
                 "the first text; %zu failed sends)   target <= %.0f s   anchor %.1f s   %s\n",
                 burst, burst_result.after_last_answer_s, burst_result.total_s,
                 burst_result.failed, kTargetBurstS, kAnchorBurstS,
                 Verdict(burst_result.after_last_answer_s <= kTargetBurstS));
        }
        fflush(stdout);
      }
      if (!grab_dir.empty()) desk.Grab(grab_dir + "/room_bench_closed.png");
      if (texts > 0 && !Stopped()) {
        // The sender's conversation is the only row: open it.
        desk.Click(kFirstConversation[0], kFirstConversation[1]);
        Sleep(3000);
        if (!grab_dir.empty()) desk.Grab(grab_dir + "/room_bench_open_before.png");
        open = ReceiveTexts(peer.get(), target, program, &counter, texts, &next_text,
                            phase_deadline_s);
        PrintPhase("room open, at the bottom", open, texts, kTargetCpuOpenMs);
        if (!grab_dir.empty()) desk.Grab(grab_dir + "/room_bench_open_after.png");
      }
      printf("idle after the run                    %8.1f MB; load average %s\n",
             ResidentKb(program) / 1024.0, LoadAverage().c_str());
      if (Stopped()) printf("stopped before the end (signal or deadline)\n");
    }
    if (peer) peer->Quit(5000);
    desk.StopProgram();
  }
  if (!keep) {
    std::error_code error;
    std::filesystem::remove_all(root, error);
  } else {
    printf("kept %s\n", root.c_str());
  }
  return status;
}
