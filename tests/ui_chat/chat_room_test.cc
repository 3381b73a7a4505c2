// The chat room against a real database file and a fake chat core: sending,
// history on success only, failure marks, the bubble cap, reloading the last
// messages, drops, the share notice and contact renames.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "resources/resources.h"
#include "room_fakes.h"
#include "store/chat_database.h"
#include "ui/chat/bubble/msg_item.h"
#include "ui/chat/room/chat_room_widget.h"
#include "ui/chat/room/request_popup.h"
#include "ui/files/file_mgr.h"
#include "ui/files/send_single_file_dialog.h"

namespace {

using room_test::FakeAppServices;
using room_test::FakeChatPeer;
using room_test::FakeRow;

// Each test gets a fresh database file, a save directory under dir_, one send dialog shared by
// every room, fake app services and a room shown at 600 × 480; room_ is declared last, so it is
// destroyed first while everything it points at still lives.
class ChatRoomTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qnres::InitResources();
    qnres::InstallFontFallbacks();
  }
  void SetUp() override {
    // Everything below stores files in dir_, so a failed temporary directory stops the test at
    // once.
    ASSERT_TRUE(dir_.isValid());
    database_ = std::make_unique<ChatDatabase>(dir_.filePath("QNChat.db"), "room_test");
    ASSERT_TRUE(database_->IsConnected());
    files_ = std::make_unique<FileMgr>(dir_.filePath("received"));
    dialog_ = std::make_unique<SendSingleFileDialog>();
    card_.uuid = "PEER-UUID";
    card_.nickName = "李雷";
    card_.device = "peer-pc";
    // The room is given row_, a fake list row that records last_text and hint for the checks.
    room_ = MakeRoom(&row_);
  }

  // Extra rooms share the fixture's database, file manager, dialog and app services, so tests can
  // check that one room's actions do not reach another.
  std::unique_ptr<ChatRoomWidget> MakeRoom(FakeRow* row, bool shown = true) {
    ChatRoomServices services;
    services.app = &app_;
    services.database = database_.get();
    services.files = files_.get();
    services.sendDialog = dialog_.get();
    services.scale = 1.0;
    auto room = std::make_unique<ChatRoomWidget>(row, card_, services);
    room->resize(600, 480);
    // An open conversation: a hidden room makes no bubbles.
    if (shown) room->show();
    return room;
  }

  FakeChatPeer& Peer() { return *app_.peer; }
  // Reads up to 1000 rows for the room's uuid, more than any test writes.
  QList<ChatHistoryRecord> History() { return database_->LoadHistory(room_->ChatRoomUuid(), 1000); }
  // Casts without checking, so only rows holding message bubbles may be passed.
  qn::MsgItem* Msg(int row) { return static_cast<qn::MsgItem*>(room_->Bubble(row)); }

  // Returns the full path of a file of the given number of 'x' bytes inside dir_.
  QString MakeFile(const QString& name, int bytes = 10) {
    const QString path = dir_.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(bytes, 'x'));
    return path;
  }

  QTemporaryDir dir_;
  std::unique_ptr<ChatDatabase> database_;
  std::unique_ptr<FileMgr> files_;
  std::unique_ptr<SendSingleFileDialog> dialog_;
  FakeAppServices app_;
  FakeRow row_;
  BusinessCardInfo card_;
  std::unique_ptr<ChatRoomWidget> room_;
};

TEST_F(ChatRoomTest, TextGoesToTheCoreAndHistoryWaitsForTheConfirmation) {
  EXPECT_EQ(row_.room, room_.get());
  // The content reaches the core exactly as given, hard space and break tag included, addressed by
  // the card's device and uuid.
  room_->SendMessage(std::make_unique<qn::MsgSendCtx>(QStringLiteral("你好&nbsp;世界<br/>"), 0), {});
  ASSERT_EQ(Peer().texts.size(), 1u);
  EXPECT_EQ(Peer().texts[0].what, "你好&nbsp;世界<br/>");
  EXPECT_EQ(Peer().texts[0].hostName, "peer-pc");
  EXPECT_EQ(Peer().texts[0].uuid, "PEER-UUID");
  ASSERT_EQ(room_->BubbleCount(), 1);
  EXPECT_EQ(row_.last_text, QStringLiteral("你好&nbsp;世界<br/>"));
  // A sent message stays out of history until the core confirms it.
  EXPECT_TRUE(History().isEmpty());

  room_->OnSendMessageSucceed(999);  // someone else's
  EXPECT_TRUE(History().isEmpty());
  // The fake core numbers sends from 100 in call order, as the seqs used in these tests show, so
  // this first send has seq 100.
  room_->OnSendMessageSucceed(100);
  room_->OnSendMessageSucceed(100);  // a repeated answer writes nothing more
  const auto history = History();
  ASSERT_EQ(history.size(), 1);
  EXPECT_EQ(history[0].senderUuid, QStringLiteral("LOCAL-UUID"));
  // Type 0 marks text; files are stored with type 1.
  EXPECT_EQ(history[0].messageType, 0);
  EXPECT_EQ(history[0].content, QStringLiteral("你好&nbsp;世界<br/>"));
  EXPECT_TRUE(Msg(0)->HistoryWritten());
}

