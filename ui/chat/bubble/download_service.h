// The downloads of received file offers, for the life of the program: an
// offer is fetched into the save directory as soon as it arrives, whether
// its conversation is open or not, and a bubble only shows how far it got.
// Bubbles come and go with the room's window; they attach to the running
// download of their file and leave it running when they go away.
//
// Owned by the main window (handed to rooms and bubbles, never owned there).
// GUI thread: construction, calls and signals. The transfers run on Qt's
// global thread pool, at most maxRunning at once; the rest wait in order.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "ui/chat/bubble/file_download.h"

class ChatDatabase;

namespace qn {

class DownloadService : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultMaxRunning = 3;

  // A received offer: where the sender serves it, the file it should become
  // (absolute, in the save directory; the key of the download), who sent it
  // and when (for its file record).
  struct Offer {
    QString url;
    QString path;
    QString peerUuid;
    QString time;
  };

  enum class State { kUnknown, kQueued, kRunning, kDone, kFailed };

  // database (may be null) receives the file record of each finished file;
  // it must outlive the service.
  explicit DownloadService(ChatDatabase* database, int maxRunning = kDefaultMaxRunning,
                           QObject* parent = nullptr);
  // Cancels what runs (their temporary files are removed) and drops what
  // waits; waits a bounded time for the transfers to stop.
  ~DownloadService() override;

  // Starts or queues the download of offer. An offer whose path is known
  // already is not fetched again: its job (running, waiting or finished) is
  // returned. Null for an offer without URL or path.
  std::shared_ptr<DownloadJob> Start(const Offer& offer);
  // The job of the download into path, null when there is none.
  std::shared_ptr<DownloadJob> Job(const QString& path) const;
  State StateOf(const QString& path) const;
  // Where the finished download into path ended up: path itself or, when a
  // file of that name appeared meanwhile, the next free name. Empty unless
  // it finished well.
  QString SavedPath(const QString& path) const;
  // Downloads transferring now / waiting for a free slot.
  int Running() const { return running_; }
  int Waiting() const { return queue_.size(); }
  // Cancels every download (at exit): no file record, Finished(false).
  void CancelAll();

 signals:
  // How far the download into path got (0..1), at most every few tenths of
  // a second while it runs.
  void Progress(QString path, double fraction);
  // The download into path ended: ok with the file at savedPath (recorded
  // already), or failed.
  void Finished(QString path, bool ok, QString savedPath);

 private:
  struct Entry {
    Offer offer;
    std::shared_ptr<DownloadJob> job;
    State state = State::kQueued;
    QString saved;
    int shownPercent = -1;
  };
  struct Gate;

  void Launch();
  void OnDone(const QString& path, const DownloadResult& result);
  void ReportProgress();

  ChatDatabase* database_;
  int max_running_;
  int running_ = 0;
  QHash<QString, Entry> entries_;
  QStringList queue_;  // paths waiting, oldest first
  QTimer progress_timer_;
  // Shared with the workers: results are posted only while the service lives.
  std::shared_ptr<Gate> gate_;
};

}  // namespace qn
