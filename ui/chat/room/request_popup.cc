/*
 * Builds a one-line bar with a message label and reject and accept buttons, hidden until
 * ShowRequest fills in the text and kind. That kind, and the sharer stored by SetSharer, are read
 * when a button is clicked. For the two screen-share kinds the click goes to AppServices for that
 * device and uuid and is then signalled to the owner; any other kind only hides the bar.
 */
#include "ui/chat/room/request_popup.h"

#include <QHBoxLayout>

#include "ui/common/app_services.h"
#include "ui/frameless/qss_manager.h"

RequestPopup::RequestPopup(AppServices* services, QWidget* parent)
    : QWidget(parent), services_(services) {
  setObjectName(QStringLiteral("RequestPopup"));
  setWindowTitle(QStringLiteral("Form"));
  setAttribute(Qt::WA_StyledBackground, true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 4, 12, 4);
  message_lb_ = new QLabel(QStringLiteral("对方发起了屏幕共享"), this);
  message_lb_->setObjectName(QStringLiteral("message_lb"));
  message_lb_->setTextFormat(Qt::PlainText);
  reject_btn_ = new QPushButton(QStringLiteral("拒绝"), this);
  reject_btn_->setObjectName(QStringLiteral("reject_btn"));
  accept_btn_ = new QPushButton(QStringLiteral("接受"), this);
  accept_btn_->setObjectName(QStringLiteral("accept_btn"));
  // Both buttons get a pointer cursor and no focus, so clicking them does not take keyboard focus.
  for (QPushButton* button : {reject_btn_, accept_btn_}) {
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
  }
  layout->addWidget(message_lb_, 1);
  layout->addWidget(reject_btn_);
  layout->addWidget(accept_btn_);
  connect(reject_btn_, &QPushButton::clicked, this, &RequestPopup::on_reject_btn_clicked);
  connect(accept_btn_, &QPushButton::clicked, this, &RequestPopup::on_accept_btn_clicked);
  (new QssManager(this))->Apply(QStringLiteral(":/qss/request_popup.css"));
  resize(575, 35);
  hide();
}

void RequestPopup::ShowRequest(int kind, const QString& text) {
  kind_ = kind;
  message_lb_->setText(text);
  // Only kWatchAgain changes the wording; every other kind gets the plain labels, which also
  // resets labels left by an earlier watch-again request.
  const bool again = kind == kWatchAgain;
  accept_btn_->setText(again ? QStringLiteral("继续观看") : QStringLiteral("接受"));
  reject_btn_->setText(again ? QStringLiteral("不再观看") : QStringLiteral("拒绝"));
  show();
  raise();
}

void RequestPopup::SetSharer(const QString& device, const QString& uuid) {
  sharer_device_ = device;
  sharer_uuid_ = uuid;
}

void RequestPopup::on_reject_btn_clicked() {
  // Hidden first: the room's reaction may show the bar again.
  hide();
  if (kind_ == kShareScreen || kind_ == kWatchAgain) {
    // A null services_ skips the call, but the signal is still emitted. Any other kind, including
    // the initial 0, only hides the bar.
    if (services_) services_->RejectShareScreenOf(sharer_device_, sharer_uuid_);
    emit Sig_RejectedScreenShare();
  }
}

void RequestPopup::on_accept_btn_clicked() {
  hide();
  if (kind_ == kShareScreen || kind_ == kWatchAgain) {
    if (services_) services_->OpenShareScreenOf(sharer_device_, sharer_uuid_);
    emit Sig_AcceptedScreenShare();
  }
}
