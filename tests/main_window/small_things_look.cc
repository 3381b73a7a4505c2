// Pictures for looking at by eye (not run by ctest), on a private Xvfb with
// openbox so decorated windows show their title bars:
//   main_window_small_things_look <out-dir> [dpi]
// The conversation list (rows loaded at start beside a row made later), the
// search popup, a new group's editor, the question before a group is deleted,
// the own card with a doubtful e-mail address, the file manager with a
// selected row, the "转发完成" box, the forwarding dialog, the share and
// send-file dialogs, a message box and Qt's folder chooser. Files:
// <view>_<dpi>.png.
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <cstdio>
#include <memory>
#include <string>

#include "main/app_entry.h"
#include "main/dialog/float_chat_search_dialog/float_chat_search_dialog.h"
#include "main/dialog/share_screen_dialog/share_screen_dialog.h"
#include "main/main_window/main_window.h"
#include "resources/resources.h"
#include "store/chat_database.h"
#include "support/qt/look.h"
#include "tessel/settings_store_hooks.h"
#include "tessel/tessel.h"
#include "ui/common/app_services.h"
#include "ui/common/dpi_scale.h"
#include "ui/files/file_info_widget.h"
#include "ui/files/file_management_dialog.h"
#include "ui/files/file_mgr.h"
#include "ui/files/file_transpond_dialog.h"
#include "ui/files/file_type.h"
#include "ui/files/send_single_file_dialog.h"
#include "ui/lists/base_button.h"
#include "ui/lists/contact_list.h"
#include "ui/lists/contact_list_widget.h"
#include "ui_frameless/x11_session.h"

namespace {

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

void Settle(int ms = 300) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// A decorated top-level window as the screen shows it, title bar included.
QImage OnScreen(QWidget* window) {
  const QRect frame = window->frameGeometry().adjusted(-12, -12, 12, 12);
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
      .toImage();
}

// Runs show() (which blocks in a modal loop), grabs the active modal window
// once it is up, then closes it through the button of that text.
void GrabModal(const QString& path, const QString& button, const std::function<void()>& show,
               int tries = 20) {
  QTimer::singleShot(600, [path, button, tries] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      fprintf(stderr, "no modal window yet for %s\n", path.toUtf8().constData());
      if (tries > 0) GrabModal(path, button, [] {}, tries - 1);
      return;
    }
    OnScreen(modal).save(path);
    for (QPushButton* b : modal->findChildren<QPushButton*>())
      if (b->text() == button) {
        b->click();
        return;
      }
    modal->close();
  });
  show();
}

BusinessCardInfo Person(const char* uuid, const char* nick) {
  BusinessCardInfo card;
  card.uuid = QString::fromUtf8(uuid);
  card.nickName = QString::fromUtf8(nick);
  card.device = QStringLiteral("pc-") + card.uuid;
  return card;
}

}  // namespace

