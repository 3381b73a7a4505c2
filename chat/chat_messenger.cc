/*
 * Numbers outgoing messages from a counter carried across runs in the settings, queues the send
 * operations' messages to a peer's first route, and hands the network loop one message per call:
 * ENTRY and card announcements, queued messages and answers, then retransmissions of unanswered
 * messages. Dispatch handles each received message: it updates the peer list, answers messages
 * that carry SENDCHECK, and reports to the observer, using FirstDelivery and FirstExit so that a
 * resent copy is reported only once. outgoing_, the card state, sequence_ and wakeup_ are shared
 * with callers' threads under lock_. awaiting_, delivered_, exits_ and the ENTRY counters are
 * touched only by the network-thread methods.
 */
#include "chat/chat_messenger.h"

#include <limits>
#include <random>

#include "chat/chat_command.h"
#include "chat_net/time.h"
#include "base/log.h"
#include "base/settings.h"

namespace chat {

namespace {

// MakeMessage wraps the counter to 0 before the increment when it reaches this value, so the ++
// never overflows and the next seq is 1.
constexpr int64_t kMaxSeq = std::numeric_limits<int64_t>::max();

// Millisecond clock reading used as "now" by the overloads that take no time.
int64_t Now() { return static_cast<int64_t>(chat_net::NowMs()); }

}  // namespace

ChatMessenger::ChatMessenger(const std::string& nickName, const std::string& hostName,
                             const std::string& uuid, chat_base::RefPtr<ChatPeerList> peers,
                             ChatObserver* observer)
    : nickName_(nickName),
      hostName_(hostName),
      uuid_(uuid),
      peers_(std::move(peers)),
      observer_(observer) {
  // A non-negative value is the last seq of a run that ended through the destructor; the default
  // -1 means no such value was stored.
  int64_t stored = GetInt64Setting(kSequenceSettingKey, kSequenceSettingDefault);
  if (stored >= 0) {
    sequence_ = stored;
    // A run that ends abnormally leaves -1 behind, so the next one draws afresh.
    SetInt64Setting(kSequenceSettingKey, kSequenceSettingDefault);
    FlushSettings();
  } else {
    // The engine is seeded from one 32-bit draw. Clearing bit 63 keeps the start in 0..kMaxSeq,
    // which MakeMessage's wrap needs.
    std::random_device device;
    std::mt19937_64 engine(static_cast<uint32_t>(device()));
    sequence_ = static_cast<int64_t>(engine() & ~(uint64_t{1} << 63));
  }
}

ChatMessenger::~ChatMessenger() {
  // Overwrites the -1 stored at construction, so the next run continues after this seq.
  SetInt64Setting(kSequenceSettingKey, LastSeq());
  FlushSettings();
}

int64_t ChatMessenger::LastSeq() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return sequence_;
}

// Only the numbering is locked; the identity fields are const and are copied outside the lock.
// Example: when sequence_ is kMaxSeq it becomes 0 and this message gets seq 1.
ChatMessage ChatMessenger::MakeMessage(int32_t command) {
  ChatMessage message;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (sequence_ == kMaxSeq) sequence_ = 0;
    message.seq = ++sequence_;
  }
  message.nickName = nickName_;
  message.hostName = hostName_;
  message.uuid = uuid_;
  message.command = command;
  return message;
}

ChatMessage ChatMessenger::MakeExit() {
  // Carries no SENDCHECK, so it is never awaited or retransmitted.
  ChatMessage message = MakeMessage(CHAT_CMD_EXIT);
  message.destination = kChatMulticastGroup;
  return message;
}

// Takes no lock: the entry counters are touched only on the network thread. With entryTime_ at 0,
// the next NextEntry fires as soon as now is at least kAnnounceSpacingMs.
void ChatMessenger::ResetEntryAnnouncements() {
  entryTime_ = 0;
  entrySent_ = 0;
}

void ChatMessenger::ResetCardAnnouncements() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  cardTime_ = 0;
  cardSent_ = 0;
}

