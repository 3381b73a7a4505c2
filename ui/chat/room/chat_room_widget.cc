#include "ui/chat/room/chat_room_widget.h"

#include <QCursor>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QMimeData>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShowEvent>
#include <QUuid>
#include <QVBoxLayout>

#include "store/chat_database.h"
#include "ui/chat/bubble/download_service.h"
#include "ui/chat/bubble/picture_item.h"
#include "ui/chat/room/chat_room_row.h"
#include "ui/chat/room/request_popup.h"
#include "ui/common/app_services.h"
#include "ui/common/dpi_scale.h"
#include "ui/files/file_mgr.h"
#include "ui/files/send_single_file_dialog.h"
#include "ui/frameless/qss_manager.h"

namespace {

// Where the file chooser took files from last; shared by the rooms.
QString g_last_send_directory;

const char kShareNotice[] = "对方发起了屏幕共享";
const char kSharing[] = "屏幕共享中";
const char kShareRejected[] = "你拒绝了屏幕共享";
const char kWatchingEnded[] = "你不再观看屏幕共享";
const char kWatchAgain[] = "你已关闭共享画面，对方仍在共享屏幕";
const char kLoading[] = "加载中…";
const char kNoOlder[] = "没有更早的消息了";

// How long the message a search result pointed at stays marked.
constexpr int kHighlightMs = 4000;

// The message list. A visible item view places every item widget again on
// each row inserted or removed, which with a window of bubbles made every new
// message cost the whole window; here that work waits for the view's next
// layout pass, which places the widgets once for everything that changed.
class MessageListWidget : public QListWidget {
 public:
  using QListWidget::QListWidget;

  void doItemsLayout() override {
    placing_ = true;
    QListWidget::doItemsLayout();
    placing_ = false;
  }

 protected:
  void updateEditorGeometries() override {
    if (placing_)
      QListWidget::updateEditorGeometries();
    else
      scheduleDelayedItemsLayout();
  }

 private:
  bool placing_ = false;
};

}  // namespace

ChatRoomWidget::ChatRoomWidget(ChatRoomRow* row, const BusinessCardInfo& card,
                               const ChatRoomServices& services, QWidget* parent)
    : QWidget(parent),
      row_(row),
      card_(card),
      services_(services),
      scale_(services.scale > 0 ? services.scale : DpiScale()) {
  BuildForm();

  chat_room_uuid_ = QUuid::createUuid().toString(QUuid::WithBraces);
  setAcceptDrops(true);
  if (row_) row_->AttachRoom(this);

  name_lb_->setText(ShownName(card_));

  display_.direction = qn::MsgDisplayCtx::kSent;
  display_.senderName = services_.app ? services_.app->GetLocalCard().nickName : QString();
  display_.font = QFont(QStringLiteral("微软雅黑"));
  display_.font.setPointSizeF(10);

  if (services_.sendDialog) {
    connect(services_.sendDialog, &SendSingleFileDialog::Sig_SendFile, this,
            [this](QString fileUrl, ChatRoomWidget* crw) {
              if (crw == this) SendFile(fileUrl);
            });
  }

  // A burst of messages is laid out once, after the last of them.
  layout_timer_.setSingleShot(true);
  layout_timer_.setInterval(0);
  connect(&layout_timer_, &QTimer::timeout, this, &ChatRoomWidget::RunLayout);
  paging_timer_.setSingleShot(true);
  paging_timer_.setInterval(0);
  connect(&paging_timer_, &QTimer::timeout, this, &ChatRoomWidget::CheckPaging);
  connect(message_lw_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (!paging_) paging_timer_.start();
  });
  highlight_timer_.setSingleShot(true);
  highlight_timer_.setInterval(kHighlightMs);
  connect(&highlight_timer_, &QTimer::timeout, this, [this] { SetHighlighted(nullptr); });
}

ChatRoomWidget::~ChatRoomWidget() = default;

