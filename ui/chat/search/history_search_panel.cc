/*
 * Runs message-history searches through HistorySearch and shows the hits. Search is driven by
 * keystrokes and by the only-current switch: it clears the list, starts a query and stores the
 * generation that query returns. OnResults accepts only the answer carrying that generation,
 * builds one row widget per hit with MarkedHtml, and sets the status line. SetCurrentConversation
 * supplies the room the switch narrows to, and activating a row emits Sig_OpenResult with the ids
 * kept in the item's roles.
 */
#include "ui/chat/search/history_search_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/common/dpi_scale.h"
#include "ui/common/message_time.h"

namespace {

// This highlight wrapper goes around each merged match. It is the only markup MarkedHtml produces,
// since all message text is escaped.
const char kMarkOpen[] = "<span style=\"background-color:#FFE58F; color:#1F2329;\">";
const char kMarkClose[] = "</span>";

// Overlapping or touching spans become one, in order.
QList<HistorySpan> Merged(QList<HistorySpan> spans, int length) {
  // Sorting by start lets one pass merge: each clamped span either extends the last output span or
  // starts a new one. With length 30, the spans (7,4), (5,3), (20,2), (40,1) sort to (5,3), (7,4),
  // (20,2), (40,1). Then (5,3) and (7,4) become (5,6), (20,2) stays, and (40,1) clamps to start
  // 30, length 0, and is dropped.
  std::sort(spans.begin(), spans.end(),
            [](const HistorySpan& a, const HistorySpan& b) { return a.start < b.start; });
  QList<HistorySpan> out;
  for (HistorySpan span : spans) {
    span.start = std::clamp(span.start, 0, length);
    span.length = std::clamp(span.length, 0, length - span.start);
    if (span.length == 0) continue;
    // The <= also joins spans that only touch: (5,3) and (8,2) give (5,5).
    if (!out.isEmpty() && span.start <= out.last().start + out.last().length) {
      HistorySpan& last = out.last();
      last.length = std::max(last.start + last.length, span.start + span.length) - last.start;
    } else {
      out.append(span);
    }
  }
  return out;
}

}  // namespace

HistorySearchPanel::HistorySearchPanel(HistorySearch* search, QWidget* parent, double scale)
    : QWidget(parent, Qt::Tool), search_(search), scale_(scale > 0 ? scale : DpiScale()) {
  setObjectName(QStringLiteral("HistorySearchPanel"));
  setWindowTitle(QStringLiteral("查找消息记录"));
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral(
      "QWidget#HistorySearchPanel { background-color: #FFFFFF; }"
      "QLineEdit#search_le { border: 1px solid #D5D9E2; border-radius: 4px; padding: 4px 6px; }"
      "QLineEdit#search_le:focus { border-color: #678BF1; }"
      "QLabel#status_lb { color: #8A9099; }"
      "QListWidget#result_lw { border: none; outline: none; }"
      "QListWidget#result_lw::item { border-bottom: 1px solid #EEF0F4; }"
      "QListWidget#result_lw::item:hover { background-color: #F3F6FE; }"
      "QListWidget#result_lw::item:selected { background-color: #E6ECFD; }"
      "QLabel#name_lb { color: #333740; font-weight: bold; }"
      "QLabel#time_lb { color: #A0A6B0; }"));

  // Every size is the design value times scale_, rounded: at 1.5 the 12-pixel margin becomes 18.
  const int margin = static_cast<int>(std::lround(12 * scale_));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(margin, margin, margin, margin);
  root->setSpacing(static_cast<int>(std::lround(8 * scale_)));

  auto* top = new QHBoxLayout();
  search_le_ = new QLineEdit(this);
  search_le_->setObjectName(QStringLiteral("search_le"));
  search_le_->setPlaceholderText(QStringLiteral("搜索聊天记录"));
  current_cb_ = new QCheckBox(QStringLiteral("只看当前会话"), this);
  current_cb_->setObjectName(QStringLiteral("current_cb"));
  // The switch stays disabled until SetCurrentConversation gives a non-empty room, since before
  // that there is nothing to narrow to.
  current_cb_->setEnabled(false);
  top->addWidget(search_le_, 1);
  top->addWidget(current_cb_);
  root->addLayout(top);

  status_lb_ = new QLabel(this);
  status_lb_->setObjectName(QStringLiteral("status_lb"));
  status_lb_->setTextFormat(Qt::PlainText);
  root->addWidget(status_lb_);

  result_lw_ = new QListWidget(this);
  result_lw_->setObjectName(QStringLiteral("result_lw"));
  result_lw_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  result_lw_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  result_lw_->setSelectionMode(QAbstractItemView::SingleSelection);
  root->addWidget(result_lw_, 1);

  // A keystroke and a switch toggle both start a fresh search; a click and keyboard activation
  // both open the chosen row.
  connect(search_le_, &QLineEdit::textChanged, this, &HistorySearchPanel::Search);
  connect(current_cb_, &QCheckBox::toggled, this, &HistorySearchPanel::Search);
  connect(result_lw_, &QListWidget::itemClicked, this, &HistorySearchPanel::OnItemActivated);
  connect(result_lw_, &QListWidget::itemActivated, this, &HistorySearchPanel::OnItemActivated);
  // Without a search object no answers arrive, and Search only clears the panel.
  if (search_) connect(search_, &HistorySearch::Sig_Results, this, &HistorySearchPanel::OnResults);
  resize(static_cast<int>(std::lround(460 * scale_)), static_cast<int>(std::lround(560 * scale_)));
}

