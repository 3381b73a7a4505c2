/*
 * Implements the contact tree as a QTreeWidget whose top-level items are groups (kGroupItemType,
 * GroupInfo under kGroupRole) holding contact items (kContactItemType, BusinessCardInfo under
 * kCardRole), each row drawn by a ContactListWidget set as its item widget. The constructor loads
 * or creates the groups, then LoadContacts fills them from the database with persist_ off so
 * loading writes nothing back. MoveContactToGroup rebuilds a contact through TakeContactItem and
 * InsertIntoGroup, which keep the group row's online set and child count in step and put online
 * contacts first. group_list_changed_ marks when the contact menu's group submenu must be rebuilt.
 */
#include "ui/lists/contact_list.h"

#include <QContextMenuEvent>
#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QUuid>

#include "store/chat_database.h"
#include "ui/common/app_services.h"
#include "ui/common/dpi_scale.h"
#include "ui/lists/contact_list_widget.h"
#include "ui/lists/list_text.h"

namespace {

// Serializes the card with its QDataStream operator into the bytes carried as kCardMime drag data;
// dropEvent reads them back with the matching >> operator.
QByteArray CardPayload(const BusinessCardInfo& card) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << card;
  return bytes;
}

// Same for a group under kGroupMime; the drag handlers below accept only kCardMime, so a dragged
// group is refused on drop.
QByteArray GroupPayload(const GroupInfo& group) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << group;
  return bytes;
}

}  // namespace

// Single selection and InternalMove drag mode; startDrag and the drop handlers below override the
// view's own drag and move handling.
ContactList::ContactList(AppServices* services, ChatDatabase* database, QWidget* parent)
    : QTreeWidget(parent), services_(services), database_(database) {
  setObjectName(QStringLiteral("contact_tw"));
  setHeaderHidden(true);
  setColumnCount(1);
  setIndentation(0);
  setExpandsOnDoubleClick(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  // Drops arrive at the viewport, so it has to accept them as well as the view.
  viewport()->setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::InternalMove);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

  // The menus are plain members that own their actions; contextMenuEvent compares these action
  // pointers with what exec returns.
  rename_action_ = group_menu_.addAction(QStringLiteral("重命名"));
  delete_group_action_ = group_menu_.addAction(QStringLiteral("删除分组"));
  remark_action_ = contact_menu_.addAction(QStringLiteral("备注昵称"));
  send_action_ = contact_menu_.addAction(QStringLiteral("发信息"));
  add_to_group_menu_ = contact_menu_.addMenu(QStringLiteral("添加到分组"));

  // A click on a group row opens or closes it.
  connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    if (item && item->type() == kGroupItemType) item->setExpanded(!item->isExpanded());
  });
  // Expanding or collapsing is mirrored onto the group row's arrow label.
  connect(this, &QTreeWidget::itemExpanded, this,
          [this](QTreeWidgetItem* item) { OnItemExpanded(item, true); });
  connect(this, &QTreeWidget::itemCollapsed, this,
          [this](QTreeWidgetItem* item) { OnItemExpanded(item, false); });
  connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    // Double-clicking a contact asks for a chat with its card, the online flag taken from the row
    // widget.
    if (item && item->type() == kContactItemType) emit Sig_SendMessageTo(CardOfItem(item));
  });

  // Without a database the list starts empty, and a fresh default group is made but not stored.
  const QList<GroupInfo> groups = database_ ? database_->LoadGroups() : QList<GroupInfo>();
  if (groups.isEmpty()) {
    // The new default group gets a random uuid and is saved at once so the next start finds it.
    GroupInfo group{QUuid::createUuid().toString(), QString::fromUtf8(kDefaultGroupName)};
    if (database_) database_->SaveGroup(group.groupUuid, group.groupName);
    default_group_ = AddGroupItem(group, false);
  } else {
    for (const GroupInfo& group : groups) {
      QTreeWidgetItem* item = AddGroupItem(group, false);
      // Only the first stored group named kDefaultGroupName becomes default_group_; later ones
      // with that name are ordinary groups. If none has the name, default_group_ stays null and
      // contacts without a group go to the top level.
      if (!default_group_ && group.groupName == QString::fromUtf8(kDefaultGroupName))
        default_group_ = item;
    }
  }
  if (default_group_) default_group_->setExpanded(true);
}

