// The room's window over a long history, against a real database file: the
// bubbles alive follow the window, never the conversation; scrolling walks
// every row once, in order, without moving what is on screen; a jump far back
// shows the row highlighted among its neighbours; day lines; a closed room
// makes no bubbles; received files in history take their state from the file
// records.
#include <gtest/gtest.h>
#include <malloc.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

#include "resources/resources.h"
#include "room_fakes.h"
#include "store/chat_database.h"
#include "support/sanitizer.h"
#include "ui/chat/bubble/msg_item.h"
#include "ui/chat/room/chat_room_widget.h"
#include "ui/files/file_mgr.h"

namespace {

using room_test::FakeAppServices;
using room_test::FakeRow;

const char kRoom[] = "{22222222-3333-4444-5555-666666666666}";

class RoomWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qnres::InitResources();
    qnres::InstallFontFallbacks();
  }
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    database_ = std::make_unique<ChatDatabase>(dir_.filePath("QNChat.db"), "room_window_test");
    ASSERT_TRUE(database_->IsConnected());
    files_ = std::make_unique<FileMgr>(dir_.filePath("received"));
    card_.uuid = "PEER-UUID";
    card_.nickName = "李雷";
    card_.device = "peer-pc";
    database_->SaveContact(card_);
  }

  std::unique_ptr<ChatRoomWidget> MakeRoom(bool shown = true) {
    ChatRoomServices services;
    services.app = &app_;
    services.database = database_.get();
    services.files = files_.get();
    services.scale = 1.0;
    auto room = std::make_unique<ChatRoomWidget>(&row_, card_, services);
    room->SetChatRoomUuid(QString::fromLatin1(kRoom));
    room->resize(600, 480);
    if (shown) room->show();
    return room;
  }

  // count rows of text "0", "1", ... one minute apart, every third sent by
  // the local user; returns their ids in order.
  QList<qint64> WriteRows(int count, const QDateTime& start) {
    QList<qint64> ids;
    for (int i = 0; i < count; ++i) {
      ChatHistoryRecord record;
      record.chatRoomUuid = QString::fromLatin1(kRoom);
      record.senderUuid = i % 3 == 0 ? app_.card.uuid : card_.uuid;
      record.sendDate = start.addSecs(60LL * i).toString("yyyy-MM-dd hh:mm:ss");
      record.content = QString::number(i);
      ids << database_->AppendHistory(record);
    }
    database_->FlushHistory();
    return ids;
  }

  static QString Text(const qn::ItemBase* bubble) { return bubble->Data()->ctx->Content(); }
  static QStringList Texts(const ChatRoomWidget& room) {
    QStringList texts;
    for (int i = 0; i < room.BubbleCount(); ++i) texts << Text(room.Bubble(i));
    return texts;
  }
  static void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Scrolls like a user who drags the bar: to the top or the bottom, then
  // lets the room react.
  static void ScrollTo(ChatRoomWidget* room, bool top) {
    QScrollBar* bar = room->MessageList()->verticalScrollBar();
    bar->setValue(top ? 0 : bar->maximum());
    Settle();
  }

  QTemporaryDir dir_;
  std::unique_ptr<ChatDatabase> database_;
  std::unique_ptr<FileMgr> files_;
  FakeAppServices app_;
  FakeRow row_;
  BusinessCardInfo card_;
};

