/*
 * The program's main window builds a three-column form: navigation buttons; the conversation and
 * contact lists under a search box; and a right-hand stack that holds an empty page, a
 * business-card page and the chat rooms. It routes events between those lists, the rooms, the
 * dialogs and AppServices. Presence, messages, card updates and screen-share events come in
 * through public methods such as UpdateWithSeq and OnShareEnded, which update the contact tree and
 * the conversation list and may notify the user or blink the tray icon. Sending goes from the
 * current row's input to its room. The program's own screen share is tracked in sharing_ and
 * share_card_ from OnStartShareScreen until EndOwnShare. Closing either hides the window to the
 * tray or saves state and quits.
 */
#include "main/main_window/main_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTreeWidgetItemIterator>
#include <QWindow>

#include "base/settings.h"
#include "main/dialog/business_card_widget/business_card_widget.h"
#include "main/dialog/float_chat_search_dialog/float_chat_search_dialog.h"
#include "main/dialog/rename_host_dialog/rename_host_dialog.h"
#include "main/dialog/setting_dialog/setting_dialog.h"
#include "main/dialog/share_screen_dialog/share_screen_dialog.h"
#include "main/main_window/desktop_notifier.h"
#include "main/settings_keys.h"
#include "main/chat_app.h"
#include "media/display_session.h"
#include "store/chat_database.h"
#include "store/history_search.h"
#include "ui/chat/bubble/download_service.h"
#include "ui/chat/input/emoji_dialog.h"
#include "ui/chat/input/input_text_edit.h"
#include "ui/chat/room/chat_room_widget.h"
#include "ui/chat/search/history_search_panel.h"
#include "ui/chat/room/request_popup.h"
#include "ui/common/app_services.h"
#include "ui/files/file_management_dialog.h"
#include "ui/files/file_mgr.h"
#include "ui/files/send_single_file_dialog.h"
#include "ui/common/dpi_scale.h"
#include "ui/frameless/frameless_helper.h"
#include "ui/frameless/qss_manager.h"
#include "ui/lists/base_button.h"
#include "ui/screenshot/screen_shot_widget.h"
#include "ui/lists/chat_list.h"
#include "ui/lists/chat_list_widget.h"
#include "ui/lists/contact_list.h"
#include "ui/lists/contact_list_widget.h"
#include "ui/lists/list_text.h"

namespace {

// Truncates toward zero after scaling: 44 px at a scale of 1.5 gives 66.
int Scaled(double pixels) { return static_cast<int>(pixels * DpiScale()); }

// The object name does two jobs. The style sheet selects on it, and connectSlotsByName at the end
// of the constructor uses it to pair the button with a slot named on_<name>_clicked. That is how
// buttons with no member, such as "pickContact_btn" and "refresh_btn_2", reach their slots. No
// focus, so a click leaves the focus in the message input.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text = QString()) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text = QString()) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Created without a parent; the stacked widget it is added to takes ownership of it.
QWidget* MakePage(const char* name) {
  auto* page = new QWidget;
  page->setObjectName(QString::fromLatin1(name));
  return page;
}

}  // namespace

// BuildForm has to run first, because every later step uses the widgets it creates.
// connectSlotsByName runs last, once every named child exists.
MainWindow::MainWindow(AppServices* services, ChatDatabase* database, QWidget* parent)
    : frameless::FramelessWindow(parent), services_(services), database_(database) {
  // 1. The form, flags, title and style.
  BuildForm();
  setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
  setWindowTitle(QStringLiteral("QN快信"));
  (new QssManager(this))->Apply(QStringLiteral(":/qss/main-window.css"));

  // 2. The remembered maximised state picks the button's look.
  max_btn_->setProperty("isMaximized",
                        GetBoolSetting(settings_key::kIsMaximized, settings_key::kIsMaximizedDefault));
  // Kept in logo_ because the tray's blinking swaps the icon out and StopAlert puts this one back.
  logo_ = QIcon(QStringLiteral(":/image/logo.png"));
  setWindowIcon(logo_);

  // 3. Sizes.
  titleBar_->setFixedHeight(Scaled(44));
  centerMiddle_->setMinimumWidth(Scaled(250));
  centerRight_->setMinimumWidth(Scaled(480));
  resize(Scaled(920), Scaled(620));
  // Centred on the primary screen. A geometry saved by an earlier close replaces this position in
  // step 7.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  // 4. Connections 1-3, the conversation list and the title bar.
  connect(chatListWidget_, &ChatList::Sig_AddIntoChatRoomSW, this,
          [this](QWidget* widget) { AttachRoom(qobject_cast<ChatRoomWidget*>(widget)); });
  // Connected before LoadChatList, so any room announced while the saved conversations load is
  // attached as well.
  connect(chatListWidget_, &ChatList::Sig_AddNewMessageCount, chat_btn_,
          &BaseButton::AddNewMessageCount);
  chatRoom_sw_->setCurrentWidget(chatRoomNullPage_);
  chatListWidget_->LoadChatList();
  InitTitle();
  InitTrayIcon();
  InitSendKeyMenu();
  InitScreenShotMenu();
  // The header's refresh button stays hidden; its slot would only bring back the list page.
  refresh_btn_1_->hide();

  // 5. Search box, local name, contacts, button group.
  host_lb_->setText(services_ ? services_->GetLocalCard().nickName : QString());
  // With no services, the local uuid is empty and so is the local name.
  contact_tw_->LoadContacts(services_ ? services_->GetLocalCard().uuid : QString());
  // The file manager names the sender of every file from the contacts table;
  // the local user's own files need the local card there from the start, not
  // only after the first close.
  if (database_ && services_) database_->SaveContact(services_->GetLocalCard());
  // The contact page starts on the list. on_contact_btn_toggled picks the empty page when there
  // are no contacts.
  contact_sw_->setCurrentWidget(contactMainPage_);
  // An exclusive group: checking one page button unchecks the other, and the toggled slots return
  // early on the unchecked one.
  auto* pages = new QButtonGroup(this);
  pages->setExclusive(true);
  pages->addButton(chat_btn_);
  pages->addButton(contact_btn_);
  chat_btn_->setChecked(true);
  topLevel_sw_->setCurrentWidget(chat_widget_);
  // The empty hint page shows while no saved conversation exists.
  chat_sw_->setCurrentWidget(chatListWidget_->count() > 0 ? chatMainPage_ : chatNullPage_);

  // 6. The splitter between the middle and right columns.
  QSettings settings(QStringLiteral("QN"), QStringLiteral("QNChat"));
  // On a first run the value is empty, restoreState fails and the splitter keeps its
  // stretch-factor sizes.
  splitter_->restoreState(settings.value(QStringLiteral("MainWindowSplitterSize")).toByteArray());

  // 7. The search popup and the saved geometry.
  search_dialog_ = new FloatChatSearchDialog(services_, this);
  // The popup is placed against the search box's lower edge; see PlaceSearchPopup.
  search_dialog_->SetAnchor(searchBox_);
  connect(search_dialog_, &FloatChatSearchDialog::sig_sendMassageTo, this,
          [this](BusinessCardInfo card) {
            search_le_->clear();
            qDebug() << "[new card]:" << card.nickName << card.device << card.remark;
            Slot_SendMessageTo(card);
          });
  // Hidden until text is typed into the search box.
  search_dialog_->hide();
  // The message history can only be searched in a database backed by a file. Without one, the
  // history button stays hidden (see the visibility set below).
  if (database_ && !database_->FilePath().isEmpty()) {
    history_search_ = new HistorySearch(database_->FilePath(), this);
    connect(history_search_, &HistorySearch::Sig_Results, this,
            [this](const HistorySearchResult& result) {
              // Each search returns a generation number. Results from an older keystroke are
              // dropped, and a value of 0 means no search is pending, for example after the box
              // was cleared.
              if (popup_search_ != 0 && result.generation == popup_search_)
                search_dialog_->SetMessageResults(result.hits);
            });
  }
  connect(search_dialog_, &FloatChatSearchDialog::Sig_OpenMessage, this,
          [this](QString chatRoomUuid, QString contactUuid, qint64 rowId) {
            search_le_->clear();
            OpenSearchResult(chatRoomUuid, contactUuid, rowId);
          });
  // Restored after the default size and centring, so a saved geometry wins over both.
  restoreGeometry(settings.value(QStringLiteral("MainAppSize")).toByteArray());

  // 8. Connections 6-11.
  connect(&blink_timer_, &QTimer::timeout, this, &MainWindow::Slot_ToggleIcon);
  // The contact tree, the card page and the search popup all open a conversation through the same
  // slot.
  connect(contact_tw_, &ContactList::Sig_SendMessageTo, this, &MainWindow::Slot_SendMessageTo);
  connect(businessCardPage_, &BusinessCardWidget::Sig_SendMessageTo, this,
          &MainWindow::Slot_SendMessageTo);
  // Instance uses services_ on its first call only; the later calls get the same dialog.
  connect(RenameHostDialog::Instance(services_), &RenameHostDialog::Sig_MyHostNameChanged, this,
          [this] {
            host_lb_->setText(services_ ? services_->GetLocalCard().nickName : QString());
            // When the card page is showing, it is redrawn through on_businessCard_btn_clicked,
            // which shows the local card whatever card was there before.
            if (chatRoom_sw_->currentWidget() == businessCardPage_) on_businessCard_btn_clicked();
          });
  // Both the contact tree and the card page get a new remark; an empty name clears it.
  connect(RenameHostDialog::Instance(services_), &RenameHostDialog::Sig_ContactNickNameChanged,
          contact_tw_, &ContactList::SetRemark);
  connect(RenameHostDialog::Instance(services_), &RenameHostDialog::Sig_ContactNickNameChanged,
          businessCardPage_, &BusinessCardWidget::OnContactNickNameChanged);
  connect(contact_tw_, &ContactList::Sig_ContactInfoChanged, chatListWidget_,
          &ChatList::OnContactInfoChanged);
  // The dialog is opened in remark mode for the contact's uuid, with its shown name in the editor.
  connect(contact_tw_, &ContactList::Sig_RemarkRequested, this,
          [this](const QString& uuid, const QString& name) {
            RenameHostDialog::Instance(services_)->OpenForRemark(uuid, name);
          });
  // Each new conversation brings its own input page. The page is stacked and made current, and its
  // send and file signals are wired to this window.
  connect(chatListWidget_, &ChatList::Sig_AddIntoInputFormSW, this,
          [this](QWidget* widget, InputTextEdit* input) {
            inputForm_sw_->addWidget(widget);
            inputForm_sw_->setCurrentWidget(widget);
            currentInput_ = input;
            // The input asks the setting dialog each time instead of keeping a copy, so a choice
            // made in the send-key menu takes effect at once.
            input->SetDirectSendQuery([] { return SettingDialog::Instance()->DirectSend(); });
            connect(input, &InputTextEdit::Sig_SendMessage, this, &MainWindow::on_toolSend_btn_clicked);
            connect(input, &InputTextEdit::Sig_SendFile, this, &MainWindow::OnSendFile);
          });
  // A right click on a contact acts like a left click: it shows that contact's card.
  connect(contact_tw_, &ContactList::Sig_RightButtonClicked, this,
          [this](QTreeWidgetItem* item) { on_contact_tw_itemClicked(item, 0); });
  emoji_btn_->setToolTip(QStringLiteral("选择表情"));
  videoChat_btn_->setToolTip(QStringLiteral("发起视频通话"));
  screenShot_btn_->setToolTip(QStringLiteral("屏幕截图"));
  sendFile_btn_->setToolTip(QStringLiteral("发送文件"));
  sendFile_btn_->setAccessibleName(QStringLiteral("发送文件"));
  chatHistory_btn_->setToolTip(QStringLiteral("查找消息记录"));
  screenShare_btn_->setToolTip(QStringLiteral("屏幕共享"));
  remoteHelp_btn_->setToolTip(QStringLiteral("远程协助"));
  // Sharing the screen and the history search work; the other two have no
  // behaviour yet.
  remoteHelp_btn_->hide();
  videoChat_btn_->hide();
  // The history button is shown only when a HistorySearch was created above.
  chatHistory_btn_->setVisible(history_search_ != nullptr);
  connect(chatHistory_btn_, &QPushButton::clicked, this, &MainWindow::OpenHistoryPanel);

  // Clicking a desktop notification opens that contact's conversation.
  notifier_ = new DesktopNotifier(this);
  connect(notifier_, &DesktopNotifier::Sig_Activated, this, &MainWindow::OpenConversation);
  // Pairs each on_<objectName>_<signal> slot with the child of that name. Because it comes after
  // BuildForm, every named button already exists.
  QMetaObject::connectSlotsByName(this);
}