ContactList::~ContactList() = default;

// Builds a top-level group item whose drawn row is a group-mode ContactListWidget, 30 scaled
// pixels high; renameMode opens its name editor at once.
QTreeWidgetItem* ContactList::AddGroupItem(const GroupInfo& group, bool renameMode) {
  auto* item = new QTreeWidgetItem(kGroupItemType);
  item->setData(0, kGroupRole, QVariant::fromValue(group));
  item->setSizeHint(0, QSize(0, static_cast<int>(30 * DpiScale())));
  // Groups accept drops but lack ItemIsDragEnabled, so they cannot be dragged.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled);
  addTopLevelItem(item);
  auto* widget = new ContactListWidget(group, renameMode);
  // A finished rename rewrites the item's GroupInfo and stores it; for a group made by CreateGroup
  // this is its first save. The group submenu is marked for rebuilding.
  connect(widget, &ContactListWidget::Sig_GroupRenamed, this, [this, item](GroupInfo renamed) {
    item->setData(0, kGroupRole, QVariant::fromValue(renamed));
    if (database_) database_->SaveGroup(renamed.groupUuid, renamed.groupName);
    group_list_changed_ = true;
  });
  // Queued: the row widget is still inside its signal when the item goes.
  connect(widget, &ContactListWidget::Sig_GroupCancelled, this,
          [this](GroupInfo cancelled) { RemoveUnnamedGroup(cancelled.groupUuid); },
          Qt::QueuedConnection);
  setItemWidget(item, 0, widget);
  // Any added group, including the initial ones, makes the next contact menu rebuild its group
  // submenu.
  group_list_changed_ = true;
  return item;
}

// Null for a null item or an item whose widget is not a ContactListWidget.
ContactListWidget* ContactList::RowWidget(QTreeWidgetItem* item) const {
  return item ? qobject_cast<ContactListWidget*>(itemWidget(item, 0)) : nullptr;
}

void ContactList::OnItemExpanded(QTreeWidgetItem* item, bool expanded) {
  if (ContactListWidget* widget = RowWidget(item)) widget->SetExpanded(expanded);
}

// persist_ is cleared while loading so AddContact does not write back the contacts and memberships
// just read from the database.
void ContactList::LoadContacts(const QString& localUuid) {
  persist_ = false;
  const QList<BusinessCardInfo> cards =
      database_ ? database_->LoadContacts() : QList<BusinessCardInfo>();
  for (const BusinessCardInfo& card : cards) {
    // The local user's own card is never listed.
    if (card.uuid == localUuid) continue;
    QTreeWidgetItem* group = nullptr;
    const QString groupUuid = database_->GetContactGroup(card.uuid);
    if (!groupUuid.isEmpty()) {
      // FindContactItem also matches contacts, so the hit is kept only when it is a group;
      // otherwise, or with no stored group, AddContact puts the contact in the default group.
      group = FindContactItem(groupUuid);
      if (group && group->type() != kGroupItemType) group = nullptr;
    }
    AddContact(card, group, false);
  }
  persist_ = true;
}

// Linear search over two levels: each group is matched by groupUuid before its children are
// checked by card uuid, and top-level contacts by card uuid; the first match in tree order wins.
QTreeWidgetItem* ContactList::FindContactItem(const QString& uuid) const {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = topLevelItem(i);
    if (top->type() == kGroupItemType) {
      if (top->data(0, kGroupRole).value<GroupInfo>().groupUuid == uuid) return top;
      for (int j = 0; j < top->childCount(); ++j) {
        QTreeWidgetItem* child = top->child(j);
        if (child->data(0, kCardRole).value<BusinessCardInfo>().uuid == uuid) return child;
      }
    } else if (top->data(0, kCardRole).value<BusinessCardInfo>().uuid == uuid) {
      return top;
    }
  }
  return nullptr;
}

