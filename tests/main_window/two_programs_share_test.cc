// Screen sharing between two copies of the program, each in a network
// namespace and on an X display of its own (Xvfb with openbox), driven as two
// people would with xdotool: Ann opens Ben's conversation, presses the share
// button and starts the share in the dialog; Ben opens the conversation that
// appeared, sees the request bar and accepts; Ben's video window shows the
// pattern drawn on Ann's screen (read back through Ben's X server). Then the
// share ends in every way it can: Ann presses the button again, Ann quits,
// Ann's program is killed, Ben closes the video window, Ben declines the
// offer; after each, the states on both sides must say what really happened,
// and a later share must play again. The button's look and the hints are
// read from the screens' pixels; whether Ben still pulls the stream, from
// the connections to Ann's media server; the conversation's last message,
// from Ben's database. Pictures go to QNCHAT_GRAB_DIR when set.
//
// gtest and the project's headers before Xlib, whose macros clash with them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_desk.h"
#include "support/shell_output.h"

#include "support/x11_pixels.h"

namespace {

using qnchat_test::Near;
using qnchat_test::Rgb;
using qnchat_test::ScreenPattern;

constexpr int kWaitMs = 20000;
// The viewer gives a silent stream up after five seconds; a killed sharer
// may leave its connection open until the viewer's player does.
constexpr int kKilledWaitMs = 30000;

bool WaitFor(const std::function<bool()>& pred, int timeout_ms = kWaitMs) {
  return qnchat_test::WaitFor(pred, timeout_ms);
}

// The interface's accent colour (icons of the sharing state, hint texts).
const Rgb kAccent{0x67, 0x8B, 0xF1};

// The tool bar's row in the main window at DPI 96: top and bottom of its
// icons, and a column right of its last tool, left of the window's edge.
constexpr int kToolRow[] = {474, 494};
constexpr int kToolRowEnd = 940;

// One person, with a connection to the display for reading its pixels.
struct Desk : qnchat_test::ProgramDesk {
  Display* display = nullptr;

  ~Desk() override {
    if (display) XCloseDisplay(display);
  }

  // One pixel of a window, through this desk's X server.
  Rgb Pixel(Window window, int px, int py) const {
    return qnchat_test::ReadPixel(display, window, px, py);
  }

  // Share of accent-coloured pixels in a rectangle of the main window.
  double AccentShare(int dx, int dy, int width, int height) const {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x() + dx, y() + dy, width,
                              height, AllPlanes, ZPixmap);
    if (!image) return -1;
    int accent = 0;
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; ++i) {
        if (Near(qnchat_test::PixelToRgb(XGetPixel(image, i, j)), kAccent, 40)) ++accent;
      }
    }
    XDestroyImage(image);
    return static_cast<double>(accent) / (width * height);
  }

  // The right edge of the last icon in the tool bar (the share button's
  // monitor), or 0: the rightmost column with a drawn pixel in the row.
  int LastToolRight() const {
    const int width = kToolRowEnd - 400, height = kToolRow[1] - kToolRow[0];
    XImage* image = XGetImage(display, DefaultRootWindow(display), x() + 400, y() + kToolRow[0],
                              width, height, AllPlanes, ZPixmap);
    if (!image) return 0;
    int right = 0;
    for (int i = width - 1; i >= 0 && right == 0; --i) {
      for (int j = 0; j < height; ++j) {
        const Rgb c = qnchat_test::PixelToRgb(XGetPixel(image, i, j));
        if (c.r < 200 || c.g < 200 || c.b < 200) {
          right = 400 + i;
          break;
        }
      }
    }
    XDestroyImage(image);
    return right;
  }

  // RTSP connections established to this desk's media server (port 6012
  // upward in its namespace; no file is offered here): one while a viewer
  // pulls the share.
  int MediaConnections() const {
    std::string out;
    if (ns()->Exec({"ss", "-Htn", "state", "established", "( sport >= :6012 and sport <= :6111 )"},
                   &out) != 0)
      return -1;
    std::istringstream lines(out);
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += !line.empty();
    return count;
  }
};

std::string GrabDir() {
  if (const char* dir = getenv("QNCHAT_GRAB_DIR")) return dir;
  return std::string();
}

