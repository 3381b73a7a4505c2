/*
 * Drives ChatMessenger through its public calls with no network. An in-memory map serves as the
 * settings store, and a RecordingObserver keeps each callback as a text line. The tests pass
 * explicit millisecond times to NextOutgoing, NextImmediate and Dispatch instead of reading a
 * clock. Outgoing traffic is read by calling NextOutgoing until it returns false, which is one
 * pass of the send tick. The tests cover the stored sequence counter, the ENTRY and card
 * announcements, routing of sends, retransmission with the reports and probes after a give-up,
 * repeat detection of received messages, and waking the loop.
 */
#include "chat/chat_messenger.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat_command.h"
#include "chat/recording_observer.h"
#include "base/settings.h"
#include "support/log_capture.h"

namespace chat {
namespace {

constexpr char kLocal[] = "198.18.0.1";
constexpr char kRemote[] = "198.18.0.2";
constexpr char kHost[] = "ann-host";
constexpr char kUuid[] = "ANN-UUID";
// Any monotonic time well past the start-up announcements' zero time.
constexpr int64_t kStart = 100000;

// The configuration store reduced to a map; like the real store it writes the
// default under a key that is read while missing.
class MemorySettings {
 public:
  // Installs this object's static functions as the process-wide settings hooks, with itself as
  // their context. It must therefore outlive every messenger made meanwhile. The fixture declares
  // it before anything that builds a messenger, so a messenger's final save on destruction still
  // finds it.
  MemorySettings() {
    SettingsHooks hooks;
    hooks.get_text = &Get;
    hooks.set_text = &Set;
    hooks.flush = &Flush;
    hooks.context = this;
    SetSettingsHooks(hooks);
  }
  // Restoring empty hooks leaves no pointer to this object behind for a later test.
  ~MemorySettings() { SetSettingsHooks(SettingsHooks()); }

  std::map<std::string, std::string> values;
  int flushes = 0;

 private:
  static void Get(std::string* out, const std::string& key, const std::string& def, void* context) {
    auto* self = static_cast<MemorySettings*>(context);
    auto it = self->values.find(key);
    // A missing key is created with the default, so a read of an absent "sequence" leaves the
    // default behind, as the counter test checks.
    if (it == self->values.end()) it = self->values.emplace(key, def).first;
    *out = it->second;
  }
  static int Set(const std::string& key, const std::string& value, void* context) {
    static_cast<MemorySettings*>(context)->values[key] = value;
    // Every write succeeds and returns 0.
    return 0;
  }
  static int Flush(void* context) {
    // Counting flushes lets the tests see that the in-use mark and the final value both reach the
    // store, and are not just set.
    ++static_cast<MemorySettings*>(context)->flushes;
    return 0;
  }
};

// Builds a message as Ann would send it from kHost with kUuid. refSeq names the seq that an answer
// refers to; requests leave it 0.
ChatMessage Incoming(int32_t command, int64_t seq, int64_t refSeq = 0) {
  ChatMessage message;
  message.seq = seq;
  message.refSeq = refSeq;
  message.nickName = "Ann";
  message.hostName = kHost;
  message.uuid = kUuid;
  message.command = command;
  return message;
}

class ChatMessengerTest : public ::testing::Test {
 protected:
  // With 41 stored, the first MakeMessage of a new messenger hands out 42.
  ChatMessengerTest() { settings.values["sequence"] = "41"; }

  std::unique_ptr<ChatMessenger> Make() {
    // Each call builds a new messenger over the same peer list and observer, so a second Make
    // continues from the value the first one saved.
    return std::make_unique<ChatMessenger>("Me", "my-host", "MY-UUID", peers, &observer);
  }

  // What one pass of the send pump takes at time now.
  static std::vector<ChatMessage> Pump(ChatMessenger& messenger, int64_t now) {
    std::vector<ChatMessage> sent;
    ChatMessage message;
    // Each NextOutgoing call hands out one message that is due at now. Looping until it returns
    // false takes everything one tick would send.
    while (messenger.NextOutgoing(message, now)) {
      sent.push_back(message);
      if (sent.size() > 1000) break;  // a pump that never ends is a fault too
    }
    return sent;
  }

  // Lets the three ENTRY and three card announcements go; returns a time from
  // which nothing of them is left.
  static int64_t PastAnnouncements(ChatMessenger& messenger) {
    // Ticks at kStart, kStart+500 and kStart+1000 each take one ENTRY and one card announcement.
    // kStart+2000 is past the last of them.
    for (int64_t t = kStart; t <= kStart + 1000; t += 500) Pump(messenger, t);
    return kStart + 2000;
  }

  void AddAnn() { peers->AddOrUpdate("Ann", kHost, kUuid, kLocal, kRemote); }

  MemorySettings settings;
  RecordingObserver observer;
  // The peer list reports entries and exits to the same observer, so observer.Take() shows peer
  // changes and messenger callbacks in a single order.
  chat_base::RefPtr<ChatPeerList> peers = chat_base::MakeRefCounted<ChatPeerList>(&observer);
};

// --- sequence counter ------------------------------------------------------

TEST_F(ChatMessengerTest, StoredCounterContinuesAndIsMarkedInUseUntilSaved) {
  auto messenger = Make();
  EXPECT_EQ(settings.values["sequence"], "-1");  // an abnormal end leaves -1
  EXPECT_GE(settings.flushes, 1);
  EXPECT_EQ(messenger->MakeMessage(CHAT_CMD_TEXT).seq, 42);
  EXPECT_EQ(messenger->MakeMessage(CHAT_CMD_TEXT).seq, 43);
  EXPECT_EQ(settings.values["sequence"], "-1");
  // Recorded so that the check after destruction shows the final value was flushed.
  const int flushes = settings.flushes;
  // Destruction writes the last seq handed out, 43, in place of the in-use mark -1.
  messenger.reset();
  EXPECT_EQ(settings.values["sequence"], "43");
  EXPECT_GT(settings.flushes, flushes);

  // The next run goes on from there.
  messenger = Make();
  // This messenger read 43 from the store and goes on at 44.
  EXPECT_EQ(messenger->MakeMessage(CHAT_CMD_TEXT).seq, 44);
}

TEST_F(ChatMessengerTest, StoredZeroIsUsedAsIs) {
  // Zero counts as a valid stored value, unlike a negative one, so counting continues from it.
  settings.values["sequence"] = "0";
  auto messenger = Make();
  EXPECT_EQ(messenger->MakeMessage(CHAT_CMD_PING).seq, 1);
}

// Odd rounds start with no stored value and even rounds with a negative one; both draw a random
// start. Twenty distinct starts out of twenty rounds show that the draw changes between runs.
TEST_F(ChatMessengerTest, MissingOrNegativeCounterDrawsAFreshNonNegativeStart) {
  std::set<int64_t> starts;
  for (int i = 0; i < 20; ++i) {
    if (i % 2) {
      settings.values.erase("sequence");
    } else {
      settings.values["sequence"] = "-7";
    }
    auto messenger = Make();
    const int64_t start = messenger->LastSeq();
    EXPECT_GE(start, 0);
    starts.insert(start);
    if (i % 2) {
      EXPECT_EQ(settings.values["sequence"], "-1");  // the default was written
    }
    settings.values["sequence"] = "-1";
    messenger.reset();
  }
  // A fixed seed or a constant would repeat.
  EXPECT_EQ(starts.size(), 20u);
}

TEST_F(ChatMessengerTest, CounterWrapsFromTheLargestValueToOne) {
  settings.values["sequence"] = "9223372036854775806";
  auto messenger = Make();
  // The largest int64 value is still handed out. The next one would overflow, so the counter
  // restarts at 1 and never gives out 0 or a negative seq.
  EXPECT_EQ(messenger->MakeMessage(CHAT_CMD_TEXT).seq, 9223372036854775807);
  EXPECT_EQ(messenger->MakeMessage(CHAT_CMD_TEXT).seq, 1);
  EXPECT_EQ(messenger->MakeMessage(CHAT_CMD_TEXT).seq, 2);
}

TEST_F(ChatMessengerTest, NoSeqIsHandedOutTwiceAcrossThreads) {
  auto messenger = Make();
  // Four threads make 5000 calls each. With 41 stored, a counter that neither repeats nor skips
  // yields 20000 distinct values ending at 41 + 20000 = 20041; the last two checks assert both.
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::vector<int64_t>> seqs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) seqs[t].push_back(messenger->MakeMessage(CHAT_CMD_PING).seq);
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int64_t> all;
  for (const auto& list : seqs) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*all.rbegin(), 41 + kThreads * kEach);
}

