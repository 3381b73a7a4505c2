// Files offered over the peer's HTTP server and a screen shared over its
// RTSP server, between two qnchat-peer processes in namespaces. The viewer
// side is judged by independent clients: the support layer's HTTP client in
// the peer, and ffmpeg run inside the viewer's namespace.
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <regex>

#include "integration/peer_fixture.h"
#include "support/xvfb.h"

namespace qnchat_test {
namespace {

// Runs sha256sum on the file and keeps the text before the first space of its output, which is the
// hex digest; gives an empty string when the command exits non-zero.
std::string Sha256Of(const std::string& path) {
  std::string output;
  if (RunCommand({"sha256sum", path}, &output) != 0) return std::string();
  return output.substr(0, output.find(' '));
}

// A child process inside ns that listens on a TCP port until it is killed.
class PortHolder {
 public:
  // Forks a child that joins ns, binds a listening TCP socket on the port and then writes one byte
  // to the pipe. The parent blocks reading that byte, so ok() is true only once the port is really
  // held. If the child exits early, the read sees end-of-file and ok() stays false.
  PortHolder(const NetNamespace& ns, int port) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Kills the child if the test process dies, so the port is not left held by an orphan.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int ns_fd = open(("/run/netns/" + ns.name()).c_str(), O_RDONLY);
      if (ns_fd < 0 || setns(ns_fd, CLONE_NEWNET) != 0) _exit(1);
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
          listen(fd, 1) != 0) {
        _exit(2);
      }
      if (write(ready[1], "x", 1) != 1) _exit(3);
      // The child never returns; only the destructor's SIGKILL ends it.
      for (;;) pause();
    }
    // The parent drops its write end so the read below ends at end-of-file when the child exits
    // without writing, instead of blocking.
    close(ready[1]);
    char byte;
    // When fork fails pid_ is -1, and the short-circuit skips the read.
    ok_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  // Kills and reaps the child, which frees the port and leaves no zombie.
  ~PortHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

class FileShareTest : public PeerTest {
 protected:
  // Both peers get the same extra environment. a_ and b_ are set only after the two peers have
  // discovered each other.
  void StartTwo(const std::vector<std::string>& env = {}) {
    std::vector<PeerOptions> options = {NamedPeer(1), NamedPeer(2)};
    for (auto& o : options) o.env = env;
    ASSERT_TRUE(StartPeers(2, options));
    ASSERT_TRUE(AllDiscovered());
    a_ = peers_[0].get();
    b_ = peers_[1].get();
  }

  // Non-owning pointers into peers_, valid while the fixture holds those processes.
  PeerProcess* a_ = nullptr;
  PeerProcess* b_ = nullptr;
};

TEST_F(FileShareTest, OfferedFileIsDownloadedWhole) {
  StartTwo();
  // With free ports the file server sits just below the media server.
  EXPECT_EQ(a_->started()["filePort"].asInt(), 6011);
  EXPECT_EQ(a_->started()["mediaPort"].asInt(), 6012);

  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string source = dir.path() + "/report 2024.bin";
  {
    // A fixed seed keeps the content the same on every run. The size is 3 * 1024 * 1024 + 123 =
    // 3,145,851 bytes, and the download result and the server's counts are both checked against
    // it.
    std::mt19937 random(7);
    std::ofstream out(source, std::ios::binary);
    for (int i = 0; i < 3 * 1024 * 1024 + 123; ++i) out.put(static_cast<char>(random()));
  }
  // The returned seq ties the receiver's offer and the sender's completion event to this send; a
  // negative value means the send was refused.
  const int64_t seq = a_->CommandResult("sendfile " + To(*b_) + " " + source);
  ASSERT_GE(seq, 0);
  auto offer = b_->WaitEvent("OnRecvFileUrl", kEventTimeoutMs, SeqIs(seq));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->json["fileName"].asString(), "report 2024.bin");
  EXPECT_EQ(offer->json["hostName"].asString(), a_->host());
  const std::string url = offer->json["url"].asString();
  // The URL is the sender's address and file port, then a 36-character path of uppercase hex
  // digits and dashes.
  EXPECT_TRUE(std::regex_match(url, std::regex("http://198\\.18\\.0\\.1:6011/[0-9A-F-]{36}")))
      << url;
  EXPECT_TRUE(a_->WaitEvent("OnSendMessageCompleted", kEventTimeoutMs, SeqIs(seq)));

