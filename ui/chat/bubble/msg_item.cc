/*
 * Builds and drives the chat bubble widgets over the view-model data: CreateMsgItem picks a text,
 * picture or file bubble by the context's kind, prepares its data and sizes the widget to the
 * layout height. A change flows through DataChanged to Layout at the current width and then to
 * UpdateSizeHint, which pushes the new height into the list item. MsgItem paints the shared parts
 * and tracks the send state, writing the history row once a send succeeds; subclasses place or
 * paint their content. FileItem settles a file's state from the download service, the file records
 * or its own download, and polls the file server for a sent file.
 */
#include "ui/chat/bubble/msg_item.h"

#include <QContextMenuEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QImageReader>
#include <QListWidgetItem>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QThreadPool>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "store/chat_database.h"
#include "ui/chat/bubble/download_service.h"
#include "ui/chat/bubble/picture_item.h"
#include "ui/chat/input/message_sanitizer.h"
#include "ui/common/app_services.h"
#include "ui/files/file_mgr.h"
#include "ui/files/file_type.h"
#include "ui/files/show_in_folder.h"

namespace qn {

namespace {

// Interval of the repaint timer while downloading; Repaint calls update only when the whole
// percentage changed, so there are at most ten repaints a second.
constexpr int kProgressRepaintMs = 100;
// The file server is asked this often how far the contact's download got.
constexpr int kServedPollMs = 500;
// Pictures larger than this are shown with the generic icon: their
// thumbnail would cost the GUI thread too much.
constexpr qint64 kMaxThumbnailPixels = 40LL * 1000 * 1000;
// Checked on the file size before the reader opens the file, so a huge file is refused without
// reading its header; 40 * 1024 * 1024 is 41943040 bytes.
constexpr qint64 kMaxThumbnailBytes = 40LL * 1024 * 1024;

// Colours of the painted parts: the name line, the avatar letters, links and the filled progress
// bar, the search highlight, and the day pill with its words.
const QColor kNameColor(0xB1, 0xB5, 0xBB);
const QColor kInitialsColor(0x67, 0x8B, 0xF1);
const QColor kAccent(0x67, 0x8B, 0xF1);
const QColor kHighlight(0xFF, 0xF1, 0xC2);
const QColor kDayPill(0xE9, 0xEC, 0xF2);
const QColor kDayText(0x8A, 0x90, 0x99);

// Empty when the environment has no services, so a history row written then carries an empty
// sender uuid.
QString LocalUuid(const BubbleEnv& env) {
  return env.services ? env.services->GetLocalCard().uuid : QString();
}

// The picture itself, small, for a picture file; null when it is not one we
// can read cheaply.
QImage Thumbnail(const QString& path, const QSize& box) {
  const QFileInfo info(path);
  // isFile turns away directories and paths that are not there; the byte limit is checked before
  // any decoding.
  if (!info.isFile() || info.size() > kMaxThumbnailBytes) return QImage();
  QImageReader reader(path);
  reader.setAutoTransform(true);
  // size() reads only the header, so an 8000x6000 picture (48,000,000 pixels) is refused before
  // its pixels are decoded.
  const QSize size = reader.size();
  if (!size.isValid() || static_cast<qint64>(size.width()) * size.height() > kMaxThumbnailPixels)
    return QImage();
  // Decodes straight to the scaled size: a 4000x3000 picture asked into an 80x80 box comes out
  // 80x60.
  reader.setScaledSize(size.scaled(box, Qt::KeepAspectRatio));
  return reader.read();
}

// Whether a file record names the received file at path: 1 yes, 0 no, -1
// when there is no database to ask.
int Recorded(const BubbleEnv& env, const QString& path) {
  // -1 lets the caller tell a missing database apart from a missing record: FileItem treats a
  // present file with -1 as done, as it does with 1.
  if (!env.database) return -1;
  const QString name = QFileInfo(path).fileName();
  // An empty name, such as a path ending in a slash, can match no record.
  if (name.isEmpty()) return 0;
  // The search matches by pattern; only the same file counts.
  for (const FileRecord& record : env.database->SearchFileRecords(name)) {
    const QFileInfo recorded(record.fileAbsUrl);
    if (recorded.absoluteFilePath() == path) return 1;
    // A record with the same file name that belongs to this room's peer also counts, even when its
    // stored path differs.
    if (recorded.fileName() == name && record.chatRefUuid == env.peerCard.uuid) return 1;
  }
  return 0;
}

// Who a sent row was exchanged with and under which seq, kept with the row
// so that it can be found again by them.
HistoryPeer SentPeer(const BubbleEnv& env, qint64 seq) {
  // The row is marked outgoing and keyed by the peer's device and uuid together with the seq.
  HistoryPeer peer;
  peer.device = env.peerCard.device;
  peer.uuid = env.peerCard.uuid;
  peer.seq = seq;
  peer.outgoing = true;
  return peer;
}

// A picture in history whose download of this run has not failed: shown as
// the picture it is becoming, not as a file that is not there yet.
bool PictureOnItsWay(const MsgCtx& ctx, const BubbleEnv& env) {
  // Only a received history message qualifies, and only when both the download service and the
  // file manager exist.
  if (!env.downloads || !env.files || !ctx.IsRecv() || !ctx.IsHistory()) return false;
  const QString name = SafeFileNameComponent(static_cast<const MsgRecvCtx&>(ctx).LocalFileName());
  if (!HasPictureSuffix(name)) return false;
  const DownloadService::State state = env.downloads->StateOf(
      QFileInfo(env.files->SavePath() + QLatin1Char('/') + name).absoluteFilePath());
  // Queued or running count; done, failed or unknown leave the choice to ShowsAsPicture or a plain
  // file bubble.
  return state == DownloadService::State::kQueued || state == DownloadService::State::kRunning;
}

}  // namespace

// ---------------------------------------------------------------------------

ChatLabel::ChatLabel(QWidget* parent) : QTextBrowser(parent) {
  // Transparent through the palette: a style sheet of its own gave every
  // bubble its own style object and a parse of the sheet.
  QPalette transparent = palette();
  // Base and Window are made transparent so the bubble background that MsgItem paints shows
  // through the text.
  transparent.setColor(QPalette::Base, Qt::transparent);
  transparent.setColor(QPalette::Window, Qt::transparent);
  setPalette(transparent);
  setFrameShape(QFrame::NoFrame);
  // Both bars stay hidden: the label is sized to its document, and a vertical range appearing
  // means the content outgrew it (see slot_rangeChange).
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The browser follows no link itself; anchorClicked reaches TextItem, which decides what to
  // open.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  setFocusPolicy(Qt::NoFocus);
  viewport()->setAutoFillBackground(false);
  setContentsMargins(0, 0, 0, 0);
  setViewportMargins(0, 0, 0, 0);
  // A change of the hidden scroll bar's range is how the label learns that its document became
  // taller than its geometry.
  connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &ChatLabel::slot_rangeChange);
}