void ChatRoomWidget::BuildForm() {
  setObjectName(QStringLiteral("ChatRoomWidget"));
  setAttribute(Qt::WA_StyledBackground, true);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  widget_title_ = new QWidget(this);
  widget_title_->setObjectName(QStringLiteral("widget_title"));
  widget_title_->setAttribute(Qt::WA_StyledBackground, true);
  widget_title_->setFixedHeight(static_cast<int>(48 * scale_));
  auto* title = new QHBoxLayout(widget_title_);
  title->setContentsMargins(static_cast<int>(20 * scale_), 0, static_cast<int>(20 * scale_), 0);
  title->setSpacing(static_cast<int>(12 * scale_));
  name_lb_ = new QLabel(widget_title_);
  name_lb_->setObjectName(QStringLiteral("name_lb"));
  // The contact chooses its own nick name: never markup.
  name_lb_->setTextFormat(Qt::PlainText);
  hint_lb_ = new QLabel(widget_title_);
  hint_lb_->setObjectName(QStringLiteral("hint_lb"));
  hint_lb_->setTextFormat(Qt::PlainText);
  hint_lb_->hide();
  title->addWidget(name_lb_);
  title->addWidget(hint_lb_);
  title->addStretch(1);
  root->addWidget(widget_title_);

  auto* line = new QFrame(this);
  line->setObjectName(QStringLiteral("line"));
  line->setFrameShape(QFrame::HLine);
  root->addWidget(line);

  // The request bar floats over the top of the list, so the area has no layout.
  message_form_ = new QWidget(this);
  message_form_->setObjectName(QStringLiteral("messageForm"));
  message_form_->setAttribute(Qt::WA_StyledBackground, true);
  message_form_->installEventFilter(this);
  root->addWidget(message_form_, 1);

  message_lw_ = new MessageListWidget(message_form_);
  message_lw_->setObjectName(QStringLiteral("message_lw"));
  message_lw_->resize(575, 320);
  message_lw_->setFocusPolicy(Qt::NoFocus);
  message_lw_->setFrameShape(QFrame::NoFrame);
  message_lw_->setSpacing(2);
  message_lw_->setSelectionMode(QAbstractItemView::NoSelection);
  message_lw_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  message_lw_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  message_lw_->verticalScrollBar()->setSingleStep(static_cast<int>(20 * scale_));
  message_lw_->viewport()->installEventFilter(this);

  // Row 0 says what lies above the window: more to load, or nothing.
  top_line_ = new QListWidgetItem(message_lw_);
  top_line_->setFlags(Qt::NoItemFlags);
  top_line_->setTextAlignment(Qt::AlignCenter);
  top_line_->setForeground(QColor(0x9A, 0xA0, 0xAA));
  top_line_->setSizeHint(QSize(0, static_cast<int>(32 * scale_)));
  top_line_->setHidden(true);

  request_widget_ = new RequestPopup(services_.app, message_form_);
  request_widget_->setGeometry(0, 0, 575, 35);
  request_widget_->hide();
  connect(request_widget_, &RequestPopup::Sig_AcceptedScreenShare, this, [this] {
    share_state_ = ShareState::kWatching;
    SetShareText(QString::fromUtf8(kSharing));
    if (row_) row_->SetHint(QString::fromUtf8(kSharing));
    FitMessageArea(false);
  });
  connect(request_widget_, &RequestPopup::Sig_RejectedScreenShare, this, [this] {
    // Declined: no notice of its end will follow, and the offer is no longer
    // the conversation's latest news.
    const bool watched = share_state_ == ShareState::kStopped;
    share_state_ = ShareState::kNone;
    SetShareText(QString());
    if (row_) {
      row_->SetHint(QString());
      row_->SetLastMessage(QString::fromUtf8(watched ? kWatchingEnded : kShareRejected), Now());
    }
    FitMessageArea(false);
  });

  (new QssManager(this))->Apply(QStringLiteral(":/qss/chat_room_widget.css"));
}

QString ChatRoomWidget::ShownName(const BusinessCardInfo& card) {
  return card.remark.isEmpty() ? card.nickName : card.remark;
}

QString ChatRoomWidget::Now() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

qn::MsgDisplayCtx ChatRoomWidget::SentDisplay(const QString& time) const {
  qn::MsgDisplayCtx display = display_;
  display.direction = qn::MsgDisplayCtx::kSent;
  display.senderName = services_.app ? services_.app->GetLocalCard().nickName : QString();
  display.userId = services_.app ? services_.app->GetLocalCard().uuid : QString();
  display.msgTime = time;
  return display;
}

qn::MsgDisplayCtx ChatRoomWidget::RecvDisplay(const QString& time) const {
  qn::MsgDisplayCtx display = display_;
  display.direction = qn::MsgDisplayCtx::kReceived;
  display.senderName = ShownName(card_);
  display.userId = card_.uuid;
  display.msgTime = time;
  return display;
}

qn::BubbleEnv ChatRoomWidget::Env() const {
  qn::BubbleEnv env;
  env.services = services_.app;
  env.database = services_.database;
  env.files = services_.files;
  env.downloads = services_.downloads;
  env.peerCard = card_;
  env.chatRoomUuid = chat_room_uuid_;
  env.scale = scale_;
  return env;
}

int ChatRoomWidget::ListWidth() const { return message_lw_->viewport()->width(); }

qn::ItemBase* ChatRoomWidget::BubbleOf(QListWidgetItem* item) const {
  if (!item || item == top_line_) return nullptr;
  return qobject_cast<qn::ItemBase*>(message_lw_->itemWidget(item));
}

qn::ItemBase* ChatRoomWidget::Bubble(int index) const {
  if (index < 0) return nullptr;
  for (int row = 0; row < message_lw_->count(); ++row) {
    qn::ItemBase* bubble = BubbleOf(message_lw_->item(row));
    if (bubble && index-- == 0) return bubble;
  }
  return nullptr;
}

int ChatRoomWidget::BubbleCount() const {
  int count = 0;
  for (int row = 0; row < message_lw_->count(); ++row)
    if (BubbleOf(message_lw_->item(row))) ++count;
  return count;
}