TEST_F(ChatRoomTest, FailuresMarkTheBubbleAndWriteNoHistory) {
  room_->SendMessage(std::make_unique<qn::MsgSendCtx>(QStringLiteral("a"), 0), {});
  room_->SendMessage(std::make_unique<qn::MsgSendCtx>(QStringLiteral("b"), 0), {});
  // The two sends got seqs 100 and 101, so this failure marks only the second.
  room_->OnSendMessageFailed(101);
  EXPECT_EQ(Msg(0)->SendState(), qn::MsgItem::kSendNormal);
  EXPECT_EQ(Msg(1)->SendState(), qn::MsgItem::kSendFailed);

  Peer().next_result = -1;  // the core refuses at once
  room_->SendMessage(std::make_unique<qn::MsgSendCtx>(QStringLiteral("c"), 0), {});
  EXPECT_EQ(Msg(2)->SendState(), qn::MsgItem::kSendFailed);
  // A success for -1 must write no history for the refused message.
  room_->OnSendMessageSucceed(-1);
  app_.with_peer = false;  // no core at all
  // A file sent with no core still gets a bubble, marked failed at once.
  room_->SendFile(MakeFile("x.txt"));
  EXPECT_EQ(Msg(3)->SendState(), qn::MsgItem::kSendFailed);
  EXPECT_TRUE(History().isEmpty());
}

TEST_F(ChatRoomTest, TextAndImagesGoOutInOrderAndFilesWriteHistoryAndRecordOnSuccess) {
  const QString one = MakeFile("qnchat_ss1.png"), two = MakeFile("qnchat_ss2.png");
  // One text and two image paths become one text send and two file sends, in that order, each with
  // its own bubble.
  room_->SendMessage(std::make_unique<qn::MsgSendCtx>(QStringLiteral("看图"), 0), {one, two});
  ASSERT_EQ(Peer().texts.size(), 1u);
  ASSERT_EQ(Peer().files.size(), 2u);
  EXPECT_EQ(QString::fromStdString(Peer().files[0].what), one);
  EXPECT_EQ(QString::fromStdString(Peer().files[1].what), two);
  ASSERT_EQ(room_->BubbleCount(), 3);
  // The seqs are 100 for the text and 101 and 102 for the images, so only the first image is
  // confirmed and written as a file row.
  room_->OnSendMessageSucceed(101);
  const auto history = History();
  ASSERT_EQ(history.size(), 1);
  EXPECT_EQ(history[0].messageType, 1);
  EXPECT_EQ(history[0].content, one);  // a sent file is stored under its full path
  // The row's last text follows the last item sent, confirmed or not.
  EXPECT_EQ(row_.last_text, QStringLiteral("[文件]：qnchat_ss2.png"));
}