TEST_F(ChatMessengerTest, FreshMessageCarriesOnlyIdentityCommandAndSeq) {
  auto messenger = Make();
  const ChatMessage m = messenger->MakeMessage(CHAT_CMD_FILE | CHAT_CMD_OPT_SENDCHECK);
  EXPECT_TRUE(HasValidHeader(m));
  EXPECT_EQ(m.seq, 42);
  EXPECT_EQ(m.nickName, "Me");
  EXPECT_EQ(m.hostName, "my-host");
  EXPECT_EQ(m.uuid, "MY-UUID");
  // FILE is code 8, so with SENDCHECK (0x1000) the word is 0x1008.
  EXPECT_EQ(m.command, 0x1008);
  EXPECT_EQ(m.refSeq, 0);
  EXPECT_EQ(m.port, 0);
  EXPECT_EQ(m.tries, 0);
  EXPECT_TRUE(m.text.empty() && m.uri.empty() && m.source.empty() && m.destination.empty());

  // MakeExit takes the next seq and is addressed to the multicast group with an empty source, like
  // the announcements.
  const ChatMessage exit = messenger->MakeExit();
  EXPECT_EQ(exit.command, CHAT_CMD_EXIT);
  EXPECT_EQ(exit.destination, "239.222.222.222");
  EXPECT_TRUE(exit.source.empty());
  EXPECT_EQ(exit.seq, 43);
}

// --- announcements ---------------------------------------------------------

TEST_F(ChatMessengerTest, ThreeEntryAndThreeCardAnnouncementsHalfASecondApart) {
  auto messenger = Make();
  messenger->SetBusinessInfo({"Card Nick", "Sales", "Boss", "123", "me@example.org"});
  // At the first tick ENTRY comes before the card, and each takes its own seq from the counter.
  auto first = Pump(*messenger, kStart);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].command, CHAT_CMD_ENTRY | CHAT_CMD_OPT_SENDCHECK);
  EXPECT_EQ(first[0].destination, "239.222.222.222");
  EXPECT_TRUE(first[0].source.empty());
  EXPECT_EQ(first[0].nickName, "Me");
  EXPECT_EQ(first[1].command, CHAT_CMD_BUSINESS_INFO | CHAT_CMD_OPT_SENDCHECK);
  EXPECT_EQ(first[1].destination, "239.222.222.222");
  EXPECT_TRUE(first[1].source.empty());
  EXPECT_EQ(first[1].nickName, "Card Nick");  // the card's nick replaces the identity's
  EXPECT_EQ(first[1].hostName, "my-host");
  EXPECT_EQ(first[1].section, "Sales");
  EXPECT_EQ(first[1].position, "Boss");
  EXPECT_EQ(first[1].telephone, "123");
  EXPECT_EQ(first[1].email, "me@example.org");
  EXPECT_LT(first[0].seq, first[1].seq);

  // Announcements are spaced 500 ms apart, so 499 ms after the first pass nothing is due.
  EXPECT_TRUE(Pump(*messenger, kStart + 499).empty());
  EXPECT_EQ(Pump(*messenger, kStart + 500).size(), 2u);
  EXPECT_EQ(Pump(*messenger, kStart + 1000).size(), 2u);
  // Three of each, and they are never retransmitted although they carry SENDCHECK.
  for (int64_t t = kStart + 1500; t <= kStart + 10000; t += 500) {
    EXPECT_TRUE(Pump(*messenger, t).empty()) << t;
  }
}

TEST_F(ChatMessengerTest, EntryResetAnnouncesThreeTimesMoreWithoutTheCard) {
  auto messenger = Make();
  int64_t t = PastAnnouncements(*messenger);
  // Only the ENTRY count restarts. The card has already gone out three times and stays quiet, so
  // each tick yields a single message.
  messenger->ResetEntryAnnouncements();
  for (int i = 0; i < 3; ++i, t += 500) {
    auto sent = Pump(*messenger, t);
    ASSERT_EQ(sent.size(), 1u) << i;
    EXPECT_EQ(sent[0].command, CHAT_CMD_ENTRY | CHAT_CMD_OPT_SENDCHECK);
  }
  EXPECT_TRUE(Pump(*messenger, t).empty());
}

TEST_F(ChatMessengerTest, NewCardRestartsItsAnnouncementsEveryTime) {
  auto messenger = Make();
  int64_t t = PastAnnouncements(*messenger);
  messenger->SetBusinessInfo({"One", "", "", "", ""});
  auto sent = Pump(*messenger, t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].nickName, "One");
  // A second card within the second: three announcements of the new card follow.
  messenger->SetBusinessInfo({"Two", "", "", "", ""});
  for (int i = 0; i < 3; ++i) {
    // The first "Two" card leaves at t+100, only 100 ms after the "One" card: a new card is due at
    // once, then every 500 ms for three sends in all, so t+1600 yields nothing.
    sent = Pump(*messenger, t + 100 + 500 * i);
    ASSERT_EQ(sent.size(), 1u) << i;
    EXPECT_EQ(sent[0].command, CHAT_CMD_BUSINESS_INFO | CHAT_CMD_OPT_SENDCHECK);
    EXPECT_EQ(sent[0].nickName, "Two");
  }
  EXPECT_TRUE(Pump(*messenger, t + 100 + 1500).empty());
}

// --- send operations and the outgoing queue -------------------------------

TEST_F(ChatMessengerTest, UnknownPeerGetsMinusOneAndUsesNoSeq) {
  // Each send operation looks the peer up by host and uuid before it takes a seq. With no match it
  // returns -1, and LastSeq still being 41 below shows that no seq was used.
  auto messenger = Make();
  EXPECT_EQ(messenger->SendText("hi", kHost, kUuid), -1);
  EXPECT_EQ(messenger->SendFile("u", "f", 1, kHost, kUuid), -1);
  EXPECT_EQ(messenger->RequestBusinessInfo(kHost, kUuid), -1);
  EXPECT_EQ(messenger->SendShareScreen("/play/x", 1, kHost, kUuid), -1);
  EXPECT_EQ(messenger->CloseMediaSession("/play/x", kHost, kUuid), -1);
  EXPECT_EQ(messenger->Ping(kHost, kUuid), -1);
  EXPECT_EQ(messenger->Recall(5, kHost, kUuid), -1);
  AddAnn();
  EXPECT_EQ(messenger->SendText("hi", kHost, "OTHER-UUID"), -1);  // both must match
  EXPECT_EQ(messenger->SendText("hi", "other-host", kUuid), -1);
  EXPECT_EQ(messenger->LastSeq(), 41);
  EXPECT_EQ(messenger->SendText("hi", kHost, kUuid), 42);
}

TEST_F(ChatMessengerTest, SendOperationsQueueInOrderOnTheLowestRoute) {
  auto messenger = Make();
  const int64_t t = PastAnnouncements(*messenger);
  // Numerically 198.18.0.9 < 198.18.0.10 < 198.18.1.1, although not as text.
  peers->AddOrUpdate("Ann", kHost, kUuid, "198.18.1.1", "198.18.1.2");
  peers->AddOrUpdate("Ann", kHost, kUuid, "198.18.0.10", "198.18.0.20");
  peers->AddOrUpdate("Ann", kHost, kUuid, "198.18.0.9", "198.18.0.30");

  // Each send call returns the seq it took and only queues the message; nothing leaves until the
  // pump runs.
  const int64_t text = messenger->SendText("hello", kHost, kUuid);
  const int64_t file = messenger->SendFile("ABC-URI", "a.txt", 6011, kHost, kUuid);
  const int64_t card = messenger->RequestBusinessInfo(kHost, kUuid);
  const int64_t share = messenger->SendShareScreen("/play/0123", 6012, kHost, kUuid);
  const int64_t close = messenger->CloseMediaSession("/play/0123", kHost, kUuid);
  const int64_t ping = messenger->Ping(kHost, kUuid);
  const int64_t recall = messenger->Recall(7, kHost, kUuid);

  auto sent = Pump(*messenger, t);
  ASSERT_EQ(sent.size(), 7u);
  const int64_t seqs[] = {text, file, card, share, close, ping, recall};
  // The words pair with the seqs above, in the same order. Each carries SENDCHECK (0x1000), so the
  // peer is expected to answer every one.
  const int32_t words[] = {0x1006, 0x1008, 0x100B, 0x100D, 0x100F, 0x1004, 0x1011};
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].seq, seqs[i]) << i;
    EXPECT_EQ(sent[i].command, words[i]) << i;
    EXPECT_EQ(sent[i].source, "198.18.0.9") << i;
    EXPECT_EQ(sent[i].destination, "198.18.0.30") << i;
    // sentAt is stamped with the pump's time. tries counts the retransmissions, which is 0 for the
    // first send.
    EXPECT_EQ(sent[i].sentAt, t) << i;
    EXPECT_EQ(sent[i].tries, 0) << i;
    EXPECT_EQ(sent[i].hostName, "my-host") << i;
  }
  EXPECT_EQ(sent[0].text, "hello");
  EXPECT_EQ(sent[1].uri, "ABC-URI");
  EXPECT_EQ(sent[1].text, "a.txt");
  EXPECT_EQ(sent[1].port, 6011);
  EXPECT_TRUE(sent[2].text.empty() && sent[2].uri.empty());
  EXPECT_EQ(sent[3].uri, "/play/0123");
  EXPECT_EQ(sent[3].port, 6012);
  EXPECT_EQ(sent[4].uri, "/play/0123");
  EXPECT_EQ(sent[4].port, 0);
  EXPECT_EQ(sent[6].refSeq, 7);
  // The sent messages await answers, but none is due again at the same time.
  EXPECT_TRUE(Pump(*messenger, t).empty());
}

