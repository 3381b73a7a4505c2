/*
 * Tests a manager that publishes local file paths under fresh uppercase UUID URIs and serves them
 * through an HTTP server on loopback. The fixture makes a temporary directory, routes every
 * request matching kUriPattern to manager_.OnRequest, and listens on a port chosen by the system.
 * Tests publish files, then fetch them with raw sockets, the http_test helpers or curl, and
 * compare the exact bytes. They cover missing, empty and huge sparse files, parallel and stalled
 * clients, and the per-URI progress counters, which tests poll through AwaitProgress because
 * transfers finish on the server's own schedule.
 */
#include "chat/chat_file_uri_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "chat_base/new_uuid_text.h"
#include "chat_http/http_server_impl.h"
#include "chat_http/http_test_util.h"

namespace chat {
namespace {

using chat_base::NewUuidText;
using http_test::Exchange;
using http_test::Get;

// mkdtemp fills in the XXXXXX of the writable array in place and returns null on failure, so an
// empty result means failure, which SetUp asserts against.
std::string MakeTempDir() {
  char pattern[] = "/tmp/qnchat_http_XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "";
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The same seed always yields the same bytes, so a failing case repeats; each char keeps only the
// low 8 bits of a 32-bit draw.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// A file server bound to a manager, as the chat core sets it up, on 127.0.0.1.
class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    ASSERT_FALSE(dir_.empty());
    server_->AddHandler(
        ChatFileUriManager::kUriPattern,
        [this](const chat_http::HttpRequest& request, chat_http::HttpResponse& response) {
          manager_.OnRequest(request, response);
        });
    // Port 0 asks the system for any free port; GetPort reads back the one it chose.
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0));
    port_ = server_->GetPort();
  }
  void TearDown() override {
    // The server reference is dropped before the directory is removed; its handler captures this
    // and uses manager_.
    server_ = nullptr;
    http_test::RunCommand("rm -rf " + dir_);
  }
  std::string Url(const std::string& uri) {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + uri;
  }

  std::string dir_;
  ChatFileUriManager manager_;
  chat_base::RefPtr<chat_http::HttpServerImpl> server_ =
      chat_base::MakeRefCounted<chat_http::HttpServerImpl>();
  int port_ = 0;
};

TEST(NewUuidTextTest, IsFreshUpperCaseAndAcceptedByTheUriPattern) {
  // Version-4 UUID shape in uppercase hex only: version digit 4 and variant digit 8, 9, A or B.
  const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const std::regex uri(ChatFileUriManager::kUriPattern);
  const std::string a = NewUuidText(), b = NewUuidText();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  // The pattern is matched against "/" plus the UUID, so it includes the leading slash of a
  // request path.
  EXPECT_TRUE(std::regex_match("/" + a, uri));
  EXPECT_NE(a, b);
}

TEST(ChatFileUriManagerTest, PublishGivesUpWhenNoFreshUriCanBeDrawn) {
  int calls = 0;
  // The injected generator always returns an empty string; Publish calls it exactly
  // kPublishAttempts times, then returns "".
  ChatFileUriManager failing([&calls] {
    ++calls;
    return std::string();
  });
  EXPECT_EQ(failing.Publish("/tmp/a"), "");
  EXPECT_EQ(calls, ChatFileUriManager::kPublishAttempts);

  // A constant generator: the first Publish takes "SAME", the second finds it taken and stops
  // after a bounded number of tries.
  ChatFileUriManager repeating([] { return std::string("SAME"); });
  EXPECT_EQ(repeating.Publish("/tmp/a"), "SAME");
  EXPECT_EQ(repeating.Publish("/tmp/a"), "");  // taken; must not loop forever
}