// Places in the main window at DPI 96 (the form's fixed sizes): the contact
// page button, the first contact of the default group, the first
// conversation row (the share button is the tool bar's last visible button:
// found by its pixels, as buttons come and go before it), the request bar's
// two buttons, the room's hint beside the contact's name
// and the window's close button.
constexpr int kContactButton[] = {30, 130};
constexpr int kFirstContact[] = {185, 176};
constexpr int kFirstConversation[] = {185, 120};
constexpr int kAcceptButton[] = {916, 114};
constexpr int kRejectButton[] = {852, 114};
constexpr int kRoomHint[] = {462, 62, 72, 18};   // x, y, width, height
constexpr int kCloseButton[] = {936, 22};
// The share dialog: its first name, or any that speaks of sharing.
constexpr char kShareDialogName[] = "^Dialog$|共享";
constexpr char kVideoClass[] = "QNChatConsoleGraphicsWindow";

const Rgb kColours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

class TwoProgramsShareTest : public qnchat_test::TwoDesksTest<Desk> {
 protected:
  TwoProgramsShareTest() {
    root_prefix_ = "qnchat-two-share";
    wait_ms_ = kWaitMs;
  }

  void DeskStarted(Desk& desk) override {
    desk.display = XOpenDisplay(desk.display_name().c_str());
    ASSERT_NE(desk.display, nullptr);
  }

  void GrabBoth(const std::string& stage) {
    const std::string dir = GrabDir();
    if (dir.empty()) return;
    desks_[0].Grab(dir + "/two_share_" + stage + "_ann.png");
    desks_[1].Grab(dir + "/two_share_" + stage + "_ben.png");
  }

  Desk& ann() { return desks_[0]; }
  Desk& ben() { return desks_[1]; }

  // Both know each other.
  void Meet() {
    ann_uuid_ = ann().OwnUuid(kWaitMs);
    ben_uuid_ = ben().OwnUuid(kWaitMs);
    ASSERT_FALSE(ann_uuid_.empty());
    ASSERT_FALSE(ben_uuid_.empty());
    ASSERT_TRUE(WaitFor([&] {
      return ann().Sql("SELECT COUNT(*) FROM contact_info WHERE uuid='" + ben_uuid_ + "'") == "1";
    }));
    ASSERT_TRUE(WaitFor([&] {
      return ben().Sql("SELECT COUNT(*) FROM contact_info WHERE uuid='" + ann_uuid_ + "'") == "1";
    }));
  }

  // The share button's monitor face (18 x 10 pixels left of the icon's
  // right edge) and the button's middle, in Ann's main window.
  void FindShareButton() {
    share_right_ = ann().LastToolRight();
    ASSERT_GT(share_right_, 0) << "no tool bar in Ann's window";
  }
  double AnnShareIconAccent() const {
    return desks_[0].AccentShare(share_right_ - 17, kToolRow[0] + 2, 18, 10);
  }
  bool AnnShowsSharing() const { return AnnShareIconAccent() > 0.6; }
  bool AnnShowsNoShare() const { return AnnShareIconAccent() < 0.3; }
  bool ClickAnnsShareButton() { return ann().Click(share_right_ - 8, kToolRow[0] + 10); }
  // The room's "屏幕共享中" beside the contact's name.
  static bool HintShown(const Desk& desk) {
    return desk.AccentShare(kRoomHint[0], kRoomHint[1], kRoomHint[2], kRoomHint[3]) > 0.02;
  }
  static bool HintGone(const Desk& desk) {
    return desk.AccentShare(kRoomHint[0], kRoomHint[1], kRoomHint[2], kRoomHint[3]) < 0.005;
  }

  // The pattern covers Ann's whole screen, above her windows: shown while
  // Ben looks at it, gone while Ann is clicked or read.
  void ShowPattern() { pattern_ = std::make_unique<ScreenPattern>(ann().display, kColours); }
  void HidePattern() { pattern_.reset(); }

