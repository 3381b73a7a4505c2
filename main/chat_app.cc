#include "main/chat_app.h"

#include <QDebug>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <algorithm>
#include <iterator>
#include <utility>

#include "base/log.h"
#include "main/local_identity.h"
#include "main/placeholder_window.h"
#include "main/update_client.h"
#include "media/chat_media_stream_player.h"
#include "media/chat_video_frame.h"
#include "media/graphics_window.h"
#include "ui/common/dpi_scale.h"
#include "ui/common/message_time.h"
#include "ui/files/file_mgr.h"

namespace {

constexpr int kUpdateCheckDelayMs = 1000;

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// An offered share is played only when its URL is plain RTSP to an address
// the core reaches the offering peer at: the URL carries a path from the
// network, and FFmpeg would follow whatever it names. Calls into the core:
// not under ChatApp's lock.
bool IsShareUrlOfPeer(chat::ChatPeer* core, const std::string& url, const std::string& hostName,
                      const std::string& uuid) {
  if (!core) return false;
  for (const chat::ChatPeer::KnownPeer& known : core->KnownPeers()) {
    if (known.info.uuid != uuid || known.info.hostName != hostName) continue;
    for (const auto& route : known.routes) {
      if (chat::IsAcceptableShareUrl(url, route.second)) return true;
    }
  }
  return false;
}


// The stream path of a share URL ("rtsp://host:port/play/..." -> "/play/..."),
// as the sharer's core knows its share.
std::string SharePath(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return path == std::string::npos ? std::string() : url.substr(path);
}

}  // namespace

// Forwards one player's reports to the application with that player's
// number. Called on the player's thread.
class ChatApp::PlayerObserver : public chat::ChatMediaStreamObserver {
 public:
  PlayerObserver(ChatApp* app, uint64_t id) : app_(app), id_(id) {}
  void OnOpen(bool ok) override {
    app_->OnOpen(ok);
    if (!ok) app_->OnPlayerEnded(id_, kShareLost);
  }
  void OnFrame(std::unique_ptr<chat::ChatVideoFrame> frame) override {
    app_->OnFrame(std::move(frame));
  }
  void OnStreamEnd(StreamEnd why) override {
    app_->OnPlayerEnded(id_, why == StreamEnd::kEnded ? kShareClosed : kShareLost);
  }

 private:
  ChatApp* const app_;
  const uint64_t id_;
};

ChatApp::ChatApp(int& argc, char** argv)
    : QApplication(argc, argv),
      window_factory_([] { return new PlaceholderWindow; }) {
  // Made, with its drawing, when a share is first watched: most users never
  // watch one, and the drawing libraries are half of an idle program's
  // memory. Without a display or EGL it only logs.
  video_window_ = std::make_unique<GraphicsWindow>();
  // Closing the window means "stop watching"; the window's thread only
  // queues it.
  video_window_->SetCloseHandler([this] {
    QMetaObject::invokeMethod(this, [this] { StopWatching(); }, Qt::QueuedConnection);
  });
  video_window_->CreateOnFirstShow();
  update_check_timer_.setSingleShot(true);
  update_check_timer_.setInterval(kUpdateCheckDelayMs);
  connect(&update_check_timer_, &QTimer::timeout, this, &ChatApp::OnUpdateCheckTimer);
}

ChatApp::~ChatApp() {
  update_check_timer_.stop();
  chat::ChatMediaStreamPlayer* player = nullptr;
  std::unique_ptr<PlayerObserver> player_observer;
  chat_base::RefPtr<chat::ChatPeer> core;
  {
    std::lock_guard<std::mutex> guard(lock_);
    player = player_;
    player_ = nullptr;
    player_observer = std::move(player_observer_);
    watched_url_.clear();
    share_offers_.clear();
    peers_.clear();
    core = std::move(chat_peer_);
  }
  // The player first (its destructor stops it; it hands pictures to the
  // window), then the window.
  delete player;
  player_observer.reset();
  video_window_.reset();
  // Outside the lock: releasing the core joins its thread, which may be in a
  // callback waiting for the lock.
  core = nullptr;
  delete main_window_;
  main_window_ = nullptr;
}

ChatApp* ChatApp::Instance() { return qobject_cast<ChatApp*>(QCoreApplication::instance()); }

void ChatApp::SetMainWindowFactory(MainWindowFactory factory) {
  window_factory_ = std::move(factory);
}