// Returns an empty card for anything but a contact item; when a row widget is set, the online flag
// comes from it rather than from the role data.
BusinessCardInfo ContactList::CardOfItem(QTreeWidgetItem* item) const {
  if (!item || item->type() != kContactItemType) return BusinessCardInfo();
  BusinessCardInfo card = item->data(0, kCardRole).value<BusinessCardInfo>();
  if (ContactListWidget* widget = RowWidget(item)) card.online = widget->IsOnline() ? 1 : 0;
  return card;
}

// Cards without a uuid give null; a uuid already present as a contact returns that item untouched,
// so a repeated add neither duplicates nor updates the card.
QTreeWidgetItem* ContactList::AddContact(const BusinessCardInfo& card, QTreeWidgetItem* group,
                                         bool select) {
  if (card.uuid.isEmpty()) return nullptr;
  if (QTreeWidgetItem* existing = FindContactItem(card.uuid)) {
    if (existing->type() == kContactItemType) return existing;
  }
  // The card is stored before the item is built; while LoadContacts runs persist_ is false and
  // nothing is written.
  if (persist_ && database_) database_->SaveContact(card);
  if (!group) group = default_group_;
  auto* item = new QTreeWidgetItem(kContactItemType);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
  InsertIntoGroup(item, card, group);
  // Membership is stored only when there is a group; a contact put at the top level gets no stored
  // group.
  if (persist_ && database_ && group)
    database_->SetContactGroup(card.uuid, group->data(0, kGroupRole).value<GroupInfo>().groupUuid);
  if (select) setCurrentItem(item);
  return item;
}

// The online flag comes from AppServices at insert time, not from the card passed in; without
// services every contact starts offline. Items are 40 scaled pixels high.
void ContactList::InsertIntoGroup(QTreeWidgetItem* item, const BusinessCardInfo& card,
                                  QTreeWidgetItem* group) {
  const bool online = services_ && services_->IsPeerOnline(card.uuid);
  BusinessCardInfo stored = card;
  stored.online = online ? 1 : 0;
  item->setData(0, kCardRole, QVariant::fromValue(stored));
  item->setSizeHint(0, QSize(0, static_cast<int>(40 * DpiScale())));
  if (group) {
    // Online contacts lead their group.
    if (online)
      group->insertChild(0, item);
    else
      group->addChild(item);
    // The group row keeps its own set of online uuids and the child count; both are refreshed here
    // so its count label matches the children.
    if (ContactListWidget* widget = RowWidget(group)) widget->SetMemberOnline(card.uuid, online);
    RefreshGroupCount(group);
  } else {
    addTopLevelItem(item);
  }
  // The row widget is set only after the item is in the tree, since the view places item widgets
  // by the item's index.
  setItemWidget(item, 0, new ContactListWidget(stored, online));
}

// Shows the group's current child total; online members are tracked separately through
// SetMemberOnline and ForgetMember.
void ContactList::RefreshGroupCount(QTreeWidgetItem* group) {
  if (ContactListWidget* widget = RowWidget(group)) widget->SetChildCount(group->childCount());
}

// Detaches without deleting, and the caller owns the returned item. For a child it also drops the
// uuid from the group row's online set and refreshes the count.
QTreeWidgetItem* ContactList::TakeContactItem(QTreeWidgetItem* item) {
  if (!item) return nullptr;
  QTreeWidgetItem* parent = item->parent();
  const QString uuid = item->data(0, kCardRole).value<BusinessCardInfo>().uuid;
  if (parent) {
    parent->removeChild(item);
    if (ContactListWidget* widget = RowWidget(parent)) widget->ForgetMember(uuid);
    RefreshGroupCount(parent);
  } else {
    takeTopLevelItem(indexOfTopLevelItem(item));
  }
  return item;
}

// A null group means default_group_; a move into the contact's current group does nothing.
void ContactList::MoveContactToGroup(QTreeWidgetItem* contact, QTreeWidgetItem* group) {
  if (!contact || contact->type() != kContactItemType) return;
  if (!group) group = default_group_;
  // When both are null, a top-level contact with no default group, the move goes ahead and the
  // contact is re-added at the top level.
  if (contact->parent() == group && group) return;
  // The card is read before the item is deleted, its online flag from the row widget.
  const BusinessCardInfo card = CardOfItem(contact);
  // The old item and its row widget are deleted and a new item built, so InsertIntoGroup places it
  // by online state and gives it a fresh row widget.
  delete TakeContactItem(contact);
  auto* item = new QTreeWidgetItem(kContactItemType);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled);
  InsertIntoGroup(item, card, group);
  if (database_ && group)
    database_->SetContactGroup(card.uuid, group->data(0, kGroupRole).value<GroupInfo>().groupUuid);
  if (group) group->setExpanded(true);
  setCurrentItem(item);
}