HistorySearchPanel::~HistorySearchPanel() = default;

void HistorySearchPanel::SetCurrentConversation(const QString& chatRoomUuid,
                                                const QString& contactName) {
  // changed is taken before current_room_ is overwritten, and a checked switch then re-runs the
  // search for the new room. For an empty room, unchecking a checked switch emits toggled, which
  // also re-runs the search.
  const bool changed = chatRoomUuid != current_room_;
  current_room_ = chatRoomUuid;
  current_name_ = contactName;
  current_cb_->setEnabled(!chatRoomUuid.isEmpty());
  current_cb_->setToolTip(contactName.isEmpty() ? QString()
                                                : QStringLiteral("只搜索与%1的聊天记录").arg(contactName));
  if (chatRoomUuid.isEmpty()) current_cb_->setChecked(false);
  if (changed && current_cb_->isChecked()) Search();
}

void HistorySearchPanel::SetOnlyCurrent(bool only) {
  // Checking takes effect only while the switch is enabled, that is, while a room is set;
  // otherwise it ends up unchecked. A change of state emits toggled and so searches.
  current_cb_->setChecked(only && current_cb_->isEnabled());
}

void HistorySearchPanel::SetText(const QString& text) { search_le_->setText(text); }

void HistorySearchPanel::Search() {
  // The list is cleared at once on every call, so rows for the previous text never stay beside the
  // new status.
  const QString text = search_le_->text().trimmed();
  result_lw_->clear();
  if (!search_ || text.isEmpty()) {
    if (search_) search_->Cancel();
    // A zero generation means no answer is awaited, so OnResults drops everything until the next
    // real search.
    generation_ = 0;
    status_lb_->clear();
    return;
  }
  HistorySearchQuery query;
  query.text = text;
  query.limit = kLimit;
  if (current_cb_->isChecked()) query.chatRoomUuid = current_room_;
  // The generation returned here identifies this search, and only its answer will be shown.
  generation_ = search_->Search(query);
  status_lb_->setText(QStringLiteral("正在搜索…"));
}

void HistorySearchPanel::OnResults(const HistorySearchResult& result) {
  // Another caller's search, or an answer to an older keystroke.
  if (result.generation != generation_ || generation_ == 0) return;
  // The list is rebuilt from scratch. Each hit keeps its ids in item roles for OnItemActivated and
  // its look in a row widget.
  result_lw_->clear();
  for (const HistorySearchHit& hit : result.hits) {
    auto* item = new QListWidgetItem(result_lw_);
    item->setData(kRowIdRole, hit.id);
    item->setData(kRoomRole, hit.chatRoomUuid);
    item->setData(kContactRole, hit.contactUuid);
    QWidget* row = MakeRow(hit);
    // A width of 0 leaves the width to the list; only the row's height is used.
    item->setSizeHint(QSize(0, row->sizeHint().height()));
    result_lw_->setItemWidget(item, row);
  }
  QString status;
  // An error takes precedence over the count, and the indexing note is appended to whichever text
  // was chosen. The number shown is hits.size().
  if (result.failed)
    status = QStringLiteral("搜索出错，结果可能不全");
  else if (result.hits.isEmpty())
    status = QStringLiteral("无搜索结果");
  else if (result.more)
    status = QStringLiteral("最新的 %1 条结果").arg(result.hits.size());
  else
    status = QStringLiteral("共 %1 条结果").arg(result.hits.size());
  if (result.indexing) status += QStringLiteral("（索引建立中）");
  status_lb_->setText(status);
}

