// The history search panel against a real database file and the store's
// search thread: results newest first with contact, time and the words
// marked (peer text stays text), the switch to the conversation on screen,
// only the newest keystroke's answer shown, and a chosen result reported.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "store/chat_database.h"
#include "store/history_search.h"
#include "ui/chat/search/history_search_panel.h"

namespace {

const char kMarkOpen[] = "<span style=\"background-color:#FFE58F; color:#1F2329;\">";

QString Mark(const QString& text) { return QLatin1String(kMarkOpen) + text + "</span>"; }

TEST(MarkedHtmlTest, MarksEveryMatchInEscapedText) {
  // Overlapping and touching spans are one mark; markup in the text is text.
  const QString text = QStringLiteral("<b>开会</b> 明天开会 & 开会吗");
  const QList<HistorySpan> spans = {{3, 2}, {12, 2}, {13, 1}, {17, 2}};
  EXPECT_EQ(HistorySearchPanel::MarkedHtml(text, spans, 0),
            "&lt;b&gt;" + Mark("开会") + "&lt;/b&gt; 明天" + Mark("开会") + " &amp; " +
                Mark("开会") + "吗");
  // Line breaks read as spaces on the one line of a result.
  EXPECT_EQ(HistorySearchPanel::MarkedHtml("a\nb", {}, 0), QStringLiteral("a b"));
}

TEST(MarkedHtmlTest, LongTextIsCutAroundTheFirstMatchWithoutSplittingACharacter) {
  QString text;
  for (int i = 0; i < 40; ++i) text += QStringLiteral("😀");  // 80 UTF-16 units
  text += QStringLiteral("目标");
  for (int i = 0; i < 40; ++i) text += QStringLiteral("字");
  const int at = text.indexOf(QStringLiteral("目标"));
  const QString html = HistorySearchPanel::MarkedHtml(text, {{at, 2}}, 30);
  EXPECT_TRUE(html.startsWith(QStringLiteral("…")));
  EXPECT_TRUE(html.endsWith(QStringLiteral("…")));
  EXPECT_TRUE(html.contains(Mark("目标")));
  // Every emoji kept whole: no lone half of a pair.
  const QString plain = QString(html).remove(QLatin1String(kMarkOpen)).remove("</span>");
  for (int i = 0; i < plain.size(); ++i) {
    if (plain[i].isHighSurrogate()) {
      ASSERT_LT(i + 1, plain.size());
      EXPECT_TRUE(plain[i + 1].isLowSurrogate());
      ++i;
    } else {
      EXPECT_FALSE(plain[i].isLowSurrogate()) << i;
    }
  }
  EXPECT_LE(plain.size(), 30 + 2 + 2);
}

class HistorySearchPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath("QNChat.db");
    database_ = std::make_unique<ChatDatabase>(path_, "panel_test");
    ASSERT_TRUE(database_->IsConnected());
    AddContact("u-li", "李雷", "{ROOM-LI}");
    AddContact("u-han", "<i>韩梅梅</i>", "{ROOM-HAN}");
    Write("{ROOM-LI}", "u-li", "2026-03-01 09:00:00", "明天<b>开</b>会吗");
    Write("{ROOM-HAN}", "u-han", "2026-03-02 10:00:00", "开会&nbsp;改到下午");
    Write("{ROOM-LI}", "LOCAL", "2026-03-03 11:00:00", "好的，开会见");
    Write("{ROOM-LI}", "u-li", "2026-03-04 12:00:00", "no match here");
    database_->FlushHistory();
    search_ = std::make_unique<HistorySearch>(path_);
    panel_ = std::make_unique<HistorySearchPanel>(search_.get(), nullptr, 1.0);
  }

  void AddContact(const char* uuid, const char* name, const char* room) {
    BusinessCardInfo card;
    card.uuid = QString::fromUtf8(uuid);
    card.nickName = QString::fromUtf8(name);
    card.device = "pc";
    database_->SaveContact(card);
    database_->SaveChatListEntry(card.uuid, QString::fromUtf8(room), "2026-03-04 12:00:00", "", false, 0);
  }
  void Write(const char* room, const char* sender, const char* date, const char* content) {
    ChatHistoryRecord record;
    record.chatRoomUuid = QString::fromUtf8(room);
    record.senderUuid = QString::fromUtf8(sender);
    record.sendDate = QString::fromUtf8(date);
    record.content = QString::fromUtf8(content);
    ids_ << database_->AppendHistory(record);
  }
  // Waits until the status line says the answer arrived.
  bool Answered() {
    return QTest::qWaitFor(
        [this] {
          const QString status = panel_->StatusLabel()->text();
          return !status.isEmpty() && status != QStringLiteral("正在搜索…");
        },
        20000);
  }
  QString Name(int row) const {
    QWidget* widget = panel_->ResultList()->itemWidget(panel_->ResultList()->item(row));
    return widget->findChild<QLabel*>("name_lb")->text();
  }

  QTemporaryDir dir_;
  QString path_;
  std::unique_ptr<ChatDatabase> database_;
  std::unique_ptr<HistorySearch> search_;
  std::unique_ptr<HistorySearchPanel> panel_;
  QList<qint64> ids_;
};

