// The message-history search: a box to type words in, a switch between every
// conversation and the one on screen, and the matching messages newest first,
// each with its contact, its time and the words marked. Choosing one asks the
// owner to open that conversation at that message.
//
// A tool window of the main window, made once and shown from the room's tool
// bar. The searches run on HistorySearch's worker; each keystroke starts a
// new one, which cancels the one before, and only the newest answer is
// shown. GUI thread only. The search object is not owned and outlives the
// panel.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "store/history_search.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

class HistorySearchPanel : public QWidget {
  Q_OBJECT

 public:
  // Item data roles of a result row.
  static constexpr int kRowIdRole = Qt::UserRole + 1;
  static constexpr int kRoomRole = Qt::UserRole + 2;
  static constexpr int kContactRole = Qt::UserRole + 3;
  static constexpr int kLimit = 50;

  // scale: the interface's DPI factor; 0 takes DpiScale().
  HistorySearchPanel(HistorySearch* search, QWidget* parent = nullptr, double scale = 0);
  ~HistorySearchPanel() override;

  // The conversation on screen, which the switch narrows the search to;
  // an empty uuid disables the switch (every conversation is searched).
  void SetCurrentConversation(const QString& chatRoomUuid, const QString& contactName);
  // Narrows the search to the current conversation (when there is one).
  void SetOnlyCurrent(bool only);
  // Puts text into the box (which searches at once).
  void SetText(const QString& text);

  QLineEdit* SearchBox() const { return search_le_; }
  QCheckBox* OnlyCurrentSwitch() const { return current_cb_; }
  QListWidget* ResultList() const { return result_lw_; }
  QLabel* StatusLabel() const { return status_lb_; }
  // The rich text of result row i's message line, for tests and looks.
  QString ResultHtml(int row) const;

  // The message text around its first match, at most about maxChars long,
  // escaped, with every match inside <span> marks. Text and spans as the
  // search gave them; the text is peer-controlled and never read as markup.
  static QString MarkedHtml(const QString& text, const QList<HistorySpan>& spans, int maxChars);

 signals:
  // The user chose a result.
  void Sig_OpenResult(QString chatRoomUuid, QString contactUuid, qint64 rowId);

 private:
  void Search();
  void OnResults(const HistorySearchResult& result);
  void OnItemActivated(QListWidgetItem* item);
  QWidget* MakeRow(const HistorySearchHit& hit);

  HistorySearch* search_;
  double scale_;
  QString current_room_;
  QString current_name_;
  quint64 generation_ = 0;  // of the search whose answer is awaited
  QLineEdit* search_le_ = nullptr;
  QCheckBox* current_cb_ = nullptr;
  QLabel* status_lb_ = nullptr;
  QListWidget* result_lw_ = nullptr;
};