// Group uuids also match in FindContactItem, so the type check drops them.
void ContactList::SetContactOnline(const QString& uuid, bool online, const QString& shownName) {
  QTreeWidgetItem* item = FindContactItem(uuid);
  if (!item || item->type() != kContactItemType) return;
  BusinessCardInfo card = item->data(0, kCardRole).value<BusinessCardInfo>();
  card.online = online ? 1 : 0;
  item->setData(0, kCardRole, QVariant::fromValue(card));
  QTreeWidgetItem* group = item->parent();
  if (group) {
    if (ContactListWidget* widget = RowWidget(group)) widget->SetMemberOnline(uuid, online);
    // Keep the online ones first: a contact coming online moves to the top of
    // its group, one going offline to the end.
    const int index = group->indexOfChild(item);
    // Example: in a group of 5, an item at index 3 going online has target 0 and moves; going
    // offline its target is 4.
    const int target = online ? 0 : group->childCount() - 1;
    if (index != target) {
      group->removeChild(item);
      // After removeChild the group has one child fewer, so inserting at childCount() appends at
      // the end.
      group->insertChild(online ? 0 : group->childCount(), item);
      setItemWidget(item, 0, new ContactListWidget(card, online));
    }
  }
  // The shown name is replaced only when a name was given and the card has no remark.
  if (ContactListWidget* widget = RowWidget(item)) {
    widget->SetOnline(online);
    if (!shownName.isEmpty() && card.remark.isEmpty()) widget->SetShownName(shownName);
  }
}

// Takes the incoming card but keeps the old remark when the new card has none, so a card update
// does not wipe the local remark; nothing is written to the database here.
void ContactList::UpdateContactCard(const BusinessCardInfo& card) {
  QTreeWidgetItem* item = FindContactItem(card.uuid);
  if (!item || item->type() != kContactItemType) return;
  BusinessCardInfo stored = item->data(0, kCardRole).value<BusinessCardInfo>();
  const QString remark = stored.remark;
  stored = card;
  if (stored.remark.isEmpty()) stored.remark = remark;
  item->setData(0, kCardRole, QVariant::fromValue(stored));
  if (ContactListWidget* widget = RowWidget(item)) {
    widget->SetCard(stored);
    // The online state is taken from the incoming card, not from AppServices.
    widget->SetOnline(stored.online != 0);
  }
  emit Sig_ContactInfoChanged(stored);
}

// The whole card is saved with the new remark, then listeners are told through
// Sig_ContactInfoChanged.
void ContactList::SetRemark(const QString& uuid, const QString& remark) {
  QTreeWidgetItem* item = FindContactItem(uuid);
  if (!item || item->type() != kContactItemType) return;
  BusinessCardInfo card = item->data(0, kCardRole).value<BusinessCardInfo>();
  card.remark = remark;
  item->setData(0, kCardRole, QVariant::fromValue(card));
  if (database_) database_->SaveContact(card);
  if (ContactListWidget* widget = RowWidget(item)) widget->SetCard(card);
  emit Sig_ContactInfoChanged(card);
}

// The new group has an empty name and is not stored until Sig_GroupRenamed; if the name is given
// up, Sig_GroupCancelled leads to RemoveUnnamedGroup.
QTreeWidgetItem* ContactList::CreateGroup() {
  GroupInfo group{QUuid::createUuid().toString(), QString()};
  QTreeWidgetItem* item = AddGroupItem(group, true);
  setCurrentItem(item);
  scrollToItem(item);
  // The row widget is placed and shown by the view's next layout pass; the
  // focus can only go to its editor after that.
  if (ContactListWidget* widget = RowWidget(item)) {
    // The first call works when the widget is already shown; the zero-delay retry runs after the
    // layout pass and is bound to the widget, so it is dropped if the widget is destroyed first.
    widget->FocusEditor();
    QTimer::singleShot(0, widget, [widget] { widget->FocusEditor(); });
  }
  return item;
}

