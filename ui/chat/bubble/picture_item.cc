/*
 * Decides when a file message is shown as a picture, decodes pictures off the GUI thread, and
 * draws them in a PictureItem bubble. The constructor picks one path: a sent file or a received
 * file already on disk is decoded at once; a received file the download service is fetching is
 * followed until the service reports Finished; a new offer without a service is downloaded and
 * decoded by the bubble itself. Pool work reports back through RunOnPool, which checks the
 * bubble's own job under its deliver_lock. A file that does not decode raises Sig_NotAPicture, and
 * MakeFileBubble builds a FileItem for the same message.
 */
#include "ui/chat/bubble/picture_item.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "store/chat_database.h"
#include "ui/chat/bubble/download_service.h"
#include "ui/common/app_services.h"
#include "ui/files/file_mgr.h"

namespace qn {

namespace {

// The timer fires this often, but Repaint only repaints when the whole percent has changed.
constexpr int kProgressRepaintMs = 100;
// Past this a picture's decoding alone would take hundreds of megabytes.
constexpr qint64 kMaxPicturePixels = 100LL * 1000 * 1000;
// The box a picture that is still on its way takes, before DPI scaling.
constexpr int kPlaceholderWidth = 160;
constexpr int kPlaceholderHeight = 120;

// Rounds to the nearest pixel: 160 at scale 1.25 gives 200, and 3 at 1.5 gives 5.
int Scaled(double value, double scale) { return static_cast<int>(std::lround(value * scale)); }

// Empty without a save directory; the constructor then marks the picture failed, and
// ShowsAsPicture rejects it because an empty path is no file.
QString ReceivedPath(const MsgRecvCtx& ctx, const QString& saveDir) {
  if (saveDir.isEmpty()) return QString();
  // One plain component from the peer or the database: always inside the
  // save directory.
  return QFileInfo(saveDir + QLatin1Char('/') + SafeFileNameComponent(ctx.LocalFileName()))
      .absoluteFilePath();
}

// Reads only the header, so the pixel limit applies before any decoding. The product is taken in
// 64 bits: 12000×9000 is 108 million pixels and is refused. An empty file, or a format whose size
// the reader cannot report, is refused too.
bool ReadsAsPicture(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile() || info.size() <= 0 || info.size() > kMaxPictureBytes) return false;
  QImageReader reader(path);
  const QSize size = reader.size();
  return reader.canRead() && size.isValid() &&
         static_cast<qint64>(size.width()) * size.height() <= kMaxPicturePixels;
}

}  // namespace

// Only the last suffix counts, in any case: "a.tar.PNG" passes, "photo.jpg.txt" does not.
bool HasPictureSuffix(const QString& fileName) {
  static const QStringList kSuffixes = {"png", "jpg", "jpeg", "gif", "bmp", "webp"};
  return kSuffixes.contains(QFileInfo(fileName).suffix().toLower());
}

// Returns a null image when the checks or the read fail. Frames is at least 1 even when the reader
// reports no count. Bounding the box by the picture means it is only shrunk: 2000×1000 in a
// 400×400 box is read at 400×200, while 300×100 is read at its own size.
DecodedPicture DecodePicture(const QString& path, const QSize& box) {
  DecodedPicture out;
  if (!ReadsAsPicture(path)) return out;
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  out.frames = std::max(1, reader.imageCount());
  out.animated = reader.supportsAnimation() && out.frames > 1;
  // Never larger than the original; the bubble keeps only this copy.
  const QSize target = size.scaled(box.boundedTo(size), Qt::KeepAspectRatio);
  if (target != size && !target.isEmpty()) reader.setScaledSize(target);
  out.image = reader.read();
  if (out.image.isNull()) out = DecodedPicture();
  return out;
}

