// The conversation list and the contact tree over a real chat database file,
// with the room's small fakes standing in for the application (the real chat
// core may only run inside a network namespace).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "store/chat_database.h"
#include "tests/ui_chat/room_fakes.h"
#include "ui/common/person_text.h"
#include "ui/files/contact_select_widget.h"
#include "ui/lists/base_button.h"
#include "ui/lists/chat_list.h"
#include "ui/lists/chat_list_widget.h"
#include "ui/lists/contact_list.h"
#include "ui/lists/contact_list_widget.h"
#include "ui/lists/list_text.h"

namespace {

using room_test::FakeAppServices;

// The device name is the nick plus "-pc", so with an empty nick it is "-pc".
BusinessCardInfo Card(const QString& uuid, const QString& nick, const QString& remark = {}) {
  BusinessCardInfo card;
  card.uuid = uuid;
  card.nickName = nick;
  card.remark = remark;
  card.device = nick + QStringLiteral("-pc");
  return card;
}

class OnlineServices : public FakeAppServices {
 public:
  // Online state comes only from the online set, which each test fills as it needs.
  bool IsPeerOnline(const QString& uuid) override { return online.contains(uuid); }
  QSet<QString> online;
};

class ListsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    Open();
  }
  // The old database is closed before the same file is opened again, and the counter gives each
  // open a new connection name. A reopen stands for a restart, and only what reached the file can
  // be seen after it.
  void Open() {
    database_.reset();
    database_ = std::make_unique<ChatDatabase>(dir_.filePath(QStringLiteral("QNChat.db")),
                                               QStringLiteral("lists-test-%1").arg(++opened_));
    ASSERT_TRUE(database_->IsConnected());
  }
  // Bundles the fake services and the current database for ChatList and its rooms; a reopen needs
  // a new bundle.
  ChatRoomServices Rooms() {
    ChatRoomServices rooms;
    rooms.app = &services_;
    rooms.database = database_.get();
    rooms.scale = 1;
    return rooms;
  }

  QTemporaryDir dir_;
  int opened_ = 0;
  std::unique_ptr<ChatDatabase> database_;
  OnlineServices services_;
};

TEST(ListTextTest, NamesInitialsSummariesAndGroupNames) {
  // ShownName prefers the remark, then the nick, then the device name.
  EXPECT_EQ(list_text::ShownName(Card("u", "nick", "remark")), "remark");
  EXPECT_EQ(list_text::ShownName(Card("u", "nick")), "nick");
  BusinessCardInfo bare;
  bare.device = "pc-7";
  EXPECT_EQ(list_text::ShownName(bare), "pc-7");
  // In a summary, entities are decoded and line breaks dropped. An emoji image becomes "[表情]", a
  // link keeps only its text, and any other image is dropped.
  EXPECT_EQ(list_text::Summary(QStringLiteral(
                "a&nbsp;&lt;b&gt;<br/><img src=\":/image/face/emoji_03.png\"/>&amp;"
                "<a href = \"http://x\">x</a><img src=\"/etc/passwd\">")),
            QStringLiteral("a <b> [表情]&x"));
  // Only the ends are trimmed: a name of two words keeps its space.
  EXPECT_EQ(list_text::GroupNameFromInput(QStringLiteral(" 研发 二部\t")), QStringLiteral("研发 二部"));
  EXPECT_EQ(list_text::GroupNameFromInput(QStringLiteral(" \t ")), QString());
  // GroupCount formats online over total as "(1/3)".
  EXPECT_EQ(list_text::GroupCount(1, 3), QStringLiteral("(1/3)"));
}