void ChatMessenger::SetBusinessInfo(const ChatBusinessInfo& card) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Zeroing the counters starts a fresh series of kAnnouncements card messages carrying the new
    // card. The wake lets the loop pace them without waiting for the tick.
    card_ = card;
    cardTime_ = 0;
    cardSent_ = 0;
  }
  WakeLoop();
}

void ChatMessenger::SetWakeup(chat_base::RefPtr<chat_net::Wakeup> wakeup) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  wakeup_ = std::move(wakeup);
}

void ChatMessenger::WakeLoop() {
  // The reference is copied under lock_ and Wake is called after it is released, so lock_ is not
  // held during that call.
  chat_base::RefPtr<chat_net::Wakeup> wakeup;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    wakeup = wakeup_;
  }
  if (wakeup) wakeup->Wake();
}

template <typename Fill>
int64_t ChatMessenger::Queue(int32_t command, const std::string& hostName, const std::string& uuid,
                             Fill fill) {
  // Each route is a (local address, remote address) pair; only the first is used, as source and
  // destination. When there is no route, no seq is drawn.
  auto routes = peers_->Find(hostName, uuid);
  if (routes.empty()) return -1;
  ChatMessage message = MakeMessage(command);
  message.source = routes.front().first;
  message.destination = routes.front().second;
  // The payload is filled outside lock_. The seq returned is known before the pump has sent
  // anything.
  fill(&message);
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    outgoing_.push_back(message);
  }
  WakeLoop();
  return message.seq;
}

int64_t ChatMessenger::SendText(const std::string& text, const std::string& hostName,
                                const std::string& uuid) {
  // Every send operation adds SENDCHECK, so the message is kept in awaiting_ until answered or
  // given up.
  return Queue(CHAT_CMD_TEXT | CHAT_CMD_OPT_SENDCHECK, hostName, uuid,
               [&](ChatMessage* m) { m->text = text; });
}

int64_t ChatMessenger::SendFile(const std::string& uri, const std::string& fileName, int32_t port,
                                const std::string& hostName, const std::string& uuid) {
  return Queue(CHAT_CMD_FILE | CHAT_CMD_OPT_SENDCHECK, hostName, uuid, [&](ChatMessage* m) {
    m->uri = uri;
    // The file name travels in the text field and the published URI in uri.
    m->text = fileName;
    m->port = port;
  });
}

int64_t ChatMessenger::RequestBusinessInfo(const std::string& hostName, const std::string& uuid) {
  return Queue(CHAT_CMD_REQ_BUSINESS_INFO | CHAT_CMD_OPT_SENDCHECK, hostName, uuid,
               [](ChatMessage*) {});
}

int64_t ChatMessenger::SendShareScreen(const std::string& path, int32_t port,
                                       const std::string& hostName, const std::string& uuid) {
  return Queue(CHAT_CMD_SHARE_SCREEN | CHAT_CMD_OPT_SENDCHECK, hostName, uuid, [&](ChatMessage* m) {
    m->uri = path;
    m->port = port;
  });
}

int64_t ChatMessenger::CloseMediaSession(const std::string& path, const std::string& hostName,
                                         const std::string& uuid) {
  return Queue(CHAT_CMD_CLOSE_MEDIA_SESSION | CHAT_CMD_OPT_SENDCHECK, hostName, uuid,
               [&](ChatMessage* m) { m->uri = path; });
}

int64_t ChatMessenger::Ping(const std::string& hostName, const std::string& uuid) {
  return Queue(CHAT_CMD_PING | CHAT_CMD_OPT_SENDCHECK, hostName, uuid, [](ChatMessage*) {});
}

int64_t ChatMessenger::Recall(int64_t seq, const std::string& hostName, const std::string& uuid) {
  // refSeq names the earlier message being recalled; the answer later refers to this message's own
  // seq.
  return Queue(CHAT_CMD_RECALL | CHAT_CMD_OPT_SENDCHECK, hostName, uuid,
               [&](ChatMessage* m) { m->refSeq = seq; });
}