TEST_F(ChatRoomTest, ReceivedMessagesWriteHistoryAtOnce) {
  // The last argument is the sender's seq; type 2 content makes neither a bubble nor a history
  // row, so three calls give two of each.
  room_->OnRecvMessage(QStringLiteral("在吗"), 0, QString(), 41);
  room_->OnRecvMessage(QStringLiteral("http://127.0.0.1:9/none"), 1, QStringLiteral("a(1).txt"), 42);
  room_->OnRecvMessage(QStringLiteral("[notice]"), 2, QString());
  EXPECT_EQ(room_->BubbleCount(), 2);
  const auto history = History();
  ASSERT_EQ(history.size(), 2);
  EXPECT_EQ(history[0].senderUuid, QStringLiteral("PEER-UUID"));
  EXPECT_EQ(history[0].content, QStringLiteral("在吗"));
  EXPECT_EQ(history[1].messageType, 1);
  // A received file is stored under its local name, a sent one under its full path.
  EXPECT_EQ(history[1].content, QStringLiteral("a(1).txt"));
  EXPECT_EQ(row_.last_text, QStringLiteral("[文件]：a(1).txt"));
  // Each row is found again by the sender's seq, with the sending device.
  EXPECT_EQ(database_->FindHistoryBySeq(QStringLiteral("PEER-UUID"), false, 41), history[0].id);
  EXPECT_EQ(database_->FindHistoryBySeq(QStringLiteral("PEER-UUID"), false, 42), history[1].id);
  HistoryPeer peer;
  ASSERT_TRUE(database_->LoadHistoryPeer(history[1].id, &peer));
  EXPECT_EQ(peer.device, QStringLiteral("peer-pc"));
  EXPECT_EQ(peer.seq, 42);
  // The offer above points at a closed port: let its download finish here.
  QSignalSpy result(static_cast<qn::FileItem*>(room_->Bubble(1)), &qn::FileItem::Sig_DownLoadFileResult);
  // Waits up to 30 seconds for the result signal; -1 is the failed download from the closed port.
  ASSERT_TRUE(result.wait(30000));
  EXPECT_EQ(result[0][0].toInt(), -1);
}

// At the bottom the window follows the stream at its smaller size: past it
// by its slack, the oldest go and it is back to it.
TEST_F(ChatRoomTest, TheBubbleBeyondTheWindowPushesTheOldestOut) {
  // With messages numbered 0 to full, after the push the kept bubbles hold full + 1 - window
  // through full.
  const int window = ChatRoomWidget::kBottomBubbles;
  const int full = window + ChatRoomWidget::kBottomSlack;
  for (int i = 0; i < full; ++i) room_->OnRecvMessage(QString::number(i), 0, QString());
  EXPECT_EQ(room_->BubbleCount(), full);
  QPointer<qn::ItemBase> oldest = room_->Bubble(0);
  room_->OnRecvMessage(QString::number(full), 0, QString());
  EXPECT_EQ(room_->BubbleCount(), window);
  EXPECT_TRUE(oldest.isNull());  // the evicted bubble is gone, not only hidden
  EXPECT_EQ(room_->Bubble(0)->Data()->ctx->Content(), QString::number(full + 1 - window));
  EXPECT_EQ(room_->Bubble(window - 1)->Data()->ctx->Content(), QString::number(full));
  EXPECT_EQ(History().size(), full + 1);  // the database keeps everything
  // The view is still at the bottom after the eviction.
  EXPECT_TRUE(room_->IsAtBottom());
}

TEST_F(ChatRoomTest, ReloadShowsTheNewestPageInOrderOnTheirSides) {
  const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
  const QString uuid = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
  // Thirty rows more than a page, so the oldest 30 stay only in the database and HasOlder is true.
  const int rows = ChatRoomWidget::kPageSize + 30;
  for (int i = 0; i < rows; ++i) {
    // Every third row is the local user's and must come back as a sent bubble.
    const bool mine = i % 3 == 0;
    database_->SaveHistory(uuid, mine ? "LOCAL-UUID" : "PEER-UUID",
                           start.addSecs(i).toString("yyyy-MM-dd hh:mm:ss"), 0,
                           QString::number(i));
  }
  FakeRow row;
  auto room = MakeRoom(&row);
  room->SetChatRoomUuid(uuid);
  // The newest kPageSize rows are shown oldest first, so bubble r holds row r + 30.
  room->LoadHistory();
  ASSERT_EQ(room->BubbleCount(), ChatRoomWidget::kPageSize);
  for (int r = 0; r < ChatRoomWidget::kPageSize; ++r) {
    const int i = r + 30;
    qn::ItemBase* bubble = room->Bubble(r);
    EXPECT_EQ(bubble->Data()->ctx->Content(), QString::number(i));
    EXPECT_EQ(bubble->Data()->IsSent(), i % 3 == 0) << i;
    EXPECT_TRUE(bubble->Data()->ctx->IsHistory());
  }
  EXPECT_TRUE(room->HasOlder());
  // The top line reads as loading while older rows remain.
  EXPECT_EQ(room->TopLineText(), QStringLiteral("加载中…"));
  EXPECT_EQ(database_->LoadHistory(uuid, 1000).size(), rows);  // nothing written again
  EXPECT_TRUE(Peer().texts.empty());
}