MainWindow::~MainWindow() = default;

// Builds every widget and layout. The members it sets are the ones the constructor and the slots
// use later.
void MainWindow::BuildForm() {
  setObjectName(QStringLiteral("MainWindow"));
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("centralWidget"));
  setCentralWidget(central);
  auto* root = new QVBoxLayout(central);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  // Title bar.
  titleBar_ = new QWidget(central);
  titleBar_->setObjectName(QStringLiteral("titleBar"));
  auto* title = new QHBoxLayout(titleBar_);
  title->setContentsMargins(Scaled(14), 0, Scaled(6), 0);
  title->setSpacing(Scaled(6));
  // The title-bar logo is scaled once here, to 22 px at a scale of 1 or 33 px at 1.5.
  auto* logo = MakeLabel(titleBar_, "titleLogo_lb");
  logo->setPixmap(QPixmap(QStringLiteral(":/image/logo.png"))
                      .scaled(Scaled(22), Scaled(22), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  appName_lb_ = MakeLabel(titleBar_, "appName_lb");
  title->addWidget(logo);
  title->addWidget(appName_lb_);
  title->addStretch(1);
  // A fixed caption in front of the local name that host_lb_ shows.
  title->addWidget(MakeLabel(titleBar_, "labell", QStringLiteral("本机名称：")));
  host_lb_ = MakeLabel(titleBar_, "host_lb");
  title->addWidget(host_lb_);
  renameHost_btn_ = MakeButton(titleBar_, "renameHost_btn");
  renameHost_btn_->setToolTip(QStringLiteral("修改本机名称"));
  title->addWidget(renameHost_btn_);
  title->addSpacing(Scaled(12));
  min_btn_ = MakeButton(titleBar_, "min_btn");
  max_btn_ = MakeButton(titleBar_, "max_btn");
  close_btn_ = MakeButton(titleBar_, "close_btn");
  min_btn_->setToolTip(QStringLiteral("最小化"));
  max_btn_->setToolTip(QStringLiteral("最大化"));
  close_btn_->setToolTip(QStringLiteral("关闭"));
  title->addWidget(min_btn_);
  title->addWidget(max_btn_);
  title->addWidget(close_btn_);
  root->addWidget(titleBar_);

  // The body gets stretch 1, so the title bar keeps its fixed height and the body takes the rest.
  auto* body = new QWidget(central);
  body->setObjectName(QStringLiteral("bodyWidget"));
  auto* bodyLayout = new QHBoxLayout(body);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(0);
  root->addWidget(body, 1);

  // Left column.
  auto* left = new QWidget(body);
  // The left column has a fixed width of 60 px before scaling, and its 44 px buttons are centred
  // in it.
  left->setObjectName(QStringLiteral("widget_5"));
  left->setFixedWidth(Scaled(60));
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, Scaled(12), 0, Scaled(12));
  leftLayout->setSpacing(Scaled(8));
  // BaseButton carries the unread badge and the page remembered for when the button is checked
  // again.
  chat_btn_ = new BaseButton(left);
  chat_btn_->setObjectName(QStringLiteral("chat_btn"));
  chat_btn_->setToolTip(QStringLiteral("会话"));
  contact_btn_ = new BaseButton(left);
  contact_btn_->setObjectName(QStringLiteral("contact_btn"));
  contact_btn_->setToolTip(QStringLiteral("联系人"));
  // Checkable so that the exclusive group built in the constructor can switch between the two
  // pages.
  for (BaseButton* button : {chat_btn_, contact_btn_}) {
    button->setCheckable(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(Scaled(44), Scaled(44));
    leftLayout->addWidget(button, 0, Qt::AlignHCenter);
  }
  // The file button is not checkable: it opens the file manager without changing the page.
  file_btn_ = MakeButton(left, "file_btn");
  file_btn_->setToolTip(QStringLiteral("文件管理"));
  setting_btn_ = MakeButton(left, "setting_btn");
  setting_btn_->setToolTip(QStringLiteral("设置"));
  file_btn_->setFixedSize(Scaled(44), Scaled(44));
  setting_btn_->setFixedSize(Scaled(44), Scaled(44));
  leftLayout->addWidget(file_btn_, 0, Qt::AlignHCenter);
  leftLayout->addStretch(1);
  leftLayout->addWidget(setting_btn_, 0, Qt::AlignHCenter);
  bodyLayout->addWidget(left);

  // Middle column: search box and the two list pages.
  centerMiddle_ = new QWidget;
  // Has no parent until the splitter takes it in.
  centerMiddle_->setObjectName(QStringLiteral("centerMiddle"));
  auto* middle = new QVBoxLayout(centerMiddle_);
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  // searchBox_ is also the anchor the search popup is placed under.
  searchBox_ = new QWidget(centerMiddle_);
  searchBox_->setObjectName(QStringLiteral("searchBox"));
  auto* searchLayout = new QHBoxLayout(searchBox_);
  searchLayout->setContentsMargins(Scaled(10), Scaled(10), Scaled(10), Scaled(10));
  search_le_ = new QLineEdit(searchBox_);
  search_le_->setObjectName(QStringLiteral("search_le"));
  search_le_->setPlaceholderText(QStringLiteral("搜索"));
  search_le_->setClearButtonEnabled(false);
  // A style-sheet text colour would paint the placeholder as dark as typed
  // text; the palette keeps the two apart.
  QPalette searchColors = search_le_->palette();
  searchColors.setColor(QPalette::Text, QColor(0x33, 0x37, 0x40));
  searchColors.setColor(QPalette::PlaceholderText, QColor(0xB1, 0xB5, 0xBB));
  search_le_->setPalette(searchColors);
  searchLayout->addWidget(search_le_);
  middle->addWidget(searchBox_);
  // Switches between the conversation page and the contact page in the middle column.
  topLevel_sw_ = new QStackedWidget(centerMiddle_);
  topLevel_sw_->setObjectName(QStringLiteral("topLevel_sw"));
  middle->addWidget(topLevel_sw_, 1);

  chat_widget_ = MakePage("chat_widget");
  auto* chatLayout = new QVBoxLayout(chat_widget_);
  chatLayout->setContentsMargins(0, 0, 0, 0);
  chat_sw_ = new QStackedWidget(chat_widget_);
  chat_sw_->setObjectName(QStringLiteral("chat_sw"));
  chatLayout->addWidget(chat_sw_);
  chatMainPage_ = MakePage("chatMainPage");
  auto* chatMain = new QVBoxLayout(chatMainPage_);
  chatMain->setContentsMargins(0, 0, 0, 0);
  // The shared services every chat room is built with, passed on through the ChatList.
  ChatRoomServices rooms;
  rooms.app = services_;
  rooms.database = database_;
  rooms.files = FileMgr::Instance();
  // The file manager gets the database before any room can use it.
  FileMgr::Instance()->SetDatabase(database_);
  // One for the program's life: received files arrive whatever room is open.
  downloads_ = new qn::DownloadService(database_, qn::DownloadService::kDefaultMaxRunning, this);
  // The single download service goes to every room through the ChatList.
  rooms.downloads = downloads_;
  // A single send dialog serves every room.
  rooms.sendDialog = SendSingleFileDialog::Instance();
  chatListWidget_ = new ChatList(rooms, chatMainPage_);
  chatMain->addWidget(chatListWidget_);
  chatNullPage_ = MakePage("chatNullPage");
  auto* chatNull = new QVBoxLayout(chatNullPage_);
  chatNull->addStretch(1);
  // Shown while there are no conversations.
  auto* chatHint = MakeLabel(chatNullPage_, "chatHint_lb",
                             QStringLiteral("暂无会话内容\n选择一个联系人发起聊天吧"));
  chatHint->setAlignment(Qt::AlignCenter);
  chatNull->addWidget(chatHint);
  // The button reaches on_pickContact_btn_clicked through its name and switches to the contact
  // page.
  auto* pick = MakeButton(chatNullPage_, "pickContact_btn", QStringLiteral("选择成员"));
  chatNull->addWidget(pick, 0, Qt::AlignHCenter);
  chatNull->addStretch(2);
  chat_sw_->addWidget(chatMainPage_);
  chat_sw_->addWidget(chatNullPage_);
  topLevel_sw_->addWidget(chat_widget_);

  // The contact page: a header row over the contact tree or its empty hint.
  contact_widget_ = MakePage("contact_widget");
  auto* contactLayout = new QVBoxLayout(contact_widget_);
  contactLayout->setContentsMargins(0, 0, 0, 0);
  contactLayout->setSpacing(0);
  auto* contactHeader = new QWidget(contact_widget_);
  contactHeader->setObjectName(QStringLiteral("contactHeader"));
  auto* header = new QHBoxLayout(contactHeader);
  header->setContentsMargins(Scaled(10), Scaled(4), Scaled(10), Scaled(4));
  header->addWidget(MakeLabel(contactHeader, "label_2", QStringLiteral("联系人")));
  header->addStretch(1);
  // The header's refresh button, hidden by the constructor.
  refresh_btn_1_ = MakeButton(contactHeader, "refresh_btn_1");
  header->addWidget(refresh_btn_1_);
  // No member holds this button; it reaches on_businessCard_btn_clicked through its name.
  auto* cardButton = MakeButton(contactHeader, "businessCard_btn", QStringLiteral("我的名片"));
  cardButton->setIcon(QIcon(QStringLiteral(":/image/business_card.png")));
  cardButton->setIconSize(QSize(Scaled(14), Scaled(14)));
  // Reaches on_createGroup_btn_clicked through its name.
  auto* groupButton = MakeButton(contactHeader, "createGroup_btn", QStringLiteral("创建分组"));
  groupButton->setIcon(QIcon(QStringLiteral(":/image/add_group.png")));
  groupButton->setIconSize(QSize(Scaled(14), Scaled(14)));
  header->addWidget(cardButton);
  header->addWidget(groupButton);
  contactLayout->addWidget(contactHeader);
  // Shows either the contact tree or the empty hint.
  contact_sw_ = new QStackedWidget(contact_widget_);
  contact_sw_->setObjectName(QStringLiteral("contact_sw"));
  contactMainPage_ = MakePage("contactMainPage");
  auto* contactMain = new QVBoxLayout(contactMainPage_);
  contactMain->setContentsMargins(0, 0, 0, 0);
  contact_tw_ = new ContactList(services_, database_, contactMainPage_);
  contactMain->addWidget(contact_tw_);
  contactNullPage_ = MakePage("contactNullPage");
  auto* contactNull = new QVBoxLayout(contactNullPage_);
  contactNull->addStretch(1);
  auto* contactHint = MakeLabel(contactNullPage_, "contactHint_lb",
                                QStringLiteral("局域网内没有发现联系人\n刷新试试"));
  contactHint->setAlignment(Qt::AlignCenter);
  contactNull->addWidget(contactHint);
  // The empty page's refresh button reaches on_refresh_btn_2_clicked through its name.
  contactNull->addWidget(MakeButton(contactNullPage_, "refresh_btn_2", QStringLiteral("刷新")), 0,
                         Qt::AlignHCenter);
  contactNull->addStretch(2);
  contact_sw_->addWidget(contactMainPage_);
  contact_sw_->addWidget(contactNullPage_);
  contactLayout->addWidget(contact_sw_, 1);
  topLevel_sw_->addWidget(contact_widget_);

  // Right column: the empty page, the card page and the conversation.
  centerRight_ = new QWidget;
  // The right column; like the middle one, it gets its parent from the splitter.
  centerRight_->setObjectName(QStringLiteral("centerRight"));
  auto* right = new QVBoxLayout(centerRight_);
  right->setContentsMargins(0, 0, 0, 0);
  chatRoom_sw_ = new QStackedWidget(centerRight_);
  chatRoom_sw_->setObjectName(QStringLiteral("chatRoom_sw"));
  right->addWidget(chatRoom_sw_);
  chatRoomNullPage_ = MakePage("chatRoomNullPage");
  auto* nullLayout = new QVBoxLayout(chatRoomNullPage_);
  auto* gray = MakeLabel(chatRoomNullPage_, "logo_gray_lb");
  gray->setAlignment(Qt::AlignCenter);
  gray->setPixmap(QPixmap(QStringLiteral(":/image/logo_gray.png"))
                      .scaled(Scaled(100), Scaled(100), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  nullLayout->addWidget(gray);
  // Has no parent until chatRoom_sw_ takes it in at the end of this column.
  businessCardPage_ = new BusinessCardWidget(services_);
  businessCardPage_->setObjectName(QStringLiteral("businessCardPage"));
  chatMessagePage_ = MakePage("chatMessagePage");
  auto* messageLayout = new QVBoxLayout(chatMessagePage_);
  messageLayout->setContentsMargins(0, 0, 0, 0);
  messageLayout->setSpacing(0);
  chatMessage_sw_ = new QStackedWidget(chatMessagePage_);
  chatMessage_sw_->setObjectName(QStringLiteral("chatMessage_sw"));
  // Stretch 7 against the input area's 3 gives the message list about 70% of the height.
  messageLayout->addWidget(chatMessage_sw_, 7);
  auto* lower = new QWidget(chatMessagePage_);
  lower->setObjectName(QStringLiteral("inputArea"));
  auto* lowerLayout = new QVBoxLayout(lower);
  lowerLayout->setContentsMargins(0, 0, Scaled(10), Scaled(10));
  lowerLayout->setSpacing(0);
  auto* toolBar = new QWidget(lower);
  toolBar->setObjectName(QStringLiteral("toolBar"));
  auto* tools = new QHBoxLayout(toolBar);
  tools->setContentsMargins(Scaled(10), Scaled(4), 0, 0);
  tools->setSpacing(Scaled(6));
  emoji_btn_ = MakeButton(toolBar, "emoji_btn");
  videoChat_btn_ = MakeButton(toolBar, "videoChat_btn");
  // MenuButtonPopup: the main part takes a screenshot and the arrow opens the hide-window menu.
  screenShot_btn_ = new QToolButton(toolBar);
  screenShot_btn_->setObjectName(QStringLiteral("screenShot_btn"));
  screenShot_btn_->setPopupMode(QToolButton::MenuButtonPopup);
  screenShot_btn_->setCursor(Qt::PointingHandCursor);
  screenShot_btn_->setFocusPolicy(Qt::NoFocus);
  sendFile_btn_ = MakeButton(toolBar, "sendFile_btn");
  chatHistory_btn_ = MakeButton(toolBar, "chatHistory_btn");
  screenShare_btn_ = MakeButton(toolBar, "screenShare_btn");
  screenShare_btn_->setProperty("screenSharing", false);
  remoteHelp_btn_ = MakeButton(toolBar, "remoteHelp_btn");
  // The screenshot button is 40 px wide to make room for its menu arrow; the other tools are 28 px
  // square.
  for (QWidget* tool : std::initializer_list<QWidget*>{emoji_btn_, videoChat_btn_, screenShot_btn_,
                                                       sendFile_btn_, chatHistory_btn_,
                                                       screenShare_btn_, remoteHelp_btn_}) {
    tool->setFixedSize(tool == screenShot_btn_ ? Scaled(40) : Scaled(28), Scaled(28));
    tools->addWidget(tool);
  }
  tools->addStretch(1);
  lowerLayout->addWidget(toolBar);
  inputForm_sw_ = new QStackedWidget(lower);
  inputForm_sw_->setObjectName(QStringLiteral("inputForm_sw"));
  lowerLayout->addWidget(inputForm_sw_, 1);
  auto* sendRow = new QHBoxLayout;
  sendRow->addStretch(1);
  toolSend_btn_ = new QToolButton(lower);
  toolSend_btn_->setObjectName(QStringLiteral("toolSend_btn"));
  toolSend_btn_->setText(QStringLiteral("发送    "));
  // A click on the main part sends; the arrow opens the send-key menu.
  toolSend_btn_->setPopupMode(QToolButton::MenuButtonPopup);
  toolSend_btn_->setCursor(Qt::PointingHandCursor);
  toolSend_btn_->setFocusPolicy(Qt::NoFocus);
  sendRow->addWidget(toolSend_btn_);
  lowerLayout->addLayout(sendRow);
  messageLayout->addWidget(lower, 3);
  chatRoom_sw_->addWidget(chatRoomNullPage_);
  chatRoom_sw_->addWidget(businessCardPage_);
  chatRoom_sw_->addWidget(chatMessagePage_);

  // Stretch factor 1 on the right column gives it any extra width when the window grows.
  splitter_ = new QSplitter(Qt::Horizontal, body);
  splitter_->setObjectName(QStringLiteral("centerSplitter"));
  splitter_->setHandleWidth(1);
  // Neither column can be collapsed, so the minimum widths set in the constructor always hold.
  splitter_->setChildrenCollapsible(false);
  splitter_->addWidget(centerMiddle_);
  splitter_->addWidget(centerRight_);
  splitter_->setStretchFactor(1, 1);
  bodyLayout->addWidget(splitter_, 1);

  // The leading icon only decorates the box. The trailing clear action is shown only while text is
  // present (see on_search_le_textChanged).
  search_le_->addAction(QIcon(QStringLiteral(":/image/search_normal.png")), QLineEdit::LeadingPosition);
  search_clear_ = search_le_->addAction(QIcon(QStringLiteral(":/image/search_clear.png")),
                                        QLineEdit::TrailingPosition);
  search_clear_->setVisible(false);
  connect(search_clear_, &QAction::triggered, search_le_, &QLineEdit::clear);
}

// The window title and the title-bar label show the same name.
void MainWindow::InitTitle() { appName_lb_->setText(QStringLiteral("QN快信")); }

// Without a system tray, tray_ stays null. Closing then always quits, notifications get a null
// tray, and blinking does nothing.
void MainWindow::InitTrayIcon() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  tray_ = new QSystemTrayIcon(logo_, this);
  tray_->setToolTip(QStringLiteral("QNChat"));
  // The tray menu's only entry quits the application directly; it does not go through closeEvent.
  QAction* quit = tray_menu_.addAction(QStringLiteral("退出"));
  connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
  tray_->setContextMenu(&tray_menu_);
  connect(tray_, &QSystemTrayIcon::activated, this, &MainWindow::OnTrayIconActivated);
  tray_->show();
}

// The menu's default action marks the current send key, and its icon is the check mark. Choosing
// an entry moves the mark and stores the choice through SetDirectSend(true for Enter).
void MainWindow::InitSendKeyMenu() {
  QAction* enter = send_key_menu_.addAction(QStringLiteral("按 Enter 键发送消息"));
  QAction* ctrlEnter = send_key_menu_.addAction(QStringLiteral("按 Ctrl + Enter 键发送消息"));
  const QIcon checked(QStringLiteral(":/image/checked.png"));
  const bool direct = SettingDialog::Instance()->DirectSend();
  QAction* current = direct ? enter : ctrlEnter;
  send_key_menu_.setDefaultAction(current);
  current->setIcon(checked);
  auto choose = [this, enter, ctrlEnter, checked](QAction* chosen) {
    send_key_menu_.setDefaultAction(chosen);
    enter->setIcon(chosen == enter ? checked : empty_icon_);
    ctrlEnter->setIcon(chosen == ctrlEnter ? checked : empty_icon_);
    SettingDialog::Instance()->SetDirectSend(chosen == enter);
  };
  // Each action hands itself to the shared lambda, which captures `checked` by value, so the icon
  // outlives this function.
  connect(enter, &QAction::triggered, this, [choose, enter] { choose(enter); });
  connect(ctrlEnter, &QAction::triggered, this, [choose, ctrlEnter] { choose(ctrlEnter); });
  toolSend_btn_->setMenu(&send_key_menu_);
}

// A single action toggles the setting. Having it as the default action means "on"; setting no
// default action means "off".
void MainWindow::InitScreenShotMenu() {
  QAction* hide = screenshot_menu_.addAction(QStringLiteral("截图时隐藏当前窗口"));
  const QIcon checked(QStringLiteral(":/image/checked.png"));
  if (SettingDialog::Instance()->HideOnScreenShot()) {
    screenshot_menu_.setDefaultAction(hide);
    hide->setIcon(checked);
  }
  connect(hide, &QAction::triggered, this, [this, hide, checked] {
    if (screenshot_menu_.defaultAction() == hide) {
      screenshot_menu_.setDefaultAction(nullptr);
      hide->setIcon(empty_icon_);
      SettingDialog::Instance()->SetHideOnScreenShot(false);
    } else {
      screenshot_menu_.setDefaultAction(hide);
      hide->setIcon(checked);
      SettingDialog::Instance()->SetHideOnScreenShot(true);
    }
  });
  screenShot_btn_->setMenu(&screenshot_menu_);
}

// The title bar sits inside the central widget, so its position is mapped into the window's
// coordinates.
QRect MainWindow::TitleBarRect() const {
  return QRect(titleBar_->mapTo(this, QPoint(0, 0)), titleBar_->size());
}

QList<QWidget*> MainWindow::TitleBarChildren() const {
  // The title-bar buttons are handed to the frameless base separately from the bar's rectangle.
  return {renameHost_btn_, min_btn_, max_btn_, close_btn_};
}

// Null unless the message page is showing. The card page or the empty page therefore make the
// send, file and share tools do nothing.
ChatRoomWidget* MainWindow::CurrentChatRoom() const {
  if (chatRoom_sw_->currentWidget() != chatMessagePage_) return nullptr;
  return qobject_cast<ChatRoomWidget*>(chatMessage_sw_->currentWidget());
}

// A contact already in the tree wins, with its remark and edited fields. Otherwise the card is
// built only from the announced uuid, nickname and device. An item that is found but is not a
// contact, such as a group, is ignored.
BusinessCardInfo MainWindow::KnownCard(const QString& uuid, const QString& nickName,
                                       const QString& deviceName) const {
  if (QTreeWidgetItem* item = contact_tw_->FindContactItem(uuid)) {
    if (item->type() == ContactList::kContactItemType) return contact_tw_->CardOfItem(item);
  }
  BusinessCardInfo card;
  card.uuid = uuid;
  card.nickName = nickName;
  card.device = deviceName;
  return card;
}

// An existing row moves to the top. A new row also brings the list page forward, because the list
// is no longer empty.
ChatListItem* MainWindow::RowFor(const BusinessCardInfo& card) {
  if (ChatListItem* row = chatListWidget_->FindChatItem(card.uuid)) {
    chatListWidget_->MoveChatItemToTop(row);
    return row;
  }
  chat_sw_->setCurrentWidget(chatMainPage_);
  return chatListWidget_->AddChatItem(card);
}

// The tray icon blinks every 500 ms through Slot_ToggleIcon, but only while the window is not
// active.
void MainWindow::Alert() {
  if (!isActiveWindow()) blink_timer_.start(500);
}

// Uses a sequence number of -1 when the caller has none.
void MainWindow::Update(int ut, QString nickName, QString deviceName, QString uuid, int online,
                        QString txt, QString fileName) {
  UpdateWithSeq(ut, nickName, deviceName, uuid, online, txt, fileName, -1);
}

// ut 0 is a presence update, 1 a text message and 2 a file; any other value is ignored.
void MainWindow::UpdateWithSeq(int ut, QString nickName, QString deviceName, QString uuid,
                               int online, QString txt, QString fileName, qlonglong seq) {
  // The local user's own identity is never replaced by what a peer announces.
  if (services_ && uuid == services_->GetLocalCard().uuid) return;
  BusinessCardInfo card;
  card.uuid = uuid;
  card.nickName = nickName;
  card.device = deviceName;
  // A viewer that left cannot watch: this program's share to it ends.
  if (ut == 0 && !online && sharing_ && share_card_.uuid == uuid)
    EndOwnShare(QStringLiteral("%1已离开，屏幕共享结束").arg(list_text::ShownName(share_card_)));
  // An existing contact is taken out of the tree and added again under its old group, using the
  // tree's own card. This keeps its remark, edited fields and group even if the announced names
  // differ. A contact seen for the first time goes in without a group and adds one to the contact
  // button's badge.
  if (ut == 0) {
    QTreeWidgetItem* group = nullptr;
    if (QTreeWidgetItem* item = contact_tw_->FindContactItem(uuid);
        item && item->type() == ContactList::kContactItemType) {
      // Names and fields edited here win over what the peer announces.
      card = contact_tw_->CardOfItem(item);
      group = item->parent();
      delete contact_tw_->TakeContactItem(item);
    } else {
      contact_btn_->AddNewMessageCount(1);
    }
    contact_tw_->AddContact(card, group, false);
    // Coming online updates only the conversation list. Going offline also marks the tree item,
    // using the contact's shown name.
    if (online) {
      chatListWidget_->SetChatOnline(card, true);
    } else {
      contact_tw_->SetContactOnline(uuid, false, list_text::ShownName(card));
      chatListWidget_->SetChatOnline(card, false);
    }
    // The contact page switches between the list and the empty hint only while it is showing.
    if (topLevel_sw_->currentWidget() == contact_widget_)
      contact_sw_->setCurrentWidget(contact_tw_->ContactCount() > 0 ? contactMainPage_
                                                                    : contactNullPage_);
    return;
  }
  // From here on only messages are handled: ut 1 is text, ut 2 is a file.
  if (ut != 1 && ut != 2) return;
  // A message from someone not yet in the tree makes them a contact too.
  if (!contact_tw_->FindContactItem(uuid)) {
    contact_btn_->AddNewMessageCount(1);
    contact_tw_->AddContact(card, nullptr, false);
  }
  // Read after the contact may have been added, so a new sender also gets the tree's card.
  card = KnownCard(uuid, nickName, deviceName);
  ChatListItem* row = RowFor(card);
  const bool text = ut == 1;
  // Kind 0 carries the text; kind 1 carries the file name. The sequence number is passed on (-1
  // when Update was the caller).
  chatListWidget_->OnChatMessage(row, txt, text ? 0 : 1, text ? QString() : fileName, seq);
  // Notify returns at once while the window is active. So even when another conversation is
  // selected, a notification only appears while the window is inactive.
  if (!isActiveWindow() || !chatListWidget_->IsChatSelected(card))
    Notify(card, text ? list_text::Summary(txt) : QStringLiteral("[文件]：") + fileName);
}

// Also switched off by the setting. tray_ may be null.
void MainWindow::Notify(const BusinessCardInfo& card, const QString& summary) {
  if (isActiveWindow()) return;
  if (!SettingDialog::Instance()->NotificationsEnabled()) return;
  notifier_->Show(card.uuid, list_text::ShownName(card), summary, tray_);
}

// Only a uuid that already has a row opens anything; for any other uuid nothing happens.
void MainWindow::OpenConversation(const QString& uuid) {
  if (ChatListItem* row = chatListWidget_->FindChatItem(uuid)) {
    if (isMinimized()) showNormal(); else show();
    raise();
    activateWindow();
    ShowChatPage();
    OpenRow(row);
  }
}

// Own card updates are ignored. The tree is updated first and the card is read back from it, so
// the page gets the tree's version, including any remark, rather than only the announced fields.
void MainWindow::UpdateBusinessCard(QString nickName, QString deviceName, QString uuid, int online,
                                    QString section, QString position, QString telephone,
                                    QString email) {
  if (services_ && uuid == services_->GetLocalCard().uuid) return;
  BusinessCardInfo card;
  card.nickName = nickName;
  card.device = deviceName;
  card.uuid = uuid;
  card.online = online;
  card.section = section;
  card.position = position;
  card.telephone = telephone;
  card.email = email;
  contact_tw_->UpdateContactCard(card);
  if (QTreeWidgetItem* item = contact_tw_->FindContactItem(uuid)) card = contact_tw_->CardOfItem(item);
  businessCardPage_->UpdateCard(card);
}

// The offer's URL path is kept per contact so that OnShareEnded can tell the end of an older share
// from the end of this one. An unknown sender gets its device as both name and device. Kind 2
// marks the row's line as a share notice.
void MainWindow::OnRecvShareScreenUrl(QString url, QString device, QString uuid) {
  offered_share_paths_.insert(uuid, QUrl(url).path());
  BusinessCardInfo card = KnownCard(uuid, device, device);
  ChatListItem* row = RowFor(card);
  chatListWidget_->OnChatMessage(row, QStringLiteral("[对方发起了屏幕共享]"), 2, QString());
}

// Rebroadcast to every attached room; each room checks whether the sequence number is its own.
void MainWindow::OnSendMessageSucceed(qlonglong seq) { emit Sig_SendMessageSucceed(seq); }

void MainWindow::OnSendMessageFailed(qlonglong seq) { emit Sig_SendMessageFailed(seq); }

// A null room or one already in the stack is ignored, so no room is connected twice.
void MainWindow::AttachRoom(ChatRoomWidget* room) {
  if (!room || chatMessage_sw_->indexOf(room) >= 0) return;
  chatMessage_sw_->addWidget(room);
  connect(this, &MainWindow::Sig_ResizeChatRoom, room, &ChatRoomWidget::OnNeedResize);
  connect(this, &MainWindow::Sig_SendMessageSucceed, room, &ChatRoomWidget::OnSendMessageSucceed);
  connect(this, &MainWindow::Sig_SendMessageFailed, room, &ChatRoomWidget::OnSendMessageFailed);
}

// Online state is refreshed from the services every time a row opens. The room is created on first
// open. The room is remembered on chat_btn_ so the chat page can return to it after the contacts
// have been shown. currentInput_ follows the row, which may have no input page.
void MainWindow::OpenRow(ChatListItem* row) {
  const BusinessCardInfo card = row->Card();
  if (ChatListWidget* widget = chatListWidget_->RowWidget(row))
    widget->SetOnline(services_ && services_->IsPeerOnline(card.uuid));
  // Marks the row's messages read, as on_chat_btn_toggled does.
  row->AddUnread(-1);
  ChatRoomWidget* room = row->Room();
  if (room) {
    qDebug() << "聊天室已创建";
  } else {
    qDebug() << "聊天室还未创建";
    room = chatListWidget_->EnsureRoom(row);
  }
  chatRoom_sw_->setCurrentWidget(chatMessagePage_);
  chatMessage_sw_->setCurrentWidget(room);
  chat_btn_->SetRememberedWidget(room);
  if (row->InputPage()) inputForm_sw_->setCurrentWidget(row->InputPage());
  currentInput_ = row->Input();
  room->OnNeedResize();
  chatListWidget_->setCurrentItem(row);
  if (currentInput_) currentInput_->setFocus();
}

// Every row in the conversation list is a ChatListItem, so the static cast holds.
void MainWindow::on_chatListWidget_itemClicked(QListWidgetItem* item) {
  if (item) OpenRow(static_cast<ChatListItem*>(item));
}

// Checking chat_btn_ runs on_chat_btn_toggled if it was unchecked. The list page is then forced,
// which a new row needs.
void MainWindow::ShowChatPage() {
  chat_btn_->setChecked(true);
  topLevel_sw_->setCurrentWidget(chat_widget_);
  chat_sw_->setCurrentWidget(chatMainPage_);
}

// Does not check contact_btn_; only the middle stack changes.
void MainWindow::ShowContactPage() {
  topLevel_sw_->setCurrentWidget(contact_widget_);
  contact_sw_->setCurrentWidget(contactMainPage_);
}

// Unlike RowFor, this does not move an existing row to the top.
void MainWindow::Slot_SendMessageTo(BusinessCardInfo card) {
  ShowChatPage();
  ChatListItem* row = chatListWidget_->FindChatItem(card.uuid);
  if (!row) row = chatListWidget_->AddChatItem(card);
  OpenRow(row);
}

// The file is sent directly to the contact's conversation, opened first.
void MainWindow::TranspondFile(const QString& filePath, const BusinessCardInfo& card) {
  topLevel_sw_->setCurrentWidget(chat_widget_);
  Slot_SendMessageTo(card);
  OnSendFile({QUrl::fromLocalFile(filePath)}, true);
}

// Sends the open conversation's input. A text over the character limit is refused but kept in the
// input; its pictures still go out. Otherwise every text and picture part goes out in typed order
// and the input is cleared.
void MainWindow::on_toolSend_btn_clicked() {
  ChatRoomWidget* room = CurrentChatRoom();
  if (!room || !currentInput_) return;
  InputTextEdit* input = currentInput_;
  last_notice_.clear();
  const int typed = input->TypedLength();
  QList<MessagePart> parts;
  // Parts are built only within the limit. With one character too many, parts stays empty and the
  // text is left alone.
  if (typed <= kMaxMessageChars) {
    input->WritePastedImages();
    parts = input->ConvertToMessageParts();
  }
  // The wire-size guard stays behind the character rule: markup (links,
  // faces) can still make a text longer than a peer of the original design
  // takes in.
  bool too_long = typed > kMaxMessageChars;
  // Sizes are counted in UTF-8 bytes, and each Chinese character takes 3 of them. A text can
  // therefore pass the character rule and still exceed kMaxMessageBytes.
  for (const MessagePart& part : parts) {
    if (part.kind == MessagePart::Kind::kText && part.value.toUtf8().size() > kMaxMessageBytes)
      too_long = true;
  }
  if (too_long) {
    // Keep what was typed: the user shortens it instead of losing it. The
    // pictures still go out.
    last_notice_ = typed > kMaxMessageChars
                       ? QStringLiteral("消息过长：单条消息最多 %1 个字，当前 %2 个字，请删减后再发送")
                             .arg(kMaxMessageChars)
                             .arg(typed)
                       : QStringLiteral("消息内容过多（链接或表情太多），请删减后再发送");
    // On a text that is too long, the pasted pictures are written out here as well, so that
    // ImageList can name them.
    if (typed > kMaxMessageChars) {
      input->WritePastedImages();
      input->ConvertToMessageText();
    }
    // The pictures are sent on their own and then taken out of the input, so a second try will not
    // send them twice.
    const QStringList images = input->ImageList();
    if (!images.isEmpty()) {
      room->SendMessage(nullptr, images);
      RemoveImages(input, images);
    }
    // Opened as a window-modal box and deleted when closed; the slot returns at once.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("提示"), last_notice_,
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("tooLongNotice"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return;
  }
  // Only spaces and empty lines: nothing goes out and the typing stays, as
  // a messenger does with a blank message.
  if (parts.isEmpty()) {
    // The focus goes back to the input so the user can keep typing.
    input->setFocus();
    return;
  }
  // Texts and pictures in the order they were typed, one message each, so
  // the contact sees them together and in order.
  for (const MessagePart& part : parts) {
    // A text part gets a send context holding its text; a picture part goes as a single-item path
    // list with no context.
    if (part.kind == MessagePart::Kind::kText)
      room->SendMessage(std::make_unique<qn::MsgSendCtx>(part.value, 0), {});
    else
      room->SendMessage(nullptr, {part.value});
  }
  // The input is cleared only after every part was handed to the room. Then the current row moves
  // to the top.
  input->Clear();
  if (ChatListItem* row = static_cast<ChatListItem*>(chatListWidget_->currentItem()))
    chatListWidget_->MoveChatItemToTop(row);
}

// Does nothing when no conversation is open.
void MainWindow::OnSendFile(QList<QUrl> urls, bool directSend) {
  if (ChatRoomWidget* room = CurrentChatRoom()) room->OnSendFile(urls, directSend);
}

// The clear icon follows the raw text. The popup follows the trimmed text, so typing only spaces
// hides it. The focus goes back to the box on the next event-loop turn, after showing the popup
// has taken it.
void MainWindow::on_search_le_textChanged(QString arg1) {
  search_clear_->setVisible(!arg1.isEmpty());
  const QString text = arg1.trimmed();
  if (text.isEmpty()) {
    search_dialog_->hide();
  } else if (search_dialog_->isHidden()) {
    PlaceSearchPopup();
    QTimer::singleShot(0, this, [this] {
      activateWindow();
      search_le_->setFocus();
    });
  }
  qDebug() << "chat" << text;
  // Contacts are looked up in the database at once. Messages come later, from the search thread.
  if (!text.isEmpty() && database_) search_dialog_->SetResults(database_->SearchContacts(text));
  // The messages follow from the search thread; a newer keystroke cancels
  // the search of the older one.
  search_dialog_->SetMessageResults({});
  // Reset before any new search starts, so late results of the old search are dropped even when no
  // new search follows.
  popup_search_ = 0;
  if (!text.isEmpty() && history_search_) {
    HistorySearchQuery query;
    query.text = text;
    // The popup lists at most 20 message hits.
    query.limit = 20;
    popup_search_ = history_search_->Search(query);
  }
}

// The panel is created on first use and is scoped to the open conversation (empty scope when none
// is open). It is placed beside the window when there is room, and the search box is focused with
// its text selected.
void MainWindow::OpenHistoryPanel() {
  if (!history_search_) return;
  if (!history_panel_) {
    history_panel_ = new HistorySearchPanel(history_search_, this);
    connect(history_panel_, &HistorySearchPanel::Sig_OpenResult, this,
            &MainWindow::OpenSearchResult);
  }
  ChatRoomWidget* room = CurrentChatRoom();
  history_panel_->SetCurrentConversation(room ? room->ChatRoomUuid() : QString(),
                                         room ? ChatRoomWidget::ShownName(room->Card()) : QString());
  // Beside the window when the screen has room, else over its right side.
  const QRect screen = window()->screen() ? window()->screen()->availableGeometry() : QRect();
  // Example: with the window's right edge at x 1500, a 400 px panel and the screen's right edge at
  // 1919, the panel goes at 1508. With the right edge at 1600, 1608 + 400 passes 1919, so the
  // panel moves to x 1180, 60 px below the window's top.
  QPoint at = frameGeometry().topRight() + QPoint(8, 0);
  if (screen.isValid() && at.x() + history_panel_->width() > screen.right())
    at = QPoint(frameGeometry().right() - history_panel_->width() - 20, frameGeometry().top() + 60);
  history_panel_->move(at);
  history_panel_->show();
  history_panel_->raise();
  history_panel_->activateWindow();
  history_panel_->SearchBox()->setFocus();
  history_panel_->SearchBox()->selectAll();
}

// Returns false when no row holds the room. Returns true only when the opened room is that room
// and ShowMessage finds the row id.
bool MainWindow::OpenSearchResult(const QString& chatRoomUuid, const QString& contactUuid,
                                  qint64 rowId) {
  // The result names its room; the row of the room's contact holds it.
  ChatListItem* row = contactUuid.isEmpty() ? nullptr : chatListWidget_->FindChatItem(contactUuid);
  // When the contact has no row, every row is scanned for the room's uuid, from its live room or,
  // before the room exists, from the stored uuid.
  for (int i = 0; !row && i < chatListWidget_->count(); ++i) {
    ChatListItem* candidate = chatListWidget_->ItemAt(i);
    const QString uuid =
        candidate->Room() ? candidate->Room()->ChatRoomUuid() : candidate->StoredRoomUuid();
    if (uuid == chatRoomUuid) row = candidate;
  }
  if (!row) return false;
  if (isMinimized()) showNormal();
  ShowChatPage();
  OpenRow(row);
  ChatRoomWidget* room = row->Room();
  return room && room->ChatRoomUuid() == chatRoomUuid && room->ShowMessage(rowId);
}

// Just under the search box, in screen coordinates; moveEvent calls this again so the popup
// follows the window.
void MainWindow::PlaceSearchPopup() {
  search_dialog_->move(searchBox_->mapToGlobal(QPoint(0, searchBox_->height())));
  search_dialog_->show();
}

// Clears the badge and goes back to the room remembered by OpenRow. With no conversations at all,
// both the middle and the right column show their empty pages.
void MainWindow::on_chat_btn_toggled(bool checked) {
  if (!checked) return;
  chat_btn_->SetSelectedItemNewMessageCount(0);
  topLevel_sw_->setCurrentWidget(chat_widget_);
  // The open conversation is in sight again: what came while the contacts
  // showed is read now.
  if (ChatListItem* row = chatListWidget_->SelectedItem()) row->AddUnread(-1);
  if (chatListWidget_->count() == 0) {
    chat_sw_->setCurrentWidget(chatNullPage_);
    chatRoom_sw_->setCurrentWidget(chatRoomNullPage_);
    return;
  }
  chat_sw_->setCurrentWidget(chatMainPage_);
  // The remembered room is set in OpenRow; before any room has been opened, the right column stays
  // empty.
  if (QWidget* room = chat_btn_->RememberedWidget()) {
    chatRoom_sw_->setCurrentWidget(chatMessagePage_);
    chatMessage_sw_->setCurrentWidget(room);
  } else {
    chatRoom_sw_->setCurrentWidget(chatRoomNullPage_);
  }
}

// Clears the contact badge and picks the list or the empty hint. The right column returns to the
// card last shown from the tree, or to the empty page.
void MainWindow::on_contact_btn_toggled(bool checked) {
  if (!checked) return;
  contact_btn_->SetNewMessageCount(0);
  if (contact_tw_->ContactCount() == 0) {
    topLevel_sw_->setCurrentWidget(contact_widget_);
    contact_sw_->setCurrentWidget(contactNullPage_);
  } else {
    ShowContactPage();
  }
  if (QWidget* page = contact_btn_->RememberedWidget())
    chatRoom_sw_->setCurrentWidget(page);
  else
    chatRoom_sw_->setCurrentWidget(chatRoomNullPage_);
}

// Switching the contact button on runs on_contact_btn_toggled through the button group.
void MainWindow::on_pickContact_btn_clicked() { contact_btn_->setChecked(true); }

// Both refresh buttons only bring the list page back.
void MainWindow::on_refresh_btn_1_clicked() { contact_sw_->setCurrentWidget(contactMainPage_); }

void MainWindow::on_refresh_btn_2_clicked() { contact_sw_->setCurrentWidget(contactMainPage_); }

// Null until on_file_btn_clicked has created the dialog.
FileManagementDialog* MainWindow::FileManager() const {
  return qobject_cast<FileManagementDialog*>(file_dialog_.data());
}

// The lambda captures the services pointer and not this, and checks it for null on every call.
TranspondContacts MainWindow::TranspondTargets() const {
  TranspondContacts targets;
  // The conversation list is newest first already.
  for (int i = 0; i < chatListWidget_->count(); ++i) {
    if (ChatListItem* row = chatListWidget_->ItemAt(i)) targets.recentChats << row->Card();
  }
  for (QTreeWidgetItemIterator it(contact_tw_); *it; ++it) {
    if ((*it)->type() == ContactList::kContactItemType)
      targets.contacts << contact_tw_->CardOfItem(*it);
  }
  AppServices* services = services_;
  targets.isOnline = [services](const QString& uuid) {
    return services && services->IsPeerOnline(uuid);
  };
  return targets;
}

// Created on first use. It is given a function that rebuilds the targets each time and a callback
// that forwards a file through the services.
void MainWindow::on_file_btn_clicked() {
  if (!file_dialog_) {
    AppServices* services = services_;
    file_dialog_ = new FileManagementDialog(
        FileMgr::Instance(), [this] { return TranspondTargets(); },
        [services](const QString& path, const BusinessCardInfo& card) {
          if (services) services->TranspondFile(path, card);
        },
        this);
  }
  // A minimised dialog is restored; any other one is just shown, then raised and activated.
  if (file_dialog_->isMinimized())
    file_dialog_->showNormal();
  else
    file_dialog_->show();
  file_dialog_->raise();
  file_dialog_->activateWindow();
}

void MainWindow::on_setting_btn_clicked() { SettingDialog::Instance()->ShowDialog(); }

// The editor starts with the name the title bar shows.
void MainWindow::on_renameHost_btn_clicked() {
  RenameHostDialog::Instance(services_)->OpenForLocalName(host_lb_->text());
}

void MainWindow::on_createGroup_btn_clicked() { contact_tw_->CreateGroup(); }

// Shows the local card and clears the tree's selection, since the card no longer belongs to a
// selected contact.
void MainWindow::on_businessCard_btn_clicked() {
  businessCardPage_->ShowLocalCard();
  chatRoom_sw_->setCurrentWidget(businessCardPage_);
  contact_tw_->clearSelection();
}

// A group item shows the empty page and forgets the remembered card. This check comes first, so a
// group click never uses up the double-click flag.
void MainWindow::on_contact_tw_itemClicked(QTreeWidgetItem* item, int) {
  if (!item) return;
  if (item->type() == ContactList::kGroupItemType) {
    chatRoom_sw_->setCurrentWidget(chatRoomNullPage_);
    contact_btn_->SetRememberedWidget(nullptr);
    return;
  }
  // After a double-click, the next single click on a contact does nothing and only clears the
  // flag.
  if (double_clicked_) {
    double_clicked_ = false;
    return;
  }
  const BusinessCardInfo card = contact_tw_->CardOfItem(item);
  businessCardPage_->ShowCard(card);
  chatRoom_sw_->setCurrentWidget(businessCardPage_);
  // The card is shown right away from the tree, and the peer is asked for its current card too.
  if (services_) {
    if (auto peer = services_->GetChatPeer())
      peer->RequestBusinessInfo(card.device.toStdString(), card.uuid.toStdString());
  }
  contact_btn_->SetRememberedWidget(businessCardPage_);
}

// Only contact items set the flag; double-clicking a group is ignored.
void MainWindow::on_contact_tw_itemDoubleClicked(QTreeWidgetItem* item, int) {
  if (!item || item->type() != ContactList::kContactItemType) return;
  double_clicked_ = true;
}

// The search popup and the file manager go first. close() then runs closeEvent, which may only
// hide the window to the tray.
void MainWindow::on_close_btn_clicked() {
  search_dialog_->hide();
  if (file_dialog_) file_dialog_->close();
  close();
}

// The rooms are told to resize after the window state changes.
void MainWindow::on_max_btn_clicked() {
  if (isMaximized())
    showNormal();
  else
    showMaximized();
  emit Sig_ResizeChatRoom();
}

void MainWindow::on_min_btn_clicked() { showMinimized(); }

// A second click hides the faces. The dialog is created once and reused.
void MainWindow::on_emoji_btn_clicked() {
  if (!emoji_dialog_) emoji_dialog_ = new EmojiDialog(this);
  if (emoji_dialog_->isVisible()) {
    emoji_dialog_->hide();
    return;
  }
  // Above the button, so the faces do not cover what is being typed.
  emoji_dialog_->adjustSize();
  // Example: with the button's top at screen y 700 and a 300 px dialog, the dialog's top is placed
  // at 396.
  const QPoint corner = emoji_btn_->mapToGlobal(QPoint(0, 0));
  emoji_dialog_->ShowAt(corner - QPoint(0, emoji_dialog_->height() + 4), currentInput_);
}

// Removing text invalidates the fragment iterators, so after each removal the walk starts over
// from the top. The recursion goes one level deeper for each picture removed.
void MainWindow::RemoveImages(InputTextEdit* input, const QStringList& paths) {
  // The pictures went out on their own; only the text stays for the user.
  QTextDocument* document = input->document();
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().isImageFormat()) continue;
      if (!paths.contains(fragment.charFormat().toImageFormat().name())) continue;
      QTextCursor cursor(document);
      cursor.setPosition(fragment.position());
      cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
      RemoveImages(input, paths);
      return;
    }
  }
}