bool ChatApp::Init() {
  LocalIdentity identity = LoadLocalIdentity();
  local_card_ = identity.card;
  local_card_.device = FromUtf8(identity.computerName);

  if (main_window_ == nullptr) {
    main_window_ = window_factory_();
    main_window_->show();
  }

  const std::string uuid = local_card_.uuid.toStdString();
  LogMessage(kLogDebug, "hostName:%s\tuuid:%s", identity.computerName.c_str(), uuid.c_str());

  chat_base::RefPtr<chat::ChatPeer> core = chat::CreateChatPeer(
      local_card_.nickName.toStdString(), identity.computerName, uuid, this);
  chat_base::RefPtr<chat::ChatPeer> previous;
  {
    std::lock_guard<std::mutex> guard(lock_);
    previous = std::move(chat_peer_);
    chat_peer_ = core;
  }
  previous = nullptr;

  core->SetBusinessInfo({local_card_.nickName.toStdString(), local_card_.section.toStdString(),
                         local_card_.position.toStdString(), local_card_.telephone.toStdString(),
                         local_card_.email.toStdString()});
  if (!core->Start()) LogMessage(kLogError, "Peer start failed");

  update_check_timer_.start();
  return true;
}

void ChatApp::OnUpdateCheckTimer() {
  // Built here on the GUI thread; the request itself runs on the thread pool.
  update_client::CheckVersion();
}

BusinessCardInfo ChatApp::GetLocalCard() const { return local_card_; }

void ChatApp::SetLocalCard(const BusinessCardInfo& card) {
  local_card_ = card;
  chat_base::RefPtr<chat::ChatPeer> core = GetChatPeer();
  if (core) {
    core->SetBusinessInfo({card.nickName.toStdString(), card.section.toStdString(),
                           card.position.toStdString(), card.telephone.toStdString(),
                           card.email.toStdString()});
  }
  SaveLocalCard(card);
}

chat_base::RefPtr<chat::ChatPeer> ChatApp::GetChatPeer() {
  std::lock_guard<std::mutex> guard(lock_);
  return chat_peer_;
}

bool ChatApp::IsPeerOnline(const QString& uuid) {
  const std::string id = uuid.toStdString();
  std::lock_guard<std::mutex> guard(lock_);
  for (const RemoteChatPeer& peer : peers_) {
    if (peer.uuid == id) return peer.online;
  }
  return false;
}

void ChatApp::OpenShareScreen() { OpenShare(nullptr); }

void ChatApp::OpenShareScreenOf(const QString& device, const QString& uuid) {
  const ShareOffer who{std::string(), device.toStdString(), uuid.toStdString()};
  OpenShare(&who);
}

void ChatApp::RejectShareScreen() { RejectShare(nullptr); }

void ChatApp::RejectShareScreenOf(const QString& device, const QString& uuid) {
  const ShareOffer who{std::string(), device.toStdString(), uuid.toStdString()};
  RejectShare(&who);
}

std::list<ChatApp::ShareOffer>::iterator ChatApp::FindOffer(const std::string& host,
                                                            const std::string& uuid) {
  auto byUuid = share_offers_.end();
  for (auto it = share_offers_.begin(); it != share_offers_.end(); ++it) {
    if (it->uuid != uuid) continue;
    if (it->host == host) return it;
    byUuid = it;
  }
  return byUuid;
}

bool ChatApp::ChooseShare(const ShareOffer* who, ShareChoice* choice) {
  auto offer = share_offers_.end();
  if (who)
    offer = FindOffer(who->host, who->uuid);
  else if (!share_offers_.empty())
    offer = std::prev(share_offers_.end());
  if (offer != share_offers_.end()) {
    choice->share = *offer;
    choice->offered = true;
    return true;
  }
  // The user closed the window of a share that still lasts.
  if (watched_url_.empty() || player_) return false;
  if (who && who->uuid != watched_uuid_) return false;
  choice->share = ShareOffer{watched_url_, watched_host_, watched_uuid_};
  choice->offered = false;
  return true;
}