// Only kind 1 (file) qualifies. A sent file's content is its local path, so the file itself is
// checked. A received file is checked at its place in the save directory once it is history.
bool ShowsAsPicture(const MsgCtx& ctx, const QString& saveDir) {
  if (ctx.Kind() != 1) return false;
  if (!ctx.IsRecv()) return HasPictureSuffix(ctx.Content()) && ReadsAsPicture(ctx.Content());
  const auto& recv = static_cast<const MsgRecvCtx&>(ctx);
  if (!HasPictureSuffix(recv.LocalFileName())) return false;
  // A new offer is judged by its name until it is here.
  if (!ctx.IsHistory()) return !saveDir.isEmpty();
  return ReadsAsPicture(ReceivedPath(recv, saveDir));
}

// ---------------------------------------------------------------------------

PictureData::PictureData(std::unique_ptr<MsgCtx> context, const MsgDisplayCtx& display, double s)
    : MsgData(std::move(context), display, s) {}

QSize PictureData::MaxPictureSize() const {
  return QSize(Scaled(kMaxPictureSide, scale), Scaled(kMaxPictureSide, scale));
}

// The box width stays between 1 and the scaled maximum side. A picture not yet shown gets the
// placeholder, clipped to the box in each side separately: at scale 1 and maxWidth 100 that is
// 100×120.
QSize PictureData::ShownSize(int maxWidth) const {
  const QSize box(std::max(1, std::min(maxWidth, MaxPictureSize().width())),
                  MaxPictureSize().height());
  if (state != State::kShown || pictureSize.isEmpty()) {
    return QSize(Scaled(kPlaceholderWidth, scale), Scaled(kPlaceholderHeight, scale))
        .boundedTo(box);
  }
  QSize shown = pictureSize;
  if (shown.width() > box.width() || shown.height() > box.height())
    shown.scale(box, Qt::KeepAspectRatio);
  // A tiny picture (an icon, a smiley) is enlarged to something one can see
  // and hit.
  const int least = Scaled(kMinPictureSide, scale);
  // Enlarged only when both sides are below the least size, and kept in proportion: with a least
  // of 40, 16×8 becomes 40×20.
  if (shown.width() < least && shown.height() < least)
    shown.scale(QSize(least, least).boundedTo(box), Qt::KeepAspectRatio);
  // Keeps at least one pixel per side, e.g. when 1000×1 is scaled down to a height of 0.
  return shown.expandedTo(QSize(1, 1));
}

QString PictureData::StatusText() const {
  switch (state) {
    case State::kLoading:
      // Loading without a job is a local decode, which has no progress to show.
      if (!job) return QString();
      return QStringLiteral("图片接收中  %1%")
          .arg(static_cast<int>(std::floor(std::clamp(job->fraction.load(), 0.0, 1.0) * 100)));
    case State::kShown:
      return QString();
    case State::kFailed:
      return QStringLiteral("图片下载失败");
  }
  return QString();
}

QSize PictureData::ContentSize(int maxWidth) { return ShownSize(maxWidth); }

// The picture fills the whole content rect, which was sized by ContentSize.
void PictureData::PlaceContent() { pictureRect = contentRect; }

// ---------------------------------------------------------------------------

template <typename Work, typename Done>
void PictureItem::RunOnPool(Work work, Done done) {
  // The job is held by value, so it outlives the bubble. The download or decode runs without the
  // lock, so destruction never waits for it. The cancelled check and the post happen under
  // deliver_lock, which the destructor takes before setting cancelled, so no result is posted once
  // the destructor has run.
  std::shared_ptr<DownloadJob> job = job_;
  PictureItem* self = this;
  QThreadPool::globalInstance()->start([job, self, work, done] {
    auto result = work(job.get());
    std::lock_guard<std::mutex> lock(job->deliver_lock);
    if (job->cancelled.load()) return;
    QMetaObject::invokeMethod(self, [self, done, result] { done(self, result); },
                              Qt::QueuedConnection);
  });
}

