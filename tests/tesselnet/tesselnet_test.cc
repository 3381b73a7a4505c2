// The HTTP client against a tiny server on 127.0.0.1 that answers each
// connection with a canned reply.
#include "tesselnet/md5.h"
#include "tesselnet/ru_doveri.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

class CannedServer {
 public:
  explicit CannedServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      recv(client, buffer, sizeof(buffer), 0);  // the request; its content is not checked
      send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      close(client);
    });
  }
  ~CannedServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file"; }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Downloads into a string, remembering the last progress report.
struct Collector {
  Collector() {
    cb.user = this;
    cb.write = [](const void* data, size_t size, size_t count,
                  RU_Doveri::VUDod::DownCb* cb) -> size_t {
      static_cast<Collector*>(cb->user)->body.append(static_cast<const char*>(data), size * count);
      return count;
    };
    cb.progress = [](RU_Doveri::VUDod::DownCb* cb, double total, double received) {
      auto* self = static_cast<Collector*>(cb->user);
      self->last_total = static_cast<int64_t>(total);
      self->last_received = static_cast<int64_t>(received);
    };
  }
  RU_Doveri::QNResponse Get(const std::string& url) {
    return RU_Doveri::VUDod::downLoad(url, cb, 0, 0);
  }
  RU_Doveri::VUDod::DownCb cb;
  std::string body;
  int64_t last_total = 0;
  int64_t last_received = 0;
};

TEST(VUDodTest, DownloadStreamsTheWholeBodyWithProgress) {
  const std::string body(100000, 'q');
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + body);
  Collector collector;
  auto response = collector.Get(server.Url());
  EXPECT_EQ(200, response.status);
  EXPECT_EQ(body, collector.body);
  EXPECT_EQ(100000, collector.last_total);
  EXPECT_EQ(100000, collector.last_received);
}

TEST(VUDodTest, NotFoundIsAFailureCarryingItsBody) {
  CannedServer server("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nno file!\n");
  Collector collector;
  auto response = collector.Get(server.Url());
  EXPECT_EQ(404, response.status);
  EXPECT_EQ("no file!\n", response.body);
  EXPECT_EQ("", collector.body);
}

TEST(VUDodTest, BodyCutShortIsNeverReportedAs200) {
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a little");
  Collector collector;
  auto response = collector.Get(server.Url());
  EXPECT_LE(response.status, 0);
  EXPECT_FALSE(response.body.empty());
}

TEST(VUDodTest, RefusedConnectionIsNeverReportedAs200) {
  int port = 0;
  {
    CannedServer probe("");
    port = std::stoi(probe.Url().substr(17, 5));
  }
  Collector collector;
  auto response = collector.Get("http://127.0.0.1:" + std::to_string(port) + "/x");
  EXPECT_LE(response.status, 0);
  EXPECT_FALSE(response.body.empty());
}

TEST(VUDodTest, PostSendsHeadersAndReturnsTheAnswer) {
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"code\":0}\n");
  RU_Doveri::VUDod client("");
  client.appendHeader("Content-Type", "application/json");
  client.setVerifyPeer(false);
  auto response = client.post(server.Url(), "{}");
  EXPECT_EQ(200, response.status);
  EXPECT_EQ("{\"code\":0}\n", response.body);
}

// A download on a worker thread that ends only after the process began to
// exit, as a thread pool's worker can (its pool's wait returns before the
// thread's key destructors run): OpenSSL's exit handler has then deleted the
// key whose destructor would free the thread's state. Run in a fresh copy of
// this program that counts OpenSSL's live blocks: after OpenSSL's cleanup
// and the worker's end none may be left.
constexpr char kExitChildVariable[] = "QNCHAT_TESSELNET_EXIT_CHILD";
std::atomic<long> g_live_blocks{0};
std::atomic<pid_t> g_worker_tid{0};
pthread_key_t g_slow_key;

void* CountingMalloc(size_t size, const char*, int) {
  void* block = malloc(size);
  if (block) ++g_live_blocks;
  return block;
}
void* CountingRealloc(void* block, size_t size, const char*, int) {
  void* grown = realloc(block, size);
  if (!block && grown) ++g_live_blocks;
  return grown;
}
void CountingFree(void* block, const char*, int) {
  if (block) --g_live_blocks;
  free(block);
}
// Before main, so that OpenSSL allocates nothing uncounted.
const bool g_counting = getenv(kExitChildVariable) &&
                        CRYPTO_set_mem_functions(CountingMalloc, CountingRealloc, CountingFree);

void LateAtExit() {
  // After OpenSSL's own exit handler: wait for the worker to be gone.
  const std::string task = "/proc/self/task/" + std::to_string(g_worker_tid.load());
  for (int i = 0; i < 500 && access(task.c_str(), F_OK) == 0; ++i) usleep(10000);
  _exit(g_live_blocks.load() == 0 ? 0 : 10);
}

[[noreturn]] void ExitChild() {
  if (!g_counting) _exit(2);
  std::atexit(LateAtExit);  // first, so it runs after OpenSSL's
  // Created before OpenSSL's keys, so its destructor runs first and holds
  // the worker back until the process is exiting.
  pthread_key_create(&g_slow_key, [](void*) { usleep(300000); });
  CannedServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  std::mutex lock;
  std::condition_variable done_changed;
  bool done = false;
  int status = 0;
  std::thread worker([&] {
    g_worker_tid = static_cast<pid_t>(syscall(SYS_gettid));
    pthread_setspecific(g_slow_key, &g_slow_key);
    Collector collector;
    const int got = collector.Get(server.Url()).status;
    std::lock_guard<std::mutex> guard(lock);
    status = got;
    done = true;
    done_changed.notify_all();
  });
  worker.detach();
  std::unique_lock<std::mutex> guard(lock);
  done_changed.wait(guard, [&] { return done; });
  exit(status == 200 ? 0 : 3);
}

TEST(VUDodTest, WorkerThreadEndingAfterExitLeavesNoOpenSslState) {
  if (getenv(kExitChildVariable)) ExitChild();
  const std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv(kExitChildVariable, "1", 1);
    execl(self.c_str(), self.c_str(),
          "--gtest_filter=VUDodTest.WorkerThreadEndingAfterExitLeavesNoOpenSslState",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // 2: counting could not start, 3: the download failed, 10: blocks left.
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST(Md5Test, LowerCaseHex) {
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", qn_crypt::MD5::md5Data("abc"));
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", qn_crypt::MD5::md5Data(""));
}

}  // namespace