QListWidgetItem* ChatRoomWidget::ItemOfRow(qint64 rowId) const {
  if (rowId <= 0) return nullptr;
  for (int row = 0; row < message_lw_->count(); ++row) {
    qn::ItemBase* bubble = BubbleOf(message_lw_->item(row));
    if (bubble && bubble->Data()->rowId == rowId) return message_lw_->item(row);
  }
  return nullptr;
}

HistoryKey ChatRoomWidget::KeyOf(const qn::ItemBase* bubble) {
  return HistoryKey{bubble->Data()->msgTime, bubble->Data()->rowId};
}

QString ChatRoomWidget::TopLineText() const {
  return top_line_->isHidden() ? QString() : top_line_->text();
}

void ChatRoomWidget::UpdateTopLine() {
  const bool empty = message_lw_->count() <= 1;
  top_line_->setText(QString::fromUtf8(has_older_ ? kLoading : kNoOlder));
  top_line_->setHidden(empty && !has_older_);
}

void ChatRoomWidget::OnRecvMessage(const QString& content, int kind, const QString& fileName,
                                   qint64 seq) {
  if (kind != 0 && kind != 1) return;
  auto ctx = std::make_unique<qn::MsgRecvCtx>(content, kind);
  const QString time = Now();
  display_ = RecvDisplay(time);
  if (kind == 1) ctx->SetLocalFileName(fileName);
  qint64 rowId = 0;
  if (services_.database) {
    ChatHistoryRecord record;
    record.chatRoomUuid = chat_room_uuid_;
    record.senderUuid = card_.uuid;
    record.sendDate = time;
    record.messageType = kind;
    record.content = kind == 1 ? fileName : content;
    HistoryPeer peer;
    peer.device = card_.device;
    peer.uuid = card_.uuid;
    peer.seq = seq;
    rowId = std::max<qint64>(0, services_.database->AppendHistory(record, &peer));
  }
  if (kind == 1 && services_.downloads && services_.files &&
      !services_.files->SavePath().isEmpty()) {
    // Fetched now, shown or not; a bubble made later follows this download.
    const QString path =
        QFileInfo(services_.files->SavePath() + QLatin1Char('/') + SafeFileNameComponent(fileName))
            .absoluteFilePath();
    services_.downloads->Start({content, path, card_.uuid, time});
  }
  AddMessage(display_, std::move(ctx), rowId);
}

void ChatRoomWidget::SendMessage(std::unique_ptr<qn::MsgSendCtx> ctx,
                                 const QStringList& imagePaths) {
  if (ctx) {
    // What the user sends is shown at the end of the conversation.
    if (!at_newest_) LoadHistory();
    display_ = SentDisplay(Now());
    chat_base::RefPtr<chat::ChatPeer> peer = services_.app ? services_.app->GetChatPeer() : nullptr;
    int64_t seq = qn::MsgCtx::kSendFailed;
    if (peer) {
      seq = peer->SendText(ctx->DisplayText().toUtf8().toStdString(), card_.device.toStdString(),
                           card_.uuid.toStdString());
    }
    // Any refusal of the core (a negative code) leaves the bubble failed.
    ctx->SetSeq(seq < 0 ? qn::MsgCtx::kSendFailed : seq);
    if (seq >= 0) pending_sends_.insert(seq, {0, ctx->DisplayText(), display_.msgTime});
    AddMessage(display_, std::move(ctx));
  }
  if (!imagePaths.isEmpty()) {
    QList<QUrl> urls;
    for (const QString& path : imagePaths) urls << QUrl::fromLocalFile(path);
    OnSendFile(urls, true);
  }
}

void ChatRoomWidget::SendFile(const QString& localPath) {
  auto ctx = std::make_unique<qn::MsgSendCtx>(localPath, 1);
  if (!at_newest_) LoadHistory();
  display_ = SentDisplay(Now());
  chat_base::RefPtr<chat::ChatPeer> peer = services_.app ? services_.app->GetChatPeer() : nullptr;
  int64_t seq = qn::MsgCtx::kSendFailed;
  if (peer) {
    seq = peer->SendFile(localPath.toUtf8().toStdString(), card_.device.toStdString(),
                         card_.uuid.toStdString());
  }
  ctx->SetSeq(seq < 0 ? qn::MsgCtx::kSendFailed : seq);
  if (seq >= 0)
    pending_sends_.insert(seq, {1, QFileInfo(localPath).absoluteFilePath(), display_.msgTime});
  AddMessage(display_, std::move(ctx));
}

void ChatRoomWidget::ChooseFilesToSend() {
  const QString start = g_last_send_directory.isEmpty() || !QFileInfo(g_last_send_directory).isDir()
                            ? QDir::homePath()
                            : g_last_send_directory;
  // The main window is the parent: a dialog inside the room would take the
  // room's style sheet.
  QStringList paths;
  if (file_chooser_) {
    paths = file_chooser_(window(), start);
  } else {
    QFileDialog chooser(window(), QStringLiteral("选择要发送的文件"), start);
    chooser.setObjectName(QStringLiteral("sendFileChooser"));
    chooser.setFileMode(QFileDialog::ExistingFiles);
    // Qt's own first size ignores the screen's DPI and cuts the columns.
    chooser.resize(static_cast<int>(720 * scale_), static_cast<int>(460 * scale_));
    if (chooser.exec() == QDialog::Accepted) paths = chooser.selectedFiles();
  }
  if (paths.isEmpty()) return;
  g_last_send_directory = QFileInfo(paths.first()).absolutePath();
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  OnSendFile(urls, false);
}