void ChatApp::OpenShare(const ShareOffer* who) {
  ShareChoice choice;
  chat_base::RefPtr<chat::ChatPeer> core;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!ChooseShare(who, &choice)) return;
    core = chat_peer_;
  }
  const std::string url = choice.share.url;
  const std::string hostName = choice.share.host;
  const std::string uuid = choice.share.uuid;
  const bool offered = choice.offered;
  auto sameUrl = [&url](const ShareOffer& offer) { return offer.url == url; };
  if (!IsShareUrlOfPeer(core.get(), url, hostName, uuid)) {
    LogMessage(kLogWarning, "refused share url: %s from %s:%s", url.c_str(), hostName.c_str(),
               uuid.c_str());
    {
      std::lock_guard<std::mutex> guard(lock_);
      share_offers_.remove_if(sameUrl);
      if (watched_url_ == url && !player_) watched_url_.clear();
    }
    OnOpen(false);
    // Queued: the caller marks the share watched once this returns, and the
    // end must come after that.
    const QString device = FromUtf8(hostName), id = FromUtf8(uuid), path = FromUtf8(SharePath(url));
    QMetaObject::invokeMethod(
        this, [this, device, id, path] { emit Sig_ShareEnded(device, id, path, kShareLost); },
        Qt::QueuedConnection);
    return;
  }
  chat::ChatMediaStreamPlayer* replaced = nullptr;
  std::unique_ptr<PlayerObserver> replaced_observer;
  chat::ChatMediaStreamPlayer* player = nullptr;
  std::string set_aside_host, set_aside_uuid;  // whose played share gave way
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Taken meanwhile by another call or replaced by a newer offer.
    if (offered) {
      auto it = std::find_if(share_offers_.begin(), share_offers_.end(), sameUrl);
      if (it == share_offers_.end()) return;
      share_offers_.erase(it);
    } else if (watched_url_ != url || player_) {
      return;
    }
    // Another peer's share, played or stopped, gives way but goes on: it is
    // offered again, so its own room's bar can bring it back.
    if (!watched_url_.empty() && (watched_host_ != hostName || watched_uuid_ != uuid) &&
        FindOffer(watched_host_, watched_uuid_) == share_offers_.end()) {
      share_offers_.push_front(ShareOffer{watched_url_, watched_host_, watched_uuid_});
      if (player_) {
        set_aside_host = watched_host_;
        set_aside_uuid = watched_uuid_;
      }
    }
    // A new offer replaces the share being played: the user accepted it.
    replaced = player_;
    replaced_observer = std::move(player_observer_);
    player_observer_ = std::make_unique<PlayerObserver>(this, ++player_id_);
    player = player_ = new chat::ChatMediaStreamPlayer(url, player_observer_.get());
    watched_url_ = url;
    watched_host_ = hostName;
    watched_uuid_ = uuid;
  }
  // Outside the lock: stopping waits for the old player's thread.
  delete replaced;
  replaced_observer.reset();
  if (!set_aside_uuid.empty())
    emit Sig_ShareWatchingStopped(FromUtf8(set_aside_host), FromUtf8(set_aside_uuid));
  player->Start();
  video_window_->Show();
  emit Sig_AcceptedScreenShare();
}

void ChatApp::RejectShare(const ShareOffer* who) {
  ShareChoice choice;
  chat_base::RefPtr<chat::ChatPeer> core;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!ChooseShare(who, &choice)) return;
    const std::string url = choice.share.url;
    if (choice.offered)
      share_offers_.remove_if([&url](const ShareOffer& offer) { return offer.url == url; });
    else
      watched_url_.clear();
    core = chat_peer_;
  }
  const ShareOffer& share = choice.share;
  LogMessage(kLogInfo, "reject share %s from %s:%s", share.url.c_str(), share.host.c_str(),
             share.uuid.c_str());
  if (core) core->RejectShareScreen(SharePath(share.url), share.host, share.uuid);
}

void ChatApp::OnPlayerEnded(uint64_t id, int reason) {
  QMetaObject::invokeMethod(this, [this, id, reason] { EndPlayer(id, reason); },
                            Qt::QueuedConnection);
}

void ChatApp::EndPlayer(uint64_t id, int reason) {
  std::string hostName, uuid, path;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!player_ || id != player_id_) return;
    hostName = watched_host_;
    uuid = watched_uuid_;
    path = SharePath(watched_url_);
  }
  LogMessage(kLogInfo, "share %s of %s:%s ended (%d)", path.c_str(), hostName.c_str(),
             uuid.c_str(), reason);
  EndShareOf(hostName, uuid, path, reason);
}