TEST_F(FileServerTest, PublishedUnpublishedEmptyAndMissingFiles) {
  const std::string data = RandomBytes(100000, 1);
  WriteFile(dir_ + "/f.bin", data);
  WriteFile(dir_ + "/empty", "");
  const std::string uri = manager_.Publish(dir_ + "/f.bin");
  const std::string again = manager_.Publish(dir_ + "/f.bin");
  // 36 is 32 hex digits plus 4 hyphens; publishing one path twice gives two distinct URIs that
  // serve the same file.
  ASSERT_EQ(uri.size(), 36u);
  EXPECT_NE(uri, again);

  auto ok = Exchange(port_, Get("/" + uri));
  EXPECT_EQ(ok.data,
            "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n"
            "Content-Type: application/octet-stream\r\nServer: QNChat\r\n\r\n" +
                data);
  EXPECT_EQ(Exchange(port_, Get("/" + again)).data, ok.data);

  const std::string not_found = "HTTP/1.1 404 Not Found\r\nServer: QNChat\r\n\r\n";
  EXPECT_EQ(Exchange(port_, Get("/" + NewUuidText())).data, not_found);
  // Empty, missing and directory paths all still get URIs that reach the manager, which answers
  // with a 404 that has no Content-Length, unlike the server's own 404 below.
  EXPECT_EQ(Exchange(port_, Get("/" + manager_.Publish(dir_ + "/empty"))).data, not_found);
  EXPECT_EQ(Exchange(port_, Get("/" + manager_.Publish(dir_ + "/missing"))).data, not_found);
  EXPECT_EQ(Exchange(port_, Get("/" + manager_.Publish(dir_))).data, not_found);
  // A query is outside the pattern: the server's own 404.
  EXPECT_EQ(Exchange(port_, Get("/" + uri + "?x=1")).data,
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nServer: QNChat\r\n\r\n");

  // A file changed after publishing is served as it is now.
  WriteFile(dir_ + "/f.bin", "changed");
  // Fetched by URL with curl, which prints only the body.
  EXPECT_EQ(http_test::RunCommand("curl -s " + Url(uri)), "changed");
}

TEST_F(FileServerTest, SixtyFourParallelCurlDownloadsMatch) {
  // One shell command runs 64 background curls and then waits, so RunCommand returns only after
  // all finish. Sizes grow from 65536 bytes (i = 0) to 65536 + 63·24576 + 63 = 1613887 bytes (i =
  // 63), each with its own seed.
  std::string command = "cd " + dir_ + " && (";
  std::vector<std::string> expected;
  for (int i = 0; i < 64; ++i) {
    expected.push_back(RandomBytes(64 * 1024 + i * 24 * 1024 + i, 100 + i));
    const std::string name = dir_ + "/src" + std::to_string(i);
    WriteFile(name, expected.back());
    command += "curl -s -o out" + std::to_string(i) + " " + Url(manager_.Publish(name)) + " & ";
  }
  command += "wait)";
  http_test::RunCommand(command);
  for (int i = 0; i < 64; ++i)
    EXPECT_TRUE(ReadFile(dir_ + "/out" + std::to_string(i)) == expected[i]) << "file " << i;
}

TEST_F(FileServerTest, ClientThatStopsReadingDoesNotStallOthers) {
  WriteFile(dir_ + "/big", RandomBytes(64 << 20, 7));
  const std::string small = RandomBytes(1 << 20, 8);
  WriteFile(dir_ + "/small", small);
  const std::string big_uri = manager_.Publish(dir_ + "/big");
  const std::string small_uri = manager_.Publish(dir_ + "/small");

  // A raw client sends its request, waits until the first bytes arrive, then reads nothing, so the
  // server cannot finish that send while the eight 1 MiB curl downloads must each complete within
  // 30 seconds.
  const int stalled = http_test::ConnectLoopback(port_);
  ASSERT_GE(stalled, 0);
  ASSERT_TRUE(http_test::SendAll(stalled, Get("/" + big_uri)));
  ASSERT_TRUE(http_test::WaitReadable(stalled));
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(http_test::RunCommand("curl -s --max-time 30 " + Url(small_uri)) == small) << i;
  }
  // The stalled client then reads its whole file.
  auto rest = http_test::ReadToEnd(stalled);
  close(stalled);
  // 64 MiB of body plus a 101-byte head: 17 for the status line, 26 for Content-Length: 67108864,
  // 40 for Content-Type, 16 for Server, 2 for the blank line.
  EXPECT_EQ(rest.data.size(), (64u << 20) + 101u);
}

