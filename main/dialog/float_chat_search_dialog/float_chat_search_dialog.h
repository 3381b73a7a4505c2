// The popup under the main window's search box: the contacts whose name or
// remark matches what is typed and, under "聊天记录", the messages that
// contain it (newest first, the words marked), or "无搜索结果". Choosing a
// contact asks the main window to open that conversation; choosing a message,
// to open its conversation at that message.
//
// A child of the main window, created once and hidden between searches. It
// never takes the keyboard focus, so typing continues in the search box while
// it is shown; so it watches the application's input while shown and hides
// on Escape, on a click outside itself and its anchor (the search box), and
// when its window loses the activation. GUI thread only.
#pragma once

#include <QList>
#include <QPointer>

#include "store/business_card_info.h"
#include "store/history_search.h"
#include "ui/frameless/frameless_dialog.h"

class AppServices;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class QWidget;

class FloatChatSearchDialog : public frameless::FramelessDialog {
  Q_OBJECT

 public:
  // The item data role under which each result row keeps its card.
  static constexpr int kCardRole = 1002;

  // services: asked for the online marks; may be null (all shown offline).
  FloatChatSearchDialog(AppServices* services, QWidget* parent);
  ~FloatChatSearchDialog() override;

  // Item data roles of a message row: its history row id, its room and the
  // room's contact.
  static constexpr int kRowIdRole = 1003;
  static constexpr int kRoomRole = 1004;
  static constexpr int kContactRole = 1005;

  // Replaces the shown contacts; with no messages either, "无搜索结果" shows.
  void SetResults(const QList<BusinessCardInfo>& cards);
  // Replaces the shown messages (arriving after the contacts, from the
  // history search).
  void SetMessageResults(const QList<HistorySearchHit>& hits);

  QListWidget* ResultList() const { return listWidget_result_; }
  QListWidget* MessageList() const { return listWidget_message_; }
  bool ShowsEmptyPage() const;
  // A click inside the anchor (the search box) leaves the popup open.
  void SetAnchor(QWidget* anchor) { anchor_ = anchor; }

 signals:
  void sig_sendMassageTo(BusinessCardInfo card);
  void Sig_OpenMessage(QString chatRoomUuid, QString contactUuid, qint64 rowId);

 public slots:
  void on_listWidget_result_itemClicked(QListWidgetItem* item);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool Contains(const QPoint& globalPos) const;
  // Shows the sections that have rows, or the empty page.
  void UpdatePages();

  AppServices* const services_;
  QStackedWidget* stackedWidget_ = nullptr;
  QWidget* result_page_ = nullptr;
  QWidget* empty_page_ = nullptr;
  QListWidget* listWidget_result_ = nullptr;
  QLabel* contactTitle_lb_ = nullptr;
  QLabel* messageTitle_lb_ = nullptr;
  QListWidget* listWidget_message_ = nullptr;
  QPointer<QWidget> anchor_;
  bool watching_ = false;  // the application event filter is installed
};