// --- acknowledgements and retransmission ----------------------------------

// Runs the pump every 500 ms from t up to until and returns what it sent.
std::vector<ChatMessage> PumpEvery500(ChatMessenger& messenger, int64_t t, int64_t until) {
  std::vector<ChatMessage> all;
  for (; t <= until; t += 500) {
    ChatMessage message;
    while (messenger.NextOutgoing(message, t)) all.push_back(message);
  }
  return all;
}

TEST_F(ChatMessengerTest, UnansweredTextFiveTimesThenFailureThenFivePingsThenTheAddressGoes) {
  qnchat_test::LogCapture log;
  auto messenger = Make();
  const int64_t t = PastAnnouncements(*messenger);
  AddAnn();
  observer.Take();
  // A text to Ann, who never answers.
  const int64_t seq = messenger->SendText("anyone?", kHost, kUuid);

  // Twenty seconds of 500 ms ticks cover five sends of the text, its give-up, five sends of the
  // probe and the probe's give-up.
  const auto sent = PumpEvery500(*messenger, t, t + 20000);
  std::vector<int64_t> text_times;
  std::vector<int64_t> ping_times;
  int64_t ping_seq = 0;
  for (const auto& m : sent) {
    if (m.seq == seq) {
      // tries counts the earlier transmissions, so the n-th send carries n-1.
      EXPECT_EQ(m.tries, static_cast<int>(text_times.size()));
      EXPECT_EQ(m.text, "anyone?");
      text_times.push_back(m.sentAt);
    } else {
      ASSERT_EQ(m.command, CHAT_CMD_PING | CHAT_CMD_OPT_SENDCHECK);
      if (ping_seq == 0) ping_seq = m.seq;
      EXPECT_EQ(m.seq, ping_seq);  // one probe, retransmitted
      // The probe names both ends of Ann's only route, unlike answers, which leave the source
      // empty.
      EXPECT_EQ(m.source, kLocal);
      EXPECT_EQ(m.destination, kRemote);
      ping_times.push_back(m.sentAt);
    }
  }
  ASSERT_EQ(text_times.size(), 5u);
  ASSERT_EQ(ping_times.size(), 5u);
  for (const auto* times : {&text_times, &ping_times}) {
    for (size_t i = 1; i < times->size(); ++i) {
      const int64_t gap = (*times)[i] - (*times)[i - 1];
      // A message is due when more than 1000 ms have passed since its last send. With a 500 ms
      // tick the first pass after that comes 1500 ms later, so each gap here is 1500.
      EXPECT_GT(gap, 1000) << i;  // strictly older than a second
      EXPECT_LE(gap, 1500) << i;  // at most one pump tick late
    }
  }
  // The text is given up only when its fifth send falls due again, and only then is the probe
  // queued. So the first probe starts more than a second after the last text.
  EXPECT_GT(ping_times.front(), text_times.back() + 1000);
  // The probe's give-up removes Ann's only route, which the peer list reports as her exit.
  EXPECT_EQ(observer.Take(), (std::vector<std::string>{
                                 "failed " + std::to_string(seq),
                                 "exit Ann ann-host/ANN-UUID@198.18.0.2",
                             }));
  EXPECT_TRUE(peers->Find(kHost, kUuid).empty());
  // Each give-up writes one log line with the seq, the printed command word and "skip".
  EXPECT_EQ(
      log.Count("Message " + std::to_string(seq) + " [CHAT_CMD_TEXT|CHAT_CMD_OPT_SENDCHECK] skip"),
      1);
  EXPECT_EQ(log.Count("Message " + std::to_string(ping_seq) +
                      " [CHAT_CMD_PING|CHAT_CMD_OPT_SENDCHECK] skip"),
            1);
}

TEST_F(ChatMessengerTest, RetransmissionNeedsStrictlyMoreThanASecond) {
  auto messenger = Make();
  const int64_t t = PastAnnouncements(*messenger);
  AddAnn();
  const int64_t seq = messenger->SendText("x", kHost, kUuid);
  // The first send is stamped t.
  ASSERT_EQ(Pump(*messenger, t).size(), 1u);
  // Exactly 1000 ms since the send is not yet due.
  EXPECT_TRUE(Pump(*messenger, t + 1000).empty());
  auto again = Pump(*messenger, t + 1001);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].seq, seq);
  EXPECT_EQ(again[0].tries, 1);
  EXPECT_EQ(again[0].sentAt, t + 1001);
  EXPECT_TRUE(Pump(*messenger, t + 2001).empty());  // counted from the last transmission
  EXPECT_EQ(Pump(*messenger, t + 2002).size(), 1u);
}

TEST_F(ChatMessengerTest, PingOnlyLosesItsOwnRouteWhenThePeerHasAnother) {
  auto messenger = Make();
  const int64_t t = PastAnnouncements(*messenger);
  AddAnn();
  // A second route for Ann with a higher local address, so the probe goes out on kLocal.
  peers->AddOrUpdate("Ann", kHost, kUuid, "198.18.2.1", "198.18.2.2");
  observer.Take();
  messenger->Ping(kHost, kUuid);
  const auto sent = PumpEvery500(*messenger, t, t + 10000);
  // The five sends are the probe's own; a probe that gets no answer starts no probe of its own.
  EXPECT_EQ(sent.size(), 5u);
  // No failure report and no new probe for a probe; only the route went.
  EXPECT_TRUE(observer.Take().empty());
  const auto routes = peers->Find(kHost, kUuid);
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0], std::make_pair(std::string("198.18.2.1"), std::string("198.18.2.2")));
}

TEST_F(ChatMessengerTest, UnansweredRecallIsReportedRefusedWithoutProbe) {
  auto messenger = Make();
  const int64_t t = PastAnnouncements(*messenger);
  AddAnn();
  observer.Take();
  messenger->Recall(1234, kHost, kUuid);
  // Five sends of the recall, then it is given up.
  const auto sent = PumpEvery500(*messenger, t, t + 10000);
  EXPECT_EQ(sent.size(), 5u);
  for (const auto& m : sent) EXPECT_EQ(CommandCode(m.command), CHAT_CMD_RECALL);
  // The failure is reported under the recalled seq 1234 rather than the recall's own seq, and as a
  // refusal.
  EXPECT_EQ(observer.Take(), std::vector<std::string>{"recall result 1234 refused"});
  // No probe follows the recall, so Ann keeps her route.
  EXPECT_EQ(peers->Find(kHost, kUuid).size(), 1u);
}