int64_t ChatMessenger::RejectShareScreen(const std::string& path, const std::string& hostName,
                                         const std::string& uuid) {
  return Queue(CHAT_CMD_REJECT_SHARE_SCREEN | CHAT_CMD_OPT_SENDCHECK, hostName, uuid,
               [&](ChatMessage* m) { m->uri = path; });
}

// Overwrites the nickName from MakeMessage with the card's nickName. lock_ is recursive, so this
// may run under the lock that NextCard's caller already holds.
void ChatMessenger::FillCard(ChatMessage* message) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  message->nickName = card_.nickName;
  message->section = card_.section;
  message->position = card_.position;
  message->telephone = card_.telephone;
  message->email = card_.email;
}

bool ChatMessenger::NextOutgoing(ChatMessage& out) { return NextOutgoing(out, Now()); }

bool ChatMessenger::NextEntry(ChatMessage& out, int64_t now) {
  // Example: with entryTime_ 1000, now 1400 gives 400 < 500 and nothing is sent, while now 1500
  // sends. After three sends, nothing more is sent until a reset.
  if (entrySent_ >= kAnnouncements || now - entryTime_ < kAnnounceSpacingMs) return false;
  out = MakeMessage(CHAT_CMD_ENTRY | CHAT_CMD_OPT_SENDCHECK);
  out.destination = kChatMulticastGroup;
  ++entrySent_;
  entryTime_ = now;
  return true;
}

bool ChatMessenger::NextCard(ChatMessage& out, int64_t now) {
  // Same pacing as ENTRY, but the counters are read under lock_ because SetBusinessInfo resets
  // them from other threads.
  if (cardSent_ >= kAnnouncements || now - cardTime_ < kAnnounceSpacingMs) return false;
  out = MakeMessage(CHAT_CMD_BUSINESS_INFO | CHAT_CMD_OPT_SENDCHECK);
  out.destination = kChatMulticastGroup;
  FillCard(&out);
  ++cardSent_;
  cardTime_ = now;
  return true;
}

bool ChatMessenger::NextQueued(ChatMessage& out, int64_t now) {
  if (outgoing_.empty()) return false;
  out = outgoing_.front();
  outgoing_.pop_front();
  // sentAt starts the retransmission timer. Answers built by Answer lack SENDCHECK, so they go out
  // once and are never awaited.
  out.sentAt = now;
  if (HasCommandOption(out.command, CHAT_CMD_OPT_SENDCHECK)) awaiting_.push_back(out);
  return true;
}

bool ChatMessenger::NextImmediate(ChatMessage& out) { return NextImmediate(out, Now()); }

bool ChatMessenger::NextImmediate(ChatMessage& out, int64_t now) {
  // Only the first ENTRY of a series skips the tick. Later ENTRY messages and every card wait for
  // NextOutgoing's spacing.
  if (entrySent_ == 0 && NextEntry(out, now)) return true;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return NextQueued(out, now);
}

bool ChatMessenger::HasPacedWork() {
  // These fields are read without lock_ because only the network thread changes them.
  if (entrySent_ < kAnnouncements || !awaiting_.empty()) return true;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return cardSent_ < kAnnouncements || !outgoing_.empty();
}