void ChatRoomWidget::OnSendFile(QList<QUrl> urls, bool directSend) {
  // Only files on this machine can be offered; folders and remote URLs are
  // left out rather than sent as something the contact cannot fetch.
  QStringList paths;
  for (const QUrl& url : urls) {
    const QString path = url.toLocalFile();
    if (!path.isEmpty() && QFileInfo(path).isFile()) paths << path;
  }
  if (paths.isEmpty()) return;
  if (urls.size() == 1) {
    if (directSend || !services_.sendDialog)
      SendFile(paths.first());
    else
      services_.sendDialog->ShowFor(ShownName(card_), paths.first(), this);
    return;
  }
  for (const QString& path : paths.mid(0, kMaxFilesPerDrop)) SendFile(path);
}

void ChatRoomWidget::AddMessage(const qn::MsgDisplayCtx& display, std::unique_ptr<qn::MsgCtx> ctx,
                                qint64 rowId) {
  if (!ctx || (ctx->Kind() != 0 && ctx->Kind() != 1)) {
    OnNeedResize();
    return;
  }
  if (row_) row_->SetLastMessage(qn::MsgSummary(*ctx), display.msgTime);
  // Hidden, or showing older history: the message waits in the database for
  // the page that reaches it.
  if (!isVisible()) {
    stale_ = true;
    return;
  }
  if (!at_newest_) return;
  const bool stick = IsAtBottom();
  const int row = message_lw_->count();
  if (!InsertBubble(row, display, std::move(ctx), rowId)) return;
  Normalize(row);
  // At the bottom the view follows the new message anyway, and a reader
  // there needs no more than a couple of pages above it (scrolling up pages
  // the rest in): the window stays near its smaller size while texts stream
  // in, trimmed kBottomSlack bubbles at a time rather than one per arrival.
  if (!stick)
    TrimTop(true);
  else if (BubbleCount() > kBottomBubbles + kBottomSlack)
    TrimTop(false, kBottomBubbles);
  UpdateTopLine();
  ScheduleLayout(stick || display.direction == qn::MsgDisplayCtx::kSent);
}

qn::ItemBase* ChatRoomWidget::InsertBubble(int row, const qn::MsgDisplayCtx& display,
                                           std::unique_ptr<qn::MsgCtx> ctx, qint64 rowId) {
  const int width = ListWidth();
  qn::ItemBase* bubble = qn::CreateMsgItem(std::move(ctx), display, Env(), width);
  if (!bubble) return nullptr;
  bubble->Data()->rowId = rowId;
  ConnectBubble(bubble);
  auto* item = new QListWidgetItem();
  item->setFlags(Qt::ItemIsEnabled);
  item->setSizeHint(QSize(width, bubble->HeightForWidth(width)));
  message_lw_->insertItem(row, item);
  message_lw_->setItemWidget(item, bubble);
  bubble->SetListItem(item);
  return bubble;
}

void ChatRoomWidget::Normalize(int from, int to) {
  // The bubble before `from` is where the day and the sender run on from.
  qn::ItemBase* previous = nullptr;
  QDate previousDay;
  for (int row = std::min(from, message_lw_->count()) - 1; row > 0; --row) {
    QListWidgetItem* item = message_lw_->item(row);
    if (qn::ItemBase* bubble = BubbleOf(item)) {
      previousDay = bubble->Data()->Day();
      previous = bubble;
      break;
    }
    // A notice between the bubbles breaks a run of one sender.
    if (item != top_line_) previous = nullptr;
  }
  const QDate today = QDate::currentDate();
  const int width = ListWidth();
  bool done = false;
  for (int row = std::max(1, from); row < message_lw_->count() && !done; ++row) {
    QListWidgetItem* item = message_lw_->item(row);
    qn::ItemBase* bubble = BubbleOf(item);
    if (!bubble) {
      previous = nullptr;
      continue;
    }
    done = to >= 0 && row >= to;
    qn::MsgData* data = bubble->Data();
    const QDate day = data->Day();
    const bool newDay = previousDay.isNull() || day != previousDay;
    const QString label = newDay && day.isValid() ? qn::MsgData::DayText(day, today) : QString();
    const bool continued = !newDay && previous && Continues(*previous->Data(), *data);
    if (label != data->dayLabel || continued != data->continued) {
      data->dayLabel = label;
      data->continued = continued;
      const int height = bubble->HeightForWidth(width);
      bubble->resize(width, height);
      item->setSizeHint(QSize(width, height));
      bubble->update();
    }
    previous = bubble;
    previousDay = day;
  }
}