// An older sharer ignores the code: its silence is no sign of a lost peer.
TEST_F(ChatMessengerTest, UnansweredShareRejectionIsDroppedWithoutReportOrProbe) {
  auto messenger = Make();
  const int64_t t = PastAnnouncements(*messenger);
  AddAnn();
  observer.Take();
  const int64_t seq = messenger->RejectShareScreen("/play/AB", kHost, kUuid);
  ASSERT_GT(seq, 0);
  // Twelve seconds of ticks are more than the five sends and the give-up need.
  const auto sent = PumpEvery500(*messenger, t, t + 12000);
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& m : sent) {
    EXPECT_EQ(m.seq, seq);
    EXPECT_EQ(m.command, CHAT_CMD_REJECT_SHARE_SCREEN | CHAT_CMD_OPT_SENDCHECK);
    EXPECT_EQ(m.uri, "/play/AB");
    EXPECT_EQ(m.destination, kRemote);
  }
  EXPECT_TRUE(observer.Take().empty());
  EXPECT_EQ(peers->Find(kHost, kUuid).size(), 1u);
  // Like the other send operations, a rejection to an unknown peer returns -1.
  EXPECT_EQ(messenger->RejectShareScreen("/play/AB", kHost, "NOBODY"), -1);
}

TEST_F(ChatMessengerTest, EveryOtherUnansweredRequestIsReportedFailedAndProbed) {
  auto messenger = Make();
  const int64_t t = PastAnnouncements(*messenger);
  AddAnn();
  observer.Take();
  const int64_t file = messenger->SendFile("u", "f", 1, kHost, kUuid);
  const int64_t card = messenger->RequestBusinessInfo(kHost, kUuid);
  const int64_t share = messenger->SendShareScreen("/play/1", 2, kHost, kUuid);
  const int64_t close = messenger->CloseMediaSession("/play/1", kHost, kUuid);
  // All four are sent in one pass, so they fall due together: all are given
  // up in the same pass.
  ASSERT_EQ(Pump(*messenger, t).size(), 4u);
  // The four were sent together, so each pass at 1001 ms steps finds all four due again.
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(Pump(*messenger, t + 1001 * i).size(), 4u) << i;
  // At t+5004 the last sends, made at t+4004, are exactly 1000 ms old, so none is due.
  EXPECT_TRUE(Pump(*messenger, t + 1001 * 4 + 1000).empty());
  ChatMessage out;
  // This call gives up all four and reports them, yet returns false. The probes it queues leave on
  // the next call at the same time.
  EXPECT_FALSE(messenger->NextOutgoing(out, t + 1001 * 5));
  EXPECT_EQ(observer.Take(), (std::vector<std::string>{
                                 "failed " + std::to_string(file),
                                 "failed " + std::to_string(card),
                                 "failed " + std::to_string(share),
                                 "failed " + std::to_string(close),
                             }));
  // One probe per failed request, each on Ann's single route.
  auto probes = Pump(*messenger, t + 1001 * 5);
  ASSERT_EQ(probes.size(), 4u);
  for (const auto& m : probes) {
    EXPECT_EQ(m.command, CHAT_CMD_PING | CHAT_CMD_OPT_SENDCHECK);
    EXPECT_EQ(m.source, kLocal);
    EXPECT_EQ(m.destination, kRemote);
  }
}

TEST_F(ChatMessengerTest, AnswersEndRetransmissionAndReportCompletion) {
  auto messenger = Make();
  const int64_t t = PastAnnouncements(*messenger);
  AddAnn();
  observer.Take();
  const int64_t text = messenger->SendText("x", kHost, kUuid);
  const int64_t file = messenger->SendFile("u", "f", 1, kHost, kUuid);
  const int64_t share = messenger->SendShareScreen("/play/1", 2, kHost, kUuid);
  const int64_t close = messenger->CloseMediaSession("/play/1", kHost, kUuid);
  const int64_t ping = messenger->Ping(kHost, kUuid);
  const int64_t card = messenger->RequestBusinessInfo(kHost, kUuid);
  ASSERT_EQ(Pump(*messenger, t).size(), 6u);

  // Each answer's refSeq names the request it answers, which ends that request's retransmission.
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_TEXT, 900, text), kLocal, kRemote);
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_FILE, 901, file), kLocal, kRemote);
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_SHARE_SCREEN, 902, share), kLocal, kRemote);
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_CLOSE_MEDIA_SESSION, 903, close), kLocal, kRemote);
  // The ping answer ends the probe's retries without a report, since Ann is already known.
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_PING, 904, ping), kLocal, kRemote);
  // An answer to a card request carries the peer's card. Ann is known, so the card is stored and
  // reported as a card rather than as a completion.
  ChatMessage card_answer = Incoming(CHAT_CMD_RESP_BUSINESS_INFO, 905, card);
  card_answer.section = "Lab";
  messenger->Dispatch(card_answer, kLocal, kRemote);
  // A repeated answer reports again; so does one that matches nothing.
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_TEXT, 906, text), kLocal, kRemote);
  // Unlike recall answers, a text answer is reported even when its seq matches nothing sent.
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_TEXT, 907, 555), kLocal, kRemote);

  EXPECT_EQ(observer.Take(), (std::vector<std::string>{
                                 "completed " + std::to_string(text),
                                 "completed " + std::to_string(file),
                                 "completed " + std::to_string(share),
                                 "completed " + std::to_string(close),
                                 "card Ann,Lab,,, ann-host/ANN-UUID",
                                 "completed " + std::to_string(text),
                                 "completed 555",
                             }));
  // Answers carry no SENDCHECK, so none of them is answered back.
  EXPECT_TRUE(PumpEvery500(*messenger, t + 500, t + 10000).empty());
  EXPECT_TRUE(observer.Take().empty());
}

TEST_F(ChatMessengerTest, RecallAnswerReportsTheWithdrawnSeqAndItsVerdict) {
  auto messenger = Make();
  const int64_t t = PastAnnouncements(*messenger);
  AddAnn();
  observer.Take();
  const int64_t yes = messenger->Recall(100, kHost, kUuid);
  const int64_t no = messenger->Recall(200, kHost, kUuid);
  ASSERT_EQ(Pump(*messenger, t).size(), 2u);
  // A recall answer with OPT_TRUE means accepted and one without means refused. The report names
  // the recalled seq (100, 200) taken from the pending recall, not the answer's refSeq.
  ChatMessage accepted = Incoming(0, 1, yes);
  accepted.command = CommandFromString("CHAT_CMD_RESP_RECALL|CHAT_CMD_OPT_TRUE");
  messenger->Dispatch(accepted, kLocal, kRemote);
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_RECALL, 2, no), kLocal, kRemote);
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_RECALL, 3, no), kLocal, kRemote);  // nothing left
  // An answer to a seq with no pending recall reports nothing.
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_RECALL, 4, 999), kLocal, kRemote);
  EXPECT_EQ(observer.Take(),
            (std::vector<std::string>{"recall result 100 accepted", "recall result 200 refused"}));
  EXPECT_TRUE(PumpEvery500(*messenger, t + 500, t + 10000).empty());
  EXPECT_TRUE(observer.Take().empty());
}

// The application may call the core from another thread while a callback
// runs; the messenger must not hold its lock across observer calls, or that
// thread would wait for the callback to end.
TEST_F(ChatMessengerTest, ObserverIsCalledWithoutTheMessengerLock) {
  auto messenger = Make();
  const int64_t t = PastAnnouncements(*messenger);
  AddAnn();
  peers->AddOrUpdate("Bob", "bob-host", "BOB-UUID", kLocal, "198.18.0.3");
  std::vector<std::string> blocked;
  // Kept until the end: on a failure the other thread only finishes once the
  // callback has returned, and waiting for it inside would never end.
  std::vector<std::future<int64_t>> others;
  // Each observer callback starts a thread that calls into the messenger and waits up to two
  // seconds for it. A wait that runs out records the callback as one made while the other thread
  // could not get in.
  observer.on_any = [&](const std::string& call) {
    others.push_back(std::async(std::launch::async, [&] {
      messenger->SetBusinessInfo({"x", "", "", "", ""});
      return messenger->SendText("from another thread", "bob-host", "BOB-UUID");
    }));
    if (others.back().wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      blocked.push_back(call);
    }
  };
  // A text that will fail and a recall that will be given up. During the pump they lead to
  // failure, exit and recall-result callbacks.
  messenger->SendText("t", kHost, kUuid);
  messenger->Recall(5, kHost, kUuid);
  PumpEvery500(*messenger, t, t + 8000);  // failure of the text, recall given up
  // A received text, a recall and an answer add the callbacks made from Dispatch.
  ChatMessage text = Incoming(CHAT_CMD_TEXT | CHAT_CMD_OPT_SENDCHECK, 9);
  messenger->Dispatch(text, kLocal, kRemote);
  messenger->Dispatch(Incoming(CHAT_CMD_RECALL | CHAT_CMD_OPT_SENDCHECK, 10, 9), kLocal, kRemote);
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_TEXT, 11, 3), kLocal, kRemote);
  EXPECT_EQ(blocked, std::vector<std::string>{});
  observer.on_any = nullptr;
  // Every other thread's SendText found Bob and got a seq.
  for (auto& other : others) EXPECT_GT(other.get(), 0);
  EXPECT_GE(observer.Take().size(), 5u);
}

