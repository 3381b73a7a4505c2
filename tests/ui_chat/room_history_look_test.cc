// A long conversation as a user meets it, at the screen's DPI: the newest
// page with its day lines, the view while older pages come in, the start of
// the conversation, a jump to an old message from a search result, and the
// search panel with results. Checks that every bubble fits the list, the
// lines above the window say what they should and the jumped-to message is in
// view and marked; with QNCHAT_GRAB_DIR set it also writes each as a PNG file
// for a person to look at (run it under Xvfb at -dpi 96 and -dpi 144 with
// QT_QPA_PLATFORM=xcb).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

#include "resources/resources.h"
#include "room_fakes.h"
#include "store/chat_database.h"
#include "store/history_search.h"
#include "ui/chat/bubble/msg_item.h"
#include "ui/chat/room/chat_room_widget.h"
#include "ui/chat/search/history_search_panel.h"
#include "ui/common/dpi_scale.h"
#include "ui/files/file_mgr.h"

namespace {

const char* const kLines[] = {
    "早上好，今天的站会改到十点",
    "收到<img src=\":/image/face/emoji_03.png\"/>",
    "接口文档我放在共享盘了，记得看一下第三节的错误码",
    "OK, I'll review the API doc before the meeting",
    "下午开会讨论发布计划，大家准备一下各自的进度",
    "测试环境又挂了吗？",
    "重启了一下，现在好了&nbsp;&nbsp;👍",
    "这周五之前要把性能问题解决掉，不然赶不上发布",
    "我看了火焰图，大部分时间花在布局上",
    "好的，那我们周四再对一下",
};

void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void CheckFits(const ChatRoomWidget& room) {
  const int width = room.MessageList()->viewport()->width();
  for (int i = 0; i < room.BubbleCount(); ++i) {
    const qn::ItemBase* bubble = room.Bubble(i);
    EXPECT_EQ(bubble->width(), width) << i;
    EXPECT_LE(bubble->Data()->bubbleRect.right(), width - 1) << i;
    EXPECT_GE(bubble->Data()->bubbleRect.left(), 0) << i;
  }
}

TEST(RoomHistoryLookTest, LongConversationScrolledSearchedAndJumpedInto) {
  qnres::InitResources();
  qnres::InstallFontFallbacks();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("QNChat.db");
  ChatDatabase database(path, "history_look");
  FileMgr files(dir.filePath("received"));
  room_test::FakeAppServices app;
  app.card.nickName = QStringLiteral("王晓雨");
  room_test::FakeRow row;
  BusinessCardInfo card;
  card.uuid = "PEER";
  card.nickName = QStringLiteral("陈思远");
  card.device = "chen-pc";
  database.SaveContact(card);
  const QString uuid = QStringLiteral("{33333333-4444-5555-6666-777777777777}");
  database.SaveChatListEntry(card.uuid, uuid, QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss"),
                             QString(), false, 0);

  // 600 messages over the last days up to a few minutes ago, a few every
  // half hour of the working day.
  QList<QDateTime> times;
  QDateTime at = QDateTime::currentDateTime().addSecs(-300);
  for (int i = 0; i < 600; ++i) {
    times.prepend(at);
    at = at.addSecs(i % 4 == 3 ? -1800 : -20);
    if (at.time().hour() < 8) at = QDateTime(at.date().addDays(-1), QTime(21, 50));
  }
  QList<qint64> ids;
  for (int i = 0; i < 600; ++i) {
    at = times[i];
    ChatHistoryRecord record;
    record.chatRoomUuid = uuid;
    record.senderUuid = (i / 2) % 3 == 0 ? app.card.uuid : card.uuid;
    record.sendDate = at.toString("yyyy-MM-dd hh:mm:ss");
    record.content = QString::fromUtf8(kLines[i % 10]) + QStringLiteral("（第%1条）<br/>").arg(i + 1);
    ids << database.AppendHistory(record);
  }
  database.FlushHistory();

  ChatRoomServices services{&app, &database, &files, nullptr, 0};
  const double scale = DpiScale();
  ChatRoomWidget room(&row, card, services);
  room.SetChatRoomUuid(uuid);
  room.resize(static_cast<int>(std::lround(620 * scale)), static_cast<int>(std::lround(760 * scale)));
  room.show();
  room.LoadHistory();
  Settle();
  ASSERT_EQ(room.BubbleCount(), ChatRoomWidget::kPageSize);
  EXPECT_TRUE(room.IsAtBottom());
  CheckFits(room);

  const QByteArray grabDir = qgetenv("QNCHAT_GRAB_DIR");
  const int dpi = static_cast<int>(std::lround(96 * scale));
  auto grab = [&](QWidget* widget, const char* name) {
    if (grabDir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(grabDir));
    EXPECT_TRUE(widget->grab().save(
        QStringLiteral("%1/%2_%3.png").arg(QString::fromLocal8Bit(grabDir), QLatin1String(name)).arg(dpi)));
  };
  grab(&room, "history_newest");

  // Up to the top of the window: "加载中…" shows until the page is in.
  QScrollBar* bar = room.MessageList()->verticalScrollBar();
  bar->setValue(0);
  EXPECT_EQ(room.TopLineText(), QStringLiteral("加载中…"));
  grab(&room, "history_loading");
  Settle();
  EXPECT_GT(room.BubbleCount(), ChatRoomWidget::kPageSize);
  EXPECT_GT(bar->value(), 0);  // the older page went above the view
  grab(&room, "history_scrolled");
  for (int i = 0; i < 30 && room.HasOlder(); ++i) {
    bar->setValue(0);
    Settle();
  }
  ASSERT_FALSE(room.HasOlder());
  bar->setValue(0);
  Settle();
  EXPECT_EQ(room.TopLineText(), QStringLiteral("没有更早的消息了"));
  EXPECT_FALSE(room.Bubble(0)->Data()->dayLabel.isEmpty());
  CheckFits(room);
  grab(&room, "history_start");

  // Search, and jump from a result to an old message.
  HistorySearch search(path);
  HistorySearchPanel panel(&search, nullptr, scale);
  panel.SetCurrentConversation(uuid, card.nickName);
  panel.show();
  panel.SetText(QStringLiteral("发布计划"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel.ResultList()->count() > 0; }, 20000));
  EXPECT_TRUE(panel.ResultHtml(0).contains(QStringLiteral("发布计划</span>")));
  Settle();
  grab(&panel, "search_panel");
  const qint64 old = ids[104];  // "下午开会讨论发布计划…（第105条）", days back
  ASSERT_TRUE(room.ShowMessage(old));
  Settle();
  QListWidgetItem* item = room.ItemOfRow(old);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(room.MessageList()->viewport()->rect().contains(
      room.MessageList()->visualItemRect(item).center()));
  auto* bubble = qobject_cast<qn::ItemBase*>(room.MessageList()->itemWidget(item));
  ASSERT_NE(bubble, nullptr);
  EXPECT_TRUE(bubble->Data()->highlighted);
  CheckFits(room);
  grab(&room, "history_jump");
}

}  // namespace