// 5,000 rows: opening, scrolling all the way up and down again and a jump
// never keep more than the window alive.
TEST_F(RoomWindowTest, FiveThousandMessagesKeepOnlyTheWindowAlive) {
  const QList<qint64> ids = WriteRows(5000, QDateTime::currentDateTime().addDays(-5));
  {
    auto room = MakeRoom();
    room->LoadHistory();
    Settle();
    EXPECT_LE(room->BubbleCount(), 2 * ChatRoomWidget::kPageSize);
    int most = 0;
    for (int step = 0; step < 150 && room->HasOlder(); ++step) {
      ScrollTo(room.get(), true);
      most = std::max(most, qn::MsgData::Live());
      ASSERT_LE(room->BubbleCount(), ChatRoomWidget::kMaxBubbles);
    }
    EXPECT_FALSE(room->HasOlder());
    EXPECT_EQ(Text(room->Bubble(0)), QStringLiteral("0"));
    EXPECT_LE(most, ChatRoomWidget::kMaxBubbles);
    ASSERT_TRUE(room->ShowMessage(ids[2500]));
    Settle();
    EXPECT_LE(qn::MsgData::Live(), ChatRoomWidget::kMaxBubbles);
    for (int step = 0; step < 150 && !room->AtNewest(); ++step) ScrollTo(room.get(), false);
    EXPECT_TRUE(room->AtNewest());
    EXPECT_EQ(Text(room->Bubble(room->BubbleCount() - 1)), QStringLiteral("4999"));
    EXPECT_LE(qn::MsgData::Live(), ChatRoomWidget::kMaxBubbles);
  }
  Settle();
  EXPECT_EQ(qn::MsgData::Live(), 0);
}

// A closed conversation only writes what arrives; its newest page is made
// when it is shown.
TEST_F(RoomWindowTest, ClosedRoomWritesAndMakesItsBubblesWhenShown) {
  auto room = MakeRoom(false);
  for (int i = 0; i < 120; ++i) room->OnRecvMessage(QStringLiteral("m%1").arg(i), 0, QString());
  Settle();
  EXPECT_EQ(room->BubbleCount(), 0);
  EXPECT_EQ(qn::MsgData::Live(), 0);
  EXPECT_EQ(row_.last_text, QStringLiteral("m119"));
  EXPECT_EQ(database_->LoadHistory(QString::fromLatin1(kRoom), 1000).size(), 120);
  room->show();
  Settle();
  ASSERT_EQ(room->BubbleCount(), ChatRoomWidget::kPageSize);
  EXPECT_EQ(Text(room->Bubble(0)), QStringLiteral("m70"));
  EXPECT_EQ(Text(room->Bubble(ChatRoomWidget::kPageSize - 1)), QStringLiteral("m119"));
  EXPECT_TRUE(room->IsAtBottom());
  // Open now: the next one is a bubble at once, and has its history row.
  room->OnRecvMessage(QStringLiteral("m120"), 0, QString());
  EXPECT_EQ(Text(room->Bubble(room->BubbleCount() - 1)), QStringLiteral("m120"));
  EXPECT_GT(room->Bubble(room->BubbleCount() - 1)->Data()->rowId, 0);
}

// Three thousand texts into an open room at the bottom and into a closed one:
// the bubbles alive stay within the window and the heap within a small bound.
TEST_F(RoomWindowTest, ThreeTimesAThousandReceivedTextsDoNotGrowTheHeap) {
  auto open = MakeRoom(true);
  FakeRow closedRow;
  ChatRoomServices services;
  services.app = &app_;
  services.database = database_.get();
  services.files = files_.get();
  services.scale = 1.0;
  ChatRoomWidget closed(&closedRow, card_, services);
  const QString text = QStringLiteral("一条不长不短的消息 with some words %1");
  auto thousand = [&] {
    for (int i = 0; i < 1000; ++i) {
      open->OnRecvMessage(text.arg(i), 0, QString());
      closed.OnRecvMessage(text.arg(i), 0, QString());
      if (i % 100 == 99) Settle();
    }
    Settle();
    database_->FlushHistory();
    malloc_trim(0);
    return mallinfo2().uordblks;
  };
  const size_t first = thousand();
  EXPECT_LE(qn::MsgData::Live(), ChatRoomWidget::kMaxBubbles);
  thousand();
  const size_t third = thousand();
  EXPECT_LE(qn::MsgData::Live(), ChatRoomWidget::kMaxBubbles);
  EXPECT_EQ(closed.BubbleCount(), 0);
  if (!QNCHAT_TEST_UNDER_ASAN && !QNCHAT_TEST_UNDER_TSAN) {
    // 2,000 texts after the first thousand: the database's page cache may
    // still grow a little, a bubble's worth per text may not (one is ~50 kB).
    const double perText = (double(third) - double(first)) / 2000.0;
    EXPECT_LT(perText, 2000.0) << "heap grew " << perText << " bytes per text";
  }
}

