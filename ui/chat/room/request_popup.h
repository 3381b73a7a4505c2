// The bar at the top of a conversation that offers the contact's screen
// share: accept opens it through the application, reject declines it (the
// application tells the sharer). After the user closed the video window of
// a share that goes on, the same bar offers to watch it again. One per
// room, inside its message area. GUI thread only.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

class AppServices;

class RequestPopup : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kShareScreen = 2;
  // A share the user stopped watching while it goes on.
  static constexpr int kWatchAgain = 3;

  // services is not owned and outlives the bar; it may be null (nothing opens).
  explicit RequestPopup(AppServices* services, QWidget* parent = nullptr);

  // Shows text with the two buttons (named for the kind) and raises the bar
  // above the messages.
  void ShowRequest(int kind, const QString& text);
  // Whose share the buttons accept or decline: the room's contact.
  void SetSharer(const QString& device, const QString& uuid);
  int Kind() const { return kind_; }
  QLabel* MessageLabel() const { return message_lb_; }
  QPushButton* AcceptButton() const { return accept_btn_; }
  QPushButton* RejectButton() const { return reject_btn_; }

 signals:
  void Sig_AcceptedScreenShare();
  void Sig_RejectedScreenShare();

 private slots:
  void on_reject_btn_clicked();
  void on_accept_btn_clicked();

 private:
  AppServices* services_;
  int kind_ = 0;
  QString sharer_device_;
  QString sharer_uuid_;
  QLabel* message_lb_ = nullptr;
  QPushButton* reject_btn_ = nullptr;
  QPushButton* accept_btn_ = nullptr;
};