// Opens the file chooser of the open conversation.
void MainWindow::on_sendFile_btn_clicked() {
  if (ChatRoomWidget* room = CurrentChatRoom()) room->ChooseFilesToSend();
}

// Only writes a debug line while a conversation is open.
void MainWindow::on_videoChat_btn_clicked() {
  if (CurrentChatRoom()) qDebug() << "[视频通话]";
}

// Refused on Wayland. With the hide option set, the window is minimised and the grab waits 400 ms;
// otherwise it starts on the next event-loop turn.
void MainWindow::on_screenShot_btn_clicked() {
  const QString refusal = WaylandRefusal(QStringLiteral("截图"));
  if (!refusal.isEmpty()) {
    ShowRefusal(QStringLiteral("截图"), refusal, QStringLiteral("screenShotRefusedBox"));
    return;
  }
  const bool hide = SettingDialog::Instance()->HideOnScreenShot();
  if (hide) showMinimized();
  // A minimised window takes a moment to leave the screen on X11; grab only
  // once it has gone, or the picture still shows it.
  QTimer::singleShot(hide ? 400 : 0, this, [this, hide] {
    auto* shot = new ScreenShotWidget;
    // The copied picture is pasted only while the chat page shows a selected row that has an
    // input.
    connect(shot, &ScreenShotWidget::Sig_ClipBoard, this, [this] {
      ChatListItem* row = static_cast<ChatListItem*>(chatListWidget_->currentItem());
      if (topLevel_sw_->currentWidget() == chat_widget_ && row && row->isSelected() && row->Input())
        row->Input()->PasteClipboardImage();
    });
    // Finished, cancelled or saved: the window comes back either way.
    connect(shot, &QObject::destroyed, this, [this, hide] {
      // If the window was hidden for the shot, or is still minimised, it is restored.
      if (hide || isMinimized()) showNormal();
      activateWindow();
      if (currentInput_) currentInput_->setFocus();
    });
  });
}