// --- dispatch of received messages ----------------------------------------

class ChatDispatchTest : public ChatMessengerTest {
 protected:
  // Announcements are over before the card set here gets its first announcement, and now then
  // moves 1 ms past it. Since now stays fixed, the card's later announcements, due 500 ms on,
  // never show in Sent.
  void SetUp() override {
    messenger = Make();
    now = PastAnnouncements(*messenger);
    messenger->SetBusinessInfo({"My Card", "Dev", "Lead", "555", "me@x"});
    Pump(*messenger, now);  // the first card announcement
    now += 1;
  }

  // Delivers message from kRemote and returns the single answer, checking its
  // addressing; fails when there is not exactly one.
  ChatMessage AnswerTo(const ChatMessage& message) {
    messenger->Dispatch(message, kLocal, kRemote);
    auto sent = Pump(*messenger, now);
    EXPECT_EQ(sent.size(), 1u) << CommandToString(message.command);
    if (sent.empty()) return ChatMessage();
    // The answer refers to the seq it answers and goes back to the address the message came from.
    EXPECT_EQ(sent[0].refSeq, message.seq);
    EXPECT_EQ(sent[0].destination, kRemote);
    EXPECT_TRUE(sent[0].source.empty());  // every transport sends answers
    EXPECT_EQ(sent[0].hostName, "my-host");
    return sent[0];
  }
  std::vector<ChatMessage> Sent() { return Pump(*messenger, now); }

  std::unique_ptr<ChatMessenger> messenger;
  int64_t now = 0;
};

TEST_F(ChatDispatchTest, EntryIsAnsweredAndRecordsThePeerOnce) {
  // ENTRY with SENDCHECK is answered with RESP_ENTRY, and the sender is recorded and reported as a
  // peer.
  EXPECT_EQ(AnswerTo(Incoming(CHAT_CMD_ENTRY | CHAT_CMD_OPT_SENDCHECK, 10)).command,
            CHAT_CMD_RESP_ENTRY);
  ChatMessage renamed = Incoming(CHAT_CMD_ENTRY | CHAT_CMD_OPT_SENDCHECK, 11);
  renamed.nickName = "Annie";
  // A second ENTRY with a new nick over the same route is answered. No new entry is reported, and
  // the stored nick stays Ann.
  EXPECT_EQ(AnswerTo(renamed).command, CHAT_CMD_RESP_ENTRY);
  EXPECT_EQ(observer.Take(), std::vector<std::string>{"entry Ann ann-host/ANN-UUID@198.18.0.2"});
  EXPECT_EQ(peers->Snapshot().at(0).nickName, "Ann");
}

TEST_F(ChatDispatchTest, OwnMulticastComingBackChangesNothing) {
  for (int32_t word : {CHAT_CMD_ENTRY | CHAT_CMD_OPT_SENDCHECK, int32_t{CHAT_CMD_RESP_ENTRY},
                       CHAT_CMD_BUSINESS_INFO | CHAT_CMD_OPT_SENDCHECK, int32_t{CHAT_CMD_EXIT}}) {
    ChatMessage own = Incoming(word, 20);
    own.hostName = "my-host";
    own.uuid = "MY-UUID";
    // Messages that carry this messenger's own host and uuid are dropped before any answer or peer
    // record.
    messenger->Dispatch(own, kLocal, kLocal);
    EXPECT_TRUE(Sent().empty()) << CommandToString(word);
  }
  EXPECT_TRUE(observer.Take().empty());
  EXPECT_EQ(peers->Count(), 0u);

  // The same host name with another uuid is another peer.
  ChatMessage twin = Incoming(CHAT_CMD_ENTRY | CHAT_CMD_OPT_SENDCHECK, 21);
  twin.hostName = "my-host";
  EXPECT_EQ(AnswerTo(twin).command, CHAT_CMD_RESP_ENTRY);
  EXPECT_EQ(peers->Count(), 1u);
}

TEST_F(ChatDispatchTest, PresenceAnswersAndExit) {
  // RESP_ENTRY records, is not answered.
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_ENTRY, 30), kLocal, kRemote);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(observer.Take(), std::vector<std::string>{"entry Ann ann-host/ANN-UUID@198.18.0.2"});
  // EXIT removes at once.
  messenger->Dispatch(Incoming(CHAT_CMD_EXIT, 31), kLocal, kRemote);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(observer.Take(), std::vector<std::string>{"exit Ann ann-host/ANN-UUID@198.18.0.2"});
  // A PING is answered but does not record the peer; its answer does.
  EXPECT_EQ(AnswerTo(Incoming(CHAT_CMD_PING | CHAT_CMD_OPT_SENDCHECK, 32)).command,
            CHAT_CMD_RESP_PING);
  // Answering the ping did not record its sender.
  EXPECT_EQ(peers->Count(), 0u);
  // A ping answer that matches no pending ping still records its sender, here on a new route.
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_PING, 33, 1), "198.18.0.5", "198.18.0.6");
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(observer.Take(), std::vector<std::string>{"entry Ann ann-host/ANN-UUID@198.18.0.6"});
  // An ENTRY without SENDCHECK still records but is not answered.
  messenger->Dispatch(Incoming(CHAT_CMD_ENTRY, 34), kLocal, kRemote);
  EXPECT_TRUE(Sent().empty());
  // Ann now has the route from the ping answer and kLocal/kRemote from this ENTRY.
  EXPECT_EQ(peers->Find(kHost, kUuid).size(), 2u);
}

TEST_F(ChatDispatchTest, TextAndFileReachTheObserverAndAreAnswered) {
  ChatMessage text = Incoming(CHAT_CMD_TEXT | CHAT_CMD_OPT_SENDCHECK, 40);
  text.text = "<p>hi</p>";
  EXPECT_EQ(AnswerTo(text).command, CHAT_CMD_RESP_TEXT);
  // A retransmitted text (its answer was lost) is answered again, reported once.
  EXPECT_EQ(AnswerTo(text).command, CHAT_CMD_RESP_TEXT);
  ChatMessage file = Incoming(CHAT_CMD_FILE | CHAT_CMD_OPT_SENDCHECK, 41);
  file.text = "report.pdf";
  file.port = 6011;
  file.uri = "9F2C-URI";
  EXPECT_EQ(AnswerTo(file).command, CHAT_CMD_RESP_FILE);
  // Without SENDCHECK: reported, not answered.
  ChatMessage quiet = Incoming(CHAT_CMD_TEXT, 42);
  quiet.text = "q";
  messenger->Dispatch(quiet, kLocal, kRemote);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(observer.Take(),
            (std::vector<std::string>{
                "text 40 <p>hi</p> ann-host/ANN-UUID",
                "file 41 http://198.18.0.2:6011/9F2C-URI report.pdf ann-host/ANN-UUID",
                "text 42 q ann-host/ANN-UUID",
            }));
}

TEST_F(ChatDispatchTest, RepeatsAreRecognisedPerSenderCommandAndSeq) {
  ChatMessage text = Incoming(CHAT_CMD_TEXT | CHAT_CMD_OPT_SENDCHECK, 7);
  text.text = "a";
  AnswerTo(text);
  // Repeats are keyed by the sender's uuid as well, so Bob's copy with seq 7 counts as new.
  ChatMessage other = text;  // same seq from another peer is its own message
  other.uuid = "BOB-UUID";
  AnswerTo(other);
  // The same seq under another command is another message too.
  ChatMessage file = Incoming(CHAT_CMD_FILE | CHAT_CMD_OPT_SENDCHECK, 7);
  file.text = "a.txt";
  file.port = 6011;
  file.uri = "U";
  // The same seq 7 under FILE is reported; the repeat on the next line is only answered.
  EXPECT_EQ(AnswerTo(file).command, CHAT_CMD_RESP_FILE);
  EXPECT_EQ(AnswerTo(file).command, CHAT_CMD_RESP_FILE);
  // A share offer sent twice is answered twice and reported once, with an rtsp address.
  ChatMessage share = Incoming(CHAT_CMD_SHARE_SCREEN | CHAT_CMD_OPT_SENDCHECK, 8);
  share.port = 6012;
  share.uri = "/play/X";
  AnswerTo(share);
  AnswerTo(share);
  EXPECT_EQ(observer.Take(),
            (std::vector<std::string>{"text 7 a ann-host/ANN-UUID", "text 7 a ann-host/BOB-UUID",
                                      "file 7 http://198.18.0.2:6011/U a.txt ann-host/ANN-UUID",
                                      "share rtsp://198.18.0.2:6012/play/X "
                                      "ann-host/ANN-UUID"}));
}