bool ChatRoomWidget::TrimTop(bool keepAnchor, int limit) {
  int bubbles = BubbleCount();
  bool trimmed = false;
  QListWidgetItem* anchor = nullptr;
  int top = 0;
  while (message_lw_->count() > 1) {
    qn::ItemBase* first = BubbleOf(message_lw_->item(1));
    // Past the limit, and then on to a bubble with a history row, which the
    // next older page is read from.
    const bool edgeWithoutRow = trimmed && (!first || first->Data()->rowId <= 0);
    if (bubbles <= limit && !edgeWithoutRow) break;
    if (!trimmed && keepAnchor) {
      anchor = AnchorItem();
      top = anchor ? AnchorTop(anchor) : 0;
    }
    if (anchor == message_lw_->item(1)) anchor = nullptr;
    if (first) --bubbles;
    DropRow(1);
    trimmed = true;
  }
  if (!trimmed) return false;
  has_older_ = true;
  // Only the new first bubble changes: it heads the window now.
  Normalize(1, 1);
  if (anchor) RestoreAnchor(anchor, top);
  return true;
}

bool ChatRoomWidget::TrimBottom(const QListWidgetItem* keep) {
  int bubbles = BubbleCount();
  bool trimmed = false;
  while (message_lw_->count() > 1) {
    const int last = message_lw_->count() - 1;
    // What the user looks at stays, even if the window runs over for a while.
    if (message_lw_->item(last) == keep) break;
    qn::ItemBase* bubble = BubbleOf(message_lw_->item(last));
    const bool edgeWithoutRow = trimmed && (!bubble || bubble->Data()->rowId <= 0);
    if (bubbles <= kMaxBubbles && !edgeWithoutRow) break;
    if (bubble) --bubbles;
    DropRow(last);
    trimmed = true;
  }
  if (trimmed) at_newest_ = false;
  return trimmed;
}

void ChatRoomWidget::ClearWindow() {
  SetHighlighted(nullptr);
  while (message_lw_->count() > 1) DropRow(message_lw_->count() - 1);
}

void ChatRoomWidget::DropRow(int row) {
  QListWidgetItem* item = message_lw_->item(row);
  // The view would only schedule the bubble's deletion, and a room that
  // keeps receiving can put that off until every bubble that ever left is
  // still alive: the view lets go of it here and it goes now.
  if (QWidget* bubble = message_lw_->itemWidget(item)) {
    message_lw_->removeItemWidget(item);
    delete bubble;
  }
  delete message_lw_->takeItem(row);
}

QListWidgetItem* ChatRoomWidget::AnchorItem() const {
  QWidget* viewport = message_lw_->viewport();
  const QPoint mouse = viewport->mapFromGlobal(QCursor::pos());
  if (viewport->rect().contains(mouse)) {
    QListWidgetItem* item = message_lw_->itemAt(mouse);
    if (item && item != top_line_) return item;
  }
  // The top line stays at the top whatever comes in under it: the first
  // message in view is what must not move.
  for (int row = 1; row < message_lw_->count(); ++row) {
    QListWidgetItem* item = message_lw_->item(row);
    if (item->isHidden()) continue;
    if (message_lw_->visualItemRect(item).bottom() >= 0) return item;
  }
  return nullptr;
}

int ChatRoomWidget::AnchorTop(QListWidgetItem* anchor) const {
  // The message itself, not its row: a row loses its day line or its name
  // line when the page above turns out to be of the same day or sender.
  const qn::ItemBase* bubble = BubbleOf(anchor);
  return message_lw_->visualItemRect(anchor).top() + (bubble ? bubble->Data()->bubbleRect.top() : 0);
}

void ChatRoomWidget::RestoreAnchor(QListWidgetItem* anchor, int top) {
  // The rows above changed: lay out now so the anchor's new place is known.
  message_lw_->doItemsLayout();
  QScrollBar* bar = message_lw_->verticalScrollBar();
  const int moved = AnchorTop(anchor) - top;
  bar->setValue(bar->value() + moved);
}

std::unique_ptr<qn::MsgCtx> ChatRoomWidget::HistoryCtx(const ChatHistoryRecord& record,
                                                      qn::MsgDisplayCtx* display) const {
  const QString localUuid = services_.app ? services_.app->GetLocalCard().uuid : QString();
  std::unique_ptr<qn::MsgCtx> ctx;
  if (record.senderUuid == localUuid) {
    ctx = std::make_unique<qn::MsgSendCtx>(record.content, record.messageType);
    *display = SentDisplay(record.sendDate);
  } else {
    auto recv = std::make_unique<qn::MsgRecvCtx>(record.content, record.messageType);
    if (record.messageType == 1) recv->SetLocalFileName(record.content);
    ctx = std::move(recv);
    *display = RecvDisplay(record.sendDate);
  }
  ctx->SetHistory(true);
  return ctx;
}