TEST_F(HistorySearchPanelTest, ResultsAreNewestFirstWithContactAndMarkedWords) {
  panel_->SetText(QStringLiteral("开会"));
  ASSERT_TRUE(Answered());
  QListWidget* list = panel_->ResultList();
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(panel_->StatusLabel()->text(), QStringLiteral("共 3 条结果"));
  // Newest first; a word split by markup is found and marked whole.
  EXPECT_EQ(list->item(0)->data(HistorySearchPanel::kRowIdRole).toLongLong(), ids_[2]);
  EXPECT_EQ(list->item(1)->data(HistorySearchPanel::kRowIdRole).toLongLong(), ids_[1]);
  EXPECT_EQ(list->item(2)->data(HistorySearchPanel::kRowIdRole).toLongLong(), ids_[0]);
  EXPECT_TRUE(panel_->ResultHtml(2).contains(Mark("开会"))) << panel_->ResultHtml(2).toStdString();
  EXPECT_TRUE(panel_->ResultHtml(1).contains(Mark("开会")));
  EXPECT_EQ(Name(0), QStringLiteral("李雷"));
  // A peer's name with markup in it is shown as typed.
  EXPECT_EQ(Name(1), QStringLiteral("<i>韩梅梅</i>"));
  QLabel* name = panel_->ResultList()->itemWidget(list->item(1))->findChild<QLabel*>("name_lb");
  EXPECT_EQ(name->textFormat(), Qt::PlainText);

  panel_->SetText(QStringLiteral("找不到的词"));
  ASSERT_TRUE(Answered());
  EXPECT_EQ(list->count(), 0);
  EXPECT_EQ(panel_->StatusLabel()->text(), QStringLiteral("无搜索结果"));
}

TEST_F(HistorySearchPanelTest, SwitchNarrowsToTheConversationOnScreen) {
  EXPECT_FALSE(panel_->OnlyCurrentSwitch()->isEnabled());
  panel_->SetCurrentConversation(QStringLiteral("{ROOM-HAN}"), QStringLiteral("韩梅梅"));
  ASSERT_TRUE(panel_->OnlyCurrentSwitch()->isEnabled());
  panel_->SetText(QStringLiteral("开会"));
  ASSERT_TRUE(Answered());
  EXPECT_EQ(panel_->ResultList()->count(), 3);
  panel_->SetOnlyCurrent(true);
  ASSERT_TRUE(Answered());
  ASSERT_EQ(panel_->ResultList()->count(), 1);
  EXPECT_EQ(panel_->ResultList()->item(0)->data(HistorySearchPanel::kRoomRole).toString(),
            QStringLiteral("{ROOM-HAN}"));
  // No conversation on screen: every conversation again.
  panel_->SetCurrentConversation(QString(), QString());
  EXPECT_FALSE(panel_->OnlyCurrentSwitch()->isChecked());
}

TEST_F(HistorySearchPanelTest, OnlyTheNewestKeystrokeIsAnsweredAndAChoiceIsReported) {
  QSignalSpy results(search_.get(), &HistorySearch::Sig_Results);
  // Typed quickly: "no" then "no match"; whatever arrives for "no" is not shown.
  panel_->SetText(QStringLiteral("no"));
  panel_->SetText(QStringLiteral("no match"));
  ASSERT_TRUE(Answered());
  ASSERT_EQ(panel_->ResultList()->count(), 1);
  EXPECT_EQ(panel_->ResultList()->item(0)->data(HistorySearchPanel::kRowIdRole).toLongLong(), ids_[3]);
  // A search from elsewhere on the same worker does not replace these.
  HistorySearchQuery other;
  other.text = QStringLiteral("开会");
  search_->Search(other);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !results.isEmpty() &&
      results.last()[0].value<HistorySearchResult>().query.text == other.text; }, 20000));
  EXPECT_EQ(panel_->ResultList()->count(), 1);

  QSignalSpy chosen(panel_.get(), &HistorySearchPanel::Sig_OpenResult);
  emit panel_->ResultList()->itemClicked(panel_->ResultList()->item(0));
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0][0].toString(), QStringLiteral("{ROOM-LI}"));
  EXPECT_EQ(chosen[0][1].toString(), QStringLiteral("u-li"));
  EXPECT_EQ(chosen[0][2].toLongLong(), ids_[3]);
}

}  // namespace
