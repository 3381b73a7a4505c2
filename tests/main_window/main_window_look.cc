// Pictures of the main window for looking at by eye (not run by ctest):
//   main_window_look <out-dir> [dpi]
// On an Xvfb of its own, in a temporary home: contacts in groups (online and
// offline), conversations with unread badges, an open room, the contact page
// with a card, the settings dialog, the file chooser of "发送文件", the search
// box's popup with "聊天记录", the history search panel and a conversation
// opened at a found message. Files: main_window_<view>_<dpi>.png.
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QTreeWidgetItem>
#include <cstdio>
#include <memory>
#include <string>

#include "main/dialog/float_chat_search_dialog/float_chat_search_dialog.h"
#include "main/dialog/setting_dialog/setting_dialog.h"
#include "main/main_window/main_window.h"
#include "resources/resources.h"
#include "store/chat_database.h"
#include "support/xvfb.h"
#include "tessel/settings_store_hooks.h"
#include "tessel/tessel.h"
#include "ui/chat/search/history_search_panel.h"
#include "ui/common/app_services.h"
#include "ui/common/dpi_scale.h"
#include "ui/lists/base_button.h"
#include "ui/lists/contact_list.h"
#include "ui/lists/contact_list_widget.h"

namespace {

// The application's services with no chat core behind them: GetChatPeer gives null, sharing,
// forwarding and error reports do nothing, and a peer counts as online only while its uuid is in
// online. The window reads and writes the local card through local.
class LookServices : public AppServices {
 public:
  BusinessCardInfo GetLocalCard() const override { return local; }
  void SetLocalCard(const BusinessCardInfo& card) override { local = card; }
  chat_base::RefPtr<chat::ChatPeer> GetChatPeer() override { return nullptr; }
  bool IsPeerOnline(const QString& uuid) override { return online.contains(uuid); }
  void OpenShareScreen() override {}
  void TranspondFile(const QString&, const BusinessCardInfo&) override {}
  void ShowErrorMessage(const QString&) override {}
  BusinessCardInfo local;
  QSet<QString> online;
};

// Serves the event loop for about 300 ms, in slices of at most 50 ms, so layouts, timers and
// paints queued by the last step land before a grab. It waits for no condition, so callers that
// need a result call it in a loop.
void Settle() {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace

int main(int argc, char** argv) {
  // Without an output directory it prints the usage and exits with 2; an Xvfb that fails to start
  // gives exit code 1.
  if (argc < 2) {
    fprintf(stderr, "usage: %s <out-dir> [dpi]\n", argv[0]);
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  // The optional dpi goes into QT_FONT_DPI before QApplication is built, so the font DPI it names
  // is in place from startup.
  if (argc > 2) setenv("QT_FONT_DPI", argv[2], 1);
  qnchat_test::Xvfb xvfb(1600, 1100);
  if (!xvfb.ok()) return 1;
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  // The home is named by process id, so concurrent runs do not share a store; HOME and both XDG
  // directories point into it, and it is removed at the end.
  const std::string home = QDir::tempPath().toStdString() + "/qnchat-look-" + std::to_string(getpid());
  QDir().mkpath(QString::fromStdString(home));
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  // The configuration store is set up as the program's entry does it, before QApplication exists.
  char name[] = "QNChat";
  char* tessel_argv[] = {name, nullptr};
  tsl::InitTessel(1, tessel_argv);
  tsl::InstallSettingsStoreHooks();

  QApplication app(argc, argv);
  qnres::InitResources();
  qnres::InstallFontFallbacks();
  // The DPI in the file names, rounded to the nearest whole number: a scale of 1.25 gives 1.25 *
  // 96 + 0.5 = 120.5, which the cast cuts to 120.
  const QString tag = QString::number(static_cast<int>(DpiScale() * 96 + 0.5));

  LookServices services;
  services.local.uuid = "{me}";
  services.local.nickName = "张伟";
  services.local.device = "zhangwei-pc";
  auto window = std::make_unique<MainWindow>(&services, ChatDatabase::Instance());
  window->show();

  struct Person {
    const char* uuid;
    const char* nick;
    bool online;
  };
  const Person people[] = {{"u1", "王小明", true},   {"u2", "Alice Chen", true},
                           {"u3", "李雷", false},    {"u4", "Bob", false},
                           {"u5", "韩梅梅", true},   {"u6", "<b>Mallory</b>", false}};
  // Each person enters as the application reports it (kind 0). The services' online set is filled
  // first, so IsPeerOnline agrees with the state passed to the window.
  for (const Person& p : people) {
    if (p.online) services.online.insert(p.uuid);
    window->Update(0, p.nick, QStringLiteral("pc-") + p.uuid, p.uuid, p.online ? 1 : 0);
  }
  ContactList* tree = window->Contacts();
  QTreeWidgetItem* group = tree->CreateGroup();
  // The new group is named through its row's rename editor, as a user's edit would do it; without
  // an editor it keeps its default name. Then u1 (online) and u3 (offline) are moved into it.
  if (auto* editor = tree->RowWidget(group)->findChild<QLineEdit*>("rename_le")) {
    editor->setText("研发部");
    emit editor->editingFinished();
  }
  tree->MoveContactToGroup(tree->FindContactItem("u1"), group);
  tree->MoveContactToGroup(tree->FindContactItem("u3"), group);
  tree->SetRemark("u2", "Alice（设计）");
  window->UpdateBusinessCard("王小明", "pc-u1", "u1", 1, "研发部", "工程师", "138 0000 0000",
                             "xiaoming@example.com");

  // Kind 1 updates are messages: u3 gets one, u4 two and u5 three. The u1 conversation is opened
  // last, so it is the room in the first picture.
  window->Update(1, "李雷", "pc-u3", "u3", 0, "周五的评审改到下午三点了");
  window->Update(1, "Bob", "pc-u4", "u4", 0, "ok, see you there");
  window->Update(1, "Bob", "pc-u4", "u4", 0, "bring the <b>slides</b> 😀");
  for (int i = 0; i < 3; ++i)
    window->Update(1, "韩梅梅", "pc-u5", "u5", 1,
                   QStringLiteral("第 %1 条：文件已经上传到共享目录了，请查收。").arg(i + 1));
  window->Update(1, "王小明", "pc-u1", "u1", 1, "你好！这是一条比较长的消息，用来看看气泡换行以后是什么样子，"
                                               "以及时间和头像的位置是否合适。");
  window->Update(1, "王小明", "pc-u1", "u1", 1, "<a href=\"http://example.com\">http://example.com</a>");
  window->OpenConversation("u1");
  Settle();
  window->grab().save(dir + "/main_window_chat_" + tag + ".png");

  // The search box: contacts and, under "聊天记录", the messages that match.
  if (auto* box = window->findChild<QLineEdit*>("search_le")) {
    box->setText(QStringLiteral("文件"));
    // Waits at most 50 rounds of Settle, about 15 s, until the popup's message list has an entry.
    for (int i = 0; i < 50 && window->SearchPopup()->MessageList()->count() == 0; ++i) Settle();
    window->SearchPopup()->grab().save(dir + "/main_window_search_popup_" + tag + ".png");
    box->clear();
  }
  // The tool bar's "查找消息记录" panel, and a result opened in its room.
  window->HistoryButton()->click();
  if (HistorySearchPanel* panel = window->HistoryPanel()) {
    panel->SetText(QStringLiteral("评审"));
    for (int i = 0; i < 50 && panel->ResultList()->count() == 0; ++i) Settle();
    panel->grab().save(dir + "/main_window_history_panel_" + tag + ".png");
    // Clicking the first result, if there is one, opens its conversation at that message. The
    // panel is hidden so the window's picture shows the room.
    if (panel->ResultList()->count() > 0)
      emit panel->ResultList()->itemClicked(panel->ResultList()->item(0));
    panel->hide();
    Settle();
    window->grab().save(dir + "/main_window_found_message_" + tag + ".png");
  }
  // "发送文件" opens its chooser over the window; it is grabbed and closed
  // from inside its own event loop.
  QTimer::singleShot(800, [&dir, &tag] {
    if (QWidget* chooser = QApplication::activeModalWidget()) {
      chooser->grab().save(dir + "/main_window_send_file_chooser_" + tag + ".png");
      chooser->close();
    }
  });
  window->SendFileButton()->click();

  window->ContactButton()->click();
  Settle();
  window->grab().save(dir + "/main_window_contacts_" + tag + ".png");
  QTreeWidgetItem* xiaoming = tree->FindContactItem("u1");
  tree->setCurrentItem(xiaoming);
  // The slot is called by name with the item and column 0, as a click on the row would call it, to
  // show that contact's card.
  QMetaObject::invokeMethod(window.get(), "on_contact_tw_itemClicked",
                            Q_ARG(QTreeWidgetItem*, xiaoming), Q_ARG(int, 0));
  Settle();
  window->grab().save(dir + "/main_window_card_" + tag + ".png");
  // This button shows the local card, "张伟" as set above.
  window->findChild<QPushButton*>("businessCard_btn")->click();
  Settle();
  window->grab().save(dir + "/main_window_own_card_" + tag + ".png");

  window->ChatButton()->click();
  SettingDialog::Instance()->ShowDialog();
  Settle();
  SettingDialog::Instance()->grab().save(dir + "/main_window_settings_" + tag + ".png");
  SettingDialog::Instance()->hide();
  window->hide();
  // The window is destroyed before the temporary home is removed.
  window.reset();
  QDir(QString::fromStdString(home)).removeRecursively();
  printf("pictures at DPI %s in %s\n", tag.toUtf8().constData(), argv[1]);
  return 0;
}