void ChatApp::EndShareOf(const std::string& hostName, const std::string& uuid,
                         const std::string& path, int reason) {
  chat::ChatMediaStreamPlayer* player = nullptr;
  std::unique_ptr<PlayerObserver> player_observer;
  bool watched = false;
  // A newer share of the same peer may already be offered: only the share
  // that ended goes.
  auto ends = [&](const std::string& url, const std::string& host, const std::string& id) {
    return !url.empty() && host == hostName && id == uuid && (path.empty() || SharePath(url) == path);
  };
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (ends(watched_url_, watched_host_, watched_uuid_)) {
      watched = true;
      watched_url_.clear();
      player = player_;
      player_ = nullptr;
      player_observer = std::move(player_observer_);
    }
    share_offers_.remove_if(
        [&](const ShareOffer& offer) { return ends(offer.url, offer.host, offer.uuid); });
  }
  // Outside the lock: stopping waits for the player's thread.
  delete player;
  player_observer.reset();
  // No frozen picture stays behind.
  if (watched) video_window_->Hide();
  emit Sig_ShareEnded(FromUtf8(hostName), FromUtf8(uuid), FromUtf8(path), reason);
}

void ChatApp::StopWatching() {
  chat::ChatMediaStreamPlayer* player = nullptr;
  std::unique_ptr<PlayerObserver> player_observer;
  std::string hostName, uuid;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!player_) return;
    player = player_;
    player_ = nullptr;
    player_observer = std::move(player_observer_);
    hostName = watched_host_;
    uuid = watched_uuid_;
  }
  LogMessage(kLogInfo, "stopped watching the share of %s:%s", hostName.c_str(), uuid.c_str());
  delete player;
  player_observer.reset();
  emit Sig_ShareWatchingStopped(FromUtf8(hostName), FromUtf8(uuid));
}

void ChatApp::TranspondFile(const QString& filePath, const BusinessCardInfo& card) {
  if (main_window_ == nullptr) return;
  QMetaObject::invokeMethod(main_window_, "TranspondFile", Qt::QueuedConnection,
                            Q_ARG(QString, filePath), Q_ARG(BusinessCardInfo, card));
}

void ChatApp::ShowErrorMessage(const QString& error) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), error, QMessageBox::NoButton,
                  main_window_);
  // Error texts may carry names a peer chose.
  box.setTextFormat(Qt::PlainText);
  box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  box.exec();
}

bool ChatApp::IsWatchingShare() {
  std::lock_guard<std::mutex> guard(lock_);
  return player_ != nullptr;
}

std::string ChatApp::WatchedShareUrl() {
  std::lock_guard<std::mutex> guard(lock_);
  return watched_url_;
}

std::string ChatApp::PendingShareScreenUrl() {
  std::lock_guard<std::mutex> guard(lock_);
  return share_offers_.empty() ? std::string() : share_offers_.back().url;
}

std::string ChatApp::PendingShareScreenUrlOf(const std::string& device, const std::string& uuid) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = FindOffer(device, uuid);
  return it == share_offers_.end() ? std::string() : it->url;
}

std::list<RemoteChatPeer> ChatApp::Peers() {
  std::lock_guard<std::mutex> guard(lock_);
  return peers_;
}

QString ChatApp::FormatMessageTime(const QString& dateText, bool compact) {
  return ::FormatMessageTime(dateText, compact);
}

double ChatApp::DpiScale() { return ::DpiScale(); }

ChatApp::PeerIterator ChatApp::FindPeer(const std::string& device, const std::string& uuid) {
  for (auto it = peers_.begin(); it != peers_.end(); ++it) {
    if (it->device == device && it->uuid == uuid) return it;
  }
  return peers_.end();
}

RemoteChatPeer ChatApp::SenderEntry(const std::string& hostName, const std::string& uuid,
                                    bool* added) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = FindPeer(hostName, uuid);
    if (it != peers_.end()) {
      *added = false;
      return *it;
    }
  }
  // Not listed: take the nick the core knows. The core's peer list lock is
  // taken here with ours not held, so the two are never nested the other way.
  RemoteChatPeer entry{hostName, hostName, uuid, false};
  chat_base::RefPtr<chat::ChatPeer> core = GetChatPeer();
  if (core) {
    for (const chat::ChatPeer::KnownPeer& known : core->KnownPeers()) {
      if (known.info.hostName == hostName && known.info.uuid == uuid) {
        if (!known.info.nickName.empty()) entry.name = known.info.nickName;
        entry.online = true;
        break;
      }
    }
  }
  std::lock_guard<std::mutex> guard(lock_);
  auto it = FindPeer(hostName, uuid);
  if (it != peers_.end()) {  // listed meanwhile by an entry
    *added = false;
    return *it;
  }
  peers_.push_back(entry);
  *added = true;
  return entry;
}