// Removes only an empty group that still has no name, so one that was named or got contacts
// meanwhile stays; deleting the item also takes it out of the tree.
void ContactList::RemoveUnnamedGroup(const QString& groupUuid) {
  QTreeWidgetItem* item = FindContactItem(groupUuid);
  if (!item || item->type() != kGroupItemType) return;
  if (!item->data(0, kGroupRole).value<GroupInfo>().groupName.isEmpty()) return;
  if (item->childCount() > 0) return;
  delete item;
  group_list_changed_ = true;
}

// Adds the children of each group and one for each top-level contact; empty groups add zero.
int ContactList::ContactCount() const {
  int count = 0;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = topLevelItem(i);
    count += top->type() == kGroupItemType ? top->childCount() : 1;
  }
  return count;
}

// Refuses null, contact items and default_group_.
bool ContactList::CanDeleteGroup(QTreeWidgetItem* group) const {
  return group && group->type() == kGroupItemType && group != default_group_;
}

// An empty group is deleted without asking.
bool ContactList::RequestDeleteGroup(QTreeWidgetItem* group) {
  if (!CanDeleteGroup(group)) return false;
  const int contacts = group->childCount();
  if (contacts > 0) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("删除分组"),
                    QStringLiteral("分组“%1”中的 %2 位联系人将移到“%3”。确定删除这个分组吗？")
                        .arg(group->data(0, kGroupRole).value<GroupInfo>().groupName)
                        .arg(contacts)
                        .arg(QString::fromUtf8(kDefaultGroupName)),
                    QMessageBox::NoButton, this);
    box.setTextFormat(Qt::PlainText);  // the group name is the user's text
    QPushButton* remove = box.addButton(QStringLiteral("删除"), QMessageBox::AcceptRole);
    QPushButton* keep = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // Cancel is both the default and the Escape button, so Enter or Escape keeps the group.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    // exec runs a nested event loop, so signals and timers can change the tree before it returns.
    box.exec();
    if (box.clickedButton() != remove) return false;
    // The tree may have changed while the box was open.
    if (!CanDeleteGroup(group) || indexOfTopLevelItem(group) < 0) return false;
  }
  DeleteGroup(group);
  return true;
}

// Empties the group by always taking child 0: MoveContactToGroup removes it from this group, so
// the loop ends when no children are left.
void ContactList::DeleteGroup(QTreeWidgetItem* group) {
  if (!CanDeleteGroup(group)) return;
  const GroupInfo info = group->data(0, kGroupRole).value<GroupInfo>();
  while (group->childCount() > 0) {
    QTreeWidgetItem* child = group->child(0);
    if (default_group_) {
      MoveContactToGroup(child, default_group_);
      continue;
    }
    // With no default group the contacts become top-level items, each with a new row widget.
    const BusinessCardInfo card = CardOfItem(child);
    group->removeChild(child);
    addTopLevelItem(child);
    setItemWidget(child, 0, new ContactListWidget(card, card.online != 0));
  }
  if (database_) database_->DeleteGroup(info.groupUuid);
  delete group;
  group_list_changed_ = true;
}

// Base handling runs first so the press also selects the row; the signal carries the item under
// the pointer, null over empty space.
void ContactList::mousePressEvent(QMouseEvent* event) {
  QTreeWidget::mousePressEvent(event);
  if (event->button() == Qt::RightButton) emit Sig_RightButtonClicked(itemAt(event->pos()));
}

// Rebuilds the submenu from the top-level groups in tree order, each action's data holding the
// group uuid; the submenu is disabled when there are no groups.
void ContactList::RebuildGroupMenu() {
  add_to_group_menu_->clear();
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = topLevelItem(i);
    if (top->type() != kGroupItemType) continue;
    const GroupInfo group = top->data(0, kGroupRole).value<GroupInfo>();
    QAction* action = add_to_group_menu_->addAction(group.groupName);
    action->setData(group.groupUuid);
  }
  add_to_group_menu_->setEnabled(!add_to_group_menu_->actions().isEmpty());
  group_list_changed_ = false;
}

