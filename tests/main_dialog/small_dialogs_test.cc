// The rename dialog, the IP selector and the business card page: what they
// accept, what they store and emit, and that peer-sent names stay plain text.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

#include "main/dialog/business_card_widget/business_card_widget.h"
#include "main/dialog/ip_selector_dialog/ip_selector_dialog.h"
#include "main/dialog/rename_host_dialog/rename_host_dialog.h"
#include "main/dialog/share_screen_dialog/share_screen_dialog.h"
#include "ui/files/send_single_file_dialog.h"
#include "main_dialog/card_services_fake.h"
#include "resources/resources.h"

namespace {

using dialog_test::FakeCardServices;

// Looks a child up by object name; a missing child fails the check with its name but lets the test
// go on, and the caller then gets null.
template <typename T>
T* Child(QWidget* parent, const char* name) {
  T* child = parent->findChild<T*>(QLatin1String(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// The card the fake services hold at the start of each test; its section and uuid are later
// checked to show that a rename or a save keeps the fields it did not touch.
BusinessCardInfo LocalCard() {
  BusinessCardInfo card;
  card.uuid = "AAAAAAAA-0000-0000-0000-000000000001";
  card.nickName = "Workstation-07";
  card.section = "研发部";
  card.telephone = "12345";
  card.device = "ws07";
  return card;
}

// A peer's card with no remark; tests add a remark or change the uuid where they need one.
BusinessCardInfo Contact() {
  BusinessCardInfo card;
  card.uuid = "BBBBBBBB-0000-0000-0000-000000000002";
  card.nickName = "张三";
  card.position = "工程师";
  card.email = "zs@example.com";
  return card;
}

// A new fixture, and so a new fake, is built for each test; SetUp gives it the local card, so a
// test's calls and changes start from the same state.
class SmallDialogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qnres::InitResources(); }
  void SetUp() override { services_.local = LocalCard(); }
  FakeCardServices services_;
};

TEST_F(SmallDialogsTest, RenameLocalNameStoresItTrimmed) {
  // Both signals are watched so the test can show that a local rename emits only the host-name
  // signal and never the remark one.
  RenameHostDialog dialog(&services_);
  QSignalSpy renamed(&dialog, &RenameHostDialog::Sig_MyHostNameChanged);
  QSignalSpy remark(&dialog, &RenameHostDialog::Sig_ContactNickNameChanged);
  dialog.OpenForLocalName(services_.local.nickName);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.windowTitle(), "本机名称");
  auto* edit = Child<QLineEdit>(&dialog, "rename_le");
  EXPECT_EQ(edit->text(), "Workstation-07");
  // The ends are trimmed, the space between two words stays.
  edit->setText(" Ann Lee\t ");
  // Confirming stores through SetLocalCard exactly once, then clears the editor and hides the
  // dialog.
  QTest::mouseClick(Child<QPushButton>(&dialog, "confirm_btn"), Qt::LeftButton);
  EXPECT_EQ(services_.set_local_calls, 1);
  EXPECT_EQ(services_.local.nickName, "Ann Lee");
  // The rest of the card is kept.
  EXPECT_EQ(services_.local.section, "研发部");
  EXPECT_EQ(services_.local.uuid, LocalCard().uuid);
  EXPECT_EQ(renamed.count(), 1);
  EXPECT_EQ(remark.count(), 0);
  EXPECT_TRUE(edit->text().isEmpty());
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(SmallDialogsTest, RenameRefusesABlankLocalName) {
  RenameHostDialog dialog(&services_);
  QSignalSpy renamed(&dialog, &RenameHostDialog::Sig_MyHostNameChanged);
  dialog.OpenForLocalName("x");
  auto* edit = Child<QLineEdit>(&dialog, "rename_le");
  edit->setText("   \t ");
  // Return in the editor confirms as the button does; the blank input trims to empty, so nothing
  // is stored and no signal goes out, yet the editor is still emptied.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(services_.set_local_calls, 0);
  EXPECT_EQ(services_.local.nickName, "Workstation-07");
  EXPECT_EQ(renamed.count(), 0);
  EXPECT_TRUE(edit->text().isEmpty());
  // Warned, and the dialog stays for another try.
  auto* box = dialog.findChild<QMessageBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "提示");
  EXPECT_EQ(box->text(), "内容不能为空");
  EXPECT_TRUE(dialog.isVisible());
  // Closes the warning the failed confirm left open before the dialog is destroyed.
  box->close();
  // A name longer than the limit is cut at typing, not stored whole.
  EXPECT_EQ(edit->maxLength(), RenameHostDialog::kMaxNameLength);
}

TEST_F(SmallDialogsTest, RemarkIsEmittedForItsContactAndMayBeEmpty) {
  RenameHostDialog dialog(&services_);
  QSignalSpy remark(&dialog, &RenameHostDialog::Sig_ContactNickNameChanged);
  // Remark mode: the confirm emits the contact's uuid with the trimmed text, so " 老 张 " becomes "老
  // 张", and the local card is never written.
  dialog.OpenForRemark("uuid-1", "张三");
  EXPECT_EQ(dialog.windowTitle(), "备注昵称");
  EXPECT_EQ(dialog.mode(), RenameHostDialog::kRemark);
  auto* edit = Child<QLineEdit>(&dialog, "rename_le");
  edit->setText(" 老 张 ");
  QTest::mouseClick(Child<QPushButton>(&dialog, "confirm_btn"), Qt::LeftButton);
  ASSERT_EQ(remark.count(), 1);
  EXPECT_EQ(remark[0][0].toString(), "uuid-1");
  EXPECT_EQ(remark[0][1].toString(), "老 张");
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(services_.set_local_calls, 0);

  // An empty remark removes it.
  dialog.OpenForRemark("uuid-2", "李四");
  // Two spaces trim to empty, and unlike a local name an empty remark is emitted rather than
  // refused.
  edit->setText("  ");
  QTest::mouseClick(Child<QPushButton>(&dialog, "confirm_btn"), Qt::LeftButton);
  ASSERT_EQ(remark.count(), 2);
  EXPECT_EQ(remark[1][0].toString(), "uuid-2");
  EXPECT_TRUE(remark[1][1].toString().isEmpty());

  // Cancel and the title bar's close change nothing; the next local rename
  // is a local rename again.
  dialog.OpenForRemark("uuid-3", "王五");
  QTest::mouseClick(Child<QPushButton>(&dialog, "cancel_btn"), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  // Opening for the local name after a remark session switches the mode back, so the next confirm
  // writes the local card again.
  dialog.OpenForLocalName("Workstation-07");
  EXPECT_EQ(dialog.mode(), RenameHostDialog::kLocalName);
  QTest::mouseClick(Child<QPushButton>(&dialog, "close_btn"), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  // Still two: neither the cancel button nor the close button emitted a remark.
  EXPECT_EQ(remark.count(), 2);
}

TEST_F(SmallDialogsTest, IpSelectorOffersOnlyPlainIpv4AddressesOnce) {
  EXPECT_EQ(IpSelectorDialog::UsableAddresses({"192.168.1.20", " 10.0.0.5 ", "192.168.1.20",
                                               "fe80::1", "010.0.0.1", "1.2.3", "1.2.3.4.5",
                                               "256.1.1.1", "host.lan", "", QString("1.2.3.4") + QChar(0) + "x",
                                               "１.２.３.４"}),
            QStringList({"192.168.1.20", "10.0.0.5"}));

  // The first usable address is preselected, and SelectedIp follows the combo box's current index.
  IpSelectorDialog dialog({"198.18.0.1", "198.18.1.1"});
  QSignalSpy selected(&dialog, &IpSelectorDialog::Sig_IpSelected);
  dialog.show();
  auto* combo = Child<QComboBox>(&dialog, "ipSelect_cbb");
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(dialog.SelectedIp(), "198.18.0.1");
  combo->setCurrentIndex(1);
  EXPECT_EQ(dialog.SelectedIp(), "198.18.1.1");
  QTest::mouseClick(Child<QPushButton>(&dialog, "confirm_btn"), Qt::LeftButton);
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected[0][0].toString(), "198.18.1.1");
  EXPECT_FALSE(dialog.isVisible());
  // Confirming emits the chosen address and accepts the dialog, which hides it.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);

  // Nothing usable: nothing to confirm.
  IpSelectorDialog empty({"fe80::1"});
  QSignalSpy none(&empty, &IpSelectorDialog::Sig_IpSelected);
  empty.show();
  // Only an IPv6 address was given, so the list is empty and the confirm button is disabled;
  // clicking a disabled button emits nothing.
  EXPECT_FALSE(Child<QPushButton>(&empty, "confirm_btn")->isEnabled());
  QTest::mouseClick(Child<QPushButton>(&empty, "confirm_btn"), Qt::LeftButton);
  EXPECT_EQ(none.count(), 0);
}

TEST_F(SmallDialogsTest, ContactCardIsReadOnlyAndSendsToTheContact) {
  BusinessCardWidget page(&services_);
  page.resize(800, 600);
  page.show();
  BusinessCardInfo contact = Contact();
  contact.remark = "老张";
  page.ShowCard(contact);
  // NameText joins the nick name and the remark in brackets; the avatar label shows the remark
  // when one is set.
  EXPECT_EQ(BusinessCardWidget::NameText(contact), "张三 (老张)");
  EXPECT_EQ(Child<QLabel>(&page, "name_lb")->text(), "张三 (老张)");
  EXPECT_EQ(Child<QLabel>(&page, "headPortrait_lb")->text(), "老张");
  EXPECT_EQ(Child<QLineEdit>(&page, "position_le")->text(), "工程师");
  EXPECT_EQ(Child<QLineEdit>(&page, "email_le")->text(), "zs@example.com");
  // A contact's fields are shown, not edited.
  for (const char* name : {"section_le", "position_le", "telephone_le", "email_le"}) {
    EXPECT_TRUE(Child<QLineEdit>(&page, name)->isReadOnly()) << name;
  }
  // The contact page offers sending only; saving and renaming belong to the local card.
  EXPECT_TRUE(Child<QPushButton>(&page, "sendTo_btn")->isVisible());
  EXPECT_FALSE(Child<QPushButton>(&page, "saveCard_btn")->isVisible());
  EXPECT_FALSE(Child<QPushButton>(&page, "renameHost_btn")->isVisible());

  QSignalSpy send(&page, &BusinessCardWidget::Sig_SendMessageTo);
  QTest::mouseClick(Child<QPushButton>(&page, "sendTo_btn"), Qt::LeftButton);
  ASSERT_EQ(send.count(), 1);
  EXPECT_EQ(send[0][0].value<BusinessCardInfo>().uuid, contact.uuid);
}

TEST_F(SmallDialogsTest, ContactCardFollowsRemarkAndCardChangesOfThatContactOnly) {
  BusinessCardWidget page(&services_);
  page.resize(800, 600);
  page.show();
  page.ShowCard(Contact());
  auto* name = Child<QLabel>(&page, "name_lb");
  EXPECT_EQ(name->text(), "张三");

  // Remark changes are matched by uuid, so one for another contact leaves the label as it was.
  page.OnContactNickNameChanged("someone-else", "X");
  EXPECT_EQ(name->text(), "张三");
  page.OnContactNickNameChanged(Contact().uuid, "老张");
  EXPECT_EQ(name->text(), "张三 (老张)");
  // The peer's new card carries no remark; the local one stays.
  BusinessCardInfo renewed = Contact();
  renewed.nickName = "张三丰";
  renewed.section = "武当";
  // UpdateCard takes the peer's new nick name and fields but keeps the remark already shown: "张三丰
  // (老张)".
  page.UpdateCard(renewed);
  EXPECT_EQ(name->text(), "张三丰 (老张)");
  EXPECT_EQ(Child<QLineEdit>(&page, "section_le")->text(), "武当");
  // An emptied remark shows the nick name again.
  page.OnContactNickNameChanged(Contact().uuid, "");
  EXPECT_EQ(name->text(), "张三丰");
  // With the remark gone, the avatar follows the nick name.
  EXPECT_EQ(Child<QLabel>(&page, "headPortrait_lb")->text(), "三丰");

  BusinessCardInfo other = Contact();
  other.uuid = "CCCCCCCC-0000-0000-0000-000000000003";
  other.nickName = "王五";
  // A card with another uuid is not the one shown and changes nothing.
  page.UpdateCard(other);
  EXPECT_EQ(name->text(), "张三丰");
}

TEST_F(SmallDialogsTest, PeerSentNamesShowAsPlainText) {
  BusinessCardWidget page(&services_);
  page.resize(800, 600);
  page.show();
  BusinessCardInfo hostile = Contact();
  hostile.nickName = "<b>x</b><img src=\"/etc/passwd\">";
  hostile.remark = "<a href=\"file:///\">y</a>";
  page.ShowCard(hostile);
  auto* name = Child<QLabel>(&page, "name_lb");
  auto* avatar = Child<QLabel>(&page, "headPortrait_lb");
  // Both labels render as plain text, so the markup the peer sent is displayed literally and never
  // interpreted.
  EXPECT_EQ(name->textFormat(), Qt::PlainText);
  EXPECT_EQ(avatar->textFormat(), Qt::PlainText);
  EXPECT_TRUE(name->text().startsWith("<b>x</b>"));
  EXPECT_EQ(avatar->text(), "AH");  // letters of the first two words, as text

  // A very long name is cut to the label, not widening the page.
  BusinessCardInfo longName = Contact();
  // A name of 300 copies of one character: the label holds an elided text shorter than that,
  // ending in an ellipsis, and the card stays within the page's width.
  longName.nickName = QString(300, QChar(0x540D));
  page.ShowCard(longName);
  EXPECT_LT(name->text().size(), 300);
  EXPECT_TRUE(name->text().endsWith(QChar(0x2026)));
  EXPECT_LE(page.findChild<QWidget*>("card_widget")->width(), page.width());
}

TEST_F(SmallDialogsTest, LocalCardSavesFieldsTrimmedAtTheEndsOnly) {
  BusinessCardWidget page(&services_);
  page.resize(800, 600);
  page.show();
  page.ShowLocalCard();
  EXPECT_TRUE(page.ShowsLocalCard());
  EXPECT_EQ(Child<QLabel>(&page, "name_lb")->text(), "Workstation-07");
  EXPECT_FALSE(Child<QPushButton>(&page, "sendTo_btn")->isVisible());
  EXPECT_TRUE(Child<QPushButton>(&page, "renameHost_btn")->isVisible());
  auto* save = Child<QPushButton>(&page, "saveCard_btn");
  EXPECT_TRUE(save->isVisible());
  // Save stays disabled until a field differs from the stored card.
  EXPECT_FALSE(save->isEnabled());  // nothing changed yet

  auto* telephone = Child<QLineEdit>(&page, "telephone_le");
  auto* email = Child<QLineEdit>(&page, "email_le");
  EXPECT_FALSE(telephone->isReadOnly());
  // Select-all followed by typing replaces the old number; the spaces inside it are kept on save.
  telephone->selectAll();
  QTest::keyClicks(telephone, "138 0000 0000");
  auto* position = Child<QLineEdit>(&page, "position_le");
  position->clear();
  QTest::keyClicks(position, "  Senior Engineer ");
  // The local card has no email, so this text is the whole address; "me@lan" has no dotted domain
  // and shows the hint.
  QTest::keyClicks(email, " me@lan ");
  EXPECT_TRUE(save->isEnabled());
  // An address without a dotted domain gets a hint, but may still be saved.
  auto* hint = Child<QLabel>(&page, "emailHint_lb");
  EXPECT_TRUE(hint->isVisible());

  // Renamed meanwhile: saving the fields keeps the new name.
  services_.local.nickName = "改过的名字";
  // The save writes only the edited fields, trimmed at the ends ("  Senior Engineer " becomes
  // "Senior Engineer"), onto the services' current card, so the nick name changed meanwhile is not
  // overwritten.
  QTest::mouseClick(save, Qt::LeftButton);
  EXPECT_EQ(services_.set_local_calls, 1);
  EXPECT_EQ(services_.local.telephone, "138 0000 0000");
  EXPECT_EQ(services_.local.position, "Senior Engineer");
  EXPECT_EQ(services_.local.email, "me@lan");
  EXPECT_EQ(services_.local.section, "研发部");
  EXPECT_EQ(services_.local.nickName, "改过的名字");
  EXPECT_EQ(telephone->text(), "138 0000 0000");
  // After the save the stored values are the new baseline, so Save is disabled again.
  EXPECT_FALSE(save->isEnabled());

  email->selectAll();
  QTest::keyClicks(email, "ann.lee@corp.example");
  // The hint follows each edit: a dotted domain hides it, and a space in the local part with an
  // undotted domain shows it again.
  EXPECT_FALSE(hint->isVisible());
  email->selectAll();
  QTest::keyClicks(email, "ann lee@corp");
  EXPECT_TRUE(hint->isVisible());
  email->clear();
  QTest::keyClicks(email, " ");  // an empty address is no mistake
  EXPECT_FALSE(hint->isVisible());
}

// The window title is what the task bar, the window switcher and the window
// manager's title show: each dialog says what it is, none says "Dialog".
TEST(DialogTitlesTest, EachDialogIsNamed) {
  // Both dialogs are built without a parent, and the titles are read without showing them.
  ShareScreenDialog share(nullptr);
  EXPECT_EQ(share.windowTitle(), QStringLiteral("屏幕共享"));
  SendSingleFileDialog send(nullptr);
  EXPECT_EQ(send.windowTitle(), QStringLiteral("发送文件"));
}

TEST(BusinessCardWidgetTest, EmailShapes) {
  // The empty address is accepted, as is a domain outside ASCII.
  for (const char* good : {"", "a@b.cn", "ann.lee+chat@mail.corp.example", "王@例子.中国"})
    EXPECT_TRUE(BusinessCardWidget::LooksLikeEmail(QString::fromUtf8(good))) << good;
  // Refused: a missing local part or domain, a domain without a dot, a doubled @, a space, a
  // trailing dot, and an empty label before the dot.
  for (const char* bad : {"ann", "ann@", "@corp.cn", "ann@corp", "ann@@corp.cn", "ann lee@corp.cn",
                          "ann@corp.", "ann@.cn"})
    EXPECT_FALSE(BusinessCardWidget::LooksLikeEmail(QString::fromUtf8(bad))) << bad;
}

}  // namespace