  const std::string target = dir.path() + "/received";
  Json::Value started = b_->Command("download " + url + " " + target);
  ASSERT_EQ(started["result"].asInt(), 0) << started;
  // The url filter picks the result of this download and no other; 60 s leaves room for the 3 MiB
  // transfer.
  auto result = b_->WaitEvent("DownloadResult", 60000, Fields([&] {
                                Json::Value v(Json::objectValue);
                                v["url"] = url;
                                return v;
                              }()));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->json["ok"].asBool()) << result->json;
  EXPECT_EQ(result->json["status"].asInt(), 200);
  EXPECT_EQ(result->json["bytes"].asInt64(), 3 * 1024 * 1024 + 123);
  EXPECT_GE(b_->CountEvents("DownloadProgress"), 1u);
  EXPECT_EQ(Sha256Of(result->json["path"].asString()), Sha256Of(source));
  // The sender's own server saw the whole file go out once, for this offer.
  Json::Value served;
  // Polls up to 100 times, 100 ms apart (about 10 s), because the server's completion count can
  // lag behind the client's result.
  for (int i = 0; i < 100; ++i) {
    served = a_->Command("served " + std::to_string(seq));
    if (served["completed"].asInt() > 0) break;
    usleep(100 * 1000);
  }
  EXPECT_EQ(served["result"].asInt(), 0) << served;
  EXPECT_EQ(served["completed"].asInt(), 1) << served;
  EXPECT_EQ(served["active"].asInt(), 0) << served;
  EXPECT_EQ(served["served"].asInt64(), 3 * 1024 * 1024 + 123) << served;
  EXPECT_EQ(served["size"].asInt64(), 3 * 1024 * 1024 + 123) << served;
  // A seq that was never sent is answered with -1.
  EXPECT_EQ(a_->Command("served " + std::to_string(seq + 1000))["result"].asInt(), -1);

  // A URI that was never published is answered 404 and reported as failed.
  const std::string missing = "http://198.18.0.1:6011/00000000-0000-0000-0000-000000000000";
  ASSERT_EQ(b_->Command("download " + missing + " " + target)["result"].asInt(), 0);
  result = b_->WaitEvent("DownloadResult", 30000, Fields([&] {
                           Json::Value v(Json::objectValue);
                           v["url"] = missing;
                           return v;
                         }()));
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->json["ok"].asBool());
  EXPECT_EQ(result->json["status"].asInt(), 404);

  // No such peer: -1, nothing is sent.
  EXPECT_EQ(a_->CommandResult("sendfile nobody nothing " + source), -1);
}

// 6011 taken: the file server tries 6012 only after the media server took it
// in the first pass, and ends on 6013; offers carry that port.
TEST_F(FileShareTest, FileServerMovesPastTheMediaServerWhenItsPortIsTaken) {
  // The namespaces are set up by hand instead of through StartTwo, so the port can be taken before
  // the first peer starts.
  hosts_ = network_->MakeSegment(2);
  ASSERT_EQ(hosts_.size(), 2u);
  // holder lives to the end of the test, so 6011 stays taken for the whole of peer a's run.
  PortHolder holder(*hosts_[0], 6011);
  ASSERT_TRUE(holder.ok());
  peers_.push_back(PeerProcess::Start(*hosts_[0], NamedPeer(1)));
  peers_.push_back(PeerProcess::Start(*hosts_[1], NamedPeer(2)));
  ASSERT_TRUE(peers_[0] && peers_[1]);
  ASSERT_TRUE(AllDiscovered());
  a_ = peers_[0].get();
  b_ = peers_[1].get();
  EXPECT_EQ(a_->started()["filePort"].asInt(), 6013);
  EXPECT_EQ(a_->started()["mediaPort"].asInt(), 6012);
  // b's namespace has 6011 free, so its file server keeps the default port.
  EXPECT_EQ(b_->started()["filePort"].asInt(), 6011);

  TempDir dir;
  const std::string source = dir.path() + "/small.txt";
  // The temporary stream is flushed and closed at the end of the statement, before sendfile reads
  // the file.
  std::ofstream(source) << "small file\n";
  const int64_t seq = a_->CommandResult("sendfile " + To(*b_) + " " + source);
  ASSERT_GE(seq, 0);
  auto offer = b_->WaitEvent("OnRecvFileUrl", kEventTimeoutMs, SeqIs(seq));
  ASSERT_TRUE(offer);
  const std::string url = offer->json["url"].asString();
  EXPECT_EQ(url.rfind("http://198.18.0.1:6013/", 0), 0u) << url;
  ASSERT_EQ(b_->Command("download " + url + " " + dir.path() + "/in")["result"].asInt(), 0);
  // No url filter is needed: this test starts only one download.
  auto result = b_->WaitEvent("DownloadResult", 30000);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->json["ok"].asBool()) << result->json;
  EXPECT_EQ(Sha256Of(result->json["path"].asString()), Sha256Of(source));
}