  // Ann opens Ben's conversation and starts a share in the dialog.
  void AnnShares() {
    HidePattern();
    ASSERT_TRUE(ann().Click(kContactButton[0], kContactButton[1]));
    ASSERT_TRUE(ann().Click(kFirstContact[0], kFirstContact[1], 2));
    ASSERT_NO_FATAL_FAILURE(FindShareButton());
    ASSERT_TRUE(WaitFor([&] { return AnnShowsNoShare(); }));
    ASSERT_TRUE(ClickAnnsShareButton());
    Window dialog = 0;
    const bool shown = WaitFor([&] { return (dialog = ann().Find("--name", kShareDialogName)) != 0; });
    GrabBoth("dialog");
    ASSERT_TRUE(shown) << "no share dialog; Ann's log in " << ann().home();
    // "发起屏幕共享" is the dialog's default button. A real key press: with a
    // key sent to the window alone (XSendEvent) the next share was seen to
    // start by itself as soon as the dialog showed again.
    ASSERT_EQ(ann().Xdo({"windowactivate", "--sync", std::to_string(dialog)}), 0);
    ASSERT_EQ(ann().Xdo({"key", "--clearmodifiers", "Return"}), 0);
    ASSERT_TRUE(WaitFor([&] { return ann().Find("--name", kShareDialogName) == 0; }));
    ASSERT_TRUE(WaitFor([&] { return AnnShowsSharing(); }));
  }

  // Ben's conversation with Ann shows on top; he opens it.
  void BenOpensTheOffer() {
    ASSERT_TRUE(WaitFor([&] {
      return ben().AccentShare(kFirstConversation[0] - 100, kFirstConversation[1] - 20, 200, 40) >
             0;
    }));
    ASSERT_TRUE(ben().Click(kFirstConversation[0], kFirstConversation[1]));
    // The bar's accent-coloured "接受".
    ASSERT_TRUE(WaitFor([&] { return ben().AccentShare(kAcceptButton[0] - 26, 105, 52, 18) > 0.4; }))
        << "no request bar on Ben's side";
  }

  // Ben's video window shows Ann's pattern.
  bool BenSeesThePattern(int timeout_ms = kWaitMs) {
    return WaitFor(
        [&] {
          const Window video = ben().Find("--class", kVideoClass);
          if (!video) return false;
          XWindowAttributes attributes;
          if (!XGetWindowAttributes(ben().display, video, &attributes)) return false;
          for (int i = 0; i < 4; ++i) {
            const Rgb got =
                ben().Pixel(video, (i % 2) * attributes.width / 2 + attributes.width / 4,
                            (i / 2) * attributes.height / 2 + attributes.height / 4);
            if (!Near(got, kColours[i], 12)) return false;
          }
          return true;
        },
        timeout_ms);
  }

  // Ben accepts and watches Ann's pattern.
  void BenWatches() {
    ASSERT_NO_FATAL_FAILURE(BenOpensTheOffer());
    ShowPattern();
    ASSERT_TRUE(ben().Click(kAcceptButton[0], kAcceptButton[1]));
    ASSERT_TRUE(BenSeesThePattern()) << "no picture; Ben's log in " << ben().home();
    ASSERT_TRUE(WaitFor([&] { return HintShown(ben()); }));
    ASSERT_TRUE(WaitFor([&] { return ann().MediaConnections() >= 1; }));
  }

  // The conversation's last message as Ben's list keeps it.
  std::string BensLastMessageFromAnn() {
    return ben().Sql("SELECT content FROM chat_list_info WHERE reference_uuid='" + ann_uuid_ + "'");
  }

  // After the share ended: no video window, no hints, no offer left as the
  // conversation's last message.
  void ExpectBenSeesTheEnd(int timeout_ms = kWaitMs) {
    EXPECT_TRUE(WaitFor([&] { return ben().Find("--class", kVideoClass) == 0; }, timeout_ms))
        << "Ben's video window stayed; his log in " << ben().home();
    EXPECT_TRUE(WaitFor([&] { return HintGone(ben()); }, timeout_ms));
    EXPECT_TRUE(WaitFor([&] {
      const std::string last = BensLastMessageFromAnn();
      return !last.empty() && last.find("对方发起了屏幕共享") == std::string::npos;
    }, timeout_ms)) << BensLastMessageFromAnn();
  }

  std::string ann_uuid_;
  std::string ben_uuid_;
  std::unique_ptr<ScreenPattern> pattern_;
  int share_right_ = 0;  // FindShareButton
};