// The button starts a share and also stops one; both the flag and the button's property count as
// "running".
void MainWindow::on_screenShare_btn_clicked() {
  // While a share runs the same button ends it.
  if (sharing_ || screenShare_btn_->property("screenSharing").toBool()) {
    StopShareScreen();
    return;
  }
  // A share needs a selected row whose conversation is open.
  auto* row = static_cast<ChatListItem*>(chatListWidget_->currentItem());
  if (!row || !CurrentChatRoom()) return;
  // A black screen is no share: say why instead of sending one.
  const QString refusal = WaylandRefusal(QStringLiteral("屏幕共享"));
  if (!refusal.isEmpty()) {
    last_share_error_ = refusal;
    ShowRefusal(QStringLiteral("屏幕共享"), refusal, QStringLiteral("shareFailedBox"));
    return;
  }
  // The dialog is created on first use and connected only once.
  if (!share_dialog_) {
    share_dialog_ = new ShareScreenDialog(services_, this);
    connect(share_dialog_, &ShareScreenDialog::Sig_StartShareScreen, this,
            &MainWindow::OnStartShareScreen);
  }
  share_dialog_->ShowFor(row->Card());
}

// A negative result records the failure text and shows it; zero or more counts as a running share
// with `card`.
void MainWindow::OnStartShareScreen(qint64 result, BusinessCardInfo card) {
  if (result < 0) {
    last_share_error_ = ShareScreenDialog::FailureText(result);
    // A source that failed to start still holds the core's only share slot;
    // give it back, or every later share would be refused as already running.
    if (result == -3 && services_) {
      if (auto peer = services_->GetChatPeer()) peer->CloseShareScreen();
    }
    ShowRefusal(QStringLiteral("屏幕共享"), last_share_error_, QStringLiteral("shareFailedBox"));
    return;
  }
  // The button's "screenSharing" property picks its look, so it is repolished after the change.
  last_share_error_.clear();
  sharing_ = true;
  share_card_ = card;
  screenShare_btn_->setProperty("screenSharing", true);
  screenShare_btn_->setToolTip(QStringLiteral("结束屏幕共享"));
  QssManager::Repolish(screenShare_btn_);
  // Both the contact's row and its room show the share text.
  SetShareHints(card.uuid, QStringLiteral("屏幕共享中"));
}