// As in the program: texts arrive one by one from a running event loop into
// an open room at the bottom, nothing flushed by hand between them. Every
// arrival shows, the row follows, and the bubbles that left the window are
// gone (the view only schedules their deletion, which a busy loop may put off
// for ever) so the heap does not grow with the conversation.
TEST_F(RoomWindowTest, TextsFromTheEventLoopIntoAnOpenRoomShowAndFreeWhatLeft) {
  auto room = MakeRoom(true);
  room->LoadHistory();
  Settle();
  const QString text = QStringLiteral("一条不长不短的消息 with some words %1");
  int sent = 0;
  int most = 0;
  auto thousand = [&] {
    QEventLoop loop;
    QTimer arrivals;
    arrivals.setInterval(0);
    const int end = sent + 1000;
    QObject::connect(&arrivals, &QTimer::timeout, &loop, [&] {
      room->OnRecvMessage(text.arg(sent++), 0, QString());
      most = std::max(most, qn::MsgData::Live());
      if (sent == end) {
        arrivals.stop();
        loop.quit();
      }
    });
    arrivals.start();
    loop.exec();
    arrivals.stop();
    database_->FlushHistory();
    malloc_trim(0);
    return mallinfo2().uordblks;
  };
  const size_t first = thousand();
  EXPECT_LE(qn::MsgData::Live(), ChatRoomWidget::kMaxBubbles);
  thousand();
  const size_t third = thousand();
  EXPECT_LE(qn::MsgData::Live(), ChatRoomWidget::kMaxBubbles);
  EXPECT_LE(most, ChatRoomWidget::kMaxBubbles);
  // Following the stream at the bottom, the window keeps its smaller size.
  EXPECT_LE(room->BubbleCount(), ChatRoomWidget::kBottomBubbles + ChatRoomWidget::kBottomSlack);
  EXPECT_TRUE(room->IsAtBottom());
  ASSERT_GT(room->BubbleCount(), 0);
  EXPECT_EQ(Text(room->Bubble(room->BubbleCount() - 1)).toStdString(), text.arg(2999).toStdString());
  EXPECT_EQ(row_.last_text.toStdString(), text.arg(2999).toStdString());
  if (!QNCHAT_TEST_UNDER_ASAN && !QNCHAT_TEST_UNDER_TSAN) {
    const double perText = (double(third) - double(first)) / 2000.0;
    EXPECT_LT(perText, 2000.0) << "heap grew " << perText << " bytes per text";
  }
}