TEST_F(TwoProgramsShareTest, AnnSharesBenWatchesAnnStops) {
  ASSERT_NO_FATAL_FAILURE(Meet());
  ASSERT_NO_FATAL_FAILURE(AnnShares());
  EXPECT_TRUE(HintShown(ann()));
  GrabBoth("offer");
  ASSERT_NO_FATAL_FAILURE(BenWatches());
  GrabBoth("watching");

  // Ann stops with the same button: her button, Ben's window and hints go
  // back, and Ben's conversation says who ended it.
  HidePattern();
  ASSERT_TRUE(ClickAnnsShareButton());
  EXPECT_TRUE(WaitFor([&] { return AnnShowsNoShare(); }));
  ExpectBenSeesTheEnd();
  const std::string last = BensLastMessageFromAnn();
  EXPECT_NE(last.find("结束了屏幕共享"), std::string::npos) << last;
  EXPECT_EQ(last.find("对方"), std::string::npos) << "the notice should name Ann: " << last;
  EXPECT_TRUE(WaitFor([&] { return ann().MediaConnections() == 0; }));
  GrabBoth("stopped");
}

// Ann quits while Ben watches; she comes back and shares again, and Ben's
// "接受" plays the new share without a restart.
TEST_F(TwoProgramsShareTest, SharerQuitsThenSharesAgainAndTheNewOfferPlays) {
  ASSERT_NO_FATAL_FAILURE(Meet());
  ASSERT_NO_FATAL_FAILURE(AnnShares());
  ASSERT_NO_FATAL_FAILURE(BenWatches());

  // She closes her window (no tray here, so the program ends and says so).
  HidePattern();
  ASSERT_EQ(ann().Xdo({"windowactivate", "--sync", std::to_string(ann().window())}), 0);
  ASSERT_EQ(ann().Xdo({"key", "--clearmodifiers", "alt+F4"}), 0);
  ASSERT_TRUE(ann().AwaitExit(kWaitMs)) << "Ann's program did not end";
  ExpectBenSeesTheEnd();
  GrabBoth("sharer_quit");

  ASSERT_TRUE(ann().RestartProgram());
  ASSERT_TRUE(ann().AwaitMainWindow(kWaitMs)) << "Ann's program did not come back";
  ASSERT_TRUE(WaitFor([&] {
    return ben().Sql("SELECT COUNT(*) FROM contact_info WHERE uuid='" + ann_uuid_ + "'") == "1";
  }));
  ASSERT_NO_FATAL_FAILURE(AnnShares());
  ASSERT_NO_FATAL_FAILURE(BenWatches());
  GrabBoth("second_share");
}

// Killed, Ann's program says nothing: Ben's viewer notices on its own.
TEST_F(TwoProgramsShareTest, SharerKilledBenNoticesTheLostStream) {
  ASSERT_NO_FATAL_FAILURE(Meet());
  ASSERT_NO_FATAL_FAILURE(AnnShares());
  ASSERT_NO_FATAL_FAILURE(BenWatches());

  ann().KillProgram();
  ExpectBenSeesTheEnd(kKilledWaitMs);
  GrabBoth("sharer_killed");
}

// The viewer quits while watching: the share has nobody left to go to, and
// Ann's side says so.
TEST_F(TwoProgramsShareTest, ViewerQuitsAndTheSharersShareEnds) {
  ASSERT_NO_FATAL_FAILURE(Meet());
  ASSERT_NO_FATAL_FAILURE(AnnShares());
  ASSERT_NO_FATAL_FAILURE(BenWatches());

  // His window's own close button (the video window lies on top of it).
  ASSERT_TRUE(ben().Click(kCloseButton[0], kCloseButton[1]));
  ASSERT_TRUE(ben().AwaitExit(kWaitMs)) << "Ben's program did not end";
  HidePattern();
  EXPECT_TRUE(WaitFor([&] { return AnnShowsNoShare(); })) << "Ann still shows her share";
  EXPECT_TRUE(WaitFor([&] { return HintGone(ann()); }));
  EXPECT_TRUE(WaitFor([&] {
    return ann().Sql("SELECT content FROM chat_list_info WHERE reference_uuid='" + ben_uuid_ +
                     "'").find("屏幕共享结束") != std::string::npos;
  }));
  EXPECT_TRUE(WaitFor([&] { return ann().MediaConnections() == 0; }));
  GrabBoth("viewer_quit");
}