// A burst from one sender, with another sender's chatter in between: a text
// whose answer was lost and that comes again thousands of messages later is
// still answered every time and reported once.
TEST_F(ChatDispatchTest, CopyAfterALostAnswerIsReportedOnceEvenAfterABurst) {
  ChatMessage text = Incoming(CHAT_CMD_TEXT | CHAT_CMD_OPT_SENDCHECK, 5717);
  text.text = "#5717";
  AnswerTo(text);
  // 2500 more texts, one in eight of them from Bob, all arrive between the first copy of 5717 and
  // its repeat.
  for (int64_t seq = 10000; seq < 12500; ++seq) {
    ChatMessage burst = Incoming(CHAT_CMD_TEXT | CHAT_CMD_OPT_SENDCHECK, seq);
    if (seq % 8 == 0) burst.uuid = "BOB-UUID";
    AnswerTo(burst);
  }
  // One report for 5717 plus one for each of the 2500 burst texts.
  EXPECT_EQ(observer.Take().size(), 2501u);
  // The sender's last transmission, seconds later.
  messenger->Dispatch(text, kLocal, kRemote, now + 5000);
  // The late copy is answered again, but it raises no second report.
  const std::vector<ChatMessage> answers = Sent();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].command, CHAT_CMD_RESP_TEXT);
  EXPECT_EQ(answers[0].refSeq, 5717);
  // Seq 10001 was used by a burst text, but as a FILE it is a new delivery. Its empty file name
  // leaves two spaces in the report line.
  ChatMessage file = Incoming(CHAT_CMD_FILE | CHAT_CMD_OPT_SENDCHECK, 10001);
  file.port = 6011;
  file.uri = "U";
  EXPECT_EQ(AnswerTo(file).command, CHAT_CMD_RESP_FILE);
  AnswerTo(file);
  EXPECT_EQ(observer.Take(),
            (std::vector<std::string>{"file 10001 http://198.18.0.2:6011/U  ann-host/ANN-UUID"}));
}

TEST_F(ChatDispatchTest, RememberedDeliveriesStayBounded) {
  // Dispatches at an explicit time and returns how many messages one pass at that time sends,
  // which is 1 when the text is answered.
  auto deliver = [&](const ChatMessage& message, int64_t at) {
    messenger->Dispatch(message, kLocal, kRemote, at);
    return Pump(*messenger, at).size();
  };
  const size_t perSender = ChatMessenger::kDeliveriesPerSender;
  // One sender's flood keeps its newest messages only: the first one is new
  // again, the newest are still known.
  const ChatMessage first = Incoming(CHAT_CMD_TEXT | CHAT_CMD_OPT_SENDCHECK, 1);
  // Ann sends perSender + 10 texts, and the memory keeps only the newest perSender of them.
  for (int64_t seq = 1; seq <= static_cast<int64_t>(perSender) + 10; ++seq)
    ASSERT_EQ(deliver(Incoming(CHAT_CMD_TEXT | CHAT_CMD_OPT_SENDCHECK, seq), now), 1u);
  EXPECT_EQ(messenger->RememberedDeliveries(), perSender);
  observer.Take();
  // Seq 1 was forgotten, so its copy is reported again. The newest seq is still remembered, so its
  // copy is answered without a report.
  EXPECT_EQ(deliver(first, now), 1u);
  EXPECT_EQ(deliver(Incoming(CHAT_CMD_TEXT | CHAT_CMD_OPT_SENDCHECK, perSender + 10), now), 1u);
  EXPECT_EQ(observer.Take(), (std::vector<std::string>{"text 1  ann-host/ANN-UUID"}));
  EXPECT_EQ(messenger->RememberedDeliveries(), perSender);

  // Many senders: only the most recent ones are remembered, and the one
  // heard from longest ago goes first.
  for (size_t i = 0; i < ChatMessenger::kSendersRemembered + 20; ++i) {
    // Each of kSendersRemembered + 20 new senders delivers one text, each a millisecond after the
    // one before.
    ChatMessage message = Incoming(CHAT_CMD_TEXT | CHAT_CMD_OPT_SENDCHECK, 3);
    message.uuid = "SENDER-" + std::to_string(i);
    deliver(message, now + 1 + static_cast<int64_t>(i));
  }
  // Each remembered sender now holds a single delivery. Ann, heard from longest ago, was dropped
  // together with her flood, and so were the first 20 new senders.
  EXPECT_EQ(messenger->RememberedDeliveries(), ChatMessenger::kSendersRemembered);
  observer.Take();
  ChatMessage newest = Incoming(CHAT_CMD_TEXT | CHAT_CMD_OPT_SENDCHECK, 3);
  newest.uuid = "SENDER-" + std::to_string(ChatMessenger::kSendersRemembered + 19);
  // The newest sender's seq 3 is still remembered, so this copy raises no report.
  deliver(newest, now + 200);
  EXPECT_TRUE(observer.Take().empty());

  // After a minute of quiet everything is forgotten but what just came.
  const int64_t later = now + 200 + ChatMessenger::kDeliveryMemoryMs + 1;
  // More than kDeliveryMemoryMs after the last delivery, every earlier entry has expired and only
  // this one remains.
  deliver(Incoming(CHAT_CMD_TEXT | CHAT_CMD_OPT_SENDCHECK, 99999), later);
  EXPECT_EQ(messenger->RememberedDeliveries(), 1u);
}

TEST_F(ChatDispatchTest, CardsAreAnsweredWithTheOwnCardAndStoredWhenChanged) {
  // Ann must be known for her card to be stored.
  peers->AddOrUpdate("Ann", kHost, kUuid, kLocal, kRemote);
  observer.Take();
  ChatMessage card = Incoming(CHAT_CMD_BUSINESS_INFO | CHAT_CMD_OPT_SENDCHECK, 50);
  card.nickName = "Ann Card";
  card.section = "Ops";
  card.position = "Head";
  card.telephone = "777";
  card.email = "ann@x";
  // The answer carries this side's card from SetUp, not the identity's nick.
  const ChatMessage answer = AnswerTo(card);
  EXPECT_EQ(answer.command, CHAT_CMD_RESP_BUSINESS_INFO);
  EXPECT_EQ(answer.nickName, "My Card");
  EXPECT_EQ(answer.section, "Dev");
  EXPECT_EQ(answer.position, "Lead");
  EXPECT_EQ(answer.telephone, "555");
  EXPECT_EQ(answer.email, "me@x");
  // A new seq makes this a new delivery, so the missing report below comes only from the card
  // being unchanged.
  card.seq = 51;
  AnswerTo(card);  // the same card again: answered, not reported
  EXPECT_EQ(observer.Take(), std::vector<std::string>{"card Ann Card,Ops,Head,777,ann@x "
                                                      "ann-host/ANN-UUID"});

  // A request is answered with the card and changes nothing here.
  const ChatMessage requested = AnswerTo(Incoming(CHAT_CMD_REQ_BUSINESS_INFO | 0x1000, 52));
  // The request, sent with the SENDCHECK bit 0x1000, is answered with the same card, and nothing
  // of it is stored.
  EXPECT_EQ(requested.command, CHAT_CMD_RESP_BUSINESS_INFO);
  EXPECT_EQ(requested.nickName, "My Card");
  EXPECT_EQ(requested.email, "me@x");
  EXPECT_TRUE(observer.Take().empty());

  // An unknown peer's card is answered but not kept.
  ChatMessage stranger = card;
  // A new seq and an unknown uuid: the card is answered, but with no peer to attach it to it is
  // neither kept nor reported.
  stranger.seq = 53;
  stranger.uuid = "STRANGER";
  AnswerTo(stranger);
  EXPECT_TRUE(observer.Take().empty());
}

