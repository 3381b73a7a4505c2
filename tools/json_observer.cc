/*
 * Turns each ChatObserver callback into one JSON object written through the shared JsonLineWriter.
 * Each object has an "event" member naming the callback, and the arguments sit under their own
 * names. Peer callbacks build on PeerJson and the others on Event, and every handler ends with
 * exactly one Write. OnRecvShareScreenUrl also records the offered URL with its (hostName, uuid)
 * in offers_ under offers_mutex_. FindOffer, called from another thread, later reads that record
 * to learn whether and by whom a URL was offered.
 */
#include "tools/json_observer.h"

namespace qnchat_peer {

namespace {

// Base object for every non-peer event; callers add their arguments after the "event" member.
Json::Value Event(const char* name) {
  Json::Value value(Json::objectValue);
  value["event"] = name;
  return value;
}

}  // namespace

// Shared by the peer entry/exit events and the peers listing; callers add their own members to the
// returned object.
Json::Value PeerJson(const chat::ChatPeerInfo& info) {
  Json::Value value(Json::objectValue);
  value["nickName"] = info.nickName;
  value["hostName"] = info.hostName;
  value["uuid"] = info.uuid;
  value["address"] = info.address;
  return value;
}

void JsonObserver::OnPeerEntry(const chat::ChatPeerInfo& info) {
  Json::Value value = PeerJson(info);
  // Added after PeerJson, so the event name sits beside the four peer members in one flat object.
  value["event"] = "OnPeerEntry";
  out_->Write(value);
}

void JsonObserver::OnPeerExit(const chat::ChatPeerInfo& info) {
  Json::Value value = PeerJson(info);
  value["event"] = "OnPeerExit";
  out_->Write(value);
}

void JsonObserver::OnSendMessageCompleted(int64_t seq) {
  Json::Value value = Event("OnSendMessageCompleted");
  // Json::Int64 keeps the whole 64-bit seq in the JSON value.
  value["seq"] = Json::Int64(seq);
  out_->Write(value);
}

void JsonObserver::OnSendMessageFailed(int64_t seq) {
  Json::Value value = Event("OnSendMessageFailed");
  value["seq"] = Json::Int64(seq);
  out_->Write(value);
}

void JsonObserver::OnRecvText(int64_t seq, const std::string& text, const std::string& hostName,
                              const std::string& uuid) {
  Json::Value value = Event("OnRecvText");
  value["seq"] = Json::Int64(seq);
  value["text"] = text;
  value["hostName"] = hostName;
  value["uuid"] = uuid;
  out_->Write(value);
}

void JsonObserver::OnRecvFileUrl(int64_t seq, const std::string& url, const std::string& fileName,
                                 const std::string& hostName, const std::string& uuid) {
  Json::Value value = Event("OnRecvFileUrl");
  value["seq"] = Json::Int64(seq);
  value["url"] = url;
  value["fileName"] = fileName;
  value["hostName"] = hostName;
  value["uuid"] = uuid;
  out_->Write(value);
}

void JsonObserver::OnRecvBusinessInfo(const chat::ChatBusinessInfo& info,
                                      const std::string& hostName, const std::string& uuid) {
  Json::Value value = Event("OnRecvBusinessInfo");
  value["nickName"] = info.nickName;
  value["section"] = info.section;
  value["position"] = info.position;
  value["telephone"] = info.telephone;
  value["email"] = info.email;
  value["hostName"] = hostName;
  value["uuid"] = uuid;
  out_->Write(value);
}

void JsonObserver::OnRecvShareScreenUrl(const std::string& url, const std::string& hostName,
                                        const std::string& uuid) {
  {
    std::lock_guard<std::mutex> lock(offers_mutex_);
    // Entries stay for the observer's lifetime; a repeated offer of the same URL overwrites the
    // recorded peer with the latest offerer.
    offers_[url] = {hostName, uuid};
  }
  // The lock is released before writing, so a slow writer does not hold up FindOffer.
  Json::Value value = Event("OnRecvShareScreenUrl");
  value["url"] = url;
  value["hostName"] = hostName;
  value["uuid"] = uuid;
  out_->Write(value);
}

// The pair is copied out under the lock, so the caller's copy stays valid even if a later offer
// overwrites the entry.
bool JsonObserver::FindOffer(const std::string& url, std::pair<std::string, std::string>* peer) {
  std::lock_guard<std::mutex> lock(offers_mutex_);
  auto it = offers_.find(url);
  if (it == offers_.end()) return false;
  *peer = it->second;
  return true;
}

void JsonObserver::OnMediaSessionClosed(const std::string& uri, const std::string& hostName,
                                        const std::string& uuid) {
  Json::Value value = Event("OnMediaSessionClosed");
  value["uri"] = uri;
  value["hostName"] = hostName;
  value["uuid"] = uuid;
  out_->Write(value);
}

void JsonObserver::OnShareScreenRejected(const std::string& uri, const std::string& hostName,
                                         const std::string& uuid) {
  Json::Value value = Event("OnShareScreenRejected");
  value["uri"] = uri;
  value["hostName"] = hostName;
  value["uuid"] = uuid;
  out_->Write(value);
}

void JsonObserver::OnRecallResult(int64_t seq, bool accepted) {
  Json::Value value = Event("OnRecallResult");
  value["seq"] = Json::Int64(seq);
  value["accepted"] = accepted;
  out_->Write(value);
}

bool JsonObserver::OnRecall(int64_t seq, const std::string& hostName, const std::string& uuid) {
  // Read once, so the logged "accepted" and the returned value agree even if SetAcceptRecall runs
  // at the same time.
  const bool accepted = accept_recall_.load();
  Json::Value value = Event("OnRecall");
  value["seq"] = Json::Int64(seq);
  value["hostName"] = hostName;
  value["uuid"] = uuid;
  value["accepted"] = accepted;
  out_->Write(value);
  return accepted;
}

}  // namespace qnchat_peer