// Repaints the viewport on each animation step inside the text; the step number does not matter.
void ChatLabel::slot_animate(int) { viewport()->update(); }

void ChatLabel::slot_rangeChange(int, int max) {
  // Only a positive maximum is reported: a maximum of 0 means the text fits and no relayout is
  // needed.
  if (max > 0) emit sg_update(max);
}

void HistLabel::mousePressEvent(QMouseEvent* event) {
  // The press is reported with the label before the base handling runs.
  emit sg_clicked(event, this);
  QLabel::mousePressEvent(event);
}

// ---------------------------------------------------------------------------

ItemBase::ItemBase(std::unique_ptr<MsgData> data, const BubbleEnv& env, QWidget* parent)
    : QWidget(parent), data_(std::move(data)), env_(env) {}

ItemBase::~ItemBase() = default;

// Relayout at the current width, then the list row's height, then a repaint; TextItem rebuilds its
// documents before calling this.
void ItemBase::DataChanged() {
  data_->Layout(width());
  UpdateSizeHint();
  update();
}

int ItemBase::HeightForWidth(int width) { return data_->Layout(width); }

// Nothing is sized before the widget has a list item; sg_update is emitted only when the height
// really changes, so repeated calls at one width stay quiet.
void ItemBase::UpdateSizeHint() {
  if (!list_item_) return;
  const int height = HeightForWidth(width());
  if (list_item_->sizeHint().height() != height) {
    list_item_->setSizeHint(QSize(list_item_->sizeHint().width(), height));
    emit sg_update();
  }
}

void ItemBase::slot_remove() { emit sg_remove(this); }

// The base does nothing; the text and file bubbles write the history.
void ItemBase::OnSendMessageSucceed(qint64, QString, QString, BusinessCardInfo) {}

void ItemBase::contextMenuEvent(QContextMenuEvent* event) {
  qDebug() << "popup menu pos: " << event->pos();
}

// ---------------------------------------------------------------------------

MsgItem::MsgItem(std::unique_ptr<MsgData> data, const BubbleEnv& env, QWidget* parent)
    : ItemBase(std::move(data), env, parent) {
  // A context carrying the failed seq starts in the failed state, so a reloaded failed message
  // shows its failure icon at once.
  if (data_->ctx->Seq() == MsgCtx::kSendFailed) send_state_ = kSendFailed;
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground, false);
}