TEST(AvatarInitialsTest, LatinCapitalInitialsChineseLastTwo) {
  // From the table: Latin names give two capitals, from two words that start with letters or else
  // from the first two letters. Other names give their last two characters, skipping blanks and
  // brackets, as "12345" gives "45" and "小明 (研发)" gives "研发".
  const std::pair<const char*, const char*> cases[] = {
      {"Bob Smith", "BS"},  {"bob", "BO"},         {"X", "X"},
      {"alice-chen", "AC"}, {"Alice（设计）", "AL"}, {"Workstation-07", "WO"},
      {"Team 2", "TE"},     {"  ann lee ", "AL"},   {"Élodie Ångström", "ÉÅ"},
      {"王小明", "小明"},   {"李雷", "李雷"},       {"王", "王"},
      {"小明 (研发)", "研发"}, {"12345", "45"},     {"", ""}};
  for (const auto& [name, initials] : cases)
    EXPECT_EQ(AvatarInitials(QString::fromUtf8(name)), QString::fromUtf8(initials)) << name;
  // A character outside the basic plane stays whole.
  EXPECT_EQ(AvatarInitials(QStringLiteral("😀😺")), QStringLiteral("😀😺"));
  // "1😀" is three UTF-16 units; the pair is kept whole alongside the digit.
  EXPECT_EQ(AvatarInitials(QStringLiteral("1😀")), QStringLiteral("1😀"));
}

// The contact row and the forwarding dialog's row draw one contact alike.
TEST(AvatarInitialsTest, ListsAndForwardingShowTheSameLetters) {
  for (const BusinessCardInfo& card :
       {Card("b", "Bob"), Card("c", "", ""), Card("w", "王小明", "小王 老师")}) {
    ContactListWidget row(card, false);
    ContactSelectWidget forward(card, false, ContactSelectWidget::Mode::kSelect);
    // The two widgets name their labels differently, yet must show the same initials and the same
    // shown name.
    const QString shown = row.findChild<QLabel*>("headPortrait_lb")->text();
    EXPECT_FALSE(shown.isEmpty());
    EXPECT_EQ(forward.findChild<QLabel*>("label_headPortrait")->text(), shown);
    EXPECT_EQ(forward.findChild<QLabel*>("name_lb")->text(), row.ShownName());
  }
}

TEST(BaseButtonTest, BadgeIsTheSumOfBothCounts) {
  BaseButton button;
  // With both counts zero the badge text is empty, not "0".
  EXPECT_EQ(button.BadgeText(), QString());
  button.AddNewMessageCount(2);
  button.AddSelectedItemNewMessageCount(1);
  EXPECT_EQ(button.BadgeText(), QStringLiteral("3"));
  // Negative deltas lower the count; with 0 + 0 the badge is empty again.
  button.AddNewMessageCount(-2);
  button.SetSelectedItemNewMessageCount(0);
  EXPECT_EQ(button.BadgeText(), QString());
  button.SetNewMessageCount(150);
  // Counts above 99 show as "99+".
  EXPECT_EQ(button.BadgeText(), QStringLiteral("99+"));
  button.resize(60, 60);
  EXPECT_FALSE(button.grab().isNull());  // paints the badge without trouble
}

TEST_F(ListsTest, DefaultGroupOnlineFirstCountsAndPersistence) {
  services_.online = {QStringLiteral("on")};
  {
    ContactList tree(&services_, database_.get());
    // The default group exists even on an empty database.
    ASSERT_NE(tree.DefaultGroup(), nullptr);
    EXPECT_EQ(tree.topLevelItemCount(), 1);
    tree.AddContact(Card("off", "Offline One"), nullptr, false);
    tree.AddContact(Card("on", "Online One"), nullptr, false);
    tree.AddContact(Card("on", "Online Again"), nullptr, false);  // known uuid: ignored
    QTreeWidgetItem* group = tree.DefaultGroup();
    ASSERT_EQ(group->childCount(), 2);
    // Online contacts sort before offline ones, so "on" is first although it was added second.
    EXPECT_EQ(tree.CardOfItem(group->child(0)).uuid, "on");
    // The group row shows online over total contacts.
    EXPECT_EQ(tree.RowWidget(group)->CountText(), "(1/2)");
    EXPECT_EQ(tree.ContactCount(), 2);
    // Going offline moves the contact behind the online ones and lowers the count.
    tree.SetContactOnline("on", false, "Online One");
    EXPECT_EQ(tree.RowWidget(group)->CountText(), "(0/2)");
    EXPECT_EQ(tree.CardOfItem(group->child(1)).uuid, "on");
  }
  // Everything came from and went to the database: a new tree finds it again.
  Open();
  ContactList again(&services_, database_.get());
  again.LoadContacts(QStringLiteral("LOCAL-UUID"));
  EXPECT_EQ(again.topLevelItemCount(), 1);
  EXPECT_EQ(again.ContactCount(), 2);
  EXPECT_EQ(again.DefaultGroup()->childCount(), 2);
}