// Frozen, Ann's program keeps its connections open and sends nothing, as a
// host that dropped off the network would: Ben's player gives the silent
// stream up and says the share broke off.
TEST_F(TwoProgramsShareTest, SharerFallsSilentBenGivesTheStreamUp) {
  ASSERT_NO_FATAL_FAILURE(Meet());
  ASSERT_NO_FATAL_FAILURE(AnnShares());
  ASSERT_NO_FATAL_FAILURE(BenWatches());

  ann().SignalProgram(SIGSTOP);
  ExpectBenSeesTheEnd(kKilledWaitMs);
  EXPECT_NE(BensLastMessageFromAnn().find("中断"), std::string::npos) << BensLastMessageFromAnn();
  GrabBoth("sharer_silent");
  ann().SignalProgram(SIGCONT);
}

// Closing the video window means "stop watching": Ben's player lets go of
// the stream while Ann's share goes on, and his bar offers it again.
TEST_F(TwoProgramsShareTest, ClosingTheVideoWindowStopsPullingAndTheBarOffersItAgain) {
  ASSERT_NO_FATAL_FAILURE(Meet());
  ASSERT_NO_FATAL_FAILURE(AnnShares());
  ASSERT_NO_FATAL_FAILURE(BenWatches());

  const Window video = ben().Find("--class", kVideoClass);
  ASSERT_NE(video, 0u);
  ASSERT_EQ(ben().Xdo({"windowactivate", "--sync", std::to_string(video)}), 0);
  ASSERT_EQ(ben().Xdo({"key", "--clearmodifiers", "alt+F4"}), 0);
  EXPECT_TRUE(WaitFor([&] { return ben().Find("--class", kVideoClass) == 0; }))
      << "Alt+F4 did not close the video window";
  EXPECT_TRUE(WaitFor([&] { return ann().MediaConnections() == 0; }))
      << "Ben still pulls the stream: " << ann().MediaConnections() << " connections";
  HidePattern();
  EXPECT_TRUE(AnnShowsSharing());
  ShowPattern();
  // The bar is back with its accent-coloured button: watching again plays.
  ASSERT_TRUE(WaitFor([&] { return ben().AccentShare(kAcceptButton[0] - 26, 105, 52, 18) > 0.4; }))
      << "no bar to watch again";
  GrabBoth("window_closed");
  ASSERT_TRUE(ben().Click(kAcceptButton[0], kAcceptButton[1]));
  EXPECT_TRUE(BenSeesThePattern());
  EXPECT_TRUE(WaitFor([&] { return ann().MediaConnections() >= 1; }));
}

// "拒绝" reaches Ann: her share ends without her pressing anything.
TEST_F(TwoProgramsShareTest, DecliningTheOfferEndsTheSharersShare) {
  ASSERT_NO_FATAL_FAILURE(Meet());
  ASSERT_NO_FATAL_FAILURE(AnnShares());
  ASSERT_NO_FATAL_FAILURE(BenOpensTheOffer());
  GrabBoth("before_decline");
  ASSERT_TRUE(ben().Click(kRejectButton[0], kRejectButton[1]));
  HidePattern();
  EXPECT_TRUE(WaitFor([&] { return AnnShowsNoShare(); })) << "Ann still shows her share";
  EXPECT_TRUE(WaitFor([&] { return HintGone(ann()); }));
  EXPECT_TRUE(WaitFor([&] {
    return ann().Sql("SELECT content FROM chat_list_info WHERE reference_uuid='" + ben_uuid_ +
                     "'").find("拒绝了屏幕共享") != std::string::npos;
  }));
  // Declined is not ended: Ben's conversation keeps no offer and no notice
  // of an end.
  const std::string last = BensLastMessageFromAnn();
  EXPECT_EQ(last.find("对方发起了屏幕共享"), std::string::npos) << last;
  EXPECT_EQ(last.find("结束了屏幕共享"), std::string::npos) << last;
  EXPECT_EQ(ben().Find("--class", kVideoClass), 0u);
  EXPECT_EQ(ann().MediaConnections(), 0);
  GrabBoth("declined");

  // The next offer is answered as the first.
  ASSERT_NO_FATAL_FAILURE(AnnShares());
  ASSERT_NO_FATAL_FAILURE(BenWatches());
}

}  // namespace