// 250 rows: scrolling up to the top shows every row once, in order, each page
// joining the one before it; what is on screen does not move while a page is
// put above it; and the way back down joins up as well.
TEST_F(RoomWindowTest, ScrollBackWalksEveryRowOnceInOrderAndKeepsTheAnchor) {
  WriteRows(250, QDateTime::currentDateTime().addDays(-1));
  auto room = MakeRoom();
  room->LoadHistory();
  Settle();
  QStringList seen = Texts(*room);
  ASSERT_EQ(seen.size(), ChatRoomWidget::kPageSize);
  EXPECT_EQ(seen.last(), QStringLiteral("249"));
  EXPECT_TRUE(room->IsAtBottom());

  QListWidget* list = room->MessageList();
  QScrollBar* bar = list->verticalScrollBar();
  // Dragged to the very top, the mouse elsewhere: the first message keeps
  // its place while the page comes in above it.
  QCursor::setPos(list->viewport()->mapToGlobal(QPoint(-50, -50)));
  bar->setValue(0);
  {
    qn::ItemBase* first = room->Bubble(0);
    const int top = list->visualItemRect(first->ListItem()).top() + first->Data()->bubbleRect.top();
    const QString firstBefore = Text(first);
    ASSERT_TRUE(room->LoadOlderPage());
    EXPECT_EQ(list->visualItemRect(first->ListItem()).top() + first->Data()->bubbleRect.top(), top);
    QStringList added;
    for (int i = 0; i < room->BubbleCount() && Text(room->Bubble(i)) != firstBefore; ++i)
      added << Text(room->Bubble(i));
    seen = added + seen;
  }
  int steps = 0;
  while (room->HasOlder() && steps++ < 20) {
    // Near the top, where scrolling up asks for the next page, the mouse
    // over a bubble a little below the top of the view.
    bar->setValue(30);
    QListWidgetItem* anchor = list->itemAt(QPoint(10, 40));
    ASSERT_NE(anchor, nullptr);
    QCursor::setPos(list->viewport()->mapToGlobal(QPoint(10, 40)));
    auto* bubble = qobject_cast<qn::ItemBase*>(list->itemWidget(anchor));
    ASSERT_NE(bubble, nullptr);
    // The message's own box: its row may lose a day or name line meanwhile.
    auto place = [&] { return list->visualItemRect(anchor).top() + bubble->Data()->bubbleRect.top(); };
    const int top = place();
    const QString firstBefore = Text(room->Bubble(0));
    ASSERT_TRUE(room->LoadOlderPage());
    EXPECT_EQ(place(), top) << "the view jumped at step " << steps;
    // The new rows end right before the old first one.
    QStringList added;
    for (int i = 0; i < room->BubbleCount() && Text(room->Bubble(i)) != firstBefore; ++i)
      added << Text(room->Bubble(i));
    ASSERT_FALSE(added.isEmpty());
    seen = added + seen;
    EXPECT_LE(room->BubbleCount(), ChatRoomWidget::kMaxBubbles);
  }
  ASSERT_FALSE(room->HasOlder());
  EXPECT_EQ(room->TopLineText(), QStringLiteral("没有更早的消息了"));
  ASSERT_EQ(seen.size(), 250);
  for (int i = 0; i < 250; ++i) ASSERT_EQ(seen[i], QString::number(i)) << i;

  // Down again: the window dropped the newest on the way up and reads them back.
  EXPECT_FALSE(room->AtNewest());
  QStringList down = Texts(*room);
  steps = 0;
  while (!room->AtNewest() && steps++ < 20) {
    const QString lastBefore = down.last();
    ScrollTo(room.get(), false);
    const QStringList now = Texts(*room);
    const int at = now.indexOf(lastBefore);
    ASSERT_GE(at, 0) << "the window lost its place at step " << steps;
    down += now.mid(at + 1);
  }
  EXPECT_TRUE(room->AtNewest());
  ASSERT_EQ(down.size(), 250);
  for (int i = 0; i < 250; ++i) ASSERT_EQ(down[i], QString::number(i)) << i;
}