void MsgItem::OnSendMessageFailed(qint64 seq) {
  // Only a sent bubble with the matching seq reacts, and not once its history is written, so a
  // failure reported after a success changes nothing.
  if (!data_->IsSent() || seq != data_->ctx->Seq() || history_written_) return;
  send_state_ = kSendFailed;
  update();
}

void MsgItem::OnSenderNameChanged(QString name) {
  // An unchanged name causes no relayout.
  if (name == data_->senderName) return;
  data_->senderName = name;
  DataChanged();
}

qint64 MsgItem::WriteSentHistory(const QString& chatRoomUuid, const QString& date, int type,
                                 const QString& content, qint64 seq) {
  // Without a database no row is written and 0 is returned, the same result as a failed append.
  if (!env_.database) return 0;
  ChatHistoryRecord record;
  record.chatRoomUuid = chatRoomUuid;
  record.senderUuid = LocalUuid(env_);
  record.sendDate = date;
  record.messageType = type;
  record.content = content;
  const HistoryPeer peer = SentPeer(env_, seq);
  const qint64 id = env_.database->AppendHistory(record, &peer);
  // A non-positive id from AppendHistory leaves rowId at 0, which means the bubble has no row.
  data_->rowId = id > 0 ? id : 0;
  return data_->rowId;
}

// Marks the bubble delivered with a row written elsewhere; afterwards SkipSucceed and
// OnSendMessageFailed make this bubble ignore later reports.
void MsgItem::SetDelivered(qint64 rowId) {
  history_written_ = true;
  send_state_ = kSendNormal;
  data_->rowId = rowId;
  update();
}

bool MsgItem::SkipSucceed(qint64 seq) const {
  // True for a received bubble, one whose history is already written, another seq, or a negative
  // seq.
  return !data_->IsSent() || history_written_ || seq != data_->ctx->Seq() || seq < 0;
}

void MsgItem::mousePressEvent(QMouseEvent* event) {
  // A press on the avatar reports the sender's user id; a press anywhere else reports the whole
  // item.
  if (data_->avatarRect.contains(event->pos()))
    emit sg_head_clicked(event, data_->userId);
  else
    emit sg_item_clicked(event, this);
  QWidget::mousePressEvent(event);
}

void MsgItem::mouseMoveEvent(QMouseEvent* event) {
  // The hand cursor marks the avatar as clickable; FileItem sets its own cursor after this call.
  setCursor(data_->avatarRect.contains(event->pos()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QWidget::mouseMoveEvent(event);
}

void MsgItem::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Layout first, so PlaceChildren moves the children to the new rectangles; the list row's height
  // is left to UpdateSizeHint.
  data_->Layout(width());
  PlaceChildren();
}

void MsgItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  const MsgData& d = *data_;

  // The highlight starts just below the day line, so the pill keeps the plain background: with
  // dayRect spanning y 0 to 23, the fill starts at y 24.
  if (d.highlighted) {
    // Under everything: the row a search result pointed at.
    painter.fillRect(rect().adjusted(0, d.dayRect.isEmpty() ? 0 : d.dayRect.bottom() + 1, 0, 0),
                     kHighlight);
  }
  if (!d.dayRect.isEmpty()) {
    // A pill in the middle of the row with the day's words.
    QFont dayFont = d.font;
    // One point smaller than the bubble font but never under 7: 9 points gives 8, 7.5 gives 7, and
    // a font sized in pixels reports -1 and gets 7.
    dayFont.setPointSizeF(std::max(7.0, d.font.pointSizeF() - 1));
    const QFontMetrics metrics(dayFont);
    // Horizontal padding of the pill: 10 px at scale 1, 15 px at 1.5.
    const int pad = static_cast<int>(std::lround(10 * d.scale));
    const int w = metrics.horizontalAdvance(d.dayLabel) + 2 * pad;
    // Centred on dayRect: a 40 px label with 10 px padding makes a 60 px pill starting 30 px left
    // of the centre.
    const QRect pill(d.dayRect.center().x() - w / 2, d.dayRect.top(), w, d.dayRect.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(kDayPill);
    // A radius of half the height gives the pill round ends.
    painter.drawRoundedRect(pill, pill.height() / 2.0, pill.height() / 2.0);
    painter.setBrush(Qt::NoBrush);
    painter.setFont(dayFont);
    painter.setPen(kDayText);
    painter.drawText(pill, Qt::AlignCenter, d.dayLabel);
  }

  // A continued bubble draws neither avatar nor name line.
  if (!d.continued) {
    painter.drawImage(d.avatarRect, d.avatar);
    QFont initials(QStringLiteral("Microsoft Yahei"));
    initials.setPointSizeF(9);
    painter.setFont(initials);
    painter.setPen(kInitialsColor);
    // The initials are drawn over the avatar image in the same rectangle.
    painter.drawText(d.avatarRect, Qt::AlignCenter, MsgData::AvatarText(d.senderName));

    painter.setFont(d.font);
    painter.setPen(kNameColor);
    const QFontMetrics metrics(d.font);
    // The name line hugs the bubble's side and is elided at the right to the rectangle's width.
    const Qt::Alignment side = d.IsSent() ? Qt::AlignRight : Qt::AlignLeft;
    painter.drawText(d.nameRect, side | Qt::AlignVCenter,
                     metrics.elidedText(d.NameLine(), Qt::ElideRight, d.nameRect.width()));
  }

  // The background goes down before the content so the content sits on it.
  d.Background().Draw(&painter, d.bubbleRect, d.scale);
  PaintContent(&painter);

  // failureRect is placed for every sent bubble; the icon shows only in the failed state.
  if (d.IsSent() && send_state_ == kSendFailed) {
    // Decoded once for every bubble.
    static const QPixmap icon(failure_icon_);
    if (!icon.isNull()) painter.drawPixmap(d.failureRect, icon);
  }
}

// ---------------------------------------------------------------------------

TextItem::TextItem(std::unique_ptr<TextData> data, const BubbleEnv& env, QWidget* parent)
    : MsgItem(std::move(data), env, parent) {
  label_ = new ChatLabel(this);
  // The label shows its own copy of the document, owned by the label, so its relayouts never touch
  // the document that measured the bubble.
  label_->setDocument(Text()->MakeViewDocument(label_));
  // The label's own layout must not differ from the one that sized the bubble.
  label_->setLineWrapMode(QTextEdit::FixedPixelWidth);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::Text, data_->textColor);
  label_->setPalette(palette);
  // The filter is installed on both the viewport and the label, so eventFilter sees a wheel event
  // on either.
  label_->viewport()->installEventFilter(this);
  label_->installEventFilter(this);
  // The cast selects the QUrl overload among the two slot_anchorClicked functions.
  connect(label_, &QTextBrowser::anchorClicked, this,
          static_cast<void (TextItem::*)(const QUrl&)>(&TextItem::slot_anchorClicked));
  // sg_update fires when the text outgrows the label, and slot_update lays the bubble out again.
  connect(label_, &ChatLabel::sg_update, this, &TextItem::slot_update);
}

