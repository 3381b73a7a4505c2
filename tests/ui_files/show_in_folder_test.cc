// "打开文件所在位置" asks the desktop's file manager over a private session bus
// (dbus-daemon) where python3-dbusmock plays org.freedesktop.FileManager1.

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QTest>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/qt/app_wait.h"
#include "support/qt/dbus_mock.h"
#include "support/qt/qt_test_main.h"
#include "resources/resources.h"
#include "ui/chat/bubble/msg_item.h"
#include "ui/files/file_management_dialog.h"
#include "ui/files/file_mgr.h"

namespace {

// The D-Bus service name and object path that the mock claims and that ShowInFolder is expected to
// call.
constexpr char kService[] = "org.freedesktop.FileManager1";
constexpr char kPath[] = "/org/freedesktop/FileManager1";

// Keeps processing events until pred holds or timeout_ms passes, returning whether pred ever held.
bool RunUntil(const std::function<bool()>& pred, int timeout_ms = 10000) {
  return qnchat_test::RunUntil(pred, timeout_ms);
}

// The private session bus. It is made before the QApplication so that
// QDBusConnection::sessionBus() connects to it.
std::unique_ptr<qnchat_test::SessionBus> g_bus;

// Sends a method call to the mock's control interface on the file-manager object, for example
// AddMethod.
QDBusMessage MockCall(const char* method, const QVariantList& args) {
  return qnchat_test::DbusMockCall(kService, kPath, QLatin1String(method), args);
}

TEST(ShowInFolderTest, FileManagerIsAskedToSelectTheFile) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  // The mock claims kService on kPath and is stopped when service goes out of scope; a null result
  // means it did not start.
  std::unique_ptr<qnchat_test::ChildProcess> service =
      qnchat_test::StartDbusMock({kService, kPath, kService}, kService, 10000);
  ASSERT_TRUE(service) << "python3-dbusmock did not start";
  // Defines ShowItems with input signature "ass" (a string array and a string), no output and no
  // code. The mock then records each call and answers with an empty reply.
  ASSERT_EQ(QDBusMessage::ReplyMessage,
            MockCall("AddMethod", {QString(kService), QString("ShowItems"), QString("ass"),
                                   QString(""), QString("")})
                .type());

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // A name that needs escaping in a URI.
  const QString path = dir.path() + "/报告 #1.txt";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  FileMgr files(dir.path());
  FileManagementDialog dialog(&files, nullptr, nullptr);
  dialog.ShowInFolder(path);

  QList<QVariantList> calls;
  // The call reaches the mock asynchronously, so the recorded calls are polled until one shows up.
  ASSERT_TRUE(RunUntil([&] {
    calls = qnchat_test::DbusMockMethodCalls(kService, kPath, QStringLiteral("ShowItems"));
    return !calls.isEmpty();
  }));
  ASSERT_EQ(1, calls.size());
  const QVariantList arguments = calls.at(0);
  // ShowItems takes two arguments, the list of URIs and a startup id.
  ASSERT_EQ(2, arguments.size());
  EXPECT_EQ(QStringList({QUrl::fromLocalFile(path).toString()}), arguments.at(0).toStringList());
  // Decoding the sent URI gives back the exact path, so the escaping loses nothing.
  EXPECT_EQ(path, QUrl(arguments.at(0).toStringList().value(0)).toLocalFile());
}

TEST(ShowInFolderTest, FileBubbleAsksForItsFolder) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  std::unique_ptr<qnchat_test::ChildProcess> service =
      qnchat_test::StartDbusMock({kService, kPath, kService}, kService, 10000);
  ASSERT_TRUE(service) << "python3-dbusmock did not start";
  ASSERT_EQ(QDBusMessage::ReplyMessage,
            MockCall("AddMethod", {QString(kService), QString("ShowItems"), QString("ass"),
                                   QString(""), QString("")})
                .type());
  // Loads the compiled-in resources that the bubble's painting draws on.
  qnres::InitResources();

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.path() + "/方案 v2.docx";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
  file.close();
  FileMgr files(dir.path());
  qn::BubbleEnv env;
  env.files = &files;
  qn::MsgDisplayCtx display;
  display.direction = qn::MsgDisplayCtx::kSent;
  display.senderName = "我";
  std::unique_ptr<qn::ItemBase> item(
      qn::CreateMsgItem(std::make_unique<qn::MsgSendCtx>(path, 1), display, env, 575));
  auto* bubble = static_cast<qn::FileItem*>(item.get());
  // Sizing the bubble to its height for that width lays it out and gives folderRect its place;
  // with an empty rect the click below would miss.
  bubble->resize(575, bubble->HeightForWidth(575));
  ASSERT_FALSE(bubble->File()->folderRect.isEmpty());
  // A left click at the centre of the folder area is what should send ShowItems.
  QTest::mouseClick(bubble, Qt::LeftButton, Qt::NoModifier, bubble->File()->folderRect.center());

  QList<QVariantList> calls;
  ASSERT_TRUE(RunUntil([&] {
    calls = qnchat_test::DbusMockMethodCalls(kService, kPath, QStringLiteral("ShowItems"));
    return !calls.isEmpty();
  }));
  ASSERT_EQ(1, calls.size());
  EXPECT_EQ(QStringList({QUrl::fromLocalFile(path).toString()}), calls.at(0).at(0).toStringList());
}

}  // namespace

// The bus is created before the QApplication so the application's session-bus connection goes to
// it. The atexit handler stops the bus when the process ends.
QApplication* CreateTestApplication(int& argc, char** argv) {
  g_bus = std::make_unique<qnchat_test::SessionBus>();
  std::atexit([] { g_bus.reset(); });
  return new QApplication(argc, argv);
}
