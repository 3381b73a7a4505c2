// The stream player against our own RTSP server on 127.0.0.1 (pictures of a
// known colour encoded by our encoder and served as a share is), against
// servers that do not answer, against a file whose first stream is audio,
// and the check of offered URLs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_base/ref_ptr.h"
#include "chat_rtsp/rtsp_server.h"
#include "media/chat_media_stream_player.h"
#include "media/ffmpeg_video_source.h"
#include "support/log_capture.h"

namespace chat {
namespace {

using Clock = std::chrono::steady_clock;

const char kPath[] = "/play/00112233445566778899AABBCCDDEEFF";

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct SeenFrame {
  int width, height, format;
  int strides[3];
  int y, u, v;  // the sample in the middle of each plane
};

// Records what a player reports; lets the test wait for it.
class Recorder : public ChatMediaStreamObserver {
 public:
  void OnOpen(bool ok) override {
    std::lock_guard<std::mutex> lock(mutex_);
    opens_.push_back(ok);
    frames_before_open_ += static_cast<int>(frames_.size());
    cv_.notify_all();
  }
  void OnFrame(std::unique_ptr<ChatVideoFrame> frame) override {
    SeenFrame seen{frame->GetWidth(), frame->GetHeight(), frame->GetFormat(), {}, 0, 0, 0};
    for (int p = 0; p < 3; ++p) seen.strides[p] = frame->GetStride(p);
    const int w = frame->GetWidth(), h = frame->GetHeight();
    seen.y = frame->GetData(0)[(h / 2) * frame->GetStride(0) + w / 2];
    seen.u = frame->GetData(1)[(h / 4) * frame->GetStride(1) + w / 4];
    seen.v = frame->GetData(2)[(h / 4) * frame->GetStride(2) + w / 4];
    std::lock_guard<std::mutex> lock(mutex_);
    if (opens_.empty()) ++frames_before_open_;
    frames_.push_back(seen);
    cv_.notify_all();
  }
  void OnStreamEnd(StreamEnd why) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ends_.push_back(why);
    cv_.notify_all();
  }
  bool WaitEnd(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !ends_.empty(); });
  }
  std::vector<StreamEnd> ends() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ends_;
  }
  bool WaitOpen(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !opens_.empty(); });
  }
  bool WaitFrames(size_t n, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return frames_.size() >= n; });
  }
  std::vector<bool> opens() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
  }
  std::vector<SeenFrame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  int frames_before_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_before_open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<bool> opens_;
  std::vector<SeenFrame> frames_;
  std::vector<StreamEnd> ends_;
  int frames_before_open_ = 0;
};

// Our encoder fed with pictures of one colour every 40 ms, served by our
// server on 127.0.0.1 the way a share is.
class ServedStream {
 public:
  // `slice_max_size` 0: the encoder's own few large slices, split into
  // several RTP packets each, as a sharer of an older version sends.
  ServedStream(int width, int height, uint8_t b, uint8_t g, uint8_t r, bool busy = false,
               int slice_max_size = chat_rtsp::VideoParams::kSlicesFitRtpPackets)
      : width_(width), height_(height), busy_(busy),
        pixels_(static_cast<size_t>(width) * height * 4) {
    Fill(b, g, r);
    chat_rtsp::VideoParams params{width, height, 25, 1000000};
    params.slice_max_size = slice_max_size;
    ok_ = source_.Init(params) && (server_ = chat_rtsp::RtspServer::Create()) &&
          server_->StartOn("127.0.0.1", 0) && server_->AddStream(kPath, source_.GetStream().get());
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~ServedStream() {
    Freeze();
    if (server_) server_->RemoveAll();
  }
  bool ok() const { return ok_; }
  std::string url() const {
    return "rtsp://127.0.0.1:" + std::to_string(server_->GetPort()) + kPath;
  }
  // No more pictures; the connection stays open and silent.
  void Freeze() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Stops the pictures of the running colour and sends one last picture of
  // another; nothing follows it.
  void FinishWith(uint8_t b, uint8_t g, uint8_t r) {
    Freeze();
    Fill(b, g, r);
    Encode();
  }
  // The server goes away: its connections close.
  void Vanish() {
    Freeze();
    server_->RemoveAll();
    server_ = nullptr;
  }

 private:
  // The colour, with the top quarter noise when `busy_` (pictures that take
  // many slices); the middle, where the recorder samples, keeps the colour.
  void Fill(uint8_t b, uint8_t g, uint8_t r) {
    uint32_t noise = 12345;
    for (size_t i = 0; i < pixels_.size(); i += 4) {
      const bool top = i / 4 < static_cast<size_t>(width_) * (height_ / 4);
      if (busy_ && top) {
        noise = noise * 1103515245 + 12345;
        pixels_[i] = pixels_[i + 1] = pixels_[i + 2] = static_cast<uint8_t>(noise >> 24);
      } else {
        pixels_[i] = b;
        pixels_[i + 1] = g;
        pixels_[i + 2] = r;
      }
      pixels_[i + 3] = 255;
    }
  }
  void Encode() {
    chat_rtsp::VideoPicture picture;
    picture.data = pixels_.data();
    picture.width = width_;
    picture.height = height_;
    picture.stride = width_ * 4;
    source_.EncodeFrame(picture);
  }
  void Run() {
    while (!stop_) {
      Encode();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));  // the share's frame rate
    }
  }

  const int width_, height_;
  const bool busy_;
  std::vector<uint8_t> pixels_;
  chat_rtsp::FFmpegVideoSource source_;
  chat_base::RefPtr<chat_rtsp::RtspServer> server_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A TCP listener on 127.0.0.1 that never accepts or answers: the kernel