TextItem::~TextItem() = default;

void TextItem::DataChanged() {
  // The measuring document is rebuilt first; the label then gets a fresh copy, and the old copy is
  // deleted only after the label has been switched away from it.
  Text()->Refresh();
  QTextDocument* old = label_->document();
  label_->setDocument(Text()->MakeViewDocument(label_));
  delete old;
  MsgItem::DataChanged();
  PlaceChildren();
}

int TextItem::HeightForWidth(int width) { return data_->Layout(width); }

void TextItem::PlaceChildren() {
  // The wrap width is set together with the geometry, so the label's lines break where the
  // measured lines broke.
  label_->setLineWrapColumnOrWidth(data_->contentRect.width());
  label_->setGeometry(data_->contentRect);
}

void TextItem::OnSendMessageSucceed(qint64 seq, QString chatRoomUuid, QString sendDate,
                                    BusinessCardInfo) {
  if (SkipSucceed(seq)) return;
  history_written_ = true;
  send_state_ = kSendNormal;
  // The bubble's own time, so reloaded history keeps the order the user saw.
  const QString date = data_->msgTime.isEmpty() ? sendDate : data_->msgTime;
  // Message type 0 marks a text row; the stored content is the context's display text.
  WriteSentHistory(chatRoomUuid, date, 0, data_->ctx->DisplayText(), seq);
  update();
}

void TextItem::slot_anchorClicked(QString url) {
  const QString lower = url.trimmed().toLower();
  if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("www")) ||
      lower.startsWith(QLatin1String("https://"))) {
    const QUrl target = NormalizeLink(url.trimmed());
    // A link that IsOpenableLink rejects is dropped without any message.
    if (IsOpenableLink(target)) QDesktopServices::openUrl(target);
    return;
  }
  // Any other anchor opens as an image only when it ends in .png, .jpg or .jpeg; everything else
  // is ignored.
  if (lower.endsWith(QLatin1String(".png")) || lower.endsWith(QLatin1String(".jpg")) ||
      lower.endsWith(QLatin1String(".jpeg"))) {
    emit sg_image(url);
  }
}

void TextItem::slot_anchorClicked(const QUrl& url) {
  // The fully encoded form is what the scheme and suffix tests above see.
  slot_anchorClicked(url.toString(QUrl::FullyEncoded));
}

void TextItem::slot_update() {
  // The same steps as DataChanged, without rebuilding the documents.
  data_->Layout(width());
  PlaceChildren();
  UpdateSizeHint();
  update();
}