int main(int argc, char** argv) {
  QString dir;
  if (!qnchat_test::ReadLookArguments(argc, argv, &dir)) return 2;
  frameless_test::X11Session session(1600, 1100);
  if (!session.ok()) {
    fprintf(stderr, "no Xvfb with openbox\n");
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("LANG", "zh_CN.UTF-8", 1);
  const std::string home =
      QDir::tempPath().toStdString() + "/qnchat-small-look-" + std::to_string(getpid());
  QDir().mkpath(QString::fromStdString(home));
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  char name[] = "QNChat";
  char* tessel_argv[] = {name, nullptr};
  tsl::InitTessel(1, tessel_argv);
  tsl::InstallSettingsStoreHooks();

  QApplication app(argc, argv);
  // As the program starts: Qt's Chinese texts, resources, fonts, then the
  // application font before any window.
  InstallQtTranslations();
  qnres::InitResources();
  qnres::InstallFontFallbacks();
  QApplication::setFont(QFont("MicroSoft YaHei", 9));
  QDir().mkpath(dir);
  const QString tag = QString::number(static_cast<int>(DpiScale() * 96 + 0.5));
  auto save = [&](const QImage& image, const char* view) {
    image.save(dir + "/" + QString::fromUtf8(view) + "_" + tag + ".png");
  };

  LookServices services;
  services.local.uuid = "{me}";
  services.local.nickName = "张伟";
  services.local.device = "zhangwei-pc";
  services.local.position = "Senior Engineer";
  services.local.email = "zhangwei@corp";

  struct Who {
    const char* uuid;
    const char* nick;
    bool online;
  };
  const Who people[] = {{"u1", "王小明", true}, {"u2", "Alice Chen", true}, {"u3", "李雷", false},
                        {"u4", "Bob", false},    {"u5", "韩梅梅", true}};
  // A first run leaves conversations in the store, so the window below loads
  // rows at start as the program does after a restart.
  {
    auto first = std::make_unique<MainWindow>(&services, ChatDatabase::Instance());
    for (const Who& p : people)
      first->Update(0, p.nick, QStringLiteral("pc-") + p.uuid, p.uuid, p.online ? 1 : 0);
    first->Update(1, "李雷", "pc-u3", "u3", 0, "周五的评审改到下午三点了");
    first->Update(1, "Bob", "pc-u4", "u4", 0, "ok, see you there");
    Settle(100);
  }
  for (const Who& p : people)
    if (p.online) services.online.insert(p.uuid);
  auto window = std::make_unique<MainWindow>(&services, ChatDatabase::Instance());
  window->show();
  for (const Who& p : people)
    window->Update(0, p.nick, QStringLiteral("pc-") + p.uuid, p.uuid, p.online ? 1 : 0);
  window->Update(1, "韩梅梅", "pc-u5", "u5", 1, "新的会话：文件已经上传到共享目录了。");
  window->Update(1, "Alice Chen", "pc-u2", "u2", 1, "A new conversation, made after the start");
  Settle();
  save(window->grab().toImage(), "conversations");

  // The search popup under the search box.
  auto* search = window->findChild<QLineEdit*>("search_le");
  if (search) {
    window->activateWindow();
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("A"));
    Settle();
    if (auto* popup = window->findChild<FloatChatSearchDialog*>()) {
      QImage shot = QGuiApplication::primaryScreen()
                        ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
                        .toImage();
      save(shot, "search_popup");
      QTest::keyClick(search, Qt::Key_Escape);
      Settle(100);
      printf("search popup visible after Escape: %s\n", popup->isVisible() ? "yes" : "no");
    }
    search->clear();
  }

  // A new group's editor, focused.
  window->ContactButton()->click();
  Settle(100);
  ContactList* tree = window->Contacts();
  QTreeWidgetItem* group = tree->CreateGroup();
  Settle();
  save(window->grab().toImage(), "new_group");
  if (QWidget* focus = QApplication::focusWidget())
    printf("focus after 创建分组: %s\n", focus->objectName().toUtf8().constData());
  if (auto* editor = tree->RowWidget(group)->findChild<QLineEdit*>("rename_le")) {
    editor->setText(QStringLiteral("项目 二组"));  // QTest types only ASCII
    QTest::keyClick(editor, Qt::Key_Return);
  }
  tree->MoveContactToGroup(tree->FindContactItem("u4"), group);
  Settle();
  GrabModal(dir + "/delete_group_question_" + tag + ".png", QStringLiteral("删除"),
            [&] { tree->RequestDeleteGroup(group); });
  Settle();
  save(window->grab().toImage(), "after_group_deleted");

  // The own card, with an address the hint doubts.
  window->findChild<QPushButton*>("businessCard_btn")->click();
  Settle();
  save(window->grab().toImage(), "own_card");

  // The file manager with records, one row selected; then "转发完成".
  window->ChatButton()->click();
  const QString files = QString::fromStdString(home) + "/files";
  QDir().mkpath(files);
  const char* names[] = {"周报 2024-W18.docx", "backup.tar.gz", "设计稿 v1.2 final.png", "notes.txt"};
  int n = 0;
  for (const char* file : names) {
    const QString path = files + "/" + QString::fromUtf8(file);
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(QByteArray(1000 * (n + 1) * (n + 1), 'x'));
    out.close();
    FileMgrRecord record;
    record.file = QFileInfo(path);
    record.senderName = n % 2 ? QStringLiteral("Bob") : QStringLiteral("王小明");
    record.senderUuid = n % 2 ? QStringLiteral("u4") : QStringLiteral("u1");
    record.sendDate = QDateTime::currentDateTime().addSecs(-3600 * n).toString("yyyy-MM-dd hh:mm:ss");
    record.fileType = FileTypeOfSuffix(record.file.suffix());
    record.chatUuid = record.senderUuid;
    record.chatName = record.senderName;
    FileMgr::Instance()->AddFileRecord(record);
    ++n;
  }
  QMetaObject::invokeMethod(window.get(), "on_file_btn_clicked");
  Settle();
  if (FileManagementDialog* manager = window->FileManager()) {
    manager->ReInit();
    FileList* list = manager->Files();
    Settle();  // the records are read again once the dialog shows
    list->setCurrentRow(1);
    Settle(100);
    save(OnScreen(manager), "file_manager_selected");
    search = manager->SearchEdit();
    QTest::keyClicks(search, QStringLiteral("t"));
    Settle();
    FileList* found = manager->SearchResults();
    if (found->count() > 0) {
      QTest::mouseClick(found->viewport(), Qt::LeftButton, Qt::NoModifier,
                        found->visualItemRect(found->item(0)).center());
      Settle();
      save(OnScreen(manager), "file_manager_search_selected");
    }
    search->clear();
    manager->Transpond(files + "/notes.txt");
    Settle();
    if (FileTranspondDialog* forward = manager->findChild<FileTranspondDialog*>()) {
      save(qnchat_test::OnReviewBackground(forward), "forward_dialog");
      forward->accept();
    } else if (QWidget* modal = QApplication::activeModalWidget()) {
      save(qnchat_test::OnReviewBackground(modal), "forward_dialog");
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->accept();
    }
    Settle(600);
    if (auto* box = manager->findChild<QMessageBox*>("transpondDoneBox")) {
      save(OnScreen(box), "transpond_done");
      box->close();
    }
    manager->hide();
  }

  // The share and send-file dialogs.
  auto* share = new ShareScreenDialog(&services, window.get());  // the window owns it
  share->ShowFor(Person("u2", "Alice Chen"));
  Settle();
  save(qnchat_test::OnReviewBackground(share), "share_dialog");
  printf("share dialog title: %s\n", share->windowTitle().toUtf8().constData());
  share->hide();
  SendSingleFileDialog* send = SendSingleFileDialog::Instance();
  send->ShowFor(QStringLiteral("Alice Chen"), files + "/backup.tar.gz", nullptr);
  Settle();
  save(qnchat_test::OnReviewBackground(send), "send_file_dialog");
  printf("send-file dialog title: %s\n", send->windowTitle().toUtf8().constData());
  send->hide();

  // Qt's own texts: a message box and the folder chooser.
  GrabModal(dir + "/message_box_" + tag + ".png", QStringLiteral("确定"), [&] {
    QMessageBox::warning(window.get(), QStringLiteral("提示"), QStringLiteral("当前路径不存在,请更换路径"));
  });
  auto* chooser = new QFileDialog(window.get(), QStringLiteral("选择保存路径"), files);
  chooser->setOption(QFileDialog::DontUseNativeDialog);
  chooser->setFileMode(QFileDialog::Directory);
  chooser->setOption(QFileDialog::ShowDirsOnly);
  GrabModal(dir + "/folder_chooser_" + tag + ".png", QStringLiteral("取消"), [&] { chooser->exec(); });
  fflush(stdout);

  window->hide();
  window.reset();
  QDir(QString::fromStdString(home)).removeRecursively();
  printf("pictures at DPI %s in %s\n", tag.toUtf8().constData(), argv[1]);
  return 0;
}
