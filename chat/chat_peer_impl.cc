/*
 * Runs the chat core. It finds the usable local IPv4 addresses and keeps one transport per address
 * on a network thread, re-checking the addresses on the address timer. Start binds the file and
 * media servers, then builds the selector, loop and timers and starts the thread. Run binds
 * transports and runs the loop until Stop quits it, then sends EXIT on every transport. Most
 * caller operations only queue work in the messenger. PumpImmediate and PumpOutgoing drain that
 * queue through Deliver, and ArmSendTick keeps the paced tick alive only while paced work remains.
 * The running share sits under shareLock_, and offered file URIs, keyed by seq, under
 * sentFilesLock_.
 */
#include "chat/chat_peer_impl.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <pthread.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "chat/chat_command.h"
#include "chat_base/new_uuid_text.h"
#include "chat_net/ip_address.h"
#include "chat_net/socket_address.h"
#include "base/log.h"

namespace chat {

namespace {

// Each byte goes through unsigned char, so bytes above 127 are valid arguments to tolower.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The description the system keeps for an interface, where it has one.
std::string InterfaceDescription(const std::string& name) {
  // If the interface has no alias file, or it cannot be read, getline reads nothing and the
  // description comes back empty.
  std::ifstream in("/sys/class/net/" + name + "/ifalias");
  std::string text;
  std::getline(in, text);
  return text;
}

}  // namespace

// The match is a case-insensitive substring test. For example, "vEthernet (Hyper-V)" lowers to a
// string containing "hyper-v" and is filtered, while "eth0" is not.
bool IsFilteredAdapterName(const std::string& text) {
  std::string lower = Lower(text);
  return lower.find("vmware") != std::string::npos || lower.find("virtual") != std::string::npos ||
         lower.find("hyper-v") != std::string::npos;
}

std::set<std::string> UsableLocalAddresses() {
  std::set<std::string> result;
  ifaddrs* list = nullptr;
  // If getifaddrs fails, the set comes back empty, and RefreshTransports then unbinds every
  // transport it holds.
  if (getifaddrs(&list) != 0 || !list) return result;
  std::set<std::string> seen;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // Non-IPv4 entries are skipped before the name is recorded, so an interface whose first entry
    // is IPv6 still has its IPv4 address counted.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name) continue;
    std::string name = it->ifa_name;
    // Only the first IPv4 address of each interface counts.
    if (!seen.insert(name).second) continue;
    if (!(it->ifa_flags & IFF_UP)) continue;
    if (it->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) continue;
    // Either the kernel name or the alias set for the interface can mark it as virtual.
    if (IsFilteredAdapterName(name) || IsFilteredAdapterName(InterfaceDescription(name))) continue;
    chat_net::IpAddress address;
    // s_addr is already in network byte order, so it goes in unchanged.
    address.SetNetworkOrder(reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
    std::string text = address.ToString();
    // The text check drops the unspecified and loopback addresses even when the interface flags
    // did not.
    if (text.empty() || text == "0.0.0.0" || text == "127.0.0.1") continue;
    result.insert(text);
  }
  freeifaddrs(list);
  return result;
}

// The messenger gets the same peer list, so the peers it records are the ones KnownPeers reports.
ChatPeerImpl::ChatPeerImpl(const std::string& nickName, const std::string& hostName,
                           const std::string& uuid, ChatObserver* observer)
    : peers_(chat_base::MakeRefCounted<ChatPeerList>(observer)),
      messenger_(std::make_unique<ChatMessenger>(nickName, hostName, uuid, peers_, observer)) {}

ChatPeerImpl::~ChatPeerImpl() {
  Stop();
  transports_.clear();
  {
    std::lock_guard<std::mutex> lock(shareLock_);
    screenSource_ = nullptr;
  }
  mediaServer_ = nullptr;
  // The file server's handler refers to the manager: the server (and its
  // thread) goes first.
  fileServer_ = nullptr;
  fileUriManager_.reset();
  if (loop_) {
    // The loop is handed raw timer pointers for removal, so the loop and both timers must still
    // exist at this point.
    if (sendTimer_) loop_->RemoveTimer(sendTimer_.get());
    if (addressTimer_) loop_->RemoveTimer(addressTimer_.get());
  }
  sendTimer_ = nullptr;
  addressTimer_ = nullptr;
  // Channels leave the selector before it is released.
  if (selector_) selector_->RemoveAllChannels();
  selector_ = nullptr;
  loop_.reset();
  messenger_.reset();
  peers_ = nullptr;
}

void ChatPeerImpl::SetBusinessInfo(const ChatBusinessInfo& info) {
  messenger_->SetBusinessInfo(info);
}

bool ChatPeerImpl::Start() {
  // A second call returns false and changes nothing. started_ is not cleared anywhere here, so the
  // core cannot be started again after Stop.
  if (started_) return false;
  started_ = true;
  // Start succeeds even if no port binds. SendFile and ShareScreen then return -1.
  StartServers();
  selector_ = chat_base::MakeRefCounted<chat_net::Selector>();
  loop_ = chat_net::EventLoop::Create(selector_);
  // The messenger gets the wake-up handle, so a message queued on a caller's thread triggers
  // OnWakeup on the network thread.
  messenger_->SetWakeup(loop_->EnableWakeup(this));
  sendTimer_ = chat_base::MakeRefCounted<chat_net::Timer>(kSendIntervalMs, this, true);
  // This timer repeats every 3000 ms and runs RefreshTransports.
  addressTimer_ = chat_base::MakeRefCounted<chat_net::Timer>(kAddressIntervalMs, this, true);
  // The send tick is started by the first pump of the thread.
  loop_->AddTimer(addressTimer_);
  chat_base::Thread::Start();
  LogMessage(30, "ChatPeer start success");
  return true;
}

int64_t ChatPeerImpl::SendText(const std::string& text, const std::string& hostName,
                               const std::string& uuid) {
  return messenger_->SendText(text, hostName, uuid);
}

void ChatPeerImpl::StartServers() {
  fileUriManager_ = std::make_unique<ChatFileUriManager>();
  ChatFileUriManager* manager = fileUriManager_.get();
  // Worked example, with both 6011 and 6012 free: the file server takes 6011, the media server
  // takes 6012, and the next pass breaks. If only 6012 is taken, the file server keeps 6011 and
  // the media server moves to 6013. If neither binds by the end of the range, its port stays 0.
  for (int p = kFirstServerPort; p <= kLastServerPort; ++p) {
    if (!fileServer_) {
      fileServer_ = chat_http::HttpServer::Create();
      fileServer_->AddHandler(
          ChatFileUriManager::kUriPattern,
          [manager](const chat_http::HttpRequest& request, chat_http::HttpResponse& response) {
            manager->OnRequest(request, response);
          });
      // The file server's first try is one below kFirstServerPort.
      filePort_ = p - 1;
      if (fileServer_->Listen("0.0.0.0", filePort_)) {
        LogMessage(kLogDebug, "File Server: bind success on %s:%d", "0.0.0.0", filePort_);
      } else {
        fileServer_ = nullptr;
        filePort_ = 0;
      }
    } else if (mediaServer_) {
      break;
    }
    if (!mediaServer_) {
      mediaPort_ = p;
      mediaServer_ = chat_rtsp::RtspServer::Create();
      if (mediaServer_->Start(p)) {
        LogMessage(kLogDebug, "Media Server: bind success on %s:%d", "0.0.0.0", mediaPort_);
      } else {
        mediaServer_ = nullptr;
        mediaPort_ = 0;
      }
    }
  }
}

// The base name with extension of a path; both separators count, as paths
// may come from elsewhere.
static std::string BaseName(const std::string& path) {
  // For example, "C:\docs\a.txt" and "/tmp/a.txt" both give "a.txt", and a bare name is returned
  // unchanged.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int64_t ChatPeerImpl::SendFile(const std::string& path, const std::string& hostName,
                               const std::string& uuid) {
  // Returns -1 without sending anything when no file server was bound.
  if (!fileServer_ || filePort_ == 0 || !fileUriManager_) return -1;
  const std::string uri = fileUriManager_->Publish(path);
  if (uri.empty()) return -1;
  const int64_t seq = messenger_->SendFile(uri, BaseName(path), filePort_, hostName, uuid);
  // Only offers the messenger accepted are recorded, so FileServed can map their seq back to the
  // URI.
  if (seq >= 0) {
    std::lock_guard<std::mutex> lock(sentFilesLock_);
    sentFileUris_[seq] = uri;
  }
  return seq;
}

FileServeProgress ChatPeerImpl::FileServed(int64_t seq) {
  std::string uri;
  {
    std::lock_guard<std::mutex> lock(sentFilesLock_);
    auto it = sentFileUris_.find(seq);
    // An unknown seq gets a default progress value. The lock is released before the manager is
    // asked, so the two locks never nest here.
    if (it == sentFileUris_.end()) return FileServeProgress();
    uri = it->second;
  }
  return fileUriManager_ ? fileUriManager_->Progress(uri) : FileServeProgress();
}

int64_t ChatPeerImpl::RequestBusinessInfo(const std::string& hostName, const std::string& uuid) {
  return messenger_->RequestBusinessInfo(hostName, uuid);
}

int64_t ChatPeerImpl::ShareScreen(const std::string& hostName, const std::string& uuid) {
  // Return codes: -1 means no media server, -2 means a share is already held, -3 means the source
  // failed to start. Any other value comes from the messenger.
  if (!mediaServer_ || mediaPort_ == 0) return -1;
  std::string id = chat_base::NewUuidText();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  const std::string path = "/play/" + id;
  chat_base::RefPtr<ChatScreenSource> source;
  {
    // Only the claim is made under the lock: starting the source and queueing
    // the invitation take other locks (the peer list's among them, which an
    // observer callback may already hold while it calls in here).
    std::lock_guard<std::mutex> lock(shareLock_);
    if (screenSource_) return -2;
    source = chat_base::MakeRefCounted<ChatScreenSource>(path, hostName, uuid);
    screenSource_ = source;
  }
  // A failed source stays held: further shares return -2 until it is closed.
  if (!source->Start(-1)) return -3;
  // The stream is registered before the invitation leaves, so its path is already served when a
  // viewer answers.
  mediaServer_->AddStream(path, source->GetStream().get());
  return messenger_->SendShareScreen(path, mediaPort_, hostName, uuid);
}

int64_t ChatPeerImpl::CloseShareScreen() {
  int64_t seq = -1;
  chat_base::RefPtr<ChatScreenSource> source;
  {
    std::lock_guard<std::mutex> lock(shareLock_);
    // The source is taken under the lock. The close message and Stop happen outside it, for the
    // lock-order reason given in ShareScreen.
    source = std::move(screenSource_);
    screenSource_ = nullptr;
  }
  if (source) {
    seq = messenger_->CloseMediaSession(source->path(), source->host_name(), source->uuid());
    source->Stop();
    source = nullptr;
  }
  // This runs even when no share was held, and clears every stream on the media server. With
  // nothing shared, the result is -1.
  if (mediaServer_) mediaServer_->RemoveAll();
  return seq;
}

int64_t ChatPeerImpl::Ping(const std::string& hostName, const std::string& uuid) {
  return messenger_->Ping(hostName, uuid);
}

int64_t ChatPeerImpl::Recall(int64_t seq, const std::string& hostName, const std::string& uuid) {
  return messenger_->Recall(seq, hostName, uuid);
}

int64_t ChatPeerImpl::RejectShareScreen(const std::string& uri, const std::string& hostName,
                                        const std::string& uuid) {
  return messenger_->RejectShareScreen(uri, hostName, uuid);
}

void ChatPeerImpl::EndRejectedShare(const ChatMessage& message) {
  chat_base::RefPtr<ChatScreenSource> source;
  {
    std::lock_guard<std::mutex> lock(shareLock_);
    // Path, host and uuid must all match the held share. Otherwise the rejection concerns some
    // other share and is ignored.
    if (!screenSource_ || screenSource_->path() != message.uri ||
        screenSource_->host_name() != message.hostName || screenSource_->uuid() != message.uuid)
      return;
    source = std::move(screenSource_);
    screenSource_ = nullptr;
  }
  LogMessage(kLogInfo, "share %s declined by %s:%s", message.uri.c_str(), message.hostName.c_str(),
             message.uuid.c_str());
  source->Stop();
  source = nullptr;
  if (mediaServer_) mediaServer_->RemoveAll();
}

void ChatPeerImpl::OnReceive(const ChatMessage& message, const std::string& local,
                             const std::string& remote) {
  // Before the observer hears of it, so that it finds the share ended.
  if (CommandCode(message.command) == CHAT_CMD_REJECT_SHARE_SCREEN) EndRejectedShare(message);
  messenger_->Dispatch(message, local, remote);
  // Its answer, if any, leaves now rather than on the next tick.
  PumpImmediate();
}

bool ChatPeerImpl::AddChannel(chat_base::RefPtr<chat_net::Channel> channel) {
  if (selector_) selector_->AddChannel(channel);
  return true;
}

void ChatPeerImpl::RemoveChannel(chat_net::Channel* channel) {
  if (selector_) selector_->RemoveChannel(channel);
}

void ChatPeerImpl::OnTimer(chat_net::Timer* timer) {
  // After each paced pump, the tick removes itself once the messenger has no paced work left.
  // ArmSendTick adds a fresh timer when paced work returns.
  if (timer == sendTimer_.get()) {
    PumpOutgoing();
    if (!messenger_->HasPacedWork()) {
      loop_->RemoveTimer(sendTimer_.get());
      sendTickRunning_ = false;
    }
  } else if (timer == addressTimer_.get()) {
    RefreshTransports();
  }
}

void ChatPeerImpl::OnWakeup() {
  // Wakeups arriving after Quit are ignored, so nothing is pumped while the loop winds down.
  if (loop_->IsQuitting()) return;
  PumpImmediate();
}

void ChatPeerImpl::Deliver(const ChatMessage& message) {
  // A business-info message with no transport to carry it is flagged. RefreshTransports restarts
  // card announcements once it binds a transport.
  if (transports_.empty() && CommandCode(message.command) == CHAT_CMD_BUSINESS_INFO)
    cardAnnouncementLost_ = true;
  for (auto& transport : transports_) {
    if (message.source.empty() || transport->GetLocalAddress().ToString() == message.source) {
      transport->Send(message);
    }
  }
}

void ChatPeerImpl::PumpOutgoing() {
  ChatMessage message;
  while (messenger_->NextOutgoing(message)) Deliver(message);
}

void ChatPeerImpl::PumpImmediate() {
  ChatMessage message;
  while (messenger_->NextImmediate(message)) Deliver(message);
  // The tick is armed after draining, so paced work created by a dispatch gets its tick.
  ArmSendTick();
}

void ChatPeerImpl::ArmSendTick() {
  if (sendTickRunning_ || !loop_ || !messenger_->HasPacedWork()) return;
  // A fresh timer: 500 ms from now, whatever the last one's deadline was.
  sendTimer_ = chat_base::MakeRefCounted<chat_net::Timer>(kSendIntervalMs, this, true);
  loop_->AddTimer(sendTimer_);
  sendTickRunning_ = true;
}

void ChatPeerImpl::Stop() {
  // Quit makes loop_->Run return in Run, which then sends EXIT. Thread::Stop waits for that.
  if (loop_) loop_->Quit();
  chat_base::Thread::Stop();
}

void ChatPeerImpl::Run() {
  // Named so that a look at the process tells the loops apart.
  pthread_setname_np(pthread_self(), "qnchat-core");
  // Transports are bound before the loop runs, so the first ENTRY leaves without waiting for the
  // address tick.
  RefreshTransports();
  loop_->Run();
  // Transports are sent EXIT and closed here, but they stay in transports_ until the destructor
  // clears them.
  ChatMessage exit = messenger_->MakeExit();
  for (auto& transport : transports_) {
    transport->Send(exit);
    transport->Close();
  }
}

std::vector<std::string> ChatPeerImpl::LocalAddresses() {
  const std::set<std::string> addresses = UsableLocalAddresses();
  // Built from a set, so the list is sorted and has no duplicates.
  return std::vector<std::string>(addresses.begin(), addresses.end());
}

std::vector<ChatPeer::KnownPeer> ChatPeerImpl::KnownPeers() {
  std::vector<KnownPeer> known;
  for (auto& info : peers_->Snapshot()) {
    KnownPeer peer;
    // Find reads info's fields before info is moved away on the next line.
    peer.routes = peers_->Find(info.hostName, info.uuid);
    peer.info = std::move(info);
    known.push_back(std::move(peer));
  }
  return known;
}

void ChatPeerImpl::RefreshTransports() {
  std::set<std::string> addresses = UsableLocalAddresses();
  bool changed = false;
  // Kept transports are crossed off the set, so only new addresses remain in it. For example, with
  // transports on A and B and usable {B, C}, A is sent EXIT, closed and unbound, B stays, and C is
  // bound.
  for (auto it = transports_.begin(); it != transports_.end();) {
    std::string text = (*it)->GetLocalAddress().ToString();
    if (addresses.erase(text) > 0) {
      ++it;
      continue;
    }
    ChatMessage exit = messenger_->MakeExit();
    (*it)->Send(exit);
    (*it)->Close();
    LogMessage(30, "unbind transport %s", text.c_str());
    std::vector<chat_net::Channel*> channels;
    (*it)->GetChannels(&channels);
    for (auto* channel : channels) RemoveChannel(channel);
    // erase returns the next element, so the loop neither skips nor repeats one.
    it = transports_.erase(it);
    changed = true;
  }
  // New addresses count as a change even if none of them binds.
  if (!addresses.empty()) changed = true;
  bool bound = false;
  for (const auto& text : addresses) {
    auto transport =
        ChatTransportWrapper::Create(chat_net::SocketAddress(text, kChatUdpPort), this);
    // A failed bind is not stored, so the address is tried again on the next address tick.
    if (!transport) continue;
    LogMessage(30, "bind transport %s", text.c_str());
    std::vector<chat_net::Channel*> channels;
    transport->GetChannels(&channels);
    for (auto* channel : channels) AddChannel(chat_base::RefPtr<chat_net::Channel>(channel));
    transports_.push_back(std::move(transport));
    bound = true;
  }
  if (bound && cardAnnouncementLost_) {
    cardAnnouncementLost_ = false;
    messenger_->ResetCardAnnouncements();
  }
  // After any change, every remaining transport sends EXIT and ENTRY announcements start over, so
  // peers see this host leave and come back with its current addresses.
  if (changed) {
    ChatMessage exit = messenger_->MakeExit();
    for (auto& transport : transports_) transport->Send(exit);
    messenger_->ResetEntryAnnouncements();
  }
  // The first ENTRY of a new round leaves at once.
  PumpImmediate();
}

chat_base::RefPtr<ChatPeer> CreateChatPeer(const std::string& nickName, const std::string& hostName,
                                           const std::string& uuid, ChatObserver* observer) {
  return chat_base::RefPtr<ChatPeer>(new ChatPeerImpl(nickName, hostName, uuid, observer));
}

}  // namespace chat