// completes the handshake, then nothing comes back.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 4) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { close(fd_); }
  std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + kPath; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class ChatMediaStreamPlayerTest : public ::testing::Test {
 protected:
  qnchat_test::LogCapture log_;
  Recorder recorder_;
};

TEST_F(ChatMediaStreamPlayerTest, PlaysOurServerAsI420OfTheServedSizeAndColour) {
  // An odd multiple of 8 by 2 in both directions, so the chroma planes'
  // rounding and the strides matter. Mid grey: BT.709 limited range gives
  // Y = 16 + 219 * 128 / 255 = 126 and neutral chroma.
  ServedStream stream(648, 362, 128, 128, 128);
  ASSERT_TRUE(stream.ok());
  ChatMediaStreamPlayer player(stream.url(), &recorder_);
  ASSERT_TRUE(player.Start());
  ASSERT_TRUE(recorder_.WaitOpen(5000));
  ASSERT_EQ(recorder_.opens(), std::vector<bool>{true});
  ASSERT_TRUE(recorder_.WaitFrames(10, 10000)) << recorder_.frames().size() << " frames";
  player.Stop();
  EXPECT_EQ(recorder_.frames_before_open(), 0);
  for (const SeenFrame& f : recorder_.frames()) {
    EXPECT_EQ(f.width, 648);
    EXPECT_EQ(f.height, 362);
    EXPECT_EQ(f.format, ChatVideoFrame::kFormatI420);
    EXPECT_GE(f.strides[0], 648);
    EXPECT_GE(f.strides[1], 324);
    EXPECT_GE(f.strides[2], 324);
    EXPECT_NEAR(f.y, 126, 4);
    EXPECT_NEAR(f.u, 128, 3);
    EXPECT_NEAR(f.v, 128, 3);
  }
  EXPECT_EQ(log_.Count("player: demuxer ignored option"), 0);
  for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find("ignored option"), std::string::npos) << line;
  // A stopped player delivers nothing more and reports no second open.
  const size_t frames = recorder_.frames().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(recorder_.frames().size(), frames);
  EXPECT_EQ(recorder_.opens().size(), 1u);
}

