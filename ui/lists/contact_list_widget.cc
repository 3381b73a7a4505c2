/*
 * Builds the row widgets the contact tree puts on its items: one layout holds an arrow label,
 * avatar label, name label, name editor and count label, and each constructor hides the parts its
 * mode does not use. Group rows keep a set of online member uuids and a child count for their
 * count label, and run the rename editor, which reports a chosen name through Sig_GroupRenamed or
 * a given-up new group through Sig_GroupCancelled. Styling follows the isOnline and isExpanded
 * dynamic properties, repolished after each change.
 */
#include "ui/lists/contact_list_widget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStyle>
#include <QVariant>

#include "ui/common/dpi_scale.h"
#include "ui/common/person_text.h"
#include "ui/frameless/qss_manager.h"
#include "ui/lists/list_text.h"

ContactListWidget::ContactListWidget(const BusinessCardInfo& card, bool online, QWidget* parent)
    : QWidget(parent), card_(card) {
  BuildForm();
  expand_lb_->hide();
  rename_le_->hide();
  groupCount_lb_->hide();
  // Contacts sit under their group's arrow.
  layout()->setContentsMargins(static_cast<int>(28 * DpiScale()), 0, 0, 0);
  // SetCard sets the name and avatar initials, then SetOnline sets the online property and also
  // rewrites card_.online.
  SetCard(card);
  SetOnline(online);
}

// In rename mode count_shown_ stays false, so the count stays hidden until the rename ends or
// SetChildCount is called.
ContactListWidget::ContactListWidget(const GroupInfo& group, bool renameMode, QWidget* parent)
    : QWidget(parent), group_mode_(true), group_(group) {
  BuildForm();
  headPortrait_lb_->hide();
  rename_le_->hide();
  name_lb_->setText(group.groupName);
  SetExpanded(false);
  if (renameMode) {
    StartRename();
  } else {
    count_shown_ = true;
    RefreshCount();
  }
}

void ContactListWidget::BuildForm() {
  setObjectName(QStringLiteral("ContactListWidget"));
  setAttribute(Qt::WA_StyledBackground, false);
  const double scale = DpiScale();
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(static_cast<int>(8 * scale), 0, static_cast<int>(8 * scale), 0);
  layout->setSpacing(static_cast<int>(8 * scale));
  expand_lb_ = new QLabel(this);
  expand_lb_->setObjectName(QStringLiteral("expand_lb"));
  expand_lb_->setTextFormat(Qt::PlainText);
  expand_lb_->setFixedSize(static_cast<int>(12 * scale), static_cast<int>(12 * scale));
  headPortrait_lb_ = new QLabel(this);
  headPortrait_lb_->setObjectName(QStringLiteral("headPortrait_lb"));
  headPortrait_lb_->setAlignment(Qt::AlignCenter);
  headPortrait_lb_->setTextFormat(Qt::PlainText);
  headPortrait_lb_->setFixedSize(static_cast<int>(30 * scale), static_cast<int>(30 * scale));
  name_lb_ = new QLabel(this);
  name_lb_->setObjectName(QStringLiteral("name_lb"));
  name_lb_->setTextFormat(Qt::PlainText);
  rename_le_ = new QLineEdit(this);
  rename_le_->setObjectName(QStringLiteral("rename_le"));
  rename_le_->setPlaceholderText(QStringLiteral("分组名称"));
  // Group names are limited to 32 characters.
  rename_le_->setMaxLength(32);
  groupCount_lb_ = new QLabel(this);
  groupCount_lb_->setObjectName(QStringLiteral("groupCount_lb"));
  groupCount_lb_->setTextFormat(Qt::PlainText);
  layout->addWidget(expand_lb_);
  layout->addWidget(headPortrait_lb_);
  layout->addWidget(name_lb_);
  layout->addWidget(rename_le_);
  layout->addWidget(groupCount_lb_);
  layout->addStretch(1);
  // The event filter sees Escape in the editor before QLineEdit does.
  rename_le_->installEventFilter(this);
  connect(rename_le_, &QLineEdit::editingFinished, this,
          &ContactListWidget::on_rename_le_editingFinished);
  (new QssManager(this))->Apply(QStringLiteral(":/qss/contact_list_widget.css"));
}