void TextItem::slot_selectAll() { label_->selectAll(); }

bool TextItem::eventFilter(QObject* watched, QEvent* event) {
  // The list scrolls, not the text: a wheel over a bubble goes to the list.
  if (event->type() == QEvent::Wheel && parentWidget()) {
    QCoreApplication::sendEvent(parentWidget(), event);
    return true;
  }
  return MsgItem::eventFilter(watched, event);
}

// These overrides pass straight to MsgItem.
void TextItem::mousePressEvent(QMouseEvent* event) { MsgItem::mousePressEvent(event); }

void TextItem::mouseMoveEvent(QMouseEvent* event) { MsgItem::mouseMoveEvent(event); }

void TextItem::paintEvent(QPaintEvent* event) { MsgItem::paintEvent(event); }

void TextItem::resizeEvent(QResizeEvent* event) { MsgItem::resizeEvent(event); }

// ---------------------------------------------------------------------------

FileItem::FileItem(std::unique_ptr<FileData> data, const BubbleEnv& env, QWidget* parent)
    : MsgItem(std::move(data), env, parent) {
  FileData* file = File();
  const MsgCtx& ctx = *file->ctx;
  // A sent file: the content is the local path, made absolute; the state is sent when it is a
  // regular file and missing otherwise.
  if (!ctx.IsRecv()) {
    file->localPath = QFileInfo(ctx.Content()).absoluteFilePath();
    const QFileInfo info(file->localPath);
    file->state = info.isFile() ? FileData::State::kSent : FileData::State::kMissing;
    file->sizeText = FileSizeText(info.size());
  } else {
    // A received file: the content is the URL the sender serves it from.
    file->url = ctx.Content();
    const auto& recv = static_cast<const MsgRecvCtx&>(ctx);
    // The name comes from the peer or the database: one plain component, so
    // the file always lands inside the save directory.
    const QString dir = env_.files ? env_.files->SavePath() : QString();
    const QString name = SafeFileNameComponent(recv.LocalFileName());
    // Without a save directory the path stays empty, which later marks a live offer as failed.
    file->localPath = dir.isEmpty() ? QString() : QFileInfo(dir + QLatin1Char('/') + name).absoluteFilePath();
    // A history file is looked for where the file manager places received files instead.
    if (ctx.IsHistory() && env_.files)
      file->localPath = QFileInfo(env_.files->ReceivedFilePath(name)).absoluteFilePath();
    // The service knows the downloads of this run better than the records:
    // a running one is not a failed one.
    const DownloadService::State fetched = env_.downloads ? env_.downloads->StateOf(file->localPath)
                                                          : DownloadService::State::kUnknown;
    if (fetched == DownloadService::State::kDone) {
      // The bubble shows the path the service actually saved to.
      file->localPath = env_.downloads->SavedPath(file->localPath);
      file->state = FileData::State::kDone;
      file->sizeText = FileSizeText(QFileInfo(file->localPath).size());
    } else if (fetched == DownloadService::State::kFailed) {
      file->state = FileData::State::kFailed;
    } else if (fetched != DownloadService::State::kUnknown) {
      // Queued or running: the bubble joins the service's job rather than starting a second
      // download.
      Attach(env_.downloads->Job(file->localPath));
    } else if (ctx.IsHistory()) {
      // The file records say whether the download ever finished: a file
      // that is there without one is what a failed download left behind.
      const QFileInfo info(file->localPath);
      // Present means a non-empty path that names a regular file of more than 0 bytes.
      const bool present = !file->localPath.isEmpty() && info.isFile() && info.size() > 0;
      const int recorded = Recorded(env_, file->localPath);
      // Present with a record (1) or no database (-1) is done; no record (0) is failed even when
      // the file is there; absent with 1 or -1 is missing.
      if (present && recorded != 0) {
        file->state = FileData::State::kDone;
        file->sizeText = FileSizeText(info.size());
      } else if (recorded == 0) {
        file->state = FileData::State::kFailed;
      } else {
        file->state = FileData::State::kMissing;
      }
    } else if (file->localPath.isEmpty()) {
      // A live offer with no target path cannot be fetched.
      file->state = FileData::State::kFailed;
    } else if (env_.downloads) {
      // The offer carries the URL, the target path, the peer's uuid and msgTime; a null job means
      // the service did not start it.
      DownloadService::Offer offer{file->url, file->localPath, env_.peerCard.uuid, file->msgTime};
      std::shared_ptr<DownloadJob> job = env_.downloads->Start(offer);
      if (job)
        Attach(std::move(job));
      else
        file->state = FileData::State::kFailed;
    } else {
      // Without a service the bubble downloads by itself on the thread pool.
      StartDownload();
    }
  }
  // The icon follows the state: failed or missing forces the generic icon, and downloading blocks
  // the thumbnail.
  RefreshIcon();
  // The worker's result arrives here through this signal.
  connect(this, &FileItem::Sig_DownLoadFileResult, this, &FileItem::OnDownLoadFileResult);
  progress_timer_.setInterval(kProgressRepaintMs);
  connect(&progress_timer_, &QTimer::timeout, this, &FileItem::Repaint);
  // Runs only while downloading; OnDownLoadFileResult stops it.
  if (file->state == FileData::State::kDownloading) progress_timer_.start();
  served_timer_.setInterval(kServedPollMs);
  connect(&served_timer_, &QTimer::timeout, this, &FileItem::PollServed);
  // History bubbles stay quiet: the file server of an earlier run is gone.
  if (!ctx.IsRecv() && !ctx.IsHistory() && ctx.Seq() >= 0 && env_.services)
    served_timer_.start();
}