TEST_F(ListsTest, GroupsRemarksMovesAndDeletion) {
  ContactList tree(&services_, database_.get());
  QSignalSpy changed(&tree, &ContactList::Sig_ContactInfoChanged);
  QTreeWidgetItem* contact = tree.AddContact(Card("c1", "Nick"), nullptr, false);
  ASSERT_NE(contact, nullptr);
  // A new group starts in rename mode; its name is set once editing finishes.
  QTreeWidgetItem* group = tree.CreateGroup();
  ContactListWidget* editor = tree.RowWidget(group);
  ASSERT_TRUE(editor->IsRenaming());
  editor->findChild<QLineEdit*>(QStringLiteral("rename_le"))->setText(QStringLiteral(" 项目 组 "));
  // Calls the slot by name, as the line edit would on Enter; the surrounding blanks are trimmed
  // and the inner one is kept.
  QMetaObject::invokeMethod(editor, "on_rename_le_editingFinished");
  EXPECT_FALSE(editor->IsRenaming());
  EXPECT_EQ(group->data(0, ContactList::kGroupRole).value<GroupInfo>().groupName, "项目 组");

  tree.MoveContactToGroup(tree.FindContactItem("c1"), group);
  EXPECT_EQ(group->childCount(), 1);
  EXPECT_EQ(tree.DefaultGroup()->childCount(), 0);
  const QString groupUuid = group->data(0, ContactList::kGroupRole).value<GroupInfo>().groupUuid;
  // The move is written to the database at once.
  EXPECT_EQ(database_->GetContactGroup("c1"), groupUuid);

  tree.SetRemark("c1", QStringLiteral("老板"));
  // SetRemark emits Sig_ContactInfoChanged once, carrying the updated card.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.last().at(0).value<BusinessCardInfo>().remark, QStringLiteral("老板"));
  EXPECT_EQ(tree.RowWidget(tree.FindContactItem("c1"))->ShownName(), QStringLiteral("老板"));
  EXPECT_EQ(database_->LoadContacts().value(0).remark, QStringLiteral("老板"));
  tree.SetRemark("c1", QString());  // an empty remark shows the nick again
  EXPECT_EQ(tree.RowWidget(tree.FindContactItem("c1"))->ShownName(), "Nick");

  // Deleting a group moves its contacts back to the default group and removes the group from the
  // database.
  tree.DeleteGroup(group);
  EXPECT_EQ(tree.ContactCount(), 1);
  QTreeWidgetItem* kept = tree.FindContactItem("c1");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->parent(), tree.DefaultGroup());
  for (const GroupInfo& stored : database_->LoadGroups()) EXPECT_NE(stored.groupUuid, groupUuid);
  // The default group takes the contacts and is never deleted itself.
  EXPECT_FALSE(tree.CanDeleteGroup(tree.DefaultGroup()));
  // The call does nothing for the default group, so the contact stays where it was.
  tree.DeleteGroup(tree.DefaultGroup());
  EXPECT_EQ(kept->parent(), tree.DefaultGroup());
}

// Answers the next modal box with the button of that text, once it shows
// (looking for it a bounded number of times).
void AnswerBox(const QString& button, QString* seenText, int tries = 200) {
  // Each attempt waits 10 ms for a modal box and tries again up to tries times, about two seconds.
  // It must be armed before the call that opens the box, since that call blocks in the box's own
  // event loop, which is what fires this timer.
  QTimer::singleShot(10, [button, seenText, tries] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      if (tries > 0) AnswerBox(button, seenText, tries - 1);
      return;
    }
    *seenText = box->text();
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == button) b->click();
    }
  });
}

