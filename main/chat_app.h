// The application object: owns the main window, the chat core, the
// application's list of remote peers with their online state, the local card,
// the stream player of a watched share and the video window. It turns the
// core's callbacks (network thread) into queued calls of the main window's
// slots by name and into Qt signals, and offers the interface its operations
// (AppServices). Built and destroyed on the GUI thread; observer callbacks
// come from the core's thread and only copy their arguments and queue.
#pragma once

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "chat/chat_peer.h"
#include "chat_base/ref_ptr.h"
#include "store/business_card_info.h"
#include "ui/common/app_services.h"

namespace chat {
class ChatMediaStreamPlayer;
}
class GraphicsWindow;

// An entry of the application's peer list (UTF-8 strings). Entries are
// appended and never removed while the program runs; a peer is the pair
// (device, uuid).
struct RemoteChatPeer {
  std::string name;    // nick name
  std::string device;  // computer name
  std::string uuid;
  bool online = false;
};

class ChatApp : public QApplication,
                public chat::ChatObserver,
                public chat::ChatMediaStreamObserver,
                public AppServices {
  Q_OBJECT

 public:
  // Makes the main window; it must have the slots "Update", "UpdateBusinessCard",
  // "Alert" and "TranspondFile" (see PlaceholderWindow), and may have
  // "UpdateWithSeq", which then takes received texts and files with their
  // seq. Called by Init on the GUI thread; ChatApp owns the result.
  using MainWindowFactory = std::function<QWidget*()>;

  ChatApp(int& argc, char** argv);
  // Stops the player, releases the chat core (EXIT goes out, its threads
  // end), then deletes the main window.
  ~ChatApp() override;

  // The running application object, or null when there is none.
  static ChatApp* Instance();

  // Replaces the window Init creates; call before Init.
  void SetMainWindowFactory(MainWindowFactory factory);

  // Identity, main window, chat core, card, start, update-check timer. True
  // once it has run; a core that fails to start is only logged.
  bool Init();

  QWidget* MainWindow() const { return main_window_; }

  // AppServices (GUI thread).
  BusinessCardInfo GetLocalCard() const override;
  void SetLocalCard(const BusinessCardInfo& card) override;
  chat_base::RefPtr<chat::ChatPeer> GetChatPeer() override;
  bool IsPeerOnline(const QString& uuid) override;
  // Plays the last offer, replacing a share being played (another peer's
  // share stays on offer, and Sig_ShareWatchingStopped tells its room); with
  // no offer pending, plays again the share whose window the user closed
  // while it lasts. Nothing else to play: nothing happens.
  void OpenShareScreen() override;
  // The same for the share of the peer (device, uuid) only: its offer, or its
  // share whose window was closed. Several peers may offer at once; each
  // room's bar plays its own contact's share.
  void OpenShareScreenOf(const QString& device, const QString& uuid) override;
  // Declines the last offer (or the share whose window was closed) and
  // tells its sharer.
  void RejectShareScreen() override;
  // Declines the share of the peer (device, uuid) only.
  void RejectShareScreenOf(const QString& device, const QString& uuid) override;
  void TranspondFile(const QString& filePath, const BusinessCardInfo& card) override;

  // The last offered share URL not yet opened; empty when none. Any thread.
  std::string PendingShareScreenUrl();
  // The offered, not yet opened share URL of the peer (device, uuid); empty
  // when none. Any thread.
  std::string PendingShareScreenUrlOf(const std::string& device, const std::string& uuid);
  // True while a player plays an accepted share. Any thread.
  bool IsWatchingShare();
  // The URL of the share played (or whose window was closed while it lasts);
  // empty when none. Any thread.
  std::string WatchedShareUrl();
  // Why a watched or offered share ended (Sig_ShareEnded).
  enum ShareEnd {
    kShareClosed = 0,  // the sharer closed it, or its stream ended
    kSharerLeft = 1,   // the sharer left the network
    kShareLost = 2,    // the stream could not be opened or fell silent
  };
  // A copy of the peer list. Any thread.
  std::list<RemoteChatPeer> Peers();

  static QString FormatMessageTime(const QString& dateText, bool compact);
  static double DpiScale();

  // chat::ChatObserver: the core's network thread.
  void OnPeerEntry(const chat::ChatPeerInfo& info) override;
  void OnPeerExit(const chat::ChatPeerInfo& info) override;
  void OnSendMessageCompleted(int64_t seq) override;
  void OnSendMessageFailed(int64_t seq) override;
  void OnRecvText(int64_t seq, const std::string& text, const std::string& hostName,
                  const std::string& uuid) override;
  void OnRecvFileUrl(int64_t seq, const std::string& url, const std::string& fileName,
                     const std::string& hostName, const std::string& uuid) override;
  void OnRecvBusinessInfo(const chat::ChatBusinessInfo& info, const std::string& hostName,
                          const std::string& uuid) override;
  void OnRecvShareScreenUrl(const std::string& url, const std::string& hostName,
                            const std::string& uuid) override;
  void OnMediaSessionClosed(const std::string& uri, const std::string& hostName,
                            const std::string& uuid) override;
  void OnShareScreenRejected(const std::string& uri, const std::string& hostName,
                             const std::string& uuid) override;

  // chat::ChatMediaStreamObserver: the stream player's thread.
  void OnOpen(bool ok) override;
  void OnFrame(std::unique_ptr<chat::ChatVideoFrame> frame) override;

 signals:
  void Sig_SendMessageFailed(qlonglong seq);
  void Sig_SendMessageSucceed(qlonglong seq);
  void Sig_RecvShareScreenUrl(QString url, QString device, QString uuid);
  void Sig_AcceptedScreenShare();
  // The share that (device, uuid) offered under the stream path ("/play/...";
  // empty: any share of that peer) is over, for a ShareEnd reason: its
  // player is gone, the video window hidden, its offer forgotten. Emitted on
  // the GUI thread, also when nothing of it was offered or played here.
  void Sig_ShareEnded(QString device, QString uuid, QString path, int reason);
  // The user closed the video window of the share (device, uuid): the player
  // stopped; the share itself goes on and OpenShareScreen plays it again.
  // GUI thread.
  void Sig_ShareWatchingStopped(QString device, QString uuid);
  // The viewer (device, uuid) declined this program's share; the core has
  // ended it. Emitted on the core's thread.
  void Sig_ShareRejected(QString device, QString uuid);

 public slots:
  // A modal critical box over the main window: title "错误", one button "确定".
  void ShowErrorMessage(const QString& error) override;

 private:
  using PeerIterator = std::list<RemoteChatPeer>::iterator;

  // First entry with both device and uuid, else peers_.end(). Caller holds lock_.
  PeerIterator FindPeer(const std::string& device, const std::string& uuid);
  // The entry for a peer that sent a message; a peer missing from the list is
  // added (the core has answered the message already, so dropping it would
  // lose it while the sender sees it delivered). *added tells whether it was
  // new. Caller must not hold lock_ (asks the core for the nick first).
  RemoteChatPeer SenderEntry(const std::string& hostName, const std::string& uuid, bool* added);
  // Queued main-window calls; any thread. A received text or file goes with
  // its seq through "UpdateWithSeq" when the window has that slot.
  void InvokeUpdate(int kind, const RemoteChatPeer& peer, const QString& txt,
                    const QString& fileName, int64_t seq = -1);
  void InvokeAlert();
  // The delayed update check.
  void OnUpdateCheckTimer();

  // Reports of one player, tagged with its number so that a late report of
  // a player already replaced changes nothing.
  class PlayerObserver;
  // Player thread: the player `id` ended (reason a ShareEnd); queued to the
  // GUI thread.
  void OnPlayerEnded(uint64_t id, int reason);
  // GUI thread. Ends the watched share if `id` still plays it.
  void EndPlayer(uint64_t id, int reason);
  // GUI thread. The share of (hostName, uuid) under path (empty: whichever)
  // is over: stops its player, forgets it and its offer, hides the window,
  // emits Sig_ShareEnded.
  void EndShareOf(const std::string& hostName, const std::string& uuid, const std::string& path,
                  int reason);
  // GUI thread. The video window was closed: the player stops, the share
  // stays available.
  void StopWatching();

  // A share offered and not yet played; newest last, one per peer.
  struct ShareOffer {
    std::string url;
    std::string host;
    std::string uuid;
  };
  // What OpenShare and RejectShare act on: the offer of *who (null: the
  // newest offer), else the share of *who whose window was closed. False
  // when there is none. Caller holds lock_.
  struct ShareChoice {
    ShareOffer share;
    bool offered = false;
  };
  bool ChooseShare(const ShareOffer* who, ShareChoice* choice);
  // The offer of (host, uuid): both equal, else the uuid alone (a room may
  // know the contact under an older device name). Caller holds lock_.
  std::list<ShareOffer>::iterator FindOffer(const std::string& host, const std::string& uuid);
  // GUI thread. OpenShareScreen / RejectShareScreen for *who (null: the
  // newest offer).
  void OpenShare(const ShareOffer* who);
  void RejectShare(const ShareOffer* who);

  MainWindowFactory window_factory_;
  // Set in Init before the core exists, deleted after the core is released:
  // the core's thread may use the pointer (queued invocations only).
  QWidget* main_window_ = nullptr;
  QTimer update_check_timer_;

  std::mutex lock_;  // guards chat_peer_, peers_, share_offers_, watched_*, player_
  chat_base::RefPtr<chat::ChatPeer> chat_peer_;
  std::list<RemoteChatPeer> peers_;
  BusinessCardInfo local_card_;  // GUI thread
  // The viewing half of a share: the player of the watched share (owned) and
  // the video window; created by OpenShareScreen, stopped and deleted on the
  // GUI thread only (the share's end, the window closed, a newer offer
  // accepted, the destructor).
  chat::ChatMediaStreamPlayer* player_ = nullptr;
  std::unique_ptr<PlayerObserver> player_observer_;  // outlives player_'s thread
  uint64_t player_id_ = 0;  // number of the latest player
  // The share being played, or whose window the user closed while it
  // lasts; empty when none.
  std::string watched_url_;
  std::string watched_host_;
  std::string watched_uuid_;
  // Offers not yet played, newest last. The URL is checked against the
  // routes of the peer that offered it before it is played.
  std::list<ShareOffer> share_offers_;
  // Created by the constructor, made on screen by the first share watched,
  // deleted by the destructor after the player; its own thread, so the
  // player's thread may hand it pictures directly.
  std::unique_ptr<GraphicsWindow> video_window_;
};