void FileItem::PollServed() {
  // Polling is started only when services exist, so env_.services is set here.
  chat_base::RefPtr<chat::ChatPeer> peer = env_.services->GetChatPeer();
  if (!peer) return;
  const chat::FileServeProgress served = peer->FileServed(data_->ctx->Seq());
  // No reading is published for this seq yet.
  if (!served.published) return;
  if (File()->SetServed(served.size, served.served, served.active, served.completed)) {
    // The progress bar comes and goes with a transfer: the height may change.
    DataChanged();
  }
  // Polling stops once a transfer has completed, since the file has then gone out whole once.
  if (served.completed > 0) served_timer_.stop();
}

FileItem::~FileItem() {
  // The service's download goes on without the bubble.
  if (job_ && !attached_) {
    // After this no result is posted to us, and the transfer stops at its
    // next piece of data.
    std::lock_guard<std::mutex> lock(job_->deliver_lock);
    job_->cancelled.store(true);
  }
}

int FileItem::HeightForWidth(int width) { return data_->Layout(width); }

void FileItem::StartDownload() {
  FileData* file = File();
  // The job is shared: the worker keeps its own copy, so the job outlives the bubble.
  job_ = std::make_shared<DownloadJob>();
  file->job = job_;
  file->state = FileData::State::kDownloading;
  std::shared_ptr<DownloadJob> job = job_;
  const QString url = file->url;
  const QString path = file->localPath;
  FileItem* self = this;
  // The worker captures copies of job, url and path plus the raw self pointer; self is used only
  // in the queued call, after cancelled has been checked under deliver_lock, which the destructor
  // also takes.
  QThreadPool::globalInstance()->start([job, url, path, self] {
    const DownloadResult result = DownloadToFile(url, path, job.get());
    // A status other than 200 is logged, and the result still goes to the bubble, which treats it
    // as a failure.
    if (result.status != 200) {
      LogMessage(kLogWarning, "download file \"%s\" failed. QNResponse.body(Reason):%s",
                 path.toUtf8().constData(), result.reason.toUtf8().constData());
    }
    std::lock_guard<std::mutex> lock(job->deliver_lock);
    if (job->cancelled.load()) return;
    QMetaObject::invokeMethod(
        self,
        [self, result] {
          // downloaded_path_ is set before the signal because OnDownLoadFileResult reads it.
          self->downloaded_path_ = result.path;
          emit self->Sig_DownLoadFileResult(result.status);
        },
        Qt::QueuedConnection);
  });
}

void FileItem::Attach(std::shared_ptr<DownloadJob> job) {
  FileData* file = File();
  // attached_ marks the job as the service's: the destructor leaves it running, and
  // OnDownLoadFileResult writes no file record.
  attached_ = true;
  // The key that OnServiceFinished matches the finished path against.
  requested_path_ = file->localPath;
  job_ = std::move(job);
  file->job = job_;
  file->state = FileData::State::kDownloading;
  // Each attached bubble hears every Finished signal and keeps only its own path.
  connect(env_.downloads, &DownloadService::Finished, this, &FileItem::OnServiceFinished);
}

void FileItem::OnServiceFinished(const QString& path, bool ok, const QString& savedPath) {
  // job_ is reset after the first result, so a second finish for the same path does nothing.
  if (path != requested_path_ || !job_) return;
  // The service wrote the file record already.
  downloaded_path_ = savedPath;
  // ok maps to 200 or -1, so service results share the handler of the bubble's own download.
  OnDownLoadFileResult(ok ? 200 : -1);
  job_.reset();
}

