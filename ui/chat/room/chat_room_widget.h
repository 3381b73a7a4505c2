// The right-hand view of one conversation: the contact's name, the screen-
// share request bar and the list of message bubbles. Turns the user's sends
// into chat-core calls, incoming messages into bubbles and writes the
// conversation's history.
//
// The list holds a window of at most kMaxBubbles bubbles around what is on
// screen, read from the history a page at a time: the newest page when the
// room is shown, older pages as the user scrolls up (the message under the
// mouse stays where it is), newer ones again as they scroll back down; the
// bubbles that leave the window are deleted. A message that arrives while
// the room is hidden is only written; its bubble is made when it is shown.
//
// Lives on the GUI thread from its first use until exit. Everything it uses
// is handed in at construction and not owned. The application connects its
// send results to OnSendMessageSucceed / OnSendMessageFailed (queued from the
// chat core's thread).
#pragma once

#include <QHash>
#include <QLabel>
#include <QList>
#include <QListWidget>
#include <QPointer>
#include <QTimer>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

#include "store/business_card_info.h"
#include "store/history_pages.h"
#include "ui/chat/bubble/msg_item.h"
#include "ui/chat/room/msg_ctx.h"

class AppServices;
class ChatDatabase;
class ChatRoomRow;
class FileMgr;
class RequestPopup;
class SendSingleFileDialog;
namespace qn {
class DownloadService;
}

// The room's collaborators; none is owned, all outlive the room.
struct ChatRoomServices {
  AppServices* app = nullptr;          // local card, chat core, share opening
  ChatDatabase* database = nullptr;    // history rows, file records
  FileMgr* files = nullptr;            // where received files go
  SendSingleFileDialog* sendDialog = nullptr;  // confirms one dropped file; may be null
  double scale = 0;  // the interface's DPI factor; 0 takes DpiScale()
  // Fetches received offers whether the room is shown or not; may be null
  // (then a new offer's bubble fetches it, and only while it exists).
  qn::DownloadService* downloads = nullptr;
};