TEST_F(FileServerTest, SparseFileOverFourGiBStreamsToItsEnd) {
  const std::string path = dir_ + "/sparse";
  // 4294967296 + 123457 = 4295090753, beyond 32 bits, so the length and the byte counts have to
  // stay 64-bit end to end.
  const int64_t size = (int64_t{4} << 30) + 123457;
  const std::string tail = "end-of-the-sparse-file";
  {
    // Only the 22-byte tail is written, at offset size − 22; everything before it is a hole that
    // reads as zeros.
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - static_cast<int64_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
    close(fd);
  }
  const int fd = http_test::ConnectLoopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(http_test::SendAll(fd, Get("/" + manager_.Publish(path))));
  std::string head;
  bool in_body = false;
  int64_t body = 0;
  std::string last;
  char buf[1 << 16];
  // The body is counted, not kept, so 4 GiB never sits in memory; only the head, a byte count and
  // the last 64 bytes are held.
  while (http_test::WaitReadable(fd)) {
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    size_t skip = 0;
    if (!in_body) {
      const size_t before = head.size();
      head.append(buf, static_cast<size_t>(n));
      const size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      // The offset in this chunk where the body starts: with 10 head bytes already held and the
      // blank line ending at index 30, skip is 30 + 4 − 10 = 24.
      skip = end + 4 - before;
      head.resize(end);
      in_body = true;
    }
    body += n - static_cast<ssize_t>(skip);
    last.append(buf + skip, static_cast<size_t>(n) - skip);
    // A 64-byte window keeps the 22-byte tail checkable even when it spans two recv chunks.
    if (last.size() > 64) last.erase(0, last.size() - 64);
  }
  close(fd);
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(size) + "\r\n"), std::string::npos)
      << head;
  EXPECT_EQ(body, size);
  ASSERT_GE(last.size(), tail.size());
  EXPECT_EQ(last.substr(last.size() - tail.size()), tail);
}

// Polls the manager until pred holds for the uri's progress (bounded).
template <typename Pred>
FileServeProgress AwaitProgress(ChatFileUriManager& manager, const std::string& uri, Pred pred) {
  // Polls at most 3000 times, 10 ms apart (about 30 s), and returns the last value even if pred
  // never held, so the expectations then report it.
  FileServeProgress p = manager.Progress(uri);
  for (int i = 0; i < 3000 && !pred(p); ++i) {
    usleep(10 * 1000);
    p = manager.Progress(uri);
  }
  return p;
}