void ChatApp::InvokeUpdate(int kind, const RemoteChatPeer& peer, const QString& txt,
                           const QString& fileName, int64_t seq) {
  // Windows made before the seq was passed on (and test stand-ins) have
  // "Update" only.
  static const QByteArray kWithSeq = QMetaObject::normalizedSignature(
      "UpdateWithSeq(int,QString,QString,QString,int,QString,QString,qlonglong)");
  if (seq >= 0 && main_window_->metaObject()->indexOfMethod(kWithSeq.constData()) >= 0) {
    QMetaObject::invokeMethod(
        main_window_, "UpdateWithSeq", Qt::QueuedConnection, Q_ARG(int, kind),
        Q_ARG(QString, FromUtf8(peer.name)), Q_ARG(QString, FromUtf8(peer.device)),
        Q_ARG(QString, FromUtf8(peer.uuid)), Q_ARG(int, peer.online ? 1 : 0), Q_ARG(QString, txt),
        Q_ARG(QString, fileName), Q_ARG(qlonglong, static_cast<qlonglong>(seq)));
    return;
  }
  QMetaObject::invokeMethod(main_window_, "Update", Qt::QueuedConnection, Q_ARG(int, kind),
                            Q_ARG(QString, FromUtf8(peer.name)),
                            Q_ARG(QString, FromUtf8(peer.device)),
                            Q_ARG(QString, FromUtf8(peer.uuid)), Q_ARG(int, peer.online ? 1 : 0),
                            Q_ARG(QString, txt), Q_ARG(QString, fileName));
}

void ChatApp::InvokeAlert() {
  QMetaObject::invokeMethod(main_window_, "Alert", Qt::QueuedConnection);
  // The demands-attention state stays until the user activates the window.
  QWidget* window = main_window_;
  QMetaObject::invokeMethod(
      this, [window] { QApplication::alert(window, 0); }, Qt::QueuedConnection);
}

void ChatApp::OnPeerEntry(const chat::ChatPeerInfo& info) {
  LogMessage(kLogInfo, "Peer (%s:%s:%s) entry", info.nickName.c_str(), info.hostName.c_str(),
             info.uuid.c_str());
  RemoteChatPeer peer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = FindPeer(info.hostName, info.uuid);
    if (it == peers_.end()) {
      it = peers_.insert(peers_.end(), RemoteChatPeer{info.nickName, info.hostName, info.uuid, true});
    } else {
      it->online = true;
    }
    peer = *it;
  }
  InvokeUpdate(0, peer, QString(), QString());
}

void ChatApp::OnPeerExit(const chat::ChatPeerInfo& info) {
  LogMessage(kLogInfo, "Peer (%s:%s:%s) exit", info.nickName.c_str(), info.hostName.c_str(),
             info.uuid.c_str());
  RemoteChatPeer peer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = FindPeer(info.hostName, info.uuid);
    if (it == peers_.end()) return;
    it->online = false;
    peer = *it;
  }
  InvokeUpdate(0, peer, QString(), QString());
  // A share of a peer that left is over, whether or not it said so.
  const std::string hostName = info.hostName, uuid = info.uuid;
  QMetaObject::invokeMethod(
      this, [this, hostName, uuid] { EndShareOf(hostName, uuid, std::string(), kSharerLeft); },
      Qt::QueuedConnection);
}

void ChatApp::OnSendMessageCompleted(int64_t seq) {
  LogMessage(kLogDebug, "send completed: seq %lld", static_cast<long long>(seq));
  emit Sig_SendMessageSucceed(static_cast<qlonglong>(seq));
}

void ChatApp::OnSendMessageFailed(int64_t seq) {
  LogMessage(kLogDebug, "send failed: seq %lld", static_cast<long long>(seq));
  emit Sig_SendMessageFailed(static_cast<qlonglong>(seq));
}

void ChatApp::OnRecvText(int64_t seq, const std::string& text, const std::string& hostName,
                         const std::string& uuid) {
  // The text itself stays out of the log: it is the users' conversation.
  LogMessage(kLogInfo, "recv text: seq %lld, %zu bytes from %s:%s", static_cast<long long>(seq),
             text.size(), hostName.c_str(), uuid.c_str());
  bool added = false;
  const RemoteChatPeer peer = SenderEntry(hostName, uuid, &added);
  // A new contact first, so the window has its row before the message.
  if (added) InvokeUpdate(0, peer, QString(), QString());
  InvokeAlert();
  InvokeUpdate(1, peer, FromUtf8(text), QString(), seq);
}