PictureItem::PictureItem(std::unique_ptr<PictureData> data, const BubbleEnv& env, QWidget* parent)
    : MsgItem(std::move(data), env, parent), job_(std::make_shared<DownloadJob>()) {
  PictureData* picture = Picture();
  // A picture sits in an even, thin frame; the text margins of the
  // background would frame it unevenly.
  const int frame = Scaled(3, picture->scale);
  picture->bubbleMargins = QMargins(frame, frame, frame, frame);
  const MsgCtx& ctx = *picture->ctx;
  // A sent message's content is the local file, so there is nothing to fetch.
  if (!ctx.IsRecv()) {
    picture->localPath = QFileInfo(ctx.Content()).absoluteFilePath();
    StartDecode();
  } else {
    picture->url = ctx.Content();
    picture->localPath = ReceivedPath(static_cast<const MsgRecvCtx&>(ctx),
                                      env_.files ? env_.files->SavePath() : QString());
    // The service keys downloads by local path; without a service the state is unknown.
    const DownloadService::State fetched = env_.downloads
                                               ? env_.downloads->StateOf(picture->localPath)
                                               : DownloadService::State::kUnknown;
    if (picture->localPath.isEmpty() || fetched == DownloadService::State::kFailed) {
      picture->state = PictureData::State::kFailed;
    } else if (fetched == DownloadService::State::kDone) {
      picture->localPath = env_.downloads->SavedPath(picture->localPath);
      StartDecode();
    } else if (fetched != DownloadService::State::kUnknown) {
      Follow(env_.downloads->Job(picture->localPath));
    } else if (ctx.IsHistory()) {
      StartDecode();
    } else if (env_.downloads) {
      const DownloadService::Offer offer{picture->url, picture->localPath, env_.peerCard.uuid,
                                         picture->msgTime};
      // A null job from the service means the offer could not be started, so the picture shows as
      // failed.
      std::shared_ptr<DownloadJob> job = env_.downloads->Start(offer);
      if (job)
        Follow(std::move(job));
      else
        picture->state = PictureData::State::kFailed;
    } else {
      StartDownload();
    }
  }
  progress_timer_.setInterval(kProgressRepaintMs);
  connect(&progress_timer_, &QTimer::timeout, this, &PictureItem::Repaint);
  // Only a followed or own download sets a job; a plain decode shows no progress.
  if (picture->job) progress_timer_.start();
}

// Only the bubble's own job_ is cancelled; a followed service job lives in the data's job and goes
// on.
PictureItem::~PictureItem() {
  // After this no result is posted to us, and a transfer stops at its next
  // piece of data.
  std::lock_guard<std::mutex> lock(job_->deliver_lock);
  job_->cancelled.store(true);
}

int PictureItem::HeightForWidth(int width) { return data_->Layout(width); }

// Path and box are copied on the GUI thread; the worker never touches the data.
void PictureItem::StartDecode() {
  const QString path = Picture()->localPath;
  const QSize box = Picture()->MaxPictureSize();
  RunOnPool([path, box](DownloadJob*) { return DecodePicture(path, box); },
            [](PictureItem* self, const DecodedPicture& picture) { self->OnDecoded(picture); });
}

void PictureItem::StartDownload() {
  PictureData* picture = Picture();
  // Pointing the data at its own job lets the status text and the bar read its fraction.
  picture->job = job_;
  const QString url = picture->url;
  const QString path = picture->localPath;
  const QSize box = picture->MaxPictureSize();
  RunOnPool(
      [url, path, box](DownloadJob* job) {
        const DownloadResult result = DownloadToFile(url, path, job);
        // Any status but 200 counts as a failure. The decode reads result.path, where the worker
        // put the file.
        if (result.status != 200) {
          LogMessage(kLogWarning, "download file \"%s\" failed. QNResponse.body(Reason):%s",
                     path.toUtf8().constData(), result.reason.toUtf8().constData());
          return std::make_pair(result, DecodedPicture());
        }
        return std::make_pair(result, DecodePicture(result.path, box));
      },
      [](PictureItem* self, const std::pair<DownloadResult, DecodedPicture>& result) {
        self->OnDownloaded(result.first, result.second);
      });
}