// Stopping with the button ends the share with the user's own notice.
void MainWindow::StopShareScreen() { EndOwnShare(QStringLiteral("你结束了屏幕共享")); }

// The hints are cleared using share_card_ before it is reset at the end. Resetting it first would
// lose the uuid the hints are looked up by.
void MainWindow::EndOwnShare(const QString& notice) {
  SetShareHints(share_card_.uuid, QString());
  // The core may have ended it already (a viewer that declined): then this
  // sends nothing.
  if (services_) {
    if (auto peer = services_->GetChatPeer()) peer->CloseShareScreen();
  }
  if (ChatListItem* row = chatListWidget_->FindChatItem(share_card_.uuid)) {
    if (row->Room())
      AddRoomNotice(row->Room(), notice, QStringLiteral(":/image/screenshare_chat_end.png"));
    // The row's last line gets the notice with the current local time.
    row->SetLastMessage(notice, QDateTime::currentDateTime().toString(
                                    QStringLiteral("yyyy-MM-dd hh:mm:ss")));
  }
  screenShare_btn_->setProperty("screenSharing", false);
  screenShare_btn_->setToolTip(QStringLiteral("屏幕共享"));
  QssManager::Repolish(screenShare_btn_);
  sharing_ = false;
  share_card_ = BusinessCardInfo();
}