// Group rows get the rename/delete menu; contact rows get the contact menu, whose group submenu is
// rebuilt only after groups were added, renamed or deleted.
void ContactList::contextMenuEvent(QContextMenuEvent* event) {
  QTreeWidgetItem* item = itemAt(event->pos());
  if (!item) return;
  if (item->type() == kGroupItemType) {
    // "默认分组" takes the contacts of deleted groups and stays.
    delete_group_action_->setEnabled(CanDeleteGroup(item));
    QAction* chosen = group_menu_.exec(event->globalPos());
    if (chosen == rename_action_) {
      if (ContactListWidget* widget = RowWidget(item)) widget->StartRename();
    } else if (chosen == delete_group_action_) {
      RequestDeleteGroup(item);
    }
    return;
  }
  if (group_list_changed_) RebuildGroupMenu();
  QAction* chosen = contact_menu_.exec(event->globalPos());
  if (!chosen) return;
  // Read after the menu closes; for send and remark it carries the row widget's online flag.
  const BusinessCardInfo card = CardOfItem(item);
  if (chosen == send_action_) {
    emit Sig_SendMessageTo(card);
  } else if (chosen == remark_action_) {
    emit Sig_RemarkRequested(card.uuid, list_text::ShownName(card));
  } else if (chosen->parent() == add_to_group_menu_ || add_to_group_menu_->actions().contains(chosen)) {
    // The action's data is the target group uuid; if that group is gone, FindContactItem gives
    // null and the contact goes to the default group.
    MoveContactToGroup(item, FindContactItem(chosen->data().toString()));
  }
}

// Replaces the view's drag: the current item is serialized under kCardMime or kGroupMime and its
// row widget's image is the drag pixmap.
void ContactList::startDrag(Qt::DropActions supportedActions) {
  QTreeWidgetItem* item = currentItem();
  if (!item) return;
  // The QDrag takes ownership of the mime data.
  auto* mime = new QMimeData;
  if (item->type() == kContactItemType)
    mime->setData(QString::fromUtf8(kCardMime), CardPayload(CardOfItem(item)));
  else
    mime->setData(QString::fromUtf8(kGroupMime),
                  GroupPayload(item->data(0, kGroupRole).value<GroupInfo>()));
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  if (QWidget* widget = RowWidget(item)) drag->setPixmap(widget->grab());
  // MoveAction is requested whenever the view supports it, otherwise all supported actions.
  drag->exec(supportedActions & Qt::MoveAction ? Qt::MoveAction : supportedActions);
}

// Only card drags started from this same tree are accepted; drags from elsewhere and group drags
// are refused.
void ContactList::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasFormat(QString::fromUtf8(kCardMime)) && event->source() == this)
    event->acceptProposedAction();
  else
    event->ignore();
}

void ContactList::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasFormat(QString::fromUtf8(kCardMime)) && event->source() == this) {
    event->setDropAction(Qt::MoveAction);
    event->accept();
  } else {
    event->ignore();
  }
}

// The dragged card is decoded from the payload and found again by uuid, since no item pointer is
// carried.
void ContactList::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasFormat(QString::fromUtf8(kCardMime)) || event->source() != this) {
    event->ignore();
    return;
  }
  BusinessCardInfo card;
  QDataStream in(event->mimeData()->data(QString::fromUtf8(kCardMime)));
  in >> card;
  QTreeWidgetItem* dragged = FindContactItem(card.uuid);
  QTreeWidgetItem* target = itemAt(event->pos());
  QTreeWidgetItem* group = nullptr;
  // A drop on a group row joins that group, on a contact row that contact's parent; on empty space
  // group stays null and MoveContactToGroup uses the default group.
  if (target && target->type() == kGroupItemType)
    group = target;
  else if (target && target->type() == kContactItemType)
    group = target->parent();
  event->setDropAction(Qt::MoveAction);
  event->accept();
  // The move is done here; the view's own internal move must not run too.
  if (dragged && dragged->type() == kContactItemType) MoveContactToGroup(dragged, group);
}