TEST_F(ListsTest, DeletingAGroupWithContactsAsksAndMovesThemToTheDefaultGroupAtOnce) {
  QString groupUuid;
  {
    ContactList tree(&services_, database_.get());
    tree.AddContact(Card("c1", "Ann"), nullptr, false);
    tree.AddContact(Card("c2", "Ben"), nullptr, false);
    QTreeWidgetItem* group = tree.CreateGroup();
    tree.RowWidget(group)->findChild<QLineEdit*>(QStringLiteral("rename_le"))->setText("Team");
    QMetaObject::invokeMethod(tree.RowWidget(group), "on_rename_le_editingFinished");
    groupUuid = group->data(0, ContactList::kGroupRole).value<GroupInfo>().groupUuid;
    tree.MoveContactToGroup(tree.FindContactItem("c1"), group);
    tree.MoveContactToGroup(tree.FindContactItem("c2"), group);
    ASSERT_EQ(group->childCount(), 2);

    QString asked;
    // "取消" is the cancel button's text. Answering with it must leave the group and its contacts as
    // they were.
    AnswerBox(QStringLiteral("取消"), &asked);
    EXPECT_FALSE(tree.RequestDeleteGroup(group));
    EXPECT_TRUE(asked.contains("Team")) << asked.toStdString();
    EXPECT_TRUE(asked.contains(QStringLiteral("默认分组")));
    EXPECT_EQ(group->childCount(), 2);  // still there, untouched

    // "删除" confirms, and both contacts move to the default group in one step.
    AnswerBox(QStringLiteral("删除"), &asked);
    EXPECT_TRUE(tree.RequestDeleteGroup(group));
    EXPECT_EQ(tree.topLevelItemCount(), 1);
    EXPECT_EQ(tree.DefaultGroup()->childCount(), 2);
    // No contact is online in this test, so the count is "(0/2)".
    EXPECT_EQ(tree.RowWidget(tree.DefaultGroup())->CountText(), "(0/2)");
    // An empty group goes without a question.
    QTreeWidgetItem* empty = tree.CreateGroup();
    tree.RowWidget(empty)->findChild<QLineEdit*>(QStringLiteral("rename_le"))->setText("Empty");
    QMetaObject::invokeMethod(tree.RowWidget(empty), "on_rename_le_editingFinished");
    EXPECT_TRUE(tree.RequestDeleteGroup(empty));
  }
  // Stored so: after a restart both are in the default group.
  Open();
  ContactList again(&services_, database_.get());
  again.LoadContacts(QStringLiteral("LOCAL-UUID"));
  EXPECT_EQ(again.topLevelItemCount(), 1);
  EXPECT_EQ(again.DefaultGroup()->childCount(), 2);
  EXPECT_NE(database_->GetContactGroup("c1"), groupUuid);
}

TEST_F(ListsTest, NewGroupEditorTakesTheFocusAndEscapeCancelsIt) {
  QWidget window;
  // The window owns the tree and deletes it.
  auto* tree = new ContactList(&services_, database_.get(), &window);
  window.resize(300, 400);
  tree->resize(300, 400);
  window.show();
  QApplication::setActiveWindow(&window);
  // Keyboard focus needs an active window; without one hasFocus would stay false.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  const int groups = tree->topLevelItemCount();

  QTreeWidgetItem* group = tree->CreateGroup();
  auto* editor = tree->RowWidget(group)->findChild<QLineEdit*>(QStringLiteral("rename_le"));
  ASSERT_NE(editor, nullptr);
  // The editor may get focus only after pending events run, so the test waits for it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }));
  // Typed keys land in the editor.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("QA"));
  EXPECT_EQ(editor->text(), "QA");
  editor->clear();
  // Enter on an empty name keeps the editor; Escape gives the new group up.
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(tree->RowWidget(group)->IsRenaming());
  QTest::keyClick(editor, Qt::Key_Escape);
  // Removal of the cancelled group may be deferred, so the test waits for the count to drop back.
  EXPECT_TRUE(QTest::qWaitFor([&] { return tree->topLevelItemCount() == groups; }));
  // The cancelled group never reached the database; the stored groups match the groups in the
  // tree.
  EXPECT_EQ(database_->LoadGroups().size(), groups);

  // Escape while renaming a named group keeps its name.
  QTreeWidgetItem* named = tree->CreateGroup();
  ContactListWidget* row = tree->RowWidget(named);
  QTest::keyClicks(row->findChild<QLineEdit*>(QStringLiteral("rename_le")), QStringLiteral("Ops"));
  QTest::keyClick(row->findChild<QLineEdit*>(QStringLiteral("rename_le")), Qt::Key_Return);
  ASSERT_FALSE(row->IsRenaming());
  row->StartRename();
  QTest::keyClick(row->findChild<QLineEdit*>(QStringLiteral("rename_le")), Qt::Key_Escape);
  // Lets the deferred handling of Escape finish before the checks.
  QApplication::processEvents();
  EXPECT_FALSE(row->IsRenaming());
  EXPECT_EQ(tree->topLevelItemCount(), groups + 1);
  EXPECT_EQ(named->data(0, ContactList::kGroupRole).value<GroupInfo>().groupName, "Ops");
}