void PictureItem::Follow(std::shared_ptr<DownloadJob> job) {
  PictureData* picture = Picture();
  picture->job = std::move(job);
  // Finished is emitted for every download of the service; the key and the reset job keep this
  // handler to a single result for this file.
  followed_path_ = picture->localPath;
  connect(env_.downloads, &DownloadService::Finished, this,
          [this](const QString& path, bool ok, const QString& savedPath) {
            PictureData* data = Picture();
            if (path != followed_path_ || !data->job) return;
            progress_timer_.stop();
            data->job.reset();
            if (!ok) {
              data->state = PictureData::State::kFailed;
              DataChanged();
              emit Sig_PictureReady();
              return;
            }
            // Recorded by the service; decoded here from the file.
            data->localPath = savedPath;
            StartDecode();
          });
}

void PictureItem::OnDownloaded(const DownloadResult& result, const DecodedPicture& picture) {
  progress_timer_.stop();
  PictureData* data = Picture();
  data->job.reset();
  // The job is reset before the branch, so a failed picture shows no bar.
  if (result.status != 200) {
    data->state = PictureData::State::kFailed;
    DataChanged();
    emit Sig_PictureReady();
    return;
  }
  if (!result.path.isEmpty()) data->localPath = result.path;
  // Same argument order as in OnSendMessageSucceed, with the contact in both the sender and the
  // chat place.
  if (env_.database) {
    env_.database->SaveFileRecord(data->localPath, env_.peerCard.uuid, data->msgTime,
                                  env_.peerCard.uuid);
  }
  OnDecoded(picture);
}

void PictureItem::OnDecoded(const DecodedPicture& decoded) {
  PictureData* data = Picture();
  // State stays unchanged; whoever handles the signal decides what replaces the bubble.
  if (decoded.image.isNull()) {
    emit Sig_NotAPicture(this);
    return;
  }
  data->pixmap = QPixmap::fromImage(decoded.image);
  data->pictureSize = decoded.image.size();
  data->state = PictureData::State::kShown;
  if (decoded.animated) {
    // Frames come from the file as they play; only the current one is held.
    movie_ = new QMovie(data->localPath, QByteArray(), this);
    movie_->setScaledSize(data->pictureSize);
    connect(movie_, &QMovie::frameChanged, this, [this] { update(data_->contentRect); });
    movie_->start();
  }
  DataChanged();
  emit Sig_PictureReady();
}

void PictureItem::Repaint() {
  const PictureData* data = Picture();
  const double fraction = data->job ? data->job->fraction.load() : 0.0;
  const int percent = static_cast<int>(std::floor(fraction * 100));
  // E.g. 0.421 and 0.428 both give 42, so nothing is repainted.
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  update();
}

// Rebuilds the display settings from the data, so a file bubble made in its place looks and sorts
// the same.
MsgDisplayCtx PictureItem::Display() const {
  MsgDisplayCtx display;
  display.direction = data_->IsSent() ? MsgDisplayCtx::kSent : MsgDisplayCtx::kReceived;
  display.senderName = data_->senderName;
  display.maskImage = data_->maskImage;
  display.recvBubbleImage = data_->recvImage;
  display.sendBubbleImage = data_->sendImage;
  display.userId = data_->userId;
  display.msgTime = data_->msgTime;
  display.font = data_->font;
  return display;
}

std::unique_ptr<MsgCtx> PictureItem::FileCtx() const {
  const MsgCtx& ctx = *data_->ctx;
  std::unique_ptr<MsgCtx> file;
  if (ctx.IsRecv()) {
    auto recv = std::make_unique<MsgRecvCtx>(ctx.Content(), 1);
    // The name where the file actually ended up, which the service may have changed; the original
    // name when there is no path.
    const QString saved = QFileInfo(Picture()->localPath).fileName();
    recv->SetLocalFileName(saved.isEmpty() ? static_cast<const MsgRecvCtx&>(ctx).LocalFileName()
                                           : saved);
    // It is here already (or its download failed for good): not fetched again.
    recv->SetHistory(true);
    file = std::move(recv);
  } else {
    // A sent file keeps its history flag, so a new one still follows the contact's download.
    file = std::make_unique<MsgSendCtx>(ctx.Content(), 1);
    file->SetHistory(ctx.IsHistory());
  }
  // The seq is kept, so send success and failure still reach the replacement.
  file->SetSeq(ctx.Seq());
  return file;
}