QWidget* HistorySearchPanel::MakeRow(const HistorySearchHit& hit) {
  // The row is made without a parent; setItemWidget in OnResults hands it to the list.
  auto* row = new QWidget();
  auto* layout = new QVBoxLayout(row);
  const int pad = static_cast<int>(std::lround(6 * scale_));
  layout->setContentsMargins(pad, pad, pad, pad);
  layout->setSpacing(static_cast<int>(std::lround(3 * scale_)));
  auto* head = new QHBoxLayout();
  // Names and message texts come from peers: plain text, or built escaped.
  auto* name = new QLabel(hit.contactName.isEmpty() ? QStringLiteral("未知联系人") : hit.contactName, row);
  name->setObjectName(QStringLiteral("name_lb"));
  name->setTextFormat(Qt::PlainText);
  auto* time = new QLabel(FormatMessageTime(hit.sendDate, false), row);
  time->setObjectName(QStringLiteral("time_lb"));
  time->setTextFormat(Qt::PlainText);
  time->setToolTip(hit.sendDate);
  head->addWidget(name, 1);
  head->addWidget(time);
  layout->addLayout(head);
  auto* text = new QLabel(row);
  text->setObjectName(QStringLiteral("text_lb"));
  text->setTextFormat(Qt::RichText);
  text->setTextInteractionFlags(Qt::NoTextInteraction);
  QString shown = MarkedHtml(hit.text, hit.spans, 60);
  if (hit.messageType == 1) shown = QStringLiteral("[文件] ") + shown;
  text->setText(shown);
  layout->addWidget(text);
  // Clicks pass through the row widget to the list, so itemClicked fires for the row.
  row->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  return row;
}

QString HistorySearchPanel::ResultHtml(int row) const {
  QListWidgetItem* item = result_lw_->item(row);
  QWidget* widget = item ? result_lw_->itemWidget(item) : nullptr;
  // The label is found by the object name set in MakeRow; a missing row or widget gives an empty
  // string.
  auto* label = widget ? widget->findChild<QLabel*>(QStringLiteral("text_lb")) : nullptr;
  return label ? label->text() : QString();
}

QString HistorySearchPanel::MarkedHtml(const QString& text, const QList<HistorySpan>& spans,
                                       int maxChars) {
  // One line: the results list shows a line per message.
  QString flat = text;
  // Each tab or line break is replaced one for one, so flat keeps the text's length and the
  // search's span offsets stay valid.
  for (QChar& c : flat)
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t')) c = QLatin1Char(' ');
  const QList<HistorySpan> marks = Merged(spans, flat.size());
  int begin = 0;
  int end = flat.size();
  // Worked case with 100 characters and maxChars 60. A first match at 50 gives begin 30, end 90. A
  // first match at 95 gives begin 75 and end 135, which clamps to 100; begin is then pulled back
  // to 40, so the window stays 60 long and ends at the text's end.
  if (maxChars > 0 && flat.size() > maxChars) {
    // Some words before the first match, so that it reads in context.
    const int first = marks.isEmpty() ? 0 : marks.first().start;
    begin = std::max(0, first - maxChars / 3);
    end = std::min<int>(flat.size(), begin + maxChars);
    begin = std::max(0, end - maxChars);
  }
  // Never cut a surrogate pair.
  if (begin > 0 && flat.at(begin).isLowSurrogate()) --begin;
  if (end < flat.size() && end > 0 && flat.at(end - 1).isHighSurrogate()) ++end;
  QString html;
  if (begin > 0) html += QStringLiteral("…");
  int at = begin;
  for (const HistorySpan& mark : marks) {
    // Each mark is clipped to the window, and marks wholly outside it are skipped. The text
    // between marks is escaped piece by piece, with at moving past every mark written.
    const int from = std::max(mark.start, begin);
    const int to = std::min(mark.start + mark.length, end);
    if (to <= from) continue;
    html += flat.mid(at, from - at).toHtmlEscaped();
    html += QLatin1String(kMarkOpen) + flat.mid(from, to - from).toHtmlEscaped() +
            QLatin1String(kMarkClose);
    at = to;
  }
  html += flat.mid(at, end - at).toHtmlEscaped();
  // An ellipsis marks each end that was cut.
  if (end < flat.size()) html += QStringLiteral("…");
  return html;
}

void HistorySearchPanel::OnItemActivated(QListWidgetItem* item) {
  if (!item) return;
  emit Sig_OpenResult(item->data(kRoomRole).toString(), item->data(kContactRole).toString(),
                      item->data(kRowIdRole).toLongLong());
}