TEST_F(ChatDispatchTest, ScreenShareControlReachesTheObserverAndIsAnswered) {
  qnchat_test::LogCapture log;
  ChatMessage share = Incoming(CHAT_CMD_SHARE_SCREEN | CHAT_CMD_OPT_SENDCHECK, 60);
  share.port = 6012;
  share.uri = "/play/0123456789ABCDEF0123456789ABCDEF";
  // The share offer is reported as an rtsp address built from the sender's address, the port and
  // the uri. The close is reported with the uri alone.
  EXPECT_EQ(AnswerTo(share).command, CHAT_CMD_RESP_SHARE_SCREEN);
  ChatMessage close = Incoming(CHAT_CMD_CLOSE_MEDIA_SESSION | CHAT_CMD_OPT_SENDCHECK, 61);
  close.uri = share.uri;
  EXPECT_EQ(AnswerTo(close).command, CHAT_CMD_RESP_CLOSE_MEDIA_SESSION);
  EXPECT_EQ(observer.Take(),
            (std::vector<std::string>{
                "share rtsp://198.18.0.2:6012/play/0123456789ABCDEF0123456789ABCDEF "
                "ann-host/ANN-UUID",
                "closed /play/0123456789ABCDEF0123456789ABCDEF ann-host/ANN-UUID",
            }));
  // Both are also written to the log, with the address or the uri.
  EXPECT_TRUE(log.Has(
      "share screen message, url: rtsp://198.18.0.2:6012/play/0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_TRUE(log.Has("close share screen message, uri: /play/0123456789ABCDEF0123456789ABCDEF"));
}

TEST_F(ChatDispatchTest, ShareRejectionReachesTheSharerOnceAndItsAnswerEndsTheRetries) {
  qnchat_test::LogCapture log;
  ChatMessage reject = Incoming(CHAT_CMD_REJECT_SHARE_SCREEN | CHAT_CMD_OPT_SENDCHECK, 62);
  reject.uri = "/play/0123456789ABCDEF0123456789ABCDEF";
  // The first rejection is reported and answered. Its retry is answered as well but raises no
  // second report.
  EXPECT_EQ(AnswerTo(reject).command, CHAT_CMD_RESP_REJECT_SHARE_SCREEN);
  EXPECT_EQ(AnswerTo(reject).command, CHAT_CMD_RESP_REJECT_SHARE_SCREEN);  // a retry
  EXPECT_EQ(observer.Take(), (std::vector<std::string>{
                                 "rejected /play/0123456789ABCDEF0123456789ABCDEF ann-host/ANN-UUID",
                             }));
  EXPECT_TRUE(log.Has("reject share screen message, uri: /play/0123456789ABCDEF0123456789ABCDEF"));

  // The viewer's side: the answer ends the retransmissions, and reports nothing.
  peers->AddOrUpdate("Ann", kHost, kUuid, kLocal, kRemote);
  observer.Take();
  // Now this side rejects a share; one send goes out before the answer comes.
  const int64_t seq = messenger->RejectShareScreen("/play/CD", kHost, kUuid);
  ASSERT_EQ(Sent().size(), 1u);
  // The answer ends the retries, and the observer hears nothing of it.
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_REJECT_SHARE_SCREEN, 63, seq), kLocal, kRemote);
  EXPECT_TRUE(Sent().empty());
  // No tick from just past the retransmission delay onward may carry the rejection again.
  for (int64_t later = now + 1001; later < now + 8000; later += 500) {
    for (const ChatMessage& m : Pump(*messenger, later))
      EXPECT_NE(CommandCode(m.command), CHAT_CMD_REJECT_SHARE_SCREEN) << later - now;
  }
  EXPECT_TRUE(observer.Take().empty());
}

TEST_F(ChatDispatchTest, RecallIsAnsweredWithTheObserversVerdict) {
  ChatMessage recall = Incoming(CHAT_CMD_RECALL | CHAT_CMD_OPT_SENDCHECK, 70, 40);
  // accept_recall is unset, so the observer refuses and the answer carries no OPT_TRUE.
  EXPECT_EQ(AnswerTo(recall).command, CHAT_CMD_RESP_RECALL);
  observer.accept_recall = true;
  // A new seq makes this a new delivery, so the observer is asked again.
  recall.seq = 71;
  const ChatMessage yes = AnswerTo(recall);
  // Acceptance sets OPT_TRUE on the answer word.
  EXPECT_EQ(yes.command, CHAT_CMD_RESP_RECALL | CHAT_CMD_OPT_TRUE);
  EXPECT_EQ(CommandToString(yes.command), "CHAT_CMD_RESP_RECALL|CHAT_CMD_OPT_TRUE");
  // Both recalls reached the observer because their seqs differ; each report names the recalled
  // seq 40.
  EXPECT_EQ(observer.Take(), (std::vector<std::string>{"recall 40 ann-host/ANN-UUID",
                                                       "recall 40 ann-host/ANN-UUID"}));
}

TEST(ChatDispatchDefaultsTest, AnObserverThatDoesNotDecideRefusesEveryRecall) {
  // Declared before the messenger so that it outlives the messenger's final save of the counter.
  MemorySettings settings;
  // Overrides every callback except the recall decision, so the default verdict applies.
  struct Minimal : ChatObserver {
    void OnPeerEntry(const ChatPeerInfo&) override {}
    void OnPeerExit(const ChatPeerInfo&) override {}
    void OnSendMessageCompleted(int64_t) override {}
    void OnSendMessageFailed(int64_t) override {}
    void OnRecvText(int64_t, const std::string&, const std::string&, const std::string&) override {}
    void OnRecvFileUrl(int64_t, const std::string&, const std::string&, const std::string&,
                       const std::string&) override {}
    void OnRecvBusinessInfo(const ChatBusinessInfo&, const std::string&,
                            const std::string&) override {}
    void OnRecvShareScreenUrl(const std::string&, const std::string&, const std::string&) override {
    }
    void OnMediaSessionClosed(const std::string&, const std::string&, const std::string&) override {
    }
  } minimal;
  // The same checks run a second time with no observer at all.
  for (ChatObserver* observer :
       {static_cast<ChatObserver*>(&minimal), static_cast<ChatObserver*>(nullptr)}) {
    auto peers = chat_base::MakeRefCounted<ChatPeerList>(observer);
    ChatMessenger messenger("Me", "my-host", "MY-UUID", peers, observer);
    // Drains the three announcement ticks, so the next message out is the recall answer.
    for (int64_t t = kStart; t <= kStart + 1000; t += 500) {
      ChatMessage skip;
      while (messenger.NextOutgoing(skip, t)) {
      }
    }
    messenger.Dispatch(Incoming(CHAT_CMD_RECALL | CHAT_CMD_OPT_SENDCHECK, 1, 9), kLocal, kRemote);
    ChatMessage answer;
    ASSERT_TRUE(messenger.NextOutgoing(answer, kStart + 5000));
    EXPECT_EQ(answer.command, CHAT_CMD_RESP_RECALL);
  }
}

TEST_F(ChatDispatchTest, UnknownCodesAndStrayAnswersAreIgnored) {
  // Code 0 and codes from 21 up have no name, with or without SENDCHECK, and none of them is
  // answered or reported.
  for (int32_t word : {0, 21, 0xFF, 0x1000, 0x1015, 0x10FF}) {
    messenger->Dispatch(Incoming(word, 80), kLocal, kRemote);
  }
  // Answers to nothing awaited: 2, 5, 12 and 18 change nothing for an unknown peer's card.
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_BUSINESS_INFO, 81, 12345), kLocal, kRemote);
  // A recall answer with OPT_TRUE that matches no pending recall.
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_RECALL | CHAT_CMD_OPT_TRUE, 82, 12345), kLocal,
                      kRemote);
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_REJECT_SHARE_SCREEN, 83, 12345), kLocal, kRemote);
  // Nothing is queued, nothing is reported and no peer is added.
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(observer.Take().empty());
  EXPECT_EQ(peers->Count(), 0u);
}

// --- sending without the tick ------------------------------------------------

// What leaves at once, outside the tick, at time now.
std::vector<ChatMessage> PumpImmediate(ChatMessenger& messenger, int64_t now) {
  std::vector<ChatMessage> sent;
  ChatMessage message;
  // NextImmediate hands out only what may leave outside the tick; looping drains it.
  while (messenger.NextImmediate(message, now)) {
    sent.push_back(message);
    if (sent.size() > 1000) break;
  }
  return sent;
}