// Only the current share ends, and only when both its uuid and its device match.
void MainWindow::OnShareRejected(QString device, QString uuid) {
  if (!sharing_ || share_card_.uuid != uuid || share_card_.device != device) return;
  EndOwnShare(QStringLiteral("%1拒绝了屏幕共享").arg(list_text::ShownName(share_card_)));
}

// Example: an offer at path "/a" is on record and an end arrives for "/b". It is ignored and the
// offer stays. An empty path ends the offer whatever is on record.
void MainWindow::OnShareEnded(QString, QString uuid, QString path, int reason) {
  // The end of an older share leaves a newer offer of the same contact be.
  auto offered = offered_share_paths_.constFind(uuid);
  if (!path.isEmpty() && offered != offered_share_paths_.constEnd() && *offered != path) return;
  offered_share_paths_.remove(uuid);
  ChatListItem* row = chatListWidget_->FindChatItem(uuid);
  if (!row || !row->Room()) return;
  const QString name = list_text::ShownName(row->Card());
  // ChatApp::kShareLost gives the "interrupted" notice; any other reason says the contact ended
  // it.
  const QString notice = reason == ChatApp::kShareLost
                             ? QStringLiteral("与%1的屏幕共享已中断").arg(name)
                             : QStringLiteral("%1结束了屏幕共享").arg(name);
  // Only a share the room showed (offered, watched) leaves a notice; a
  // declined one is gone already.
  if (row->Room()->EndShare(notice))
    AddRoomNotice(row->Room(), notice, QStringLiteral(":/image/screenshare_chat_end.png"));
}

