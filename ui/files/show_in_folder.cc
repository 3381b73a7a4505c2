#include "ui/files/show_in_folder.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace {

// The file manager may take a while to start; past this the folder opens
// without it.
constexpr int kFileManagerWaitMs = 5000;

}  // namespace

void OpenWithDesktop(const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

void ShowFileInFolder(const QString& path, QObject* context) {
  const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QDesktopServices::openUrl(folder);
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerWaitMs), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [folder](QDBusPendingCallWatcher* done) {
                     if (done->isError()) QDesktopServices::openUrl(folder);
                     done->deleteLater();
                   });
}