// Every label on a contact row and on a chat row must be plain text, so markup in a peer's nick is
// shown as written and never rendered, nor is any image it names loaded.
TEST_F(ListsTest, PeerControlledNamesArePlainText) {
  ContactList tree(&services_, database_.get());
  QTreeWidgetItem* item = tree.AddContact(Card("h", "<b>x</b><img src=\"/etc/passwd\">"), nullptr, false);
  for (QLabel* label : tree.RowWidget(item)->findChildren<QLabel*>())
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
  ChatList list(Rooms());
  ChatListItem* row = list.AddChatItem(Card("h", "<b>x</b>"));
  for (QLabel* label : list.RowWidget(row)->findChildren<QLabel*>())
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

TEST_F(ListsTest, ConversationsComeBackInOrderWithTheirUnreadCounts) {
  // Conversations are stored against known contacts, as the window adds them.
  database_->SaveContact(Card("a", "Alice"));
  // Conversations are saved only for contacts the database already knows.
  database_->SaveContact(Card("b", "Bob"));
  {
    ChatList list(Rooms());
    // Counts the increments sent to the main badge; each message for a row that is not being read
    // sends one.
    QSignalSpy badge(&list, &ChatList::Sig_AddNewMessageCount);
    ChatListItem* older = list.AddChatItem(Card("a", "Alice"));
    ChatListItem* newer = list.AddChatItem(Card("b", "Bob"));
    EXPECT_EQ(list.ItemAt(0), newer);  // new rows go on top
    list.OnChatMessage(older, QStringLiteral("one"), 0, QString());
    list.OnChatMessage(older, QStringLiteral("two"), 0, QString());
    list.OnChatMessage(newer, QStringLiteral("hi"), 0, QString());
    EXPECT_EQ(older->Unread(), 2);
    EXPECT_EQ(list.RowWidget(older)->UnreadText(), "2");
    EXPECT_TRUE(list.RowWidget(older)->UnreadShown());
    ASSERT_EQ(badge.count(), 3);
    // The row a message arrived for moves on top and keeps what it showed.
    list.MoveChatItemToTop(older);
    EXPECT_EQ(list.ItemAt(0), older);
    EXPECT_EQ(list.RowWidget(older)->ContentText(), "two");
    EXPECT_EQ(list.RowWidget(older)->UnreadText(), "2");
    ASSERT_NE(older->Room(), nullptr);
    // A closed conversation holds no bubbles; they are made when it is shown.
    EXPECT_EQ(older->Room()->BubbleCount(), 0);
    older->Room()->show();
    EXPECT_EQ(older->Room()->BubbleCount(), 2);
    older->Room()->hide();
    // Reading Bob's conversation resets and stores his count.
    newer->AddUnread(-1);
    EXPECT_EQ(newer->Unread(), 0);
    EXPECT_FALSE(list.RowWidget(newer)->UnreadShown());
    EXPECT_EQ(badge.last().at(0).toInt(), -1);
    // Times a second apart at least, as real conversations have them.
    newer->SetContent(QStringLiteral("hi"), QStringLiteral("2030-01-01 09:00:00"), true);
    older->SetContent(QStringLiteral("two"), QStringLiteral("2030-01-01 10:00:00"), true);
  }
  Open();
  ChatList restored(Rooms());
  restored.LoadChatList();
  ASSERT_EQ(restored.count(), 2);
  // Rows come back newest first by stored time, each with its stored unread count.
  EXPECT_EQ(restored.ItemAt(0)->Card().uuid, "a");  // the last active on top
  EXPECT_EQ(restored.ItemAt(0)->Unread(), 2);
  EXPECT_EQ(restored.ItemAt(1)->Unread(), 0);
  // The room uuid saved with the row lets the restored conversation find its messages.
  EXPECT_FALSE(restored.ItemAt(0)->StoredRoomUuid().isEmpty());
  // Opening the restored row brings back its messages.
  ChatRoomWidget* room = restored.EnsureRoom(restored.ItemAt(0));
  room->show();
  EXPECT_EQ(room->BubbleCount(), 2);
}

TEST_F(ListsTest, UnreadOfTheSelectedConversationBehindAnotherPageSurvivesARestart) {
  database_->SaveContact(Card("s", "Sam"));
  {
    QStackedWidget pages;
    // The stacked widget owns both pages and deletes them.
    auto* list = new ChatList(Rooms());
    auto* contacts = new QWidget;
    pages.addWidget(list);
    pages.addWidget(contacts);
    pages.show();
    ChatListItem* row = list->AddChatItem(Card("s", "Sam"));
    list->setCurrentItem(row);
    ASSERT_TRUE(list->IsChatSelected(row->Card()));
    // Selected and in sight: read.
    list->OnChatMessage(row, QStringLiteral("seen"), 0, QString());
    // A message for the selected row while the list is visible counts as read at once.
    EXPECT_EQ(row->Unread(), 0);
    // Selected but behind the contacts page: unread, on the row as on the badge.
    QSignalSpy badge(list, &ChatList::Sig_AddNewMessageCount);
    // Switching pages hides the list while its selection stays.
    pages.setCurrentWidget(contacts);
    list->OnChatMessage(row, QStringLiteral("behind one"), 0, QString());
    list->OnChatMessage(row, QStringLiteral("behind two"), 0, QString());
    EXPECT_EQ(row->Unread(), 2);
    ASSERT_EQ(badge.count(), 2);
    // Saving the content stores the row together with its unread count.
    row->SetContent(QStringLiteral("behind two"), QStringLiteral("2030-01-01 09:00:00"), true);
  }
  Open();
  ChatList restored(Rooms());
  restored.LoadChatList();
  ASSERT_EQ(restored.count(), 1);
  EXPECT_EQ(restored.ItemAt(0)->Unread(), 2);
}

// Rows loaded at start are made before the program sets its font; rows of
// later conversations after. Both must end up with the same name font.
TEST_F(ListsTest, RowsMadeBeforeAndAfterTheApplicationFontLookAlike) {
  // The application font is saved so that it can be restored for later tests.
  const QFont original = QApplication::font();
  ChatList list(Rooms());
  ChatListItem* early = list.AddChatItem(Card("e", "Early"));
  QFont font = original;
  font.setFamily(QStringLiteral("DejaVu Serif"));
  font.setPointSizeF(original.pointSizeF() + 3);
  QApplication::setFont(font);
  ChatListItem* late = list.AddChatItem(Card("l", "Late"));
  const QFont earlyName = list.RowWidget(early)->findChild<QLabel*>("name_lb")->font();
  const QFont lateName = list.RowWidget(late)->findChild<QLabel*>("name_lb")->font();
  QApplication::setFont(original);
  EXPECT_EQ(earlyName.family(), lateName.family());
  EXPECT_EQ(earlyName.pointSizeF(), lateName.pointSizeF());
  EXPECT_TRUE(earlyName.bold());
  // The name label is bold and one point larger than the current application font. The early row
  // follows the font change as well, so both rows end up equal.
  EXPECT_EQ(lateName.pointSizeF(), font.pointSizeF() + 1);
}

TEST_F(ListsTest, ContactChangesReachTheRowAndItsRoom) {
  ChatList list(Rooms());
  ChatListItem* row = list.AddChatItem(Card("c", "Carol"));
  list.OnChatMessage(row, QStringLiteral("hello"), 0, QString());
  // A new remark reaches both the row and the open room's name label.
  list.OnContactInfoChanged(Card("c", "Carol", QStringLiteral("设计 Carol")));
  EXPECT_EQ(list.RowWidget(row)->ShownName(), QStringLiteral("设计 Carol"));
  EXPECT_EQ(row->Room()->NameLabel()->text(), QStringLiteral("设计 Carol"));
  // A share offer is a notice: no unread count.
  const int before = row->Unread();
  // The message of type 2 is the share notice; the unread count must not move for it.
  list.OnChatMessage(row, QStringLiteral("[对方发起了屏幕共享]"), 2, QString());
  EXPECT_EQ(row->Unread(), before);
}

}  // namespace