// The room offers to watch again after watching stopped.
void MainWindow::OnShareWatchingStopped(QString, QString uuid) {
  if (ChatListItem* row = chatListWidget_->FindChatItem(uuid)) {
    if (row->Room()) row->Room()->OfferWatchAgain();
  }
}

// Returns an empty string outside a Wayland session; callers treat an empty string as allowed.
QString MainWindow::WaylandRefusal(const QString& what) {
  if (!chat_capture::IsWaylandSession()) return QString();
  return QStringLiteral("当前桌面是 Wayland 会话，本程序只能通过 X11 获取屏幕画面，在这里只会得到黑屏，"
                        "所以%1不可用。请注销后在登录界面选择 X11（Xorg）会话再试。")
      .arg(what);
}

// Opened without blocking and deleted when closed. The object name tells the different refusal
// boxes apart.
void MainWindow::ShowRefusal(const QString& title, const QString& text, const QString& name) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, this);
  box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  box->setObjectName(name);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// An empty uuid or a contact with no row changes nothing. An empty text clears both hints.
void MainWindow::SetShareHints(const QString& uuid, const QString& text) {
  if (uuid.isEmpty()) return;
  ChatListItem* row = chatListWidget_->FindChatItem(uuid);
  if (!row) return;
  row->SetHint(text);
  if (row->Room()) row->Room()->SetShareText(text);
}

