// The search popup: rows for the found contacts with their online marks,
// names shown as plain text, the matching messages under "聊天记录",
// "无搜索结果" for nothing, a click hands the card or the message on.
#include "main/dialog/float_chat_search_dialog/float_chat_search_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "resources/resources.h"
#include "support/qt/qt_test_main.h"
#include "ui/common/app_services.h"
#include "ui/lists/contact_list_widget.h"

namespace {

// Only the online marks matter to the popup.
class FakeServices : public AppServices {
 public:
  QSet<QString> online;
  BusinessCardInfo GetLocalCard() const override { return BusinessCardInfo(); }
  void SetLocalCard(const BusinessCardInfo&) override {}
  chat_base::RefPtr<chat::ChatPeer> GetChatPeer() override { return nullptr; }
  bool IsPeerOnline(const QString& uuid) override { return online.contains(uuid); }
  void OpenShareScreen() override {}
  void TranspondFile(const QString&, const BusinessCardInfo&) override {}
  void ShowErrorMessage(const QString&) override {}
};

BusinessCardInfo Card(const QString& uuid, const QString& nick, const QString& remark = {}) {
  BusinessCardInfo card;
  card.uuid = uuid;
  card.nickName = nick;
  card.remark = remark;
  card.device = "pc-" + uuid;
  return card;
}

ContactListWidget* RowWidget(FloatChatSearchDialog& popup, int row) {
  QListWidget* list = popup.ResultList();
  return qobject_cast<ContactListWidget*>(list->itemWidget(list->item(row)));
}

TEST(FloatChatSearchDialogTest, ResultsShowPlainNamesAndOnlineMarksAndAClickHandsOnTheCard) {
  FakeServices services;
  services.online = {"u2"};
  QWidget owner;
  FloatChatSearchDialog popup(&services, &owner);
  EXPECT_TRUE(popup.ShowsEmptyPage());

  popup.SetResults({Card("u1", "<b>x</b>"), Card("u2", "Bob", "<i>boss</i>"), Card("u3", "Cy")});
  ASSERT_FALSE(popup.ShowsEmptyPage());
  ASSERT_EQ(3, popup.ResultList()->count());
  EXPECT_FALSE(RowWidget(popup, 0)->IsOnline());
  EXPECT_TRUE(RowWidget(popup, 1)->IsOnline());
  // Names peers chose show as typed, never as markup.
  QLabel* name = RowWidget(popup, 0)->findChild<QLabel*>("name_lb");
  ASSERT_NE(nullptr, name);
  EXPECT_EQ("<b>x</b>", name->text());
  EXPECT_EQ(Qt::PlainText, name->textFormat());
  QLabel* remark = RowWidget(popup, 1)->findChild<QLabel*>("name_lb");
  EXPECT_EQ("<i>boss</i>", remark->text());
  EXPECT_EQ(Qt::PlainText, remark->textFormat());

  popup.show();
  QSignalSpy chosen(&popup, &FloatChatSearchDialog::sig_sendMassageTo);
  QListWidget* list = popup.ResultList();
  // Clicked where the user clicks: on the row's drawn content.
  const QPoint centre = list->visualItemRect(list->item(1)).center();
  QWidget* target = list->viewport()->childAt(centre);
  ASSERT_NE(nullptr, target);
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(list->viewport(), centre));
  ASSERT_EQ(1, chosen.count());
  const BusinessCardInfo card = chosen.at(0).at(0).value<BusinessCardInfo>();
  EXPECT_EQ("u2", card.uuid);
  EXPECT_EQ("<i>boss</i>", card.remark);
  EXPECT_EQ("pc-u2", card.device);

  // A new search replaces the rows; nothing found shows the empty page.
  popup.SetResults({Card("u3", "Cy")});
  EXPECT_EQ(1, popup.ResultList()->count());
  popup.SetResults({});
  EXPECT_TRUE(popup.ShowsEmptyPage());
  EXPECT_EQ(0, popup.ResultList()->count());
}