TEST_F(FileShareTest, SharedScreenIsDecodedByAnIndependentClient) {
  Xvfb xvfb(1366, 768);
  ASSERT_TRUE(xvfb.ok());
  // Both peers see the Xvfb display; only a shares it.
  StartTwo({"DISPLAY=" + xvfb.display()});

  const int64_t seq = a_->CommandResult("share " + To(*b_));
  ASSERT_GE(seq, 0);
  auto offer = b_->WaitEvent("OnRecvShareScreenUrl", kEventTimeoutMs);
  ASSERT_TRUE(offer);
  const std::string url = offer->json["url"].asString();
  std::smatch parts;
  // The capture group holds /play/ followed by 32 hex digits. It is compared later with the uri in
  // OnMediaSessionClosed.
  ASSERT_TRUE(
      std::regex_match(url, parts, std::regex("rtsp://198\\.18\\.0\\.1:6012(/play/[0-9A-F]{32})")))
      << url;
  const std::string path = parts[1];
  EXPECT_TRUE(a_->WaitEvent("OnSendMessageCompleted", kEventTimeoutMs, SeqIs(seq)));
  // A second share while one is held is refused with -2.
  EXPECT_EQ(a_->CommandResult("share " + To(*b_)), -2);

  std::string output;
  // ffmpeg runs in b's namespace over RTSP-over-TCP and decodes 10 frames into a null sink;
  // timeout stops it after 60 s.
  const int status =
      hosts_[1]->Exec({"timeout", "60", "ffmpeg", "-nostdin", "-hide_banner", "-rtsp_transport",
                       "tcp", "-i", url, "-frames:v", "10", "-f", "null", "-"},
                      &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("Video: h264"), std::string::npos) << output;
  // The stream is expected at 1360x768 even though the display is 1366 wide.
  EXPECT_NE(output.find("1360x768"), std::string::npos) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("frame= *10 "))) << output;

  const int64_t close = a_->CommandResult("closeshare");
  ASSERT_GE(close, 0);
  auto closed = b_->WaitEvent("OnMediaSessionClosed", kEventTimeoutMs);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->json["uri"].asString(), path);
  EXPECT_TRUE(a_->WaitEvent("OnSendMessageCompleted", kEventTimeoutMs, SeqIs(close)));
  // closeshare with no share held gives -1.
  EXPECT_EQ(a_->CommandResult("closeshare"), -1);
  // A closed stream is gone from the server.
  EXPECT_NE(
      hosts_[1]->Exec({"timeout", "20", "ffprobe", "-v", "error", "-rtsp_transport", "tcp", url},
                      &output),
      0);
  // And a new share can start; a peer quits cleanly while it runs (before
  // the X server goes away with this scope).
  EXPECT_GE(a_->CommandResult("share " + To(*b_)), 0);
  // Quit has to run before xvfb is destroyed at the end of this scope.
  EXPECT_EQ(a_->Quit(), 0) << a_->StderrTail();
  EXPECT_TRUE(b_->WaitEvent("OnPeerExit", kEventTimeoutMs, PeerIs(*a_)));
}

TEST_F(FileShareTest, ShareWithoutADisplayFailsAndStaysHeldUntilClosed) {
  // The test starts no X server on this display, so the screen cannot be captured.
  StartTwo({"DISPLAY=:4242"});
  // Capture fails with -3, but the share stays held: the next share gives -2 until closeshare
  // releases it, and then it fails with -3 again.
  EXPECT_EQ(a_->CommandResult("share " + To(*b_)), -3);
  EXPECT_EQ(a_->CommandResult("share " + To(*b_)), -2);
  // No invitation went out, but closing still tells the peer.
  EXPECT_EQ(b_->CountEvents("OnRecvShareScreenUrl"), 0u);
  EXPECT_GE(a_->CommandResult("closeshare"), 0);
  EXPECT_EQ(a_->CommandResult("share " + To(*b_)), -3);
}

}  // namespace
}  // namespace qnchat_test