void ContactListWidget::SetCard(const BusinessCardInfo& card) {
  card_ = card;
  SetShownName(list_text::ShownName(card));
}

void ContactListWidget::SetShownName(const QString& name) {
  name_lb_->setText(name);
  // Only contact rows show the name's initials as the avatar.
  if (!group_mode_) headPortrait_lb_->setText(AvatarInitials(name));
}

QString ContactListWidget::ShownName() const { return name_lb_->text(); }

void ContactListWidget::SetOnline(bool online) {
  online_ = online;
  card_.online = online ? 1 : 0;
  // isOnline is a dynamic property read by the style sheet; Repolish makes the new value take
  // effect.
  headPortrait_lb_->setProperty("isOnline", online);
  QssManager::Repolish(headPortrait_lb_);
}

// A set, so repeated reports for one uuid count once.
void ContactListWidget::SetMemberOnline(const QString& uuid, bool online) {
  if (online)
    online_members_.insert(uuid);
  else
    online_members_.remove(uuid);
  RefreshCount();
}

void ContactListWidget::ForgetMember(const QString& uuid) {
  online_members_.remove(uuid);
  RefreshCount();
}

void ContactListWidget::SetChildCount(int count) {
  child_count_ = count;
  count_shown_ = true;
  RefreshCount();
}

QString ContactListWidget::CountText() const {
  return list_text::GroupCount(online_members_.size(), child_count_);
}

void ContactListWidget::RefreshCount() {
  if (!group_mode_) return;
  groupCount_lb_->setText(CountText());
  // The count stays hidden while the editor is showing.
  groupCount_lb_->setVisible(count_shown_ && rename_le_->isHidden());
}

void ContactListWidget::SetExpanded(bool expanded) {
  expand_lb_->setProperty("isExpanded", expanded);
  QssManager::Repolish(expand_lb_);
}

void ContactListWidget::StartRename() {
  if (!group_mode_) return;
  name_lb_->hide();
  groupCount_lb_->hide();
  rename_le_->setText(group_.groupName);
  rename_le_->show();
  FocusEditor();
}

bool ContactListWidget::IsRenaming() const { return !rename_le_->isHidden(); }

// Does nothing when the editor is hidden, so the delayed call from CreateGroup has no effect once
// the rename has ended.
void ContactListWidget::FocusEditor() {
  if (rename_le_->isHidden()) return;
  rename_le_->selectAll();
  rename_le_->setFocus(Qt::OtherFocusReason);
}

void ContactListWidget::CancelRename() {
  if (!group_mode_ || rename_le_->isHidden()) return;
  // Hidden first: the focus leaving the editor finishes its editing, which
  // must not store anything now.
  rename_le_->hide();
  // A group that never had a name asks the tree to remove it and leaves its name label hidden.
  if (group_.groupName.isEmpty()) {
    emit Sig_GroupCancelled(group_);
    return;
  }
  name_lb_->show();
  count_shown_ = true;
  RefreshCount();
}

bool ContactListWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == rename_le_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    CancelRename();
    // Returning true keeps the key from reaching the editor.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ContactListWidget::on_rename_le_editingFinished() {
  // Skipped when CancelRename already hid the editor.
  if (rename_le_->isHidden()) return;
  const QString typed = rename_le_->text();
  if (list_text::GroupNameFromInput(typed).isEmpty() && group_.groupName.isEmpty()) {
    // Enter on an empty name keeps the editor for a name; leaving it empty
    // (the focus went elsewhere) gives up the new group.
    if (!rename_le_->hasFocus()) CancelRename();
    return;
  }
  const QString name = list_text::GroupNameFromInput(typed);
  // Blank input on an already named group keeps the old name but still ends the edit and emits
  // Sig_GroupRenamed.
  if (!name.isEmpty()) group_.groupName = name;
  rename_le_->hide();
  name_lb_->setText(group_.groupName);
  name_lb_->show();
  count_shown_ = true;
  RefreshCount();
  emit Sig_GroupRenamed(group_);
}