TEST_F(FileServerTest, ServedBytesCountWholePartialAndRangedTransfers) {
  // Larger than what the socket buffers of a slow reader take in at once.
  const int64_t size = int64_t{16} << 20;
  const std::string data = RandomBytes(static_cast<size_t>(size), 11);
  WriteFile(dir_ + "/f", data);
  const std::string uri = manager_.Publish(dir_ + "/f");
  // Right after Publish the URI is known but size is still 0; it is filled in only once a transfer
  // runs.
  FileServeProgress p = manager_.Progress(uri);
  EXPECT_TRUE(p.published);
  EXPECT_EQ(0, p.size);
  EXPECT_EQ(0, p.served);
  EXPECT_EQ(0, p.completed);
  EXPECT_FALSE(manager_.Progress(NewUuidText()).published);

  // A client reading slowly: the transfer is running and has sent part.
  const int fd = http_test::ConnectLoopback(port_, 4096);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(http_test::SendAll(fd, Get("/" + uri)));
  ASSERT_TRUE(http_test::WaitReadable(fd));
  // While the slow reader holds back, one transfer is active and served counts bytes sent so far,
  // below size.
  p = AwaitProgress(manager_, uri, [](const FileServeProgress& q) { return q.served > 0; });
  EXPECT_EQ(1, p.active);
  EXPECT_EQ(size, p.size);
  EXPECT_GT(p.served, 0);
  EXPECT_LT(p.served, size);
  EXPECT_EQ(0, p.completed);
  auto rest = http_test::ReadToEnd(fd);
  close(fd);
  std::string head, body;
  ASSERT_TRUE(http_test::SplitResponse(rest.data, &head, &body));
  EXPECT_TRUE(body == data);
  // Once the client has read everything, active falls to 0, served reaches size and completed
  // becomes 1.
  p = AwaitProgress(manager_, uri, [](const FileServeProgress& q) { return q.active == 0; });
  EXPECT_EQ(size, p.served);
  EXPECT_EQ(1, p.completed);

  // A range is not served as a range: the whole file goes out and counts.
  auto ranged = Exchange(port_, "GET /" + uri + " HTTP/1.1\r\nRange: bytes=0-99\r\n\r\n");
  ASSERT_TRUE(http_test::SplitResponse(ranged.data, &head, &body));
  EXPECT_EQ(0u, head.find("HTTP/1.1 200 OK"));
  EXPECT_EQ(static_cast<size_t>(size), body.size());
  p = AwaitProgress(manager_, uri, [](const FileServeProgress& q) { return q.completed == 2; });
  EXPECT_EQ(2, p.completed);
  EXPECT_EQ(0, p.active);
  EXPECT_EQ(size, p.served);

  // Two files are counted apart; a request for nothing served counts nowhere.
  WriteFile(dir_ + "/empty", "");
  const std::string empty = manager_.Publish(dir_ + "/empty");
  // The empty file gets the manager's 404, and nothing is counted for it or for the other URI.
  Exchange(port_, Get("/" + empty));
  EXPECT_EQ(0, manager_.Progress(empty).served);
  EXPECT_EQ(0, manager_.Progress(empty).completed);
  EXPECT_EQ(2, manager_.Progress(uri).completed);
}

TEST_F(FileServerTest, AnAbortedTransferCountsWhatWentOutButIsNotReceived) {
  const std::string path = dir_ + "/big";
  const int64_t size = int64_t{64} << 20;
  // The comma expression writes one byte first, then truncate extends the file to 64 MiB; 0 means
  // it succeeded.
  ASSERT_EQ(0, truncate((WriteFile(path, "x"), path.c_str()), size));
  const std::string uri = manager_.Publish(path);

  const int fd = http_test::ConnectLoopback(port_, 4096);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(http_test::SendAll(fd, Get("/" + uri)));
  size_t got = 0;
  char buf[8192];
  // Reads about 100000 bytes and then closes, aborting the transfer partway.
  while (got < 100000 && http_test::WaitReadable(fd)) {
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ASSERT_GE(got, 100000u);
  close(fd);
  FileServeProgress p =
      AwaitProgress(manager_, uri, [](const FileServeProgress& q) { return q.active == 0; });
  EXPECT_EQ(0, p.active);
  EXPECT_EQ(0, p.completed);
  // Those received bytes include the roughly 101-byte head, so served is at least 100000 − 200;
  // with completed 0, the abort did not count as a finish.
  EXPECT_GE(p.served, 100000 - 200);  // the head came first
  EXPECT_LT(p.served, size);

  // The next, whole transfer completes it.
  const int second = http_test::ConnectLoopback(port_);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(http_test::SendAll(second, Get("/" + uri)));
  auto all = http_test::ReadToEnd(second);
  close(second);
  // The body length is the total minus everything up to and including the blank line after the
  // head.
  EXPECT_EQ(static_cast<size_t>(size), all.data.size() - all.data.find("\r\n\r\n") - 4);
  p = AwaitProgress(manager_, uri, [](const FileServeProgress& q) { return q.completed == 1; });
  EXPECT_EQ(1, p.completed);
  // A later whole transfer raises served to size and counts the one completion.
  EXPECT_EQ(size, p.served);
  EXPECT_EQ(0, p.active);
}

}  // namespace
}  // namespace chat