void ChatRoomWidget::InsertRows(int row, const QList<ChatHistoryRecord>& rows) {
  for (const ChatHistoryRecord& record : rows) {
    qn::MsgDisplayCtx display;
    std::unique_ptr<qn::MsgCtx> ctx = HistoryCtx(record, &display);
    if (InsertBubble(row, display, std::move(ctx), record.id)) ++row;
  }
}

void ChatRoomWidget::ScheduleLayout(bool stickToBottom) {
  stick_to_bottom_ = stick_to_bottom_ || stickToBottom;
  layout_timer_.start();
}

void ChatRoomWidget::RunLayout() {
  layout_timer_.stop();
  message_lw_->doItemsLayout();
  if (stick_to_bottom_) message_lw_->scrollToBottom();
  stick_to_bottom_ = false;
  paging_timer_.start();
}

namespace {

// Seconds of a "yyyy-MM-dd hh:mm:ss" text on one continuous count, or -1.
// Read without the time zone: a gap of a minute needs no zone, and asking
// the C library for local time costs a look at the zone file every time.
qint64 PlainSeconds(const QString& text) {
  const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
  const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("hh:mm:ss"));
  if (!date.isValid() || !time.isValid()) return -1;
  return date.toJulianDay() * 86400 + time.msecsSinceStartOfDay() / 1000;
}

}  // namespace

bool ChatRoomWidget::Continues(const qn::MsgData& previous, const qn::MsgData& next) {
  if (previous.IsSent() != next.IsSent() || previous.senderName != next.senderName) return false;
  const qint64 before = PlainSeconds(previous.msgTime);
  const qint64 after = PlainSeconds(next.msgTime);
  if (before < 0 || after < 0) return false;
  const qint64 gap = after - before;
  return gap >= 0 && gap <= kContinueSeconds;
}

void ChatRoomWidget::ConnectBubble(qn::ItemBase* bubble) {
  auto* msg = static_cast<qn::MsgItem*>(bubble);
  if (!bubble->Data()->IsSent()) {
    connect(this, &ChatRoomWidget::Sig_NameOrRemarkChanged, msg, &qn::MsgItem::OnSenderNameChanged);
  } else {
    connect(this, &ChatRoomWidget::Sig_SendFailed, msg, &qn::MsgItem::OnSendMessageFailed);
    connect(this, &ChatRoomWidget::Sig_LocalNameChanged, msg, &qn::MsgItem::OnSenderNameChanged);
  }
  connect(bubble, &qn::ItemBase::sg_update, this, [this] { ScheduleLayout(IsAtBottom()); });
  if (auto* picture = qobject_cast<qn::PictureItem*>(bubble)) {
    // Replaced once the current signal has returned: the bubble is still
    // on the stack when it reports.
    connect(picture, &qn::PictureItem::Sig_NotAPicture, this, &ChatRoomWidget::ShowAsFile,
            Qt::QueuedConnection);
    connect(picture, &qn::PictureItem::Sig_PictureReady, this, [this, picture] {
      // A picture that arrives at the bottom keeps the bottom in view.
      if (BubbleOf(message_lw_->item(message_lw_->count() - 1)) == picture && IsAtBottom())
        ScheduleLayout(true);
    });
  }
}

void ChatRoomWidget::ShowAsFile(qn::ItemBase* bubble) {
  // The report was queued: the bubble may have left the list (and been
  // deleted) since, so it is looked up before it is touched.
  for (int row = 0; row < message_lw_->count(); ++row) {
    QListWidgetItem* item = message_lw_->item(row);
    if (message_lw_->itemWidget(item) != bubble) continue;
    auto* picture = qobject_cast<qn::PictureItem*>(bubble);
    if (!picture) return;
    const int width = ListWidth();
    qn::ItemBase* file = picture->MakeFileBubble(width);
    file->Data()->continued = picture->Data()->continued;
    file->resize(width, file->HeightForWidth(width));
    ConnectBubble(file);
    item->setSizeHint(QSize(width, file->HeightForWidth(width)));
    // The view lets the picture bubble go.
    message_lw_->setItemWidget(item, file);
    file->SetListItem(item);
    return;
  }
}

void ChatRoomWidget::LoadHistory() {
  if (!isVisible()) {
    // Made when the room is shown: a hidden room holds no bubbles for it.
    stale_ = true;
    return;
  }
  stale_ = false;
  paging_ = true;
  ClearWindow();
  HistoryPage page;
  if (services_.database) page = services_.database->LoadNewestPage(chat_room_uuid_, kPageSize);
  has_older_ = !page.rows.isEmpty() && !page.reachedOldest;
  at_newest_ = true;
  InsertRows(1, page.rows);
  Normalize(1);
  UpdateTopLine();
  paging_ = false;
  ScheduleLayout(true);
  RunLayout();
}

