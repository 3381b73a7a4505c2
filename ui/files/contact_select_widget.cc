/*
 * Builds one contact row for forwarding: avatar letters and the shown name from person_text, plus
 * either a check button (select mode) or a remove button (selected mode). Both buttons report
 * through sig_transpondSelected with the stored card copy. The toggle reports its checked state,
 * and remove always reports false. SetChecked changes the check silently, while Toggle signals.
 */
#include "ui/files/contact_select_widget.h"

#include <QHBoxLayout>
#include <QVariant>

#include "ui/common/dpi_scale.h"
#include "ui/common/person_text.h"
#include "ui/frameless/qss_manager.h"

ContactSelectWidget::ContactSelectWidget(const BusinessCardInfo& card, bool online, Mode mode,
                                         QWidget* parent)
    : QWidget(parent), card_(card) {
  setObjectName(QStringLiteral("ContactSelectWidget"));
  const double scale = DpiScale();
  auto* layout = new QHBoxLayout(this);
  // Pixel values are the scale times the design value, truncated: 12 at 1.25 gives 15.
  layout->setContentsMargins(static_cast<int>(12 * scale), 0, static_cast<int>(12 * scale), 0);
  layout->setSpacing(static_cast<int>(8 * scale));
  // Name and avatar letters as the contact lists show them.
  const QString name = PersonShownName(card);
  label_headPortrait_ = new QLabel(AvatarInitials(name), this);
  label_headPortrait_->setObjectName(QStringLiteral("label_headPortrait"));
  label_headPortrait_->setTextFormat(Qt::PlainText);
  label_headPortrait_->setToolTip(QStringLiteral("头像"));
  // This is a dynamic property that the applied style sheet can select on.
  label_headPortrait_->setProperty("isOnline", online);
  name_lb_ = new QLabel(this);
  name_lb_->setObjectName(QStringLiteral("name_lb"));
  name_lb_->setTextFormat(Qt::PlainText);
  // A minimum width of 1 lets the layout squeeze a long name, and the tooltip keeps the whole name
  // readable.
  name_lb_->setMinimumWidth(1);
  name_lb_->setText(name);
  name_lb_->setToolTip(name);
  pushButton_selected_ = new QPushButton(this);
  pushButton_selected_->setObjectName(QStringLiteral("pushButton_selected"));
  pushButton_selected_->setCheckable(true);
  pushButton_selected_->setFocusPolicy(Qt::NoFocus);
  pushButton_selected_->setCursor(Qt::PointingHandCursor);
  pushButton_delete_ = new QPushButton(this);
  pushButton_delete_->setObjectName(QStringLiteral("pushButton_delete"));
  pushButton_delete_->setFocusPolicy(Qt::NoFocus);
  pushButton_delete_->setCursor(Qt::PointingHandCursor);
  pushButton_delete_->setToolTip(QStringLiteral("移除"));
  layout->addWidget(label_headPortrait_);
  layout->addWidget(name_lb_, 1);
  layout->addWidget(pushButton_selected_);
  layout->addWidget(pushButton_delete_);
  pushButton_selected_->setVisible(mode == Mode::kSelect);
  pushButton_delete_->setVisible(mode == Mode::kSelected);

  connect(pushButton_selected_, &QPushButton::toggled, this,
          [this](bool checked) { emit sig_transpondSelected(checked, card_); });
  connect(pushButton_delete_, &QPushButton::clicked, this,
          [this] { emit sig_transpondSelected(false, card_); });
  (new QssManager(this))->Apply(QStringLiteral(":/qss/contact_select_widget.css"));
}

void ContactSelectWidget::SetChecked(bool checked) {
  // Signals are blocked so that a state set from outside is not reported back through
  // sig_transpondSelected.
  QSignalBlocker block(pushButton_selected_);
  pushButton_selected_->setChecked(checked);
}

// toggle() emits toggled, so this call does report the new state.
void ContactSelectWidget::Toggle() { pushButton_selected_->toggle(); }