// Twelve dropped files exceed the cap: only ten are sent, directly, without the dialog.
TEST_F(ChatRoomTest, DropsOfManyFilesSendTenAndOneFileAsksFirst) {
  QList<QUrl> urls;
  for (int i = 0; i < 12; ++i) urls << QUrl::fromLocalFile(MakeFile(QStringLiteral("f%1.txt").arg(i)));
  // A drop reaches the widget that accepted the drag's entry.
  auto drop = [this](const QList<QUrl>& list) {
    QMimeData data;
    data.setUrls(list);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(room_.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(room_.get(), &event);
  };
  drop(urls);
  EXPECT_EQ(Peer().files.size(), 10u);
  EXPECT_FALSE(dialog_->isVisible());

  // A single file opens the confirmation dialog with its path and the contact's name instead of
  // sending.
  drop({urls[11]});
  EXPECT_EQ(Peer().files.size(), 10u);
  ASSERT_TRUE(dialog_->isVisible());
  EXPECT_EQ(dialog_->FilePath(), urls[11].toLocalFile());
  EXPECT_EQ(dialog_->NameLabel()->text(), QStringLiteral("李雷"));
  // Another room's confirmation does not send from this one.
  FakeRow other;
  // Made while the dialog is open; the click must send from room_, which opened it, not from the
  // newest room.
  auto otherRoom = MakeRoom(&other);
  dialog_->SendButton()->click();
  ASSERT_EQ(Peer().files.size(), 11u);
  EXPECT_EQ(QString::fromStdString(Peer().files[10].what), urls[11].toLocalFile());
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(otherRoom->BubbleCount(), 0);

  // A remote URL gives no local file, so the count stays; plain text is refused already at drag
  // entry.
  drop({QUrl(QStringLiteral("https://example.org/x"))});  // nothing local: nothing to send
  QMimeData text;
  text.setText(QStringLiteral("just text"));
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(room_.get(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  EXPECT_EQ(Peer().files.size(), 11u);
}

TEST_F(ChatRoomTest, ChosenFilesGoTheWayOfADrop) {
  QStringList chosen;
  QStringList starts;
  QWidget* parent = nullptr;
  // The injected chooser records its parent and start folder and returns whatever chosen holds at
  // the time of each call.
  room_->SetFileChooser([&](QWidget* p, const QString& start) {
    parent = p;
    starts << start;
    return chosen;
  });
  // Cancelled: nothing happens; the chooser opened at home.
  room_->ChooseFilesToSend();
  EXPECT_TRUE(Peer().files.empty());
  EXPECT_FALSE(dialog_->isVisible());
  // An empty result sends nothing; the first call starts at the home folder, with the room's
  // window as parent.
  EXPECT_EQ(starts.value(0), QDir::homePath());
  EXPECT_EQ(parent, room_->window());

  // One file asks first and goes out on "发送".
  chosen = QStringList{MakeFile(QStringLiteral("一份.txt"))};
  room_->ChooseFilesToSend();
  EXPECT_TRUE(Peer().files.empty());
  ASSERT_TRUE(dialog_->isVisible());
  EXPECT_EQ(dialog_->FilePath(), chosen[0]);
  dialog_->SendButton()->click();
  ASSERT_EQ(Peer().files.size(), 1u);
  EXPECT_EQ(QString::fromStdString(Peer().files[0].what), chosen[0]);

  // Several go out at once, no more than a drop may carry.
  chosen.clear();
  // Twelve files again exceed the cap of ten: chosen files 0 to 9 go out as sends 2 to 11, with no
  // dialog.
  for (int i = 0; i < 12; ++i) chosen << MakeFile(QStringLiteral("多份%1.txt").arg(i));
  room_->ChooseFilesToSend();
  // It opened where the last file was taken from.
  EXPECT_EQ(starts.value(2), dir_.path());
  EXPECT_FALSE(dialog_->isVisible());
  ASSERT_EQ(Peer().files.size(), 11u);
  EXPECT_EQ(QString::fromStdString(Peer().files[1].what), chosen[0]);
  EXPECT_EQ(QString::fromStdString(Peer().files[10].what), chosen[9]);
  // One earlier file plus ten now gives eleven bubbles.
  EXPECT_EQ(room_->BubbleCount(), 11);
}

TEST_F(ChatRoomTest, RenamedContactChangesTitleAndTheirBubblesOnly) {
  room_->OnRecvMessage(QStringLiteral("hi"), 0, QString());
  room_->SendMessage(std::make_unique<qn::MsgSendCtx>(QStringLiteral("yo"), 0), {});
  QSignalSpy renamed(room_.get(), &ChatRoomWidget::Sig_NameOrRemarkChanged);
  BusinessCardInfo card = card_;
  card.section = "研发";
  // A section change leaves the shown name as it was, so no signal is emitted.
  room_->OnContactInfoChanged(card);  // same shown name
  EXPECT_EQ(renamed.size(), 0);
  card.remark = "<b>老李</b>";
  room_->OnContactInfoChanged(card);
  ASSERT_EQ(renamed.size(), 1);
  // The remark is shown as plain text, so its tags appear literally in the title.
  EXPECT_EQ(room_->NameLabel()->text(), QStringLiteral("<b>老李</b>"));
  EXPECT_EQ(room_->NameLabel()->textFormat(), Qt::PlainText);
  // Only the contact's bubble takes the remark; the sent bubble keeps the local user name until
  // OnLocalNameChanged.
  EXPECT_EQ(room_->Bubble(0)->Data()->senderName, QStringLiteral("<b>老李</b>"));
  EXPECT_EQ(room_->Bubble(1)->Data()->senderName, QStringLiteral("本机用户"));
  room_->OnLocalNameChanged(QStringLiteral("新名字"));
  EXPECT_EQ(room_->Bubble(1)->Data()->senderName, QStringLiteral("新名字"));
  EXPECT_EQ(room_->Bubble(0)->Data()->senderName, QStringLiteral("<b>老李</b>"));
}

TEST_F(ChatRoomTest, ShareNoticeShowsTheBarAndAcceptingMarksTheRoom) {
  room_->show();
  // A notice with 1 leaves the bar hidden; only 2 shows it and sets the row text.
  room_->ShowShareNotice(1);
  EXPECT_FALSE(room_->RequestWidget()->isVisible());
  room_->ShowShareNotice(2);
  EXPECT_TRUE(room_->RequestWidget()->isVisible());
  EXPECT_EQ(row_.last_text, QStringLiteral("对方发起了屏幕共享"));
  room_->RequestWidget()->AcceptButton()->click();
  // Accepting opens the share once, for the "device/uuid" pair of this card.
  EXPECT_EQ(app_.share_opened, 1);
  // This contact's share, not whichever was offered last.
  EXPECT_EQ(app_.share_peer, "peer-pc/PEER-UUID");
  EXPECT_FALSE(room_->RequestWidget()->isVisible());
  EXPECT_EQ(room_->HintLabel()->text(), QStringLiteral("屏幕共享中"));
  EXPECT_EQ(row_.hint, QStringLiteral("屏幕共享中"));
  room_->ShowShareNotice(2);
  // Declining the second offer opens nothing more.
  room_->RequestWidget()->RejectButton()->click();
  EXPECT_EQ(app_.share_opened, 1);
}

// The room follows the share's life: declined, ended while offered or
// watched, window closed while it goes on.
TEST_F(ChatRoomTest, ShareStatesEndWithTheShareAndSayWhoEndedIt) {
  using State = ChatRoomWidget::ShareState;
  room_->show();
  // Declined: the sharer is told, the offer is no longer the last message,
  // and a later end leaves no notice.
  room_->ShowShareNotice(2);
  room_->RequestWidget()->RejectButton()->click();
  EXPECT_EQ(app_.share_rejected, 1);
  EXPECT_EQ(app_.share_peer, "peer-pc/PEER-UUID");
  EXPECT_EQ(room_->GetShareState(), State::kNone);
  EXPECT_EQ(row_.last_text, QStringLiteral("你拒绝了屏幕共享"));
  // With no share going on, EndShare returns false and leaves the row text alone.
  EXPECT_FALSE(room_->EndShare(QStringLiteral("老李结束了屏幕共享")));
  EXPECT_EQ(row_.last_text, QStringLiteral("你拒绝了屏幕共享"));

  // Ended while offered: the bar goes, the notice becomes the last message.
  room_->ShowShareNotice(2);
  EXPECT_EQ(room_->GetShareState(), State::kOffered);
  // While offered, EndShare returns true, hides the bar and writes its text to the row.
  EXPECT_TRUE(room_->EndShare(QStringLiteral("老李结束了屏幕共享")));
  EXPECT_FALSE(room_->RequestWidget()->isVisible());
  EXPECT_EQ(row_.last_text, QStringLiteral("老李结束了屏幕共享"));

  // Watched, window closed: the bar offers it again; watching again and the
  // end clear every hint.
  room_->ShowShareNotice(2);
  room_->RequestWidget()->AcceptButton()->click();
  EXPECT_EQ(room_->GetShareState(), State::kWatching);
  // OfferWatchAgain while watching gives kStopped and a watch-again bar, while the hint stays.
  room_->OfferWatchAgain();
  EXPECT_EQ(room_->GetShareState(), State::kStopped);
  EXPECT_TRUE(room_->RequestWidget()->isVisible());
  EXPECT_EQ(room_->RequestWidget()->Kind(), RequestPopup::kWatchAgain);
  EXPECT_EQ(room_->HintLabel()->text(), QStringLiteral("屏幕共享中"));
  const int opened = app_.share_opened;
  // Cleared so that the accept below has to set the peer again.
  app_.share_peer.clear();
  room_->RequestWidget()->AcceptButton()->click();
  EXPECT_EQ(app_.share_opened, opened + 1);
  EXPECT_EQ(app_.share_peer, "peer-pc/PEER-UUID");
  EXPECT_EQ(room_->GetShareState(), State::kWatching);
  // Ending while watching clears both the hint label and the row hint.
  EXPECT_TRUE(room_->EndShare(QStringLiteral("与老李的屏幕共享已中断")));
  EXPECT_TRUE(room_->HintLabel()->isHidden());
  EXPECT_TRUE(row_.hint.isEmpty());
  EXPECT_FALSE(room_->RequestWidget()->isVisible());
  // Nothing to watch again once it ended.
  room_->OfferWatchAgain();
  EXPECT_FALSE(room_->RequestWidget()->isVisible());

  // Not watching any more: the sharer is told as for a declined offer.
  room_->ShowShareNotice(2);
  room_->RequestWidget()->AcceptButton()->click();
  room_->OfferWatchAgain();
  // Rejecting the watch-again bar is reported like a declined offer and clears the hint.
  room_->RequestWidget()->RejectButton()->click();
  EXPECT_EQ(app_.share_rejected, 2);
  EXPECT_EQ(room_->GetShareState(), State::kNone);
  EXPECT_EQ(row_.last_text, QStringLiteral("你不再观看屏幕共享"));
  EXPECT_TRUE(row_.hint.isEmpty());
}

TEST_F(ChatRoomTest, BubblesFollowTheListWidth) {
  room_->show();
  // Three hundred letters without breaks wrap into many lines at 600 pixels.
  room_->OnRecvMessage(QString(300, QLatin1Char('w')), 0, QString());
  const int narrowHeight = room_->Bubble(0)->ListItem()->sizeHint().height();
  room_->resize(1100, 480);
  // Processing events lets the resize reach the list and its bubbles.
  QCoreApplication::processEvents();
  const int width = room_->MessageList()->viewport()->width();
  EXPECT_GT(width, 900);
  // The bubble takes the viewport's width and, being wider, needs less height, with its bubble
  // rect still inside.
  EXPECT_EQ(room_->Bubble(0)->width(), width);
  EXPECT_LT(room_->Bubble(0)->ListItem()->sizeHint().height(), narrowHeight);
  EXPECT_LE(room_->Bubble(0)->Data()->bubbleRect.right(), width - 1);
}

}  // namespace

namespace {

// WrapFileName splits a name into lines no wider than width; the width here is the advance of the
// first nine characters, so the name needs more than two lines.
TEST(SendSingleFileDialogTest, FileNameWrapsIntoLinesThatFitAndKeepsEveryCharacter) {
  const QFontMetrics metrics{QFont()};
  const QString name = QStringLiteral("一个名字相当长的项目计划书_最终版_修订稿_with_latin_and_😀_v12.docx");
  const int width = metrics.horizontalAdvance(QStringLiteral("一个名字相当长的项"));
  const QString wrapped = SendSingleFileDialog::WrapFileName(name, metrics, width, 10);
  const QStringList lines = wrapped.split('\n');
  EXPECT_GT(lines.size(), 2);
  for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
  // Joining the lines must give back the name, so no character, the emoji included, is lost or
  // split off.
  EXPECT_EQ(lines.join(QString()), name);
  // Past the line limit the rest is elided into the last line.
  const QStringList capped = SendSingleFileDialog::WrapFileName(name, metrics, width, 2).split('\n');
  ASSERT_EQ(capped.size(), 2);
  EXPECT_TRUE(capped[1].contains(QChar(0x2026)));
}

}  // namespace