ItemBase* PictureItem::MakeFileBubble(int width) const {
  auto data = std::make_unique<FileData>(FileCtx(), Display(), data_->scale);
  data->Prepare();
  auto* item = new FileItem(std::move(data), env_);
  // It has no parent; the caller places and owns it.
  item->resize(width, item->HeightForWidth(width));
  return item;
}

void PictureItem::OnSendMessageSucceed(qint64 seq, QString chatRoomUuid, QString sendDate,
                                       BusinessCardInfo chatCard) {
  // The flag is set before writing, so a failed write is not retried on a repeated confirmation.
  if (SkipSucceed(seq)) return;
  history_written_ = true;
  send_state_ = kSendNormal;
  // The bubble's own time wins over the confirmation's date.
  const QString date = data_->msgTime.isEmpty() ? sendDate : data_->msgTime;
  const QString local = env_.services ? env_.services->GetLocalCard().uuid : QString();
  WriteSentHistory(chatRoomUuid, date, 1, Picture()->localPath, seq);
  if (env_.database) env_.database->SaveFileRecord(Picture()->localPath, local, date, chatCard.uuid);
  update();
}

void PictureItem::mousePressEvent(QMouseEvent* event) {
  const PictureData* data = Picture();
  if (event->button() == Qt::LeftButton && data->state == PictureData::State::kShown &&
      data->pictureRect.contains(event->pos())) {
    // A connected receiver decides how to open the picture; otherwise the desktop's program for
    // the file opens it.
    if (receivers(SIGNAL(Sig_OpenPicture(QString))) > 0)
      emit Sig_OpenPicture(data->localPath);
    else
      QDesktopServices::openUrl(QUrl::fromLocalFile(data->localPath));
  }
  MsgItem::mousePressEvent(event);
}

void PictureItem::mouseMoveEvent(QMouseEvent* event) {
  // The base handler runs first, so the hand cursor is set last for this event.
  MsgItem::mouseMoveEvent(event);
  const PictureData* data = Picture();
  if (data->state == PictureData::State::kShown && data->pictureRect.contains(event->pos()))
    setCursor(Qt::PointingHandCursor);
}

void PictureItem::PaintContent(QPainter* painter) {
  const PictureData& p = *Picture();
  const QRect& rect = p.pictureRect;
  const qreal radius = 4 * p.scale;
  painter->save();
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  QPainterPath clip;
  clip.addRoundedRect(rect, radius, radius);
  painter->setClipPath(clip);
  if (p.state == PictureData::State::kShown) {
    const QPixmap frame =
        movie_ && movie_->state() == QMovie::Running ? movie_->currentPixmap() : p.pixmap;
    painter->drawPixmap(rect, frame.isNull() ? p.pixmap : frame);
  } else {
    // Translucent white over a sent bubble, a light fill in a received one; failure text is red,
    // progress grey.
    painter->fillRect(rect, p.IsSent() ? QColor(255, 255, 255, 60) : QColor(0xE6, 0xEB, 0xF5));
    painter->setFont(p.font);
    painter->setPen(p.state == PictureData::State::kFailed ? QColor(229, 87, 76)
                                                           : QColor(0x8A, 0x90, 0x99));
    painter->drawText(rect, Qt::AlignCenter, p.StatusText());
    if (p.job) {
      const int bar = Scaled(4, p.scale);
      // bottom() is the last row inside the rect, so the track covers its bottom rows; at width
      // 200 and fraction 0.37 the filled part is 74 pixels.
      const QRect track(rect.left(), rect.bottom() + 1 - bar, rect.width(), bar);
      const double fraction = std::clamp(p.job->fraction.load(), 0.0, 1.0);
      painter->fillRect(QRect(track.left(), track.top(),
                              static_cast<int>(std::round(track.width() * fraction)), bar),
                        QColor(0x67, 0x8B, 0xF1));
    }
  }
  painter->restore();
}

}  // namespace qn