void FileItem::OnDownLoadFileResult(int res) {
  qDebug() << "文件下载结果：" << (res == 200);
  progress_timer_.stop();
  FileData* file = File();
  file->job.reset();
  if (res == 200) {
    // An empty saved path keeps the requested path.
    if (!downloaded_path_.isEmpty()) file->localPath = downloaded_path_;
    file->state = FileData::State::kDone;
    file->sizeText = FileSizeText(QFileInfo(file->localPath).size());
    // Only the bubble's own downloads write a file record here.
    if (env_.database && !attached_) {
      env_.database->SaveFileRecord(file->localPath, env_.peerCard.uuid, file->msgTime,
                                    env_.peerCard.uuid);
    }
  } else {
    file->state = FileData::State::kFailed;
  }
  RefreshIcon();
  DataChanged();
}

void FileItem::RefreshIcon() {
  FileData* file = File();
  // Before the first layout iconRect is empty, and 40 px times the scale is assumed: 60 px at 1.5.
  const int size = file->iconRect.isEmpty() ? static_cast<int>(40 * file->scale)
                                            : file->iconRect.width();
  // Remembered so resizeEvent reads the thumbnail again only when the icon's width changed.
  icon_width_ = file->iconRect.width();
  if (file->state == FileData::State::kFailed || file->state == FileData::State::kMissing) {
    file->iconPath = QStringLiteral(":/image/file_type/other.png");
    icon_ = QImage(file->iconPath);
    return;
  }
  const int type = FileTypeOfSuffix(QFileInfo(file->FileName()).suffix());
  file->iconPath = FileTypeIcon(type);
  icon_ = QImage();
  // Only type 3 tries a thumbnail, and not while the file is still being fetched.
  if (type == 3 && file->state != FileData::State::kDownloading) {
    // A device pixel ratio of 2 keeps the thumbnail sharp at any scale.
    icon_ = Thumbnail(file->localPath, QSize(size, size) * 2);
  }
  // Falls back to the type's icon when no thumbnail was tried or it could not be read.
  if (icon_.isNull()) icon_ = QImage(file->iconPath);
}

void FileItem::OnSendMessageSucceed(qint64 seq, QString chatRoomUuid, QString sendDate,
                                    BusinessCardInfo chatCard) {
  if (SkipSucceed(seq)) return;
  history_written_ = true;
  send_state_ = kSendNormal;
  // The same date rule as a text bubble: the bubble's own time when it has one.
  const QString date = data_->msgTime.isEmpty() ? sendDate : data_->msgTime;
  const QString local = LocalUuid(env_);
  // Type 1 marks a file row whose content is the local path; a file record for the local user
  // toward the card's uuid follows.
  WriteSentHistory(chatRoomUuid, date, 1, File()->localPath, seq);
  if (env_.database) env_.database->SaveFileRecord(File()->localPath, local, date, chatCard.uuid);
  update();
}

void FileItem::slot_anchorClicked(const QUrl&) {
  // A click on a file that cannot be opened does nothing.
  if (!File()->CanOpen()) return;
  OpenWithDesktop(File()->localPath);
}

void FileItem::slot_update() { DataChanged(); }

void FileItem::ShowInFolder() {
  if (!File()->CanOpen()) return;
  qDebug() << "[filepath open]:" << File()->localPath;
  ShowFileInFolder(File()->localPath, this);
}

void FileItem::Repaint() {
  // Floored, so 0.999 shows 99 and 100 appears only at the very end.
  const int percent = static_cast<int>(std::floor(File()->Progress() * 100));
  // Repaints only when the shown percentage changed.
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  update();
}

void FileItem::mousePressEvent(QMouseEvent* event) {
  // A left click in the bubble opens the folder when it hits folderRect and the file otherwise;
  // both paths check CanOpen first, and the base still reports the click.
  if (event->button() == Qt::LeftButton && data_->bubbleRect.contains(event->pos())) {
    if (File()->folderRect.contains(event->pos()))
      ShowInFolder();
    else
      slot_anchorClicked(QUrl());
  }
  MsgItem::mousePressEvent(event);
}

void FileItem::mouseMoveEvent(QMouseEvent* event) {
  MsgItem::mouseMoveEvent(event);
  // Set after the base call so the hand cursor wins over its arrow.
  if (data_->bubbleRect.contains(event->pos()) && File()->CanOpen()) setCursor(Qt::PointingHandCursor);
}

void FileItem::paintEvent(QPaintEvent* event) { MsgItem::paintEvent(event); }

void FileItem::resizeEvent(QResizeEvent* event) {
  MsgItem::resizeEvent(event);
  // A picture's thumbnail is read again only when the icon's size changed.
  if (File()->iconRect.width() != icon_width_) RefreshIcon();
}