// Adds a disabled, unselectable 30 px line to the room's message list, with a centred icon and
// grey text, then scrolls to it.
void MainWindow::AddRoomNotice(ChatRoomWidget* room, const QString& text, const QString& icon) {
  QListWidget* list = room->MessageList();
  auto* notice = new QWidget(list);
  notice->setObjectName(QStringLiteral("shareNotice"));
  auto* layout = new QHBoxLayout(notice);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(Scaled(6));
  auto* image = MakeLabel(notice, "shareNoticeIcon_lb");
  image->setPixmap(QPixmap(icon).scaled(Scaled(16), Scaled(16), Qt::KeepAspectRatio,
                                        Qt::SmoothTransformation));
  auto* label = MakeLabel(notice, "shareNotice_lb", text);
  label->setStyleSheet(QStringLiteral("color: #9AA0AA;"));
  layout->addStretch(1);
  layout->addWidget(image);
  layout->addWidget(label);
  layout->addStretch(1);
  auto* item = new QListWidgetItem(list);
  item->setFlags(Qt::NoItemFlags);
  item->setSizeHint(QSize(0, Scaled(30)));
  list->setItemWidget(item, notice);
  list->scrollToBottom();
}

// On each timer tick the icon alternates between logo_ and empty_icon_; isNull tells which one is
// up.
void MainWindow::Slot_ToggleIcon() {
  if (!tray_) return;
  tray_->setIcon(tray_->icon().isNull() ? logo_ : empty_icon_);
}

// Stops the blinking and always leaves the logo showing.
void MainWindow::StopAlert() {
  blink_timer_.stop();
  if (tray_) tray_->setIcon(logo_);
}

// Any activation stops the blinking. A double click only shows the window; a single click also
// activates it unless it was minimised.
void MainWindow::OnTrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
  if (blink_timer_.isActive()) StopAlert();
  if (reason == QSystemTrayIcon::DoubleClick) {
    if (isMinimized()) showNormal(); else show();
  } else if (reason == QSystemTrayIcon::Trigger) {
    if (isMinimized()) showNormal(); else { show(); activateWindow(); }
  }
}

// Becoming active stops the blinking; the event is then passed to the base.
bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) StopAlert();
  return frameless::FramelessWindow::event(event);
}

// Keeps an open search popup under the search box as the window moves.
void MainWindow::moveEvent(QMoveEvent* event) {
  frameless::FramelessWindow::moveEvent(event);
  if (search_dialog_ && search_dialog_->isVisible()) PlaceSearchPopup();
}

// The check runs on the next event-loop turn, once the window system has updated the focus.
void MainWindow::showEvent(QShowEvent* event) {
  frameless::FramelessWindow::showEvent(event);
  StopAlert();
  // Hidden (to the tray) while it had the focus, the window stays Qt's focus
  // window; when it is shown and focused again Qt sees no change and reports
  // no active window, so messages would blink and notify while the user reads
  // them.
  QTimer::singleShot(0, this, [this] {
    if (isVisible() && QGuiApplication::focusWindow() == windowHandle() && !isActiveWindow())
      QApplication::setActiveWindow(this);
  });
}

// Only state changes matter here. The shadow is dropped while maximised. The state is stored for
// the next start, and the button is repolished so its style-sheet selector on "isMaximized"
// applies again.
void MainWindow::changeEvent(QEvent* event) {
  frameless::FramelessWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  const bool maximized = isMaximized();
  if (Helper()) Helper()->SetShadow(!maximized);
  max_btn_->setProperty("isMaximized", maximized);
  SetBoolSetting(settings_key::kIsMaximized, maximized);
  QssManager::Repolish(max_btn_);
}

// If direct close is not chosen and the tray is visible, the window only hides. Otherwise the
// local card is saved, the database is closed, and the splitter and geometry are stored before the
// program quits.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (!SettingDialog::Instance()->DirectCloseChecked() && tray_ && tray_->isVisible()) {
    hide();
    event->ignore();
    return;
  }
  if (database_ && services_) {
    database_->SaveContact(services_->GetLocalCard());
    database_->Close();
  }
  QSettings settings(QStringLiteral("QN"), QStringLiteral("QNChat"));
  settings.setValue(QStringLiteral("MainWindowSplitterSize"), splitter_->saveState());
  settings.setValue(QStringLiteral("MainAppSize"), saveGeometry());
  event->accept();
  // The program ends with its window.
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}