bool ChatRoomWidget::ShowMessage(qint64 rowId) {
  if (!services_.database || rowId <= 0) return false;
  const HistoryPage page =
      services_.database->LoadPageAround(chat_room_uuid_, rowId, kPageSize, kPageSize);
  if (page.rows.isEmpty()) return false;
  stale_ = false;
  paging_ = true;
  ClearWindow();
  has_older_ = !page.reachedOldest;
  at_newest_ = page.reachedNewest;
  InsertRows(1, page.rows);
  Normalize(1);
  UpdateTopLine();
  message_lw_->doItemsLayout();
  QListWidgetItem* item = ItemOfRow(rowId);
  if (item) {
    message_lw_->scrollToItem(item, QAbstractItemView::PositionAtCenter);
    SetHighlighted(BubbleOf(item));
  }
  paging_ = false;
  return item != nullptr;
}

void ChatRoomWidget::SetHighlighted(qn::ItemBase* bubble) {
  if (highlighted_ && highlighted_ != bubble) {
    highlighted_->Data()->highlighted = false;
    highlighted_->update();
  }
  highlighted_ = bubble;
  if (!bubble) {
    highlight_timer_.stop();
    return;
  }
  bubble->Data()->highlighted = true;
  bubble->update();
  highlight_timer_.start();
}

bool ChatRoomWidget::LoadOlderPage() {
  // The oldest bubble with a history row: those above it have none yet.
  qn::ItemBase* first = nullptr;
  for (int row = 1; row < message_lw_->count() && !first; ++row) {
    qn::ItemBase* bubble = BubbleOf(message_lw_->item(row));
    if (bubble && bubble->Data()->rowId > 0) first = bubble;
  }
  if (!services_.database || !first || !has_older_ || first->Data()->rowId <= 0) {
    has_older_ = false;
    UpdateTopLine();
    return false;
  }
  paging_ = true;
  QListWidgetItem* anchor = AnchorItem();
  const int top = anchor ? AnchorTop(anchor) : 0;
  const HistoryPage page =
      services_.database->LoadOlderPage(chat_room_uuid_, KeyOf(first), kPageSize);
  has_older_ = !page.reachedOldest;
  InsertRows(1, page.rows);
  // The new rows and the old first bubble, which may join them now.
  Normalize(1, page.rows.size() + 1);
  TrimBottom(anchor);
  UpdateTopLine();
  if (anchor) RestoreAnchor(anchor, top);
  paging_ = false;
  return !page.rows.isEmpty();
}

bool ChatRoomWidget::LoadNewerPage() {
  qn::ItemBase* last = nullptr;
  for (int row = message_lw_->count() - 1; row > 0 && !last; --row) {
    qn::ItemBase* bubble = BubbleOf(message_lw_->item(row));
    if (bubble && bubble->Data()->rowId > 0) last = bubble;
  }
  if (!services_.database || at_newest_ || !last || last->Data()->rowId <= 0) {
    at_newest_ = true;
    return false;
  }
  paging_ = true;
  const HistoryPage page =
      services_.database->LoadNewerPage(chat_room_uuid_, KeyOf(last), kPageSize);
  at_newest_ = page.reachedNewest;
  const int row = message_lw_->count();
  InsertRows(row, page.rows);
  Normalize(row);
  // Rows leave above the view: TrimTop keeps what is on screen in place.
  TrimTop(true);
  UpdateTopLine();
  message_lw_->doItemsLayout();
  paging_ = false;
  return !page.rows.isEmpty();
}

void ChatRoomWidget::CheckPaging() {
  if (paging_ || !isVisible()) return;
  const QScrollBar* bar = message_lw_->verticalScrollBar();
  const int reach = message_lw_->viewport()->height();
  bool loaded = false;
  if (has_older_ && bar->value() <= reach)
    loaded = LoadOlderPage();
  else if (!at_newest_ && bar->maximum() - bar->value() <= reach)
    loaded = LoadNewerPage();
  // Still near the edge after a short page: look again.
  if (loaded) paging_timer_.start();
}

void ChatRoomWidget::ShowShareNotice(int kind) {
  if (kind != RequestPopup::kShareScreen) return;
  share_state_ = ShareState::kOffered;
  // Another contact may offer a share at the same time: the bar answers this one's.
  request_widget_->SetSharer(card_.device, card_.uuid);
  request_widget_->ShowRequest(kind, QString::fromUtf8(kShareNotice));
  FitMessageArea(false);
  if (row_) row_->SetLastMessage(QString::fromUtf8(kShareNotice), Now());
}

bool ChatRoomWidget::EndShare(const QString& notice) {
  if (share_state_ == ShareState::kNone) return false;
  share_state_ = ShareState::kNone;
  request_widget_->hide();
  SetShareText(QString());
  if (row_) {
    row_->SetHint(QString());
    row_->SetLastMessage(notice, Now());
  }
  FitMessageArea(false);
  return true;
}

void ChatRoomWidget::OfferWatchAgain() {
  if (share_state_ != ShareState::kWatching) return;
  share_state_ = ShareState::kStopped;
  request_widget_->SetSharer(card_.device, card_.uuid);
  request_widget_->ShowRequest(RequestPopup::kWatchAgain, QString::fromUtf8(kWatchAgain));
  FitMessageArea(false);
}

void ChatRoomWidget::SetShareText(const QString& text) {
  hint_lb_->setText(text);
  hint_lb_->setVisible(!text.isEmpty());
}