// A jump to a row 10,000 back: highlighted, in view, with its neighbours;
// from there scrolling goes on without a gap in both directions.
TEST_F(RoomWindowTest, JumpTenThousandBackShowsTheRowHighlightedAndScrollsBothWays) {
  const QList<qint64> ids = WriteRows(10050, QDateTime::currentDateTime().addDays(-10));
  auto room = MakeRoom();
  room->LoadHistory();
  Settle();
  const int target = 10050 - 10000;
  ASSERT_TRUE(room->ShowMessage(ids[target]));
  Settle();
  QListWidgetItem* item = room->ItemOfRow(ids[target]);
  ASSERT_NE(item, nullptr);
  auto* bubble = qobject_cast<qn::ItemBase*>(room->MessageList()->itemWidget(item));
  ASSERT_NE(bubble, nullptr);
  EXPECT_TRUE(bubble->Data()->highlighted);
  EXPECT_EQ(Text(bubble), QString::number(target));
  EXPECT_TRUE(room->MessageList()->viewport()->rect().intersects(
      room->MessageList()->visualItemRect(item)));
  const QStringList around = Texts(*room);
  ASSERT_EQ(around.size(), 2 * ChatRoomWidget::kPageSize + 1);
  for (int i = 0; i < around.size(); ++i)
    EXPECT_EQ(around[i], QString::number(target - ChatRoomWidget::kPageSize + i));
  EXPECT_FALSE(room->HasOlder());  // 50 rows before it: the start of it all
  EXPECT_FALSE(room->AtNewest());

  // Down from there, page by page: every row follows the one before.
  int expected = target + ChatRoomWidget::kPageSize;
  for (int step = 0; step < 6; ++step) {
    ScrollTo(room.get(), false);
    const QStringList now = Texts(*room);
    const int at = now.indexOf(QString::number(expected));
    ASSERT_GE(at, 0);
    for (int i = at; i < now.size(); ++i) ASSERT_EQ(now[i], QString::number(expected + i - at));
    expected += now.size() - 1 - at;
  }
  EXPECT_GT(expected, target + 5 * ChatRoomWidget::kPageSize);
  // And up again to the very first row.
  for (int step = 0; step < 20 && room->HasOlder(); ++step) ScrollTo(room.get(), true);
  EXPECT_EQ(Text(room->Bubble(0)), QStringLiteral("0"));
  const QStringList top = Texts(*room);
  for (int i = 0; i < top.size(); ++i) ASSERT_EQ(top[i], QString::number(i));
}

TEST_F(RoomWindowTest, DayLinesStandAboveTheFirstMessageOfEachDay) {
  const QDate today = QDate::currentDate();
  auto at = [&](int daysBack, const char* time) {
    return QDateTime(today.addDays(-daysBack), QTime::fromString(time, "hh:mm:ss"))
        .toString("yyyy-MM-dd hh:mm:ss");
  };
  const QString uuid = QString::fromLatin1(kRoom);
  database_->SaveHistory(uuid, card_.uuid, at(400, "10:00:00"), 0, "a");
  database_->SaveHistory(uuid, card_.uuid, at(3, "10:00:00"), 0, "b");
  database_->SaveHistory(uuid, card_.uuid, at(1, "23:59:30"), 0, "c");
  database_->SaveHistory(uuid, card_.uuid, at(0, "00:00:10"), 0, "d");  // 40 s later, next day
  database_->SaveHistory(uuid, card_.uuid, at(0, "00:00:20"), 0, "e");
  auto room = MakeRoom();
  room->LoadHistory();
  Settle();
  ASSERT_EQ(room->BubbleCount(), 5);
  const QDate old = today.addDays(-400);
  const QString oldText = old.year() == today.year()
                              ? QStringLiteral("%1月%2日").arg(old.month()).arg(old.day())
                              : QStringLiteral("%1年%2月%3日").arg(old.year()).arg(old.month()).arg(old.day());
  EXPECT_EQ(room->Bubble(0)->Data()->dayLabel, oldText);
  EXPECT_FALSE(room->Bubble(1)->Data()->dayLabel.isEmpty());
  EXPECT_EQ(room->Bubble(2)->Data()->dayLabel, QStringLiteral("昨天"));
  // Across midnight: a day line, and no joining to the message before it.
  EXPECT_EQ(room->Bubble(3)->Data()->dayLabel, QStringLiteral("今天"));
  EXPECT_FALSE(room->Bubble(3)->Data()->continued);
  EXPECT_TRUE(room->Bubble(4)->Data()->dayLabel.isEmpty());
  EXPECT_TRUE(room->Bubble(4)->Data()->continued);
  // The line takes room above the bubble, which stays inside its row.
  const qn::MsgData* d = room->Bubble(3)->Data();
  EXPECT_LT(d->dayRect.bottom(), d->avatarRect.top());
  EXPECT_GT(room->Bubble(3)->height(), room->Bubble(4)->height());

  EXPECT_EQ(qn::MsgData::DayText(QDate(2026, 3, 5), QDate(2026, 12, 13)), QStringLiteral("3月5日"));
  EXPECT_EQ(qn::MsgData::DayText(QDate(2025, 12, 31), QDate(2026, 1, 2)),
            QStringLiteral("2025年12月31日"));
  EXPECT_EQ(qn::MsgData::DayText(QDate(2025, 12, 31), QDate(2026, 1, 1)), QStringLiteral("昨天"));
}