// Priority on each call: ENTRY, card, queued message, then at most one retransmission. Only one
// message comes out per call.
bool ChatMessenger::NextOutgoing(ChatMessage& out, int64_t now) {
  if (NextEntry(out, now)) return true;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (NextCard(out, now) || NextQueued(out, now)) return true;
  }
  // awaiting_ is appended in sentAt order, so once the front is not yet due, no later entry is due
  // either. Example: a message sent at 0 is resent at 1001, 2002, 3003 and 4004 (tries 1..4); past
  // 5005 it is dropped after five transmissions.
  while (!awaiting_.empty() && now - awaiting_.front().sentAt > kRetransmitAfterMs) {
    ChatMessage message = awaiting_.front();
    awaiting_.pop_front();
    if (message.tries < kMaxRetransmissions) {
      ++message.tries;
      message.sentAt = now;
      awaiting_.push_back(message);
      out = message;
      return true;
    }
    LogMessage(20, "Message %lld [%s] skip", static_cast<long long>(message.seq),
               CommandToString(message.command).c_str());
    // What an exhausted message means depends on its command. An unanswered PING drops that route.
    // An unanswered RECALL reports refusal. Any other command reports failure and queues a probe
    // PING on the same route, whose own failure then drops the route.
    switch (CommandCode(message.command)) {
      case CHAT_CMD_PING:
        peers_->RemoveAddress(message.source, message.destination);
        break;
      case CHAT_CMD_RECALL:
        if (observer_) observer_->OnRecallResult(message.refSeq, false);
        break;
      case CHAT_CMD_REJECT_SHARE_SCREEN:
        // An older sharer ignores it: its silence says nothing about the
        // peer, so there is nothing to report and no reason to probe.
        break;
      default: {
        if (observer_) observer_->OnSendMessageFailed(message.seq);
        // The probe is built outside lock_; only the push onto outgoing_ needs the lock.
        ChatMessage ping = MakeMessage(CHAT_CMD_PING | CHAT_CMD_OPT_SENDCHECK);
        ping.source = message.source;
        ping.destination = message.destination;
        std::lock_guard<std::recursive_mutex> guard(lock_);
        outgoing_.push_back(ping);
        break;
      }
    }
  }
  return false;
}

void ChatMessenger::Answer(const ChatMessage& received, int32_t command,
                           const std::string& remote) {
  // Only messages that wait for an answer get one. The answer carries no SENDCHECK, so it is
  // neither answered back nor retransmitted.
  if (!HasCommandOption(received.command, CHAT_CMD_OPT_SENDCHECK)) return;
  ChatMessage answer = MakeMessage(command);
  // refSeq carries the sender's seq, which RemoveAwaited on its side matches.
  answer.refSeq = received.seq;
  answer.destination = remote;
  int32_t code = CommandCode(command);
  if (code == CHAT_CMD_RESP_BUSINESS_INFO) FillCard(&answer);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  outgoing_.push_back(answer);
}

bool ChatMessenger::RemoveAwaited(int64_t refSeq, ChatMessage* removed) {
  // Linear scan that removes the first match only. A late answer for a message already given up
  // finds nothing and returns false.
  for (auto it = awaiting_.begin(); it != awaiting_.end(); ++it) {
    if (it->seq == refSeq) {
      if (removed) *removed = *it;
      awaiting_.erase(it);
      return true;
    }
  }
  return false;
}

bool ChatMessenger::IsSelf(const ChatMessage& message) const {
  // Multicast loops back to the sender, so announcements from this peer itself must be recognised.
  return message.hostName == hostName_ && message.uuid == uuid_;
}

bool ChatMessenger::FirstDelivery(const ChatMessage& message, int64_t now) {
  // Messages without SENDCHECK are never resent, so there is no copy to filter.
  if (!HasCommandOption(message.command, CHAT_CMD_OPT_SENDCHECK)) return true;
  // What is older than the memory is forgotten, and a sender with nothing
  // left with it.
  for (auto it = delivered_.begin(); it != delivered_.end();) {
    SenderDeliveries& sender = it->second;
    while (!sender.order.empty() && now - sender.order.front().first > kDeliveryMemoryMs) {
      sender.seen.erase(sender.order.front().second);
      sender.order.pop_front();
    }
    it = sender.order.empty() ? delivered_.erase(it) : std::next(it);
  }
  const auto key = std::make_pair(message.hostName, message.uuid);
  auto found = delivered_.find(key);
  if (found == delivered_.end()) {
    // Eviction picks the sender whose newest delivery is oldest. order is never empty here,
    // because pruning above removed every emptied sender.
    if (delivered_.size() >= kSendersRemembered) {
      auto quietest = delivered_.begin();
      for (auto it = delivered_.begin(); it != delivered_.end(); ++it) {
        if (it->second.order.back().first < quietest->second.order.back().first) quietest = it;
      }
      delivered_.erase(quietest);
    }
    found = delivered_.emplace(key, SenderDeliveries()).first;
  }
  SenderDeliveries& sender = found->second;
  const Delivery delivery{CommandCode(message.command), message.seq};
  // A repeat of the same command code and seq from this sender within the memory window is not
  // reported again.
  if (!sender.seen.insert(delivery).second) return false;
  sender.order.emplace_back(now, delivery);
  // Beyond kDeliveriesPerSender, the oldest delivery is forgotten first, so a flood cannot grow
  // one sender's memory without bound.
  if (sender.order.size() > kDeliveriesPerSender) {
    sender.seen.erase(sender.order.front().second);
    sender.order.pop_front();
  }
  return true;
}