void ChatRoomWidget::SetChatRoomUuid(const QString& uuid) { chat_room_uuid_ = uuid; }

void ChatRoomWidget::OnContactInfoChanged(const BusinessCardInfo& card) {
  const QString oldName = ShownName(card_);
  const QString newName = ShownName(card);
  card_ = card;
  if (oldName != newName) {
    name_lb_->setText(newName);
    emit Sig_NameOrRemarkChanged(newName);
  }
}

bool ChatRoomWidget::IsAtBottom() const {
  // A pending layout pass that scrolls to the bottom counts as there.
  if (stick_to_bottom_ && layout_timer_.isActive()) return true;
  const QScrollBar* bar = message_lw_->verticalScrollBar();
  return bar->value() + message_lw_->viewport()->height() >= bar->maximum();
}

void ChatRoomWidget::OnSendMessageSucceed(qlonglong seq) {
  // The room writes the row, not the bubble: the bubble may have left the
  // window (or never been made in a hidden room) before the answer came.
  auto it = pending_sends_.find(seq);
  if (it == pending_sends_.end()) return;
  const PendingSend sent = it.value();
  pending_sends_.erase(it);
  const QString localUuid = services_.app ? services_.app->GetLocalCard().uuid : QString();
  qint64 rowId = 0;
  if (services_.database) {
    ChatHistoryRecord record;
    record.chatRoomUuid = chat_room_uuid_;
    record.senderUuid = localUuid;
    record.sendDate = sent.time;
    record.messageType = sent.type;
    record.content = sent.content;
    HistoryPeer peer;
    peer.device = card_.device;
    peer.uuid = card_.uuid;
    peer.seq = seq;
    peer.outgoing = true;
    rowId = std::max<qint64>(0, services_.database->AppendHistory(record, &peer));
    if (sent.type == 1) services_.database->SaveFileRecord(sent.content, localUuid, sent.time, card_.uuid);
  }
  for (int row = 1; row < message_lw_->count(); ++row) {
    qn::ItemBase* bubble = BubbleOf(message_lw_->item(row));
    if (bubble && bubble->Data()->IsSent() && bubble->Data()->ctx->Seq() == seq) {
      static_cast<qn::MsgItem*>(bubble)->SetDelivered(rowId);
      break;
    }
  }
  emit Sig_SendSucceeded(seq, chat_room_uuid_, sent.time, card_);
}

void ChatRoomWidget::OnSendMessageFailed(qlonglong seq) {
  pending_sends_.remove(seq);
  emit Sig_SendFailed(seq);
}

void ChatRoomWidget::OnLocalNameChanged(QString name) {
  display_.senderName = name;
  emit Sig_LocalNameChanged(name);
}

void ChatRoomWidget::OnNeedResize() {
  const int value = message_lw_->verticalScrollBar()->value();
  RelayoutBubbles();
  message_lw_->verticalScrollBar()->setValue(value);
}

void ChatRoomWidget::RelayoutBubbles() {
  const int width = ListWidth();
  for (int row = 0; row < message_lw_->count(); ++row) {
    QListWidgetItem* item = message_lw_->item(row);
    qn::ItemBase* bubble = BubbleOf(item);
    if (!bubble) continue;
    const QSize hint(width, bubble->HeightForWidth(width));
    if (item->sizeHint() != hint) item->setSizeHint(hint);
  }
  laid_out_width_ = width;
  message_lw_->doItemsLayout();
}

void ChatRoomWidget::FitMessageArea(bool keepBottom) {
  const bool atBottom = keepBottom && IsAtBottom();
  request_widget_->setGeometry(0, 0, message_form_->width(), request_widget_->height());
  message_lw_->setGeometry(0, 0, message_form_->width(), message_form_->height());
  if (atBottom) message_lw_->scrollToBottom();
}

void ChatRoomWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitMessageArea(true);
}

void ChatRoomWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FitMessageArea(false);
  // What arrived while hidden is read now, as the newest page; a window that
  // was showing older history stays where the user left it.
  if (stale_ && (at_newest_ || BubbleCount() == 0)) LoadHistory();
}

bool ChatRoomWidget::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == message_form_) {
      FitMessageArea(true);
    } else if (watched == message_lw_->viewport() && ListWidth() != laid_out_width_) {
      // Bubbles follow the list's width (a scroll bar that comes or goes
      // changes it too).
      const bool atBottom = IsAtBottom();
      RelayoutBubbles();
      if (atBottom) message_lw_->scrollToBottom();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ChatRoomWidget::dragEnterEvent(QDragEnterEvent* event) {
  qDebug() << "ssssssdragEnterEventdragEnterEventssss";
  if (event->mimeData()->hasUrls())
    event->acceptProposedAction();
  else
    event->ignore();
}

void ChatRoomWidget::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls())
    event->acceptProposedAction();
  else
    event->ignore();
}

void ChatRoomWidget::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasUrls()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  OnSendFile(event->mimeData()->urls(), false);
}
