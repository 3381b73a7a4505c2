/*
 * Fills and shows the search popup under the main window's search box, which has a contacts
 * section, a messages section, and an empty page. `SetResults()` and `SetMessageResults()` each
 * refill one list and then call `UpdatePages()`, which shows only non-empty sections or the empty
 * page. Because the popup never takes focus, it installs an application-wide event filter from
 * `showEvent()` to `hideEvent()`, tracked by `watching_`. That filter hides it on Escape, on a
 * press outside itself and its anchor, or when the owner window is deactivated. Clicking a row
 * emits a signal carrying the data stored on that row's item.
 */
#include "main/dialog/float_chat_search_dialog/float_chat_search_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/chat/search/history_search_panel.h"
#include "ui/common/app_services.h"
#include "ui/common/dpi_scale.h"
#include "ui/frameless/qss_manager.h"
#include "ui/lists/contact_list_widget.h"

namespace {

int Scaled(double px) { return static_cast<int>(px * DpiScale() + 0.5); }

}  // namespace

// The popup is a frameless tool window that refuses focus, so key presses keep going to the search
// box.
FloatChatSearchDialog::FloatChatSearchDialog(AppServices* services, QWidget* parent)
    : frameless::FramelessDialog(parent, Qt::Tool | Qt::FramelessWindowHint |
                                             Qt::WindowDoesNotAcceptFocus),
      services_(services) {
  setObjectName(QStringLiteral("FloatChatSearchDialog"));
  // The user keeps typing in the main window's search box while this shows.
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  // No-focus policies here and on the lists keep clicks in the popup from taking focus away from
  // the search box.
  setFocusPolicy(Qt::NoFocus);
  SetResizable(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  stackedWidget_ = new QStackedWidget(this);
  stackedWidget_->setObjectName(QStringLiteral("stackedWidget"));
  stackedWidget_->setFocusPolicy(Qt::NoFocus);

  result_page_ = new QWidget(stackedWidget_);
  result_page_->setObjectName(QStringLiteral("result_page"));
  auto* resultLayout = new QVBoxLayout(result_page_);
  resultLayout->setContentsMargins(0, Scaled(6), 0, 0);
  resultLayout->setSpacing(Scaled(4));
  auto* title = new QLabel(QStringLiteral("搜索结果"), result_page_);
  title->setObjectName(QStringLiteral("title_lb"));
  title->setTextFormat(Qt::PlainText);
  title->setContentsMargins(Scaled(10), 0, Scaled(10), 0);
  // Kept as a member so `UpdatePages()` can hide this title together with the contacts list.
  contactTitle_lb_ = title;
  listWidget_result_ = new QListWidget(result_page_);
  listWidget_result_->setObjectName(QStringLiteral("listWidget_result"));
  listWidget_result_->setFocusPolicy(Qt::NoFocus);
  listWidget_result_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listWidget_result_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  messageTitle_lb_ = new QLabel(QStringLiteral("聊天记录"), result_page_);
  messageTitle_lb_->setObjectName(QStringLiteral("messageTitle_lb"));
  messageTitle_lb_->setTextFormat(Qt::PlainText);
  messageTitle_lb_->setContentsMargins(Scaled(10), Scaled(4), Scaled(10), 0);
  listWidget_message_ = new QListWidget(result_page_);
  listWidget_message_->setObjectName(QStringLiteral("listWidget_message"));
  listWidget_message_->setFocusPolicy(Qt::NoFocus);
  listWidget_message_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listWidget_message_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  resultLayout->addWidget(title);
  resultLayout->addWidget(listWidget_result_, 1);
  resultLayout->addWidget(messageTitle_lb_);
  resultLayout->addWidget(listWidget_message_, 1);
  // The messages section starts hidden and appears only once `SetMessageResults()` adds rows.
  messageTitle_lb_->hide();
  listWidget_message_->hide();

  empty_page_ = new QWidget(stackedWidget_);
  empty_page_->setObjectName(QStringLiteral("empty_page"));
  auto* emptyLayout = new QVBoxLayout(empty_page_);
  auto* none = new QLabel(QStringLiteral("无搜索结果"), empty_page_);
  none->setObjectName(QStringLiteral("noResult_lb"));
  none->setTextFormat(Qt::PlainText);
  none->setAlignment(Qt::AlignCenter);
  emptyLayout->addWidget(none);

  stackedWidget_->addWidget(result_page_);
  stackedWidget_->addWidget(empty_page_);
  // Starts on the empty page until a result arrives.
  stackedWidget_->setCurrentWidget(empty_page_);
  layout->addWidget(stackedWidget_);

  connect(listWidget_result_, &QListWidget::itemClicked, this,
          &FloatChatSearchDialog::on_listWidget_result_itemClicked);
  // Row data is read back from the item roles set in `SetMessageResults()`. Clicks reach the item
  // because the row widget ignores mouse events.
  connect(listWidget_message_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    if (!item) return;
    emit Sig_OpenMessage(item->data(kRoomRole).toString(), item->data(kContactRole).toString(),
                         item->data(kRowIdRole).toLongLong());
  });
  (new QssManager(this))->Apply(QStringLiteral(":/qss/float_chat_search_dialog.css"));
  // The width of the search column; the main window may resize it.
  resize(Scaled(250), Scaled(300));
}

FloatChatSearchDialog::~FloatChatSearchDialog() {
  // Covers destruction while the popup is still shown, when `hideEvent()` has not removed the
  // filter.
  if (watching_) qApp->removeEventFilter(this);
}

void FloatChatSearchDialog::showEvent(QShowEvent* event) {
  frameless::FramelessDialog::showEvent(event);
  // `watching_` keeps install and remove paired, so repeated show or hide events neither add nor
  // remove the filter twice.
  if (!watching_) {
    qApp->installEventFilter(this);
    watching_ = true;
  }
}