// Received files in history: downloaded (recorded, there), missing (recorded,
// gone), failed (never recorded: a partial file stays behind a failed
// download).
TEST_F(RoomWindowTest, HistoryFilesTakeTheirStateFromTheFileRecords) {
  QDir().mkpath(files_->SavePath());
  auto write = [&](const QString& name, int bytes) {
    QFile f(files_->SavePath() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
  };
  write("done.txt", 100);
  write("partial.txt", 40);
  const QString date = QDateTime::currentDateTime().addSecs(-600).toString("yyyy-MM-dd hh:mm:ss");
  const QString uuid = QString::fromLatin1(kRoom);
  database_->SaveFileRecord(files_->SavePath() + "/done.txt", card_.uuid, date, card_.uuid);
  database_->SaveFileRecord(files_->SavePath() + "/gone.txt", card_.uuid, date, card_.uuid);
  for (const char* name : {"done.txt", "gone.txt", "partial.txt"})
    database_->SaveHistory(uuid, card_.uuid, date, 1, QString::fromLatin1(name));
  auto room = MakeRoom();
  room->LoadHistory();
  Settle();
  ASSERT_EQ(room->BubbleCount(), 3);
  auto state = [&](int i) { return static_cast<qn::FileItem*>(room->Bubble(i))->File()->state; };
  EXPECT_EQ(state(0), qn::FileData::State::kDone);
  EXPECT_EQ(state(1), qn::FileData::State::kMissing);
  EXPECT_EQ(state(2), qn::FileData::State::kFailed);
}

// The core confirms a send after the user jumped far back (its bubble left
// the window): the history row is still written, once, with its seq.
TEST_F(RoomWindowTest, ConfirmationAfterTheBubbleLeftTheWindowStillWritesHistory) {
  const QList<qint64> ids = WriteRows(300, QDateTime::currentDateTime().addDays(-2));
  auto room = MakeRoom();
  room->LoadHistory();
  Settle();
  room->SendMessage(std::make_unique<qn::MsgSendCtx>(QStringLiteral("走了也要记下"), 0), {});
  const int64_t seq = app_.peer->next_seq - 1;
  ASSERT_TRUE(room->ShowMessage(ids[10]));
  Settle();
  EXPECT_EQ(room->ItemOfRow(ids[299]), nullptr);
  room->OnSendMessageSucceed(seq);
  room->OnSendMessageSucceed(seq);  // a repeated answer writes nothing more
  const QList<ChatHistoryRecord> newest =
      database_->LoadNewestPage(QString::fromLatin1(kRoom), 2).rows;
  ASSERT_EQ(newest.size(), 2);
  EXPECT_EQ(newest[0].content, QStringLiteral("299"));
  EXPECT_EQ(newest[1].content, QStringLiteral("走了也要记下"));
  EXPECT_EQ(newest[1].senderUuid, app_.card.uuid);
  HistoryPeer peer;
  ASSERT_TRUE(database_->LoadHistoryPeer(newest[1].id, &peer));
  EXPECT_EQ(peer.seq, seq);
  EXPECT_EQ(peer.uuid, card_.uuid);
  EXPECT_TRUE(peer.outgoing);
  // Back at the bottom, the message is there once.
  for (int step = 0; step < 10 && !room->AtNewest(); ++step) ScrollTo(room.get(), false);
  const QStringList texts = Texts(*room);
  EXPECT_EQ(texts.count(QStringLiteral("走了也要记下")), 1);
  EXPECT_EQ(texts.last(), QStringLiteral("走了也要记下"));
}

}  // namespace