// Typing stays in the search box, so Escape there closes the popup, and so
// does a click anywhere but on the popup or the search box.
TEST(FloatChatSearchDialogTest, EscapeAndAClickElsewhereCloseIt) {
  QWidget owner;
  owner.resize(400, 300);
  auto* search = new QLineEdit(&owner);
  search->setGeometry(10, 10, 200, 24);
  auto* elsewhere = new QWidget(&owner);
  elsewhere->setGeometry(300, 200, 90, 90);  // beside the popup, not under it
  FloatChatSearchDialog popup(nullptr, &owner);
  popup.SetAnchor(search);
  popup.SetResults({Card("u1", "Ann")});
  owner.show();
  QApplication::setActiveWindow(&owner);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
  search->setFocus();
  popup.move(owner.mapToGlobal(QPoint(10, 34)));

  popup.show();
  QTest::keyClicks(search, "An");  // typing leaves it open
  EXPECT_TRUE(popup.isVisible());
  EXPECT_EQ(search->text(), "An");
  QTest::keyClick(search, Qt::Key_Escape);
  EXPECT_FALSE(popup.isVisible());

  popup.show();
  QTest::mouseClick(search, Qt::LeftButton);  // in the search box: stays
  EXPECT_TRUE(popup.isVisible());
  QListWidget* list = popup.ResultList();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_TRUE(popup.isVisible());
  QTest::mouseClick(elsewhere, Qt::LeftButton);
  EXPECT_FALSE(popup.isVisible());
  // Hidden, it no longer takes the owner's Escape.
  QTest::keyClick(search, Qt::Key_Escape);
  EXPECT_FALSE(popup.isVisible());
}

TEST(FloatChatSearchDialogTest, MessagesShowUnderTheirOwnTitleMarkedAndAClickOpensThem) {
  QWidget owner;
  FloatChatSearchDialog popup(nullptr, &owner);
  HistorySearchHit hit;
  hit.id = 42;
  hit.chatRoomUuid = "{ROOM}";
  hit.contactUuid = "u7";
  hit.contactName = "<b>老王</b>";
  hit.text = "<i>周五</i>开会";
  hit.spans = {{9, 2}};
  popup.SetMessageResults({hit});
  ASSERT_FALSE(popup.ShowsEmptyPage());
  EXPECT_EQ(popup.ResultList()->count(), 0);
  ASSERT_EQ(popup.MessageList()->count(), 1);
  QWidget* row = popup.MessageList()->itemWidget(popup.MessageList()->item(0));
  auto* name = row->findChild<QLabel*>("name_lb");
  EXPECT_EQ(name->text(), "<b>老王</b>");
  EXPECT_EQ(name->textFormat(), Qt::PlainText);
  // The peer's text stays text; only the match is marked.
  QTextDocument shown;
  shown.setHtml(row->findChild<QLabel*>("text_lb")->text());
  EXPECT_EQ(shown.toPlainText(), "<i>周五</i>开会");
  EXPECT_TRUE(row->findChild<QLabel*>("text_lb")->text().contains("开会</span>"));

  // Contacts arriving later keep the messages; both sections show.
  popup.SetResults({Card("u1", "Ann")});
  EXPECT_EQ(popup.ResultList()->count(), 1);
  EXPECT_EQ(popup.MessageList()->count(), 1);

  QSignalSpy opened(&popup, &FloatChatSearchDialog::Sig_OpenMessage);
  emit popup.MessageList()->itemClicked(popup.MessageList()->item(0));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0][0].toString(), "{ROOM}");
  EXPECT_EQ(opened[0][1].toString(), "u7");
  EXPECT_EQ(opened[0][2].toLongLong(), 42);

  popup.SetResults({});
  popup.SetMessageResults({});
  EXPECT_TRUE(popup.ShowsEmptyPage());
}

}  // namespace

QApplication* CreateTestApplication(int& argc, char** argv) {
  auto* app = new QApplication(argc, argv);
  qnres::InitResources();
  return app;
}