// A picture is shown as soon as its last slice is in, not when the next
// picture begins: the last picture before the sharer goes still arrives
// before the socket time-out (on which a parser would give it up at last).
// And a sharer whose slices span several packets is still played.
TEST_F(ChatMediaStreamPlayerTest, ThePictureBeforeASilenceArrivesAndSplitSlicesStillPlay) {
  for (int slice_max_size : {chat_rtsp::VideoParams::kSlicesFitRtpPackets, 0}) {
    SCOPED_TRACE(slice_max_size);
    Recorder recorder;
    // Noise at 1280x720: key frames take many slices, or large split ones.
    ServedStream stream(1280, 720, 40, 40, 40, true, slice_max_size);
    ASSERT_TRUE(stream.ok());
    ChatMediaStreamPlayer player(stream.url(), &recorder);
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(recorder.WaitFrames(30, 10000)) << recorder.frames().size() << " frames";
    for (const SeenFrame& f : recorder.frames()) EXPECT_NEAR(f.y, 16 + 219 * 40 / 255, 4);
    if (slice_max_size == 0) {
      EXPECT_EQ(log_.Count("player: the sharer splits slices across packets; joining them"), 1);
      player.Stop();
      continue;
    }
    EXPECT_EQ(log_.Count("joining them"), 0);
    stream.FinishWith(235, 235, 235);
    auto last_is_light = [&recorder] {
      const std::vector<SeenFrame> frames = recorder.frames();
      return !frames.empty() && frames.back().y > 150;
    };
    const auto start = Clock::now();
    const int64_t time_out_ms = atoi(ChatMediaStreamPlayer::kSocketTimeoutUs) / 1000;
    while (!last_is_light() && MsSince(start) < time_out_ms - 100)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Before Stop, whose interruption would flush a parser.
    EXPECT_TRUE(last_is_light()) << "the last picture did not come before the time-out: y = "
                                 << recorder.frames().back().y;
    player.Stop();
  }
}

TEST_F(ChatMediaStreamPlayerTest, StopReturnsPromptlyWhenTheSharerFallsSilentOrVanishes) {
  {
    ServedStream stream(320, 240, 0, 0, 255);
    ASSERT_TRUE(stream.ok());
    ChatMediaStreamPlayer player(stream.url(), &recorder_);
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(recorder_.WaitFrames(3, 10000));
    stream.Freeze();  // the reader now blocks on a silent connection
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    player.Stop();
    const int64_t ms = MsSince(start);
    EXPECT_LT(ms, 500) << "Stop on a silent stream took " << ms << " ms";
  }
  {
    Recorder recorder;
    ServedStream stream(320, 240, 0, 255, 0);
    ASSERT_TRUE(stream.ok());
    ChatMediaStreamPlayer player(stream.url(), &recorder);
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(recorder.WaitFrames(3, 10000));
    stream.Vanish();  // the connection closes; reads fail at once from now on
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    player.Stop();
    const int64_t ms = MsSince(start);
    EXPECT_LT(ms, 500) << "Stop after the server closed took " << ms << " ms";
  }
}

// A viewer must learn that the share is over: without a report its window
// would stay open on the last picture and its player would pull for ever.
TEST_F(ChatMediaStreamPlayerTest, AStreamThatEndsOrFallsSilentIsReportedOnceAndTheRunEnds) {
  using End = ChatMediaStreamObserver::StreamEnd;
  {
    SCOPED_TRACE("the sharer closes the stream");
    ServedStream stream(320, 240, 0, 0, 255);
    ASSERT_TRUE(stream.ok());
    ChatMediaStreamPlayer player(stream.url(), &recorder_);
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(recorder_.WaitFrames(3, 10000));
    EXPECT_TRUE(recorder_.ends().empty());
    const auto start = Clock::now();
    stream.Vanish();
    ASSERT_TRUE(recorder_.WaitEnd(4000)) << "no end reported after the server closed";
    EXPECT_LT(MsSince(start), 2000) << "a closed stream waited for the stall time";
    EXPECT_EQ(recorder_.ends(), std::vector<End>{End::kEnded});
    player.Stop();
    EXPECT_EQ(recorder_.ends().size(), 1u);
  }
  {
    SCOPED_TRACE("the connection stays open and silent");
    Recorder recorder;
    ServedStream stream(320, 240, 0, 255, 0);
    ASSERT_TRUE(stream.ok());
    ChatMediaStreamPlayer player(stream.url(), &recorder);
    player.SetStallTimeoutMs(1000);
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(recorder.WaitFrames(3, 10000));
    const auto start = Clock::now();
    stream.Freeze();
    ASSERT_TRUE(recorder.WaitEnd(6000)) << "a silent stream was never given up";
    const int64_t ms = MsSince(start);
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 4000);
    EXPECT_EQ(recorder.ends(), std::vector<End>{End::kStalled});
    EXPECT_TRUE(log_.Has("player: nothing from " + stream.url() + " for 1000 ms, giving up"));
    // The run is over: no more frames, and Stop has nothing to wait for.
    const size_t frames = recorder.frames().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(recorder.frames().size(), frames);
    player.Stop();
  }
  {
    SCOPED_TRACE("the owner stops a playing stream");
    Recorder recorder;
    ServedStream stream(320, 240, 255, 0, 0);
    ASSERT_TRUE(stream.ok());
    ChatMediaStreamPlayer player(stream.url(), &recorder);
    player.SetStallTimeoutMs(300);
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(recorder.WaitFrames(3, 10000));
    player.Stop();
    EXPECT_TRUE(recorder.ends().empty());
  }
}