class ChatRoomWidget : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMaxBubbles = 200;
  static constexpr int kPageSize = 50;
  // The window while the view follows arriving messages at the bottom; it
  // grows by up to kBottomSlack bubbles before it is trimmed back.
  static constexpr int kBottomBubbles = 2 * kPageSize;
  static constexpr int kBottomSlack = 10;
  static constexpr int kMaxFilesPerDrop = 10;
  static constexpr int kContinueSeconds = 60;

  // row may be null (a room shown alone).
  ChatRoomWidget(ChatRoomRow* row, const BusinessCardInfo& card, const ChatRoomServices& services,
                 QWidget* parent = nullptr);
  ~ChatRoomWidget() override;

  // An incoming text (kind 0) or file offer (kind 1: content is the URL,
  // fileName the unique local name) from the contact; other kinds are ignored.
  // seq is the sender's message seq, kept with the history row so the message
  // can be found again; -1 when unknown.
  void OnRecvMessage(const QString& content, int kind, const QString& fileName,
                     qint64 seq = -1);
  // Sends the text of ctx (when given) and then each image as a file.
  void SendMessage(std::unique_ptr<qn::MsgSendCtx> ctx, const QStringList& imagePaths);
  // Sends one local file.
  void SendFile(const QString& localPath);
  // Asks for files to send (several at once) and sends them as a drop of the
  // same files: one after the confirmation dialog, several directly. The
  // chooser opens where files were last taken from, in any room.
  void ChooseFilesToSend();
  // The chooser: parent and start directory in, chosen paths out (empty when
  // cancelled). A QFileDialog unless a test sets its own.
  using FileChooser = std::function<QStringList(QWidget* parent, const QString& startDirectory)>;
  void SetFileChooser(FileChooser chooser) { file_chooser_ = std::move(chooser); }
  // Shows the newest page of this room's history (when the room is hidden,
  // once it is shown).
  void LoadHistory();
  // Shows the history row rowId of this room with its neighbours around it,
  // scrolled to the middle and highlighted. False when the room has no such
  // row.
  bool ShowMessage(qint64 rowId);
  // The page just older than the window, put above it without moving what is
  // on screen; false when there was nothing older (or no database).
  bool LoadOlderPage();
  // The page just newer than the window, put below it; false when the window
  // already reaches the newest message.
  bool LoadNewerPage();
  // Older rows than the window's exist / the window ends at the newest row.
  bool HasOlder() const { return has_older_; }
  bool AtNewest() const { return at_newest_; }
  // The line above the oldest bubble: "加载中…" while older pages remain,
  // "没有更早的消息了" at the start of the conversation; empty in an empty room.
  QString TopLineText() const;
  // The contact's screen share as this room shows it: none, offered (the
  // bar asks), watched, or no longer watched while it goes on (the bar
  // offers to watch again).
  enum class ShareState { kNone, kOffered, kWatching, kStopped };
  ShareState GetShareState() const { return share_state_; }
  // kind 2: the contact offers a screen share.
  void ShowShareNotice(int kind);
  // The contact's share is over: the bar hides, the hints clear and the
  // row's last message becomes notice. False, changing nothing, when the
  // room showed no share.
  bool EndShare(const QString& notice);
  // The user closed the video window while the share goes on.
  void OfferWatchAgain();
  // Shows (or with an empty text hides) the share state under the name.
  void SetShareText(const QString& text);
  void SetChatRoomUuid(const QString& uuid);
  QString ChatRoomUuid() const { return chat_room_uuid_; }
  // A new card for the contact: title and the contact's bubbles follow a
  // changed name or remark.
  void OnContactInfoChanged(const BusinessCardInfo& card);
  bool IsAtBottom() const;

  BusinessCardInfo Card() const { return card_; }
  // The remark when set, else the nick name.
  static QString ShownName(const BusinessCardInfo& card);
  QListWidget* MessageList() const { return message_lw_; }
  RequestPopup* RequestWidget() const { return request_widget_; }
  QLabel* NameLabel() const { return name_lb_; }
  QLabel* HintLabel() const { return hint_lb_; }
  // The index-th bubble of the window, oldest first, or null.
  qn::ItemBase* Bubble(int index) const;
  int BubbleCount() const;
  // The list item of the message with history row rowId, or null.
  QListWidgetItem* ItemOfRow(qint64 rowId) const;

 signals:
  void Sig_NameOrRemarkChanged(QString name);
  // A sent message of this room was delivered and its history row written.
  void Sig_SendSucceeded(qint64 seq, QString chatRoomUuid, QString sendDate,
                         BusinessCardInfo chatCard);
  void Sig_SendFailed(qint64 seq);
  void Sig_LocalNameChanged(QString name);

 public slots:
  // Lays every bubble out again at the current width, keeping the scroll place.
  void OnNeedResize();
  // Files offered by a drop or paste: one asks for confirmation (unless
  // directSend), several go out directly, at most kMaxFilesPerDrop.
  void OnSendFile(QList<QUrl> urls, bool directSend = false);
  // The chat core's answers to a send; seq picks the bubble.
  void OnSendMessageSucceed(qlonglong seq);
  void OnSendMessageFailed(qlonglong seq);
  // The local user renamed themselves: sent bubbles show the new name.
  void OnLocalNameChanged(QString name);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildForm();
  // Makes the bubble of a new message (sent now, or received now with its
  // history row) and appends it when the window reaches the newest message;
  // other kinds only re-lay out.
  void AddMessage(const qn::MsgDisplayCtx& display, std::unique_ptr<qn::MsgCtx> ctx,
                  qint64 rowId = 0);
  // Makes a bubble and puts it into list row `row`; null for other kinds.
  qn::ItemBase* InsertBubble(int row, const qn::MsgDisplayCtx& display,
                             std::unique_ptr<qn::MsgCtx> ctx, qint64 rowId);
  // Inserts the bubbles of history rows at list row `row`, in order.
  void InsertRows(int row, const QList<ChatHistoryRecord>& rows);
  // Empties the window (the top line stays).
  void ClearWindow();
  // Removes list row `row` and deletes its bubble at once.
  void DropRow(int row);
  // Re-decides day lines and continuations of the bubbles from list row
  // `from` to row `to` (-1: the end; at least one bubble is looked at), and
  // the height of those that changed.
  void Normalize(int from, int to = -1);
  // Drop bubbles from the top / the bottom until the window holds at most
  // limit (TrimTop) or kMaxBubbles (TrimBottom) and its edge bubbles have
  // history rows (paging goes on from them). Return whether any went.
  // keepAnchor: what is on screen stays in place (else the caller scrolls).
  bool TrimTop(bool keepAnchor, int limit = kMaxBubbles);
  // Stops at keep (may be null).
  bool TrimBottom(const QListWidgetItem* keep);
  // The list item whose place on screen must not move while rows come or go
  // above it: the one under the mouse, else the first one in view.
  QListWidgetItem* AnchorItem() const;
  // Where the anchor's message (its bubble, for a bubble row) is in the view.
  int AnchorTop(QListWidgetItem* anchor) const;
  // Scrolls so that anchor's message is top pixels below the view's top again.
  void RestoreAnchor(QListWidgetItem* anchor, int top);
  // Loads a page when the view is near an edge of the window.
  void CheckPaging();
  // Lays the list out once for everything that changed since the last pass,
  // and keeps the bottom in view when it was there.
  void ScheduleLayout(bool stickToBottom);
  void RunLayout();
  void UpdateTopLine();
  // Bubble of a list item, or null (the top line, notices).
  qn::ItemBase* BubbleOf(QListWidgetItem* item) const;
  // The history context and display of a stored row.
  std::unique_ptr<qn::MsgCtx> HistoryCtx(const ChatHistoryRecord& record,
                                         qn::MsgDisplayCtx* display) const;
  static HistoryKey KeyOf(const qn::ItemBase* bubble);
  void SetHighlighted(qn::ItemBase* bubble);
  // Connects a new bubble to the room (send results, renames, relayout).
  void ConnectBubble(qn::ItemBase* bubble);
  // A picture that did not decode shows as a file bubble in its place.
  void ShowAsFile(qn::ItemBase* bubble);
  // Whether next is drawn as a continuation of previous: same sender, at
  // most kContinueSeconds later (the pieces of one message, quick follow-ups).
  static bool Continues(const qn::MsgData& previous, const qn::MsgData& next);
  // The display context for a sent or received message at time.
  qn::MsgDisplayCtx SentDisplay(const QString& time) const;
  qn::MsgDisplayCtx RecvDisplay(const QString& time) const;
  qn::BubbleEnv Env() const;
  // Fits the message list (and the request bar) to the message area.
  void FitMessageArea(bool keepBottom);
  // Gives every list item the height of its bubble at the list's width.
  void RelayoutBubbles();
  int ListWidth() const;
  static QString Now();

  ChatRoomRow* row_;
  BusinessCardInfo card_;
  ChatRoomServices services_;
  double scale_;
  QString chat_room_uuid_;
  // The display context of the latest message; its time is what the send
  // results carry.
  qn::MsgDisplayCtx display_;

  ShareState share_state_ = ShareState::kNone;
  QWidget* widget_title_ = nullptr;
  QLabel* name_lb_ = nullptr;
  QLabel* hint_lb_ = nullptr;
  QWidget* message_form_ = nullptr;
  RequestPopup* request_widget_ = nullptr;
  QListWidget* message_lw_ = nullptr;
  int laid_out_width_ = -1;
  FileChooser file_chooser_;

  // The window over the history.
  QListWidgetItem* top_line_ = nullptr;  // list row 0, owned by the list
  bool has_older_ = false;
  bool at_newest_ = true;
  // Messages were written while hidden (or the history waits for the first
  // show): the newest page is read when the room is shown.
  bool stale_ = false;
  bool paging_ = false;  // a page is being put in; no paging from inside
  QTimer layout_timer_;
  bool stick_to_bottom_ = false;  // the pending layout pass scrolls to the bottom
  QTimer paging_timer_;
  QTimer highlight_timer_;
  QPointer<qn::ItemBase> highlighted_;
  // Sends awaiting the core's answer, by seq: what their history row holds
  // (type 0 text, 1 file; the text or the absolute path; the time shown).
  struct PendingSend {
    int type = 0;
    QString content;
    QString time;
  };
  QHash<qint64, PendingSend> pending_sends_;
};
