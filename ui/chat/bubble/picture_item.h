// Picture messages: a file offer whose name is a picture's (png, jpg, jpeg,
// gif, bmp, webp) and that decodes is shown inline as the picture itself.
// The offer on the wire is an ordinary file offer; only the bubble differs.
// A received picture is fetched at once (by the download service when the
// program has one, so it arrives with no bubble on screen); the bubble holds
// a copy scaled to at most kMaxPictureSide, never the original, and an
// animated GIF plays from its file. What does not decode after all is handed back to the room
// (Sig_NotAPicture), which shows a file bubble instead.
// GUI thread; fetching and decoding run on Qt's global thread pool.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QTimer>
#include <memory>

#include "ui/chat/bubble/file_download.h"
#include "ui/chat/bubble/msg_data.h"
#include "ui/chat/bubble/msg_item.h"

class QMovie;

namespace qn {

// Pictures above this size travel and show as files.
constexpr qint64 kMaxPictureBytes = 20LL * 1024 * 1024;
// The longest side a picture is decoded to (before DPI scaling): a bubble
// never shows it larger.
constexpr int kMaxPictureSide = 360;
// A picture's shown size never drops below this on its shorter side unless
// its aspect forbids (a very thin picture keeps its aspect).
constexpr int kMinPictureSide = 48;

// True for a file name whose suffix is a picture's, case-insensitively.
bool HasPictureSuffix(const QString& fileName);

// A picture decoded for a bubble. Null image when the file is no picture we
// show (too large, undecodable, absurd dimensions).
struct DecodedPicture {
  QImage image;     // scaled to fit box, never larger than the original
  bool animated = false;
  int frames = 0;
};
// Reads path and scales it to fit box. Any thread.
DecodedPicture DecodePicture(const QString& path, const QSize& box);

// Whether the factory makes a picture bubble for ctx: a file message with a
// picture name that, where the file is already here (sent, history), is at
// most kMaxPictureBytes and whose header reads as a picture. A fresh offer
// is judged by its name alone until it has arrived.
bool ShowsAsPicture(const MsgCtx& ctx, const QString& saveDir);

class PictureData : public MsgData {
 public:
  enum class State {
    kLoading,  // being fetched or decoded
    kShown,
    kFailed,   // the download failed
  };

  PictureData(std::unique_ptr<MsgCtx> ctx, const MsgDisplayCtx& display, double scale);

  // The largest the picture is shown, in pixels of the interface.
  QSize MaxPictureSize() const;
  // The picture's shown size for a content width of at most maxWidth.
  QSize ShownSize(int maxWidth) const;
  QString StatusText() const;

  State state = State::kLoading;
  QString url;        // received: where the sender serves it
  QString localPath;  // absolute
  QPixmap pixmap;     // the scaled copy; null until decoded
  QSize pictureSize;  // the scaled copy's size
  std::shared_ptr<DownloadJob> job;  // set while downloading
  QRect pictureRect;

 protected:
  QSize ContentSize(int maxWidth) override;
  void PlaceContent() override;
};

class PictureItem : public MsgItem {
  Q_OBJECT

 public:
  // Starts fetching (a new offer) or decoding (a file that is here) at once.
  PictureItem(std::unique_ptr<PictureData> data, const BubbleEnv& env, QWidget* parent = nullptr);
  ~PictureItem() override;

  PictureData* Picture() const { return static_cast<PictureData*>(data_.get()); }
  // The player of an animated picture; null for a still one.
  QMovie* Movie() const { return movie_; }
  int HeightForWidth(int width) override;
  // The display context the bubble was made with, for a replacement.
  MsgDisplayCtx Display() const;
  // A context for showing the same message as a file: the same content and
  // seq, and for a received picture the file it was saved as (marked as
  // history, so it is not fetched again).
  std::unique_ptr<MsgCtx> FileCtx() const;
  // A file bubble for the same message (FileCtx, Display), laid out for width.
  ItemBase* MakeFileBubble(int width) const;

 signals:
  // Shown large: the picture's local path. Without a receiver the desktop's
  // program for the file opens it.
  void Sig_OpenPicture(QString path);
  // The file is no picture after all: show it as a file.
  void Sig_NotAPicture(qn::ItemBase* item);
  // The picture is decoded and laid out (or found not to be one).
  void Sig_PictureReady();

 public slots:
  void OnSendMessageSucceed(qint64 seq, QString chatRoomUuid, QString sendDate,
                            BusinessCardInfo chatCard) override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void PaintContent(QPainter* painter) override;

 private:
  void StartDownload();
  // Shows the progress of the service's download into the bubble's path and
  // decodes the file once it is there; the download outlives the bubble.
  void Follow(std::shared_ptr<DownloadJob> job);
  void StartDecode();
  // Runs work on the pool and hands its result to done on this thread,
  // unless the bubble went away first.
  template <typename Work, typename Done>
  void RunOnPool(Work work, Done done);
  void OnDownloaded(const DownloadResult& result, const DecodedPicture& picture);
  void OnDecoded(const DecodedPicture& picture);
  void Repaint();

  // Shared with the worker that fetches or decodes; cancelled (under its
  // lock) when the bubble goes away, so no result is posted to a dead object.
  std::shared_ptr<DownloadJob> job_;
  QMovie* movie_ = nullptr;
  QString followed_path_;  // the service's key of a followed download
  QTimer progress_timer_;
  int shown_percent_ = -1;
};

}  // namespace qn