// The first ENTRY and every queued message leave at once; the card
// announcements, the later ENTRY and every retransmission wait for the tick,
// which keeps their spacing.
TEST_F(ChatMessengerTest, ImmediatePathTakesTheFirstEntryAndQueuedMessagesOnly) {
  auto messenger = Make();
  AddAnn();
  // At start, only the first ENTRY leaves at once.
  std::vector<ChatMessage> sent = PumpImmediate(*messenger, kStart);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, CHAT_CMD_ENTRY | CHAT_CMD_OPT_SENDCHECK);
  // The second ENTRY is not taken at once, even long after the first.
  EXPECT_TRUE(PumpImmediate(*messenger, kStart + 5000).empty());
  // The tick still spaces the rest: ENTRY 2 and the first card together.
  EXPECT_TRUE(Pump(*messenger, kStart + 499).size() == 1u);  // the card alone
  // The first card went at kStart+499, and its own 500 ms spacing keeps its second announcement
  // out of this pass, so only ENTRY 2 is due.
  sent = Pump(*messenger, kStart + 500);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(CommandCode(sent[0].command), CHAT_CMD_ENTRY);

  // Drains the remaining ENTRY and card announcements.
  for (int64_t t = kStart + 750; t <= kStart + 3000; t += 250) Pump(*messenger, t);
  const int64_t quiet = kStart + 3500;
  // No announcement and no awaited answer is left.
  EXPECT_FALSE(messenger->HasPacedWork());
  const int64_t seq = messenger->SendText("hello", kHost, kUuid);
  ASSERT_GE(seq, 0);
  EXPECT_TRUE(messenger->HasPacedWork());
  // A queued message leaves at once through NextImmediate, stamped with that call's time.
  sent = PumpImmediate(*messenger, quiet);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].seq, seq);
  EXPECT_EQ(sent[0].sentAt, quiet);
  // Awaiting its answer: the tick has work, but nothing leaves at once, not
  // even once the retransmission is due.
  EXPECT_TRUE(messenger->HasPacedWork());
  // The due retransmission leaves only through the tick, as the next pass shows with tries 1.
  EXPECT_TRUE(PumpImmediate(*messenger, quiet + 1001).empty());
  sent = Pump(*messenger, quiet + 1001);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].tries, 1);

  // The answer, dispatched, ends the paced work.
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_TEXT, 900, seq), kLocal, kRemote);
  // The answer removes the last awaited message.
  EXPECT_FALSE(messenger->HasPacedWork());
  // An answer to a received text is queued and leaves at once.
  messenger->Dispatch(Incoming(CHAT_CMD_TEXT | CHAT_CMD_OPT_SENDCHECK, 901), kLocal, kRemote);
  // An answer to a received text leaves at once and awaits nothing, so no paced work remains.
  sent = PumpImmediate(*messenger, quiet + 1002);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, CHAT_CMD_RESP_TEXT);
  EXPECT_EQ(sent[0].refSeq, 901);
  EXPECT_FALSE(messenger->HasPacedWork());
}

// A message queued on a caller's thread, or a new card, wakes the loop.
TEST_F(ChatMessengerTest, QueueingAndANewCardWakeTheLoop) {
  struct Counter : chat_net::WakeupObserver {
    void OnWakeup() override { ++count; }
    int count = 0;
  } counter;
  chat_base::RefPtr<chat_net::Wakeup> wakeup = chat_net::Wakeup::Create(&counter);
  // The test stops if no wake-up object could be made.
  ASSERT_TRUE(wakeup);
  auto messenger = Make();
  // From here on the messenger signals this object when work is queued outside the loop.
  messenger->SetWakeup(wakeup);
  AddAnn();
  auto woken = [&] {
    // The loop's side: drain and report, as a readable pass would.
    pollfd pfd{wakeup->GetFd(), POLLIN, 0};
    // A zero timeout checks readability without blocking. HandleEvents drains the signal, so the
    // next check starts clear and the counter sees each wake-up once.
    const bool readable = poll(&pfd, 1, 0) == 1;
    if (readable) wakeup->HandleEvents(chat_net::kEventRead);
    return readable;
  };
  EXPECT_FALSE(woken());
  // Queueing from another thread makes the descriptor readable, and draining it reports one
  // wake-up.
  std::thread caller([&] { EXPECT_GE(messenger->SendText("hi", kHost, kUuid), 0); });
  caller.join();
  EXPECT_TRUE(woken());
  EXPECT_EQ(counter.count, 1);
  // A peer nobody knows: nothing queued, no wake-up.
  EXPECT_EQ(messenger->SendText("hi", "nobody", "NO-UUID"), -1);
  EXPECT_FALSE(woken());
  // A new card wakes the loop, so its announcements can start.
  messenger->SetBusinessInfo({"Me", "R&D", "dev", "123", "me@example.org"});
  EXPECT_TRUE(woken());
  // Answers are queued on the loop's own thread, which sends them itself.
  messenger->Dispatch(Incoming(CHAT_CMD_PING | CHAT_CMD_OPT_SENDCHECK, 902), kLocal, kRemote);
  EXPECT_FALSE(woken());
}

// Card announcements that reached nobody start over with the card unchanged.
TEST_F(ChatMessengerTest, CardAnnouncementsStartOverWithTheSameCard) {
  auto messenger = Make();
  messenger->SetBusinessInfo({"Card Nick", "R&D", "dev", "123", "me@example.org"});
  const int64_t quiet = PastAnnouncements(*messenger);
  // All ENTRY and card announcements are past.
  EXPECT_FALSE(messenger->HasPacedWork());
  // Restarts only the card's count; the card's content stays the same.
  messenger->ResetCardAnnouncements();
  EXPECT_TRUE(messenger->HasPacedWork());
  std::vector<int64_t> cards;
  // Polling every 250 ms shows that the 500 ms spacing is kept.
  for (int64_t t = quiet; t <= quiet + 2000; t += 250) {
    for (const ChatMessage& m : Pump(*messenger, t)) {
      EXPECT_EQ(CommandCode(m.command), CHAT_CMD_BUSINESS_INFO) << "ENTRY was not restarted";
      EXPECT_EQ(m.nickName, "Card Nick");
      EXPECT_EQ(m.section, "R&D");
      cards.push_back(t);
    }
  }
  EXPECT_EQ(cards, (std::vector<int64_t>{quiet, quiet + 500, quiet + 1000}));
  EXPECT_FALSE(messenger->HasPacedWork());
}

// A peer on two links says EXIT then ENTRY on each; the copies can be read
// in any interleaving. Only the first EXIT acts, so the peer ends up known on
// both routes whatever the order.
TEST_F(ChatDispatchTest, SecondCopyOfAnExitDoesNotDropThePeerItsEntryRestored) {
  const std::string local_b = "198.18.1.1", remote_b = "198.18.1.2";
  // Ann is first known on both links.
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_ENTRY, 40), kLocal, kRemote);
  messenger->Dispatch(Incoming(CHAT_CMD_RESP_ENTRY, 41), local_b, remote_b);
  observer.Take();
  // Link A's copies first, then link B's.
  messenger->Dispatch(Incoming(CHAT_CMD_EXIT, 50), kLocal, kRemote);
  messenger->Dispatch(Incoming(CHAT_CMD_ENTRY | CHAT_CMD_OPT_SENDCHECK, 51), kLocal, kRemote);
  // The copy of EXIT seq 50 from link B repeats one already handled, so it does not remove Ann
  // again. The ENTRY seq 51 that follows on B is a repeat as well, yet it still adds route B
  // without a second entry report.
  messenger->Dispatch(Incoming(CHAT_CMD_EXIT, 50), local_b, remote_b);
  messenger->Dispatch(Incoming(CHAT_CMD_ENTRY | CHAT_CMD_OPT_SENDCHECK, 51), local_b, remote_b);
  EXPECT_EQ(observer.Take(), (std::vector<std::string>{"exit Ann ann-host/ANN-UUID@198.18.0.2",
                                                       "entry Ann ann-host/ANN-UUID@198.18.0.2"}));
  auto routes = peers->Find(kHost, kUuid);
  ASSERT_EQ(routes.size(), 2u);
  EXPECT_EQ(routes[0].first, kLocal);
  // Routes come back ordered by local address.
  EXPECT_EQ(routes[1].first, local_b);
  // A later EXIT of the same peer (a new seq) still removes it.
  messenger->Dispatch(Incoming(CHAT_CMD_EXIT, 52), local_b, remote_b);
  // Seq 52 is a new message, and it removes every route of the peer.
  EXPECT_EQ(peers->Count(), 0u);
}

}  // namespace
}  // namespace chat