size_t ChatMessenger::RememberedDeliveries() const {
  size_t count = 0;
  for (const auto& entry : delivered_) count += entry.second.order.size();
  return count;
}

bool ChatMessenger::FirstExit(const ChatMessage& message) {
  // EXIT carries no command distinction, so sender and seq alone identify it. At most kExitsKept
  // are kept, and the oldest is forgotten first.
  for (const Delivered& seen : exits_) {
    if (seen.seq == message.seq && seen.uuid == message.uuid && seen.hostName == message.hostName)
      return false;
  }
  exits_.push_back({message.hostName, message.uuid, message.seq});
  if (exits_.size() > kExitsKept) exits_.pop_front();
  return true;
}

void ChatMessenger::Dispatch(const ChatMessage& message, const std::string& local,
                             const std::string& remote) {
  Dispatch(message, local, remote, Now());
}

void ChatMessenger::Dispatch(const ChatMessage& message, const std::string& local,
                             const std::string& remote, int64_t now) {
  // Records the route the message arrived on (local, remote) together with the sender's identity.
  auto peerUpdate = [&] {
    peers_->AddOrUpdate(message.nickName, message.hostName, message.uuid, local, remote);
  };
  auto cardOf = [&] {
    return ChatBusinessInfo{message.nickName, message.section, message.position, message.telephone,
                            message.email};
  };
  switch (CommandCode(message.command)) {
    case CHAT_CMD_ENTRY:
      LogMessage(40, "entry message");
      if (IsSelf(message)) return;
      // The answer is queued before the peer list is updated, and only when the ENTRY carries
      // SENDCHECK.
      Answer(message, CHAT_CMD_RESP_ENTRY, remote);
      peerUpdate();
      break;
    case CHAT_CMD_RESP_ENTRY:
      LogMessage(40, "entry resp message");
      if (IsSelf(message)) return;
      peerUpdate();
      break;
    case CHAT_CMD_EXIT:
      LogMessage(40, "exit message");
      if (IsSelf(message) || !FirstExit(message)) return;
      peers_->Remove(message.hostName, message.uuid);
      break;
    case CHAT_CMD_PING:
      LogMessage(40, "ping message");
      Answer(message, CHAT_CMD_RESP_PING, remote);
      break;
    case CHAT_CMD_RESP_PING:
      // The awaited ping is cleared before the self check, so a ping this peer sent to itself
      // still completes.
      RemoveAwaited(message.refSeq, nullptr);
      if (IsSelf(message)) return;
      peerUpdate();
      break;
    case CHAT_CMD_TEXT:
      // Without an observer FirstDelivery is not called, so nothing is remembered. The answer is
      // sent even for a repeat, so the sender stops resending.
      if (observer_ && FirstDelivery(message, now))
        observer_->OnRecvText(message.seq, message.text, message.hostName, message.uuid);
      Answer(message, CHAT_CMD_RESP_TEXT, remote);
      break;
    case CHAT_CMD_FILE: {
      // The URL is built from the address the message came from, not from an address inside the
      // message.
      std::string url = "http://" + remote + ":" + std::to_string(message.port) + "/" + message.uri;
      if (observer_ && FirstDelivery(message, now))
        observer_->OnRecvFileUrl(message.seq, url, message.text, message.hostName, message.uuid);
      Answer(message, CHAT_CMD_RESP_FILE, remote);
      break;
    }
    case CHAT_CMD_BUSINESS_INFO:
      if (IsSelf(message)) return;
      Answer(message, CHAT_CMD_RESP_BUSINESS_INFO, remote);
      peers_->UpdateCard(cardOf(), message.hostName, message.uuid);
      break;
    case CHAT_CMD_REQ_BUSINESS_INFO:
      Answer(message, CHAT_CMD_RESP_BUSINESS_INFO, remote);
      break;
    case CHAT_CMD_RESP_BUSINESS_INFO:
      RemoveAwaited(message.refSeq, nullptr);
      peers_->UpdateCard(cardOf(), message.hostName, message.uuid);
      break;
    case CHAT_CMD_SHARE_SCREEN: {
      // No "/" is inserted, so the URI must begin with one.
      std::string url = "rtsp://" + remote + ":" + std::to_string(message.port) + message.uri;
      LogMessage(40, "share screen message, url: %s", url.c_str());
      if (observer_ && FirstDelivery(message, now))
        observer_->OnRecvShareScreenUrl(url, message.hostName, message.uuid);
      Answer(message, CHAT_CMD_RESP_SHARE_SCREEN, remote);
      break;
    }
    case CHAT_CMD_CLOSE_MEDIA_SESSION:
      if (observer_ && FirstDelivery(message, now))
        observer_->OnMediaSessionClosed(message.uri, message.hostName, message.uuid);
      LogMessage(40, "close share screen message, uri: %s", message.uri.c_str());
      Answer(message, CHAT_CMD_RESP_CLOSE_MEDIA_SESSION, remote);
      break;
    case CHAT_CMD_RECALL: {
      // The observer's decision travels as the CHAT_CMD_OPT_TRUE bit of the answer; with no
      // observer the recall is refused.
      bool accepted =
          observer_ ? observer_->OnRecall(message.refSeq, message.hostName, message.uuid) : false;
      Answer(message, CHAT_CMD_RESP_RECALL | (accepted ? CHAT_CMD_OPT_TRUE : 0), remote);
      break;
    }
    case CHAT_CMD_RESP_RECALL: {
      ChatMessage recall;
      // The removed RECALL supplies the seq it targeted. A late answer for a recall already given
      // up reports nothing.
      if (RemoveAwaited(message.refSeq, &recall) && observer_) {
        observer_->OnRecallResult(recall.refSeq,
                                  HasCommandOption(message.command, CHAT_CMD_OPT_TRUE));
      }
      break;
    }
    case CHAT_CMD_REJECT_SHARE_SCREEN:
      LogMessage(40, "reject share screen message, uri: %s", message.uri.c_str());
      // The observer is told of each rejection once; the answer still goes back on every copy.
      if (observer_ && FirstDelivery(message, now))
        observer_->OnShareScreenRejected(message.uri, message.hostName, message.uuid);
      Answer(message, CHAT_CMD_RESP_REJECT_SHARE_SCREEN, remote);
      break;
    case CHAT_CMD_RESP_REJECT_SHARE_SCREEN:
      RemoveAwaited(message.refSeq, nullptr);
      break;
    case CHAT_CMD_RESP_TEXT:
    case CHAT_CMD_RESP_FILE:
    case CHAT_CMD_RESP_SHARE_SCREEN:
    case CHAT_CMD_RESP_CLOSE_MEDIA_SESSION:
      RemoveAwaited(message.refSeq, nullptr);
      if (observer_) observer_->OnSendMessageCompleted(message.refSeq);
      break;
    default:
      break;
  }
}

}  // namespace chat