void FileItem::PaintContent(QPainter* painter) {
  const FileData& f = *File();
  if (!icon_.isNull()) {
    // Fitted and centred: a 160x120 thumbnail in a 40x40 rectangle is drawn 40x30, 5 px down from
    // the top.
    const QSize fitted = icon_.size().scaled(f.iconRect.size(), Qt::KeepAspectRatio);
    const QRect target(f.iconRect.left() + (f.iconRect.width() - fitted.width()) / 2,
                       f.iconRect.top() + (f.iconRect.height() - fitted.height()) / 2,
                       fitted.width(), fitted.height());
    painter->drawImage(target, icon_);
  }
  painter->setFont(f.font);
  painter->setPen(f.textColor);
  const QFontMetrics metrics(f.font);
  const QStringList lines = f.FileNameLines();
  // Each name line sits one font height below the one before it.
  for (int i = 0; i < lines.size(); ++i) {
    const QRect line(f.fileNameRect.left(), f.fileNameRect.top() + i * metrics.height(),
                     f.fileNameRect.width(), metrics.height());
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
  }
  // Translucent white on a sent bubble, grey on a received one; failed or missing switch to a pale
  // red or a red.
  QColor muted = f.IsSent() ? QColor(255, 255, 255, 200) : QColor(0x8A, 0x90, 0x99);
  if (f.state == FileData::State::kFailed || f.state == FileData::State::kMissing)
    muted = f.IsSent() ? QColor(255, 226, 222) : QColor(229, 87, 76);
  painter->setPen(muted);
  painter->drawText(f.statusRect, Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(f.StatusText(), Qt::ElideRight, f.statusRect.width()));

  // The two action words are drawn only when openRect is set.
  if (!f.openRect.isEmpty()) {
    QFont link = f.font;
    link.setUnderline(true);
    painter->setFont(link);
    // White on the accent of a sent bubble, the accent on a received one.
    painter->setPen(f.IsSent() ? QColor(Qt::white) : kAccent);
    painter->drawText(f.openRect, Qt::AlignLeft | Qt::AlignVCenter, FileData::OpenText());
    painter->drawText(f.folderRect, Qt::AlignLeft | Qt::AlignVCenter, FileData::FolderText());
    painter->setFont(f.font);
  }

  if (!f.progressRect.isEmpty()) {
    // The whole track is drawn first, then the filled part over it.
    const qreal radius = f.progressRect.height() / 2.0;
    painter->setPen(Qt::NoPen);
    painter->setBrush(f.IsSent() ? QColor(255, 255, 255, 90) : QColor(0xE6, 0xEB, 0xF5));
    painter->drawRoundedRect(f.progressRect, radius, radius);
    // The filled width is rounded: a 200 px bar at 0.333 fills 67 px; nothing more is drawn at 0.
    const int done = static_cast<int>(std::round(f.progressRect.width() * f.Progress()));
    if (done > 0) {
      painter->setBrush(f.IsSent() ? QColor(Qt::white) : kAccent);
      painter->drawRoundedRect(QRect(f.progressRect.left(), f.progressRect.top(), done,
                                     f.progressRect.height()),
                               radius, radius);
    }
    painter->setBrush(Qt::NoBrush);
  }
}

// ---------------------------------------------------------------------------

ItemBase* CreateMsgItem(std::unique_ptr<MsgCtx> ctx, const MsgDisplayCtx& display,
                        const BubbleEnv& env, int width, QWidget* parent) {
  // A null context gives no item.
  if (!ctx) return nullptr;
  ItemBase* item = nullptr;
  const double scale = env.scale;
  // Kind 0 is text; kind 1 is a picture bubble when it shows as a picture or its download is on
  // its way, and a file bubble otherwise; any other kind gives no item.
  if (ctx->Kind() == 0) {
    auto data = std::make_unique<TextData>(std::move(ctx), display, scale);
    // Prepare runs before the item exists, so backgrounds, margins and the avatar are ready for
    // the first layout.
    data->Prepare();
    item = new TextItem(std::move(data), env, parent);
  } else if (ctx->Kind() == 1 &&
             (ShowsAsPicture(*ctx, env.files ? env.files->SavePath() : QString()) ||
              PictureOnItsWay(*ctx, env))) {
    auto data = std::make_unique<PictureData>(std::move(ctx), display, scale);
    data->Prepare();
    item = new PictureItem(std::move(data), env, parent);
  } else if (ctx->Kind() == 1) {
    auto data = std::make_unique<FileData>(std::move(ctx), display, scale);
    data->Prepare();
    item = new FileItem(std::move(data), env, parent);
  } else {
    return nullptr;
  }
  // The widget starts at the height its layout needs for width.
  item->resize(width, item->HeightForWidth(width));
  return item;
}

QString MsgSummary(const MsgCtx& ctx) {
  // File messages get a prefix, so a summary marks them as files.
  if (ctx.Kind() == 1) return QStringLiteral("[文件]：") + ctx.DisplayText();
  return ctx.DisplayText();
}

}  // namespace qn