TEST_F(ChatMediaStreamPlayerTest, ServersThatDoNotPlayGiveOnOpenFalseWithoutFrames) {
  // Nobody listens: refused at once.
  int closed_port;
  {
    SilentServer probe;
    closed_port = probe.port();
  }
  {
    ChatMediaStreamPlayer player("rtsp://127.0.0.1:" + std::to_string(closed_port) + kPath,
                                 &recorder_);
    const auto start = Clock::now();
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(recorder_.WaitOpen(3000));
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(recorder_.opens(), std::vector<bool>{false});
  }
  // Connected but never answered: the socket time-out (0.5 s) ends it.
  {
    Recorder recorder;
    SilentServer silent;
    ChatMediaStreamPlayer player(silent.url(), &recorder);
    const auto start = Clock::now();
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(recorder.WaitOpen(5000)) << "no OnOpen after a silent server";
    const int64_t ms = MsSince(start);
    EXPECT_GE(ms, 400);
    EXPECT_LT(ms, 2500) << "OnOpen(false) took " << ms << " ms";
    EXPECT_EQ(recorder.opens(), std::vector<bool>{false});
    EXPECT_TRUE(recorder.frames().empty());
  }
  // Stop while the silent server is being asked: returns well before the time-out.
  {
    Recorder recorder;
    SilentServer silent;
    ChatMediaStreamPlayer player(silent.url(), &recorder);
    ASSERT_TRUE(player.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    player.Stop();
    const int64_t ms = MsSince(start);
    EXPECT_LT(ms, 400) << "Stop while opening took " << ms << " ms";
    EXPECT_EQ(recorder.opens(), std::vector<bool>{false});
  }
  EXPECT_TRUE(recorder_.frames().empty());
}

TEST_F(ChatMediaStreamPlayerTest, OpensNothingButRtspOverTcpWhateverTheUrlSays) {
  // The player itself, handed a URL that slipped past the check, still lets
  // FFmpeg open only rtsp and tcp.
  char path[] = "/tmp/player-whitelist-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "RTSP/1.0 200 OK\r\n\r\n", 19), 19);
  close(fd);
  for (const std::string& url : {std::string("file:") + path, std::string("http://127.0.0.1:1/"),
                                std::string("rtsp://127.0.0.1:1/x|file:") + path,
                                std::string("udp://127.0.0.1:5004")}) {
    Recorder recorder;
    ChatMediaStreamPlayer player(url, &recorder);
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(recorder.WaitOpen(3000)) << url;
    player.Stop();
    EXPECT_EQ(recorder.opens(), std::vector<bool>{false}) << url;
  }
  unlink(path);
}

TEST_F(ChatMediaStreamPlayerTest, PlaysTheVideoOfAStreamWhoseFirstStreamIsAudio) {
  // Our server carries video only, so the layout comes from a file made by
  // ffmpeg: stream 0 audio, stream 1 video (yuvj420p: full range, so the
  // player must convert).
  char dir[] = "/tmp/player-av-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/av.mkv";
  const std::string command =
      "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=2 -f lavfi -i "
      "color=c=white:size=200x150:rate=25:duration=2 -map 0:a -map 1:v -c:a pcm_s16le -c:v "
      "mjpeg -pix_fmt yuvj420p '" + file + "'";
  ASSERT_EQ(system(command.c_str()), 0) << command;
  ChatMediaStreamPlayer player(file, &recorder_);
  player.SetProtocolWhitelistForTest("file", "matroska");
  ASSERT_TRUE(player.Start());
  ASSERT_TRUE(recorder_.WaitFrames(5, 10000));
  player.Stop();
  EXPECT_EQ(recorder_.opens(), std::vector<bool>{true});
  for (const SeenFrame& f : recorder_.frames()) {
    EXPECT_EQ(f.width, 200);
    EXPECT_EQ(f.height, 150);
    EXPECT_EQ(f.format, ChatVideoFrame::kFormatI420);
    EXPECT_NEAR(f.y, 235, 3);  // full-range white mapped to limited range
    EXPECT_NEAR(f.u, 128, 3);
  }
  unlink(file.c_str());
  rmdir(dir);
}

TEST(ShareUrlCheckTest, AcceptsOnlyPlainRtspUrlsOfTheOfferingHost) {
  const std::string host = "198.18.0.2";
  EXPECT_TRUE(IsAcceptableShareUrl("rtsp://198.18.0.2:8554/play/00112233445566778899AABBCCDDEEFF", host));
  EXPECT_TRUE(IsAcceptableShareUrl("rtsp://198.18.0.2/play/x", host));
  EXPECT_TRUE(IsAcceptableShareUrl("rtsp://[fe80::1]:554/play/x", "fe80::1"));
  EXPECT_EQ(ShareUrlHost("rtsp://198.18.0.2:8554/play/x"), host);

  const std::vector<std::string> refused = {
      "",
      "rtsp://198.18.0.2:8554",                    // no path
      "file:///etc/passwd",
      "http://198.18.0.2:8554/play/x",
      "RTSP://198.18.0.2:8554/play/x",
      "rtsps://198.18.0.2:8554/play/x",
      "rtmp://198.18.0.2/play/x",
      "rtsp://198.18.0.3:8554/play/x",             // another host
      "rtsp://198.18.0.22:8554/play/x",
      "rtsp://198.18.0.2.evil:8554/play/x",
      "rtsp://user@198.18.0.2:8554/play/x",        // user information
      "rtsp://198.18.0.2:8554@10.0.0.1/play/x",    // the core appends the offered path
      "rtsp://198.18.0.2:8554/play/@10.0.0.1",
      "rtsp://198.18.0.2:8554/play/x\r\nSET_PARAMETER",
      std::string("rtsp://198.18.0.2:8554/play/x\0y", 31),
      "rtsp://198.18.0.2:8554/play/x y",
      "rtsp://198.18.0.2:8554/play/x\ty",
      "rtsp://198.18.0.2:8554/play/x?file:a",
      "rtsp://198.18.0.2:8554/play/x#y",
      "rtsp://198.18.0.2:8554/play\\x",
      "rtsp://198.18.0.2:8554/play/x|file:/etc/passwd",
      "rtsp://198.18.0.2:/play/x",
      "rtsp://198.18.0.2:0/play/x",
      "rtsp://198.18.0.2:65536/play/x",
      "rtsp://198.18.0.2:85a4/play/x",
      "rtsp://198.18.0.2:+8554/play/x",
      "rtsp://198.18.0.2:0000008554/play/x",
      "rtsp://[198.18.0.2/play/x",
      "rtsp://[198.18.0.2]/play/x",                // brackets only around IPv6 (found by fuzzing)
      "rtsp://[198.18.0.2]:8554/play/x",
      "rtsp://:8554/play/x",
      "rtsp://198.18.0.2:8554/play/\xc3\xa9",
      "rtsp://198.18.0.2:8554/play/" + std::string(600, 'a'),
      " rtsp://198.18.0.2:8554/play/x",
  };
  for (const std::string& url : refused) EXPECT_FALSE(IsAcceptableShareUrl(url, host)) << url;
  EXPECT_FALSE(IsAcceptableShareUrl("rtsp://198.18.0.2:8554/play/x", ""));
}

}  // namespace
}  // namespace chat
