/*
 * Runs received-file downloads on Qt's global thread pool, at most max_running_ at once, keyed by
 * the absolute target path. Start adds an entry and queues its path; Launch hands queued paths to
 * workers that call DownloadToFile and post the result back to the GUI thread, where OnDone
 * records the file, emits Finished and launches the next path. A shared Gate counts live workers
 * and points back to the service, so the destructor can stop result posting and wait for workers
 * to drain. A timer polls each running job's fraction and emits Progress only when the whole
 * percent changes.
 */
#include "ui/chat/bubble/download_service.h"

#include <QFileInfo>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "base/log.h"
#include "store/chat_database.h"

namespace qn {

namespace {

// Poll interval of ReportProgress; the timer runs only while at least one download is running.
constexpr int kProgressMs = 200;
// At exit a transfer stops at its next piece of data; one from a sender that
// went silent is not waited for longer than this.
constexpr auto kExitWait = std::chrono::seconds(3);

}  // namespace

// Kept alive by every worker's copy of the shared_ptr, so it can outlive the service; lock guards
// owner and workers, and idle is notified each time a worker ends.
struct DownloadService::Gate {
  std::mutex lock;
  std::condition_variable idle;
  DownloadService* owner = nullptr;  // null once the service is gone
  int workers = 0;
};

DownloadService::DownloadService(ChatDatabase* database, int maxRunning, QObject* parent)
    : QObject(parent),
      database_(database),
      max_running_(std::max(1, maxRunning)),
      gate_(std::make_shared<Gate>()) {
  gate_->owner = this;
  progress_timer_.setInterval(kProgressMs);
  connect(&progress_timer_, &QTimer::timeout, this, &DownloadService::ReportProgress);
}

// CancelAll comes first so running transfers stop at their next piece. owner is cleared under the
// gate lock, and a worker posts only while holding that lock, so no result is posted after this
// point.
DownloadService::~DownloadService() {
  CancelAll();
  std::unique_lock<std::mutex> lock(gate_->lock);
  gate_->owner = nullptr;
  if (!gate_->idle.wait_for(lock, kExitWait, [this] { return gate_->workers == 0; })) {
    LogMessage(kLogWarning, "%d download(s) still stopping at exit", gate_->workers);
  }
}

std::shared_ptr<DownloadJob> DownloadService::Start(const Offer& offer) {
  if (offer.url.isEmpty() || offer.path.isEmpty()) return nullptr;
  // Normalised so that relative and absolute spellings of one file share a single entry.
  const QString path = QFileInfo(offer.path).absoluteFilePath();
  auto found = entries_.find(path);
  // An existing entry is returned whatever its state, so a failed download is not fetched again
  // through Start.
  if (found != entries_.end()) return found->job;
  Entry entry;
  entry.offer = offer;
  entry.offer.path = path;
  entry.job = std::make_shared<DownloadJob>();
  std::shared_ptr<DownloadJob> job = entry.job;
  entries_.insert(path, entry);
  queue_.append(path);
  Launch();
  return job;
}

std::shared_ptr<DownloadJob> DownloadService::Job(const QString& path) const {
  auto found = entries_.find(QFileInfo(path).absoluteFilePath());
  return found == entries_.end() ? nullptr : found->job;
}

DownloadService::State DownloadService::StateOf(const QString& path) const {
  if (path.isEmpty()) return State::kUnknown;
  auto found = entries_.find(QFileInfo(path).absoluteFilePath());
  return found == entries_.end() ? State::kUnknown : found->state;
}

QString DownloadService::SavedPath(const QString& path) const {
  if (path.isEmpty()) return QString();
  auto found = entries_.find(QFileInfo(path).absoluteFilePath());
  return found == entries_.end() || found->state != State::kDone ? QString() : found->saved;
}

// Running jobs are only flagged; their entries stay kRunning until their worker's result reaches
// OnDone.
void DownloadService::CancelAll() {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->state == State::kQueued || it->state == State::kRunning) it->job->cancelled.store(true);
  }
  // Waiting ones end here; running ones report back when their worker stops.
  const QStringList waiting = queue_;
  // The queue is copied and emptied before any Finished is emitted, so a slot reacting to it sees
  // no waiting paths.
  queue_.clear();
  for (const QString& path : waiting) {
    auto found = entries_.find(path);
    if (found == entries_.end()) continue;
    found->state = State::kFailed;
    emit Finished(path, false, QString());
  }
}

void DownloadService::Launch() {
  while (running_ < max_running_ && !queue_.isEmpty()) {
    const QString path = queue_.takeFirst();
    auto found = entries_.find(path);
    // A path without an entry is dropped without taking a slot.
    if (found == entries_.end()) continue;
    found->state = State::kRunning;
    ++running_;
    const std::shared_ptr<DownloadJob> job = found->job;
    const QString url = found->offer.url;
    const std::shared_ptr<Gate> gate = gate_;
    {
      // Counted on the GUI thread before the task reaches the pool, so the destructor also waits
      // for a worker that has not started yet.
      std::lock_guard<std::mutex> lock(gate->lock);
      ++gate->workers;
    }
    QThreadPool::globalInstance()->start([job, url, path, gate] {
      DownloadResult result;
      // A job cancelled while it waited never opens a connection; its status stays -1, so it ends
      // as failed.
      if (job->cancelled.load()) {
        result.path = path;
        result.reason = QStringLiteral("cancelled");
      } else {
        result = DownloadToFile(url, path, job.get());
      }
      if (result.status != 200) {
        LogMessage(kLogWarning, "download file \"%s\" failed. QNResponse.body(Reason):%s",
                   path.toUtf8().constData(), result.reason.toUtf8().constData());
      }
      // Held while posting, the same lock the destructor holds while clearing owner.
      std::lock_guard<std::mutex> lock(gate->lock);
      if (DownloadService* owner = gate->owner) {
        QMetaObject::invokeMethod(
            owner, [owner, path, result] { owner->OnDone(path, result); }, Qt::QueuedConnection);
      }
      --gate->workers;
      gate->idle.notify_all();
    });
  }
  if (running_ > 0 && !progress_timer_.isActive()) progress_timer_.start();
}

void DownloadService::OnDone(const QString& path, const DownloadResult& result) {
  // Runs on the GUI thread through the queued call; the slot is freed first and Launch comes last,
  // so the next waiting path starts at once.
  --running_;
  auto found = entries_.find(path);
  if (found != entries_.end()) {
    const bool ok = result.status == 200;
    found->state = ok ? State::kDone : State::kFailed;
    found->saved = ok ? result.path : QString();
    if (ok && database_) {
      database_->SaveFileRecord(found->saved, found->offer.peerUuid, found->offer.time,
                                found->offer.peerUuid);
    }
    emit Finished(path, ok, found->saved);
  }
  if (running_ == 0) progress_timer_.stop();
  Launch();
}

// For example fractions 0.341 and then 0.349 both give 34 percent, so only the first emits;
// shownPercent starts at -1, so a running download's first poll always emits, even at 0.
void DownloadService::ReportProgress() {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->state != State::kRunning) continue;
    const double fraction = it->job->fraction.load();
    const int percent = static_cast<int>(std::floor(fraction * 100));
    if (percent == it->shownPercent) continue;
    it->shownPercent = percent;
    emit Progress(it.key(), fraction);
  }
}

}  // namespace qn