void ChatApp::OnRecvFileUrl(int64_t seq, const std::string& url, const std::string& fileName,
                            const std::string& hostName, const std::string& uuid) {
  LogMessage(kLogInfo, "recv file url: \"%s\" from %s:%s file name : \"%s\"", url.c_str(),
             hostName.c_str(), uuid.c_str(), fileName.c_str());
  bool added = false;
  const RemoteChatPeer peer = SenderEntry(hostName, uuid, &added);
  if (added) InvokeUpdate(0, peer, QString(), QString());
  InvokeAlert();
  // The file helper looks at the save directory and the settings, and is
  // created on the GUI thread: the name is chosen there.
  const QString offered = FromUtf8(fileName);
  const QString link = FromUtf8(url);
  QMetaObject::invokeMethod(
      this,
      [this, peer, offered, link, seq] {
        InvokeUpdate(2, peer, link, FileMgr::Instance()->UniqueFileName(offered), seq);
      },
      Qt::QueuedConnection);
}

void ChatApp::OnRecvBusinessInfo(const chat::ChatBusinessInfo& info, const std::string& hostName,
                                 const std::string& uuid) {
  LogMessage(kLogDebug, "recv BusinessInfo: department:%s\temail:%s\tjob:%s from %s:%s",
             info.section.c_str(), info.email.c_str(), info.position.c_str(), hostName.c_str(),
             uuid.c_str());
  RemoteChatPeer peer;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = FindPeer(hostName, uuid);
    if (it == peers_.end()) return;
    it->name = info.nickName;
    peer = *it;
  }
  QMetaObject::invokeMethod(
      main_window_, "UpdateBusinessCard", Qt::QueuedConnection,
      Q_ARG(QString, FromUtf8(peer.name)), Q_ARG(QString, FromUtf8(peer.device)),
      Q_ARG(QString, FromUtf8(peer.uuid)), Q_ARG(int, peer.online ? 1 : 0),
      Q_ARG(QString, FromUtf8(info.section)), Q_ARG(QString, FromUtf8(info.position)),
      Q_ARG(QString, FromUtf8(info.telephone)), Q_ARG(QString, FromUtf8(info.email)));
}

void ChatApp::OnRecvShareScreenUrl(const std::string& url, const std::string& hostName,
                                   const std::string& uuid) {
  InvokeAlert();
  LogMessage(kLogDebug, "recv ShareScreenUrl: %s from %s:%s", url.c_str(), hostName.c_str(),
             uuid.c_str());
  bool known = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A newer offer of the same peer replaces its older one.
    auto older = FindOffer(hostName, uuid);
    if (older != share_offers_.end() && older->host == hostName) share_offers_.erase(older);
    share_offers_.push_back(ShareOffer{url, hostName, uuid});
    known = FindPeer(hostName, uuid) != peers_.end();
  }
  if (known) emit Sig_RecvShareScreenUrl(FromUtf8(url), FromUtf8(hostName), FromUtf8(uuid));
}

void ChatApp::OnMediaSessionClosed(const std::string& uri, const std::string& hostName,
                                   const std::string& uuid) {
  // The player is stopped on the GUI thread, which owns it; the core's
  // thread does not wait for it.
  QMetaObject::invokeMethod(
      this, [this, hostName, uuid, uri] { EndShareOf(hostName, uuid, uri, kShareClosed); },
      Qt::QueuedConnection);
}

void ChatApp::OnShareScreenRejected(const std::string& uri, const std::string& hostName,
                                    const std::string& uuid) {
  LogMessage(kLogDebug, "recv RejectShareScreen: %s from %s:%s", uri.c_str(), hostName.c_str(),
             uuid.c_str());
  emit Sig_ShareRejected(FromUtf8(hostName), FromUtf8(uuid));
}

void ChatApp::OnOpen(bool ok) { LogMessage(kLogDebug, "open player %d", ok ? 1 : 0); }

void ChatApp::OnFrame(std::unique_ptr<chat::ChatVideoFrame> frame) {
  LogMessage(kLogDebug, "player new frame");
  // The window keeps only the newest picture (and frees the one it replaces).
  if (video_window_) video_window_->SetFrame(std::move(frame));
}