void FloatChatSearchDialog::hideEvent(QHideEvent* event) {
  if (watching_) {
    qApp->removeEventFilter(this);
    watching_ = false;
  }
  frameless::FramelessDialog::hideEvent(event);
}

bool FloatChatSearchDialog::Contains(const QPoint& globalPos) const {
  if (frameGeometry().contains(globalPos)) return true;
  // `anchor_` is a `QPointer`, so a destroyed anchor reads as null here. A hidden anchor does not
  // count as inside.
  if (!anchor_ || !anchor_->isVisible()) return false;
  return QRect(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size()).contains(globalPos);
}

bool FloatChatSearchDialog::eventFilter(QObject* watched, QEvent* event) {
  // While hidden the filter only passes events on; this also covers the moment before
  // `hideEvent()` removes it.
  if (!isVisible()) return frameless::FramelessDialog::eventFilter(watched, event);
  // `owner` is the top-level window of the parent, which holds the search box that keeps focus.
  QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
  switch (event->type()) {
    case QEvent::KeyPress: {
      // The focus stays in the owner's window (the search box): its Escape
      // is the popup's.
      auto* widget = qobject_cast<QWidget*>(watched);
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && widget &&
          (widget->window() == owner || widget->window() == this)) {
        hide();
        // Returning true consumes the Escape so the search box does not also react to it.
        return true;
      }
      break;
    }
    case QEvent::MouseButtonPress: {
      // Seen once per widget the press travels through: hide() is idempotent.
      auto* mouse = static_cast<QMouseEvent*>(event);
      // The press is not consumed, so the click still reaches whatever lies under it.
      if (!Contains(mouse->globalPos())) hide();
      break;
    }
    case QEvent::WindowDeactivate:
      // Only the deactivation event delivered to the owner window itself hides the popup; the same
      // event for other windows is ignored.
      if (watched == owner) hide();
      break;
    default:
      break;
  }
  return frameless::FramelessDialog::eventFilter(watched, event);
}

bool FloatChatSearchDialog::ShowsEmptyPage() const {
  return stackedWidget_->currentWidget() == empty_page_;
}

void FloatChatSearchDialog::UpdatePages() {
  const bool contacts = listWidget_result_->count() > 0;
  const bool messages = listWidget_message_->count() > 0;
  contactTitle_lb_->setVisible(contacts);
  listWidget_result_->setVisible(contacts);
  messageTitle_lb_->setVisible(messages);
  listWidget_message_->setVisible(messages);
  // Example: 2 contacts and 0 messages show only the contacts section on the result page; 0 and 0
  // show the empty page.
  stackedWidget_->setCurrentWidget(contacts || messages ? result_page_ : empty_page_);
}

void FloatChatSearchDialog::SetMessageResults(const QList<HistorySearchHit>& hits) {
  // `clear()` deletes the previous items together with their row widgets.
  listWidget_message_->clear();
  for (const HistorySearchHit& hit : hits) {
    auto* item = new QListWidgetItem(listWidget_message_);
    item->setData(kRowIdRole, hit.id);
    item->setData(kRoomRole, hit.chatRoomUuid);
    item->setData(kContactRole, hit.contactUuid);
    auto* row = new QWidget();
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(Scaled(10), Scaled(4), Scaled(10), Scaled(4));
    layout->setSpacing(Scaled(2));
    // The contact's name and the message come from peers: plain text, or
    // rich text built from escaped pieces.
    auto* name = new QLabel(hit.contactName.isEmpty() ? QStringLiteral("未知联系人") : hit.contactName, row);
    name->setObjectName(QStringLiteral("name_lb"));
    name->setTextFormat(Qt::PlainText);
    auto* text = new QLabel(row);
    text->setObjectName(QStringLiteral("text_lb"));
    text->setTextFormat(Qt::RichText);
    text->setText(HistorySearchPanel::MarkedHtml(hit.text, hit.spans, 16));
    text->setStyleSheet(QStringLiteral("color: #8A9099;"));
    layout->addWidget(name);
    layout->addWidget(text);
    // Mouse events pass through the row widget to the list, so `itemClicked` fires for the item.
    row->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Width 0 lets the list use its own width; the height follows the two labels' layout.
    item->setSizeHint(QSize(0, row->sizeHint().height()));
    listWidget_message_->setItemWidget(item, row);
  }
  UpdatePages();
}

void FloatChatSearchDialog::SetResults(const QList<BusinessCardInfo>& cards) {
  listWidget_result_->clear();
  // With no contacts, `UpdatePages()` still runs so that message results alone decide which page
  // shows.
  if (cards.isEmpty()) {
    UpdatePages();
    return;
  }
  const int rowHeight = Scaled(40);
  for (const BusinessCardInfo& card : cards) {
    auto* item = new QListWidgetItem(listWidget_result_);
    // The whole card is stored on the item and read back in `on_listWidget_result_itemClicked()`.
    item->setData(kCardRole, QVariant::fromValue(card));
    item->setSizeHint(QSize(0, rowHeight));
    // Without services every contact is shown offline.
    const bool online = services_ && services_->IsPeerOnline(card.uuid);
    listWidget_result_->setItemWidget(item, new ContactListWidget(card, online));
  }
  UpdatePages();
}

void FloatChatSearchDialog::on_listWidget_result_itemClicked(QListWidgetItem* item) {
  if (!item) return;
  const QVariant data = item->data(kCardRole);
  // Items without a card under `kCardRole` are ignored instead of emitting an empty card.
  if (!data.canConvert<BusinessCardInfo>()) return;
  emit sig_sendMassageTo(data.value<BusinessCardInfo>());
}
