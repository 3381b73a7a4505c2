// The local chat store: contacts and their cards, contact groups, the
// conversation list, the chat history and the list of transferred files, in
// one SQLite file per user.
//
// Thread: the GUI thread only. The object has no lock; debug builds assert
// that every call comes from the thread that created it (Instance() also
// asserts that this is the application's thread).
//
// Failures are reported by a level-20 log line and the result only (false, an
// empty list or an empty text); callers carry on with what they got. A file
// that cannot be opened leaves the object usable: every operation then fails
// with its own log line.
#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QThread>
#include <memory>

#include "store/business_card_info.h"
#include "store/history_pages.h"

struct ChatListRecord {
  BusinessCardInfo card;
  QString chatRoomUuid;
  QString date;
  QString content;
  bool noDisturbing = false;
  int newMessageCount = 0;
};

struct FileRecord {
  QString fileAbsUrl;
  QString senderRefUuid;
  QString senderName;
  QString senderRemark;
  QString sendDate;
  QString chatRefUuid;
  QString chatName;  // the chat contact's remark when set, else its name
};

// The per-user data directory of the program (XDG data home + "/QNChat"),
// shared by the database, received files and screenshots. Not created here.
QString AppDataDirectory();

class ChatDatabase {
 public:
  // The process-wide store over Qt's default connection, opened on the first
  // call at AppDataDirectory() + "/QNChat.db". Never destroyed.
  static ChatDatabase* Instance();

  // Opens (creating if needed) the database file at filePath on the named
  // connection. For tests and tools; the program uses Instance().
  ChatDatabase(const QString& filePath, const QString& connectionName);
  // Closes the connection and removes it from Qt's registry.
  ~ChatDatabase();
  ChatDatabase(const ChatDatabase&) = delete;
  ChatDatabase& operator=(const ChatDatabase&) = delete;

  // True when the file opened and every table exists.
  bool IsConnected() const { return connected_; }

  bool SaveContact(const BusinessCardInfo& card);
  QList<BusinessCardInfo> LoadContacts();
  // Name or remark contains text; "%" and "_" in text act as LIKE wildcards.
  QList<BusinessCardInfo> SearchContacts(const QString& text);

  bool SaveGroup(const QString& groupUuid, const QString& groupName);
  bool DeleteGroup(const QString& groupUuid);
  QList<GroupInfo> LoadGroups();
  bool SetContactGroup(const QString& contactUuid, const QString& groupUuid);
  // The contact's group uuid, or an empty text.
  QString GetContactGroup(const QString& contactUuid);

  bool SaveChatListEntry(const QString& uuid, const QString& chatRoomUuid, const QString& date,
                         const QString& content, bool noDisturbing, int newMessageCount);
  // Oldest first.
  QList<ChatListRecord> LoadChatList();
  // Newest first; an empty text returns every conversation.
  QList<ChatListRecord> SearchChatList(const QString& text);

  // Writes one history row and commits it (with any open write batch) before
  // returning.
  bool SaveHistory(const QString& chatRoomUuid, const QString& senderUuid, const QString& sendDate,
                   int messageType, const QString& content);
  // The newest `limit` messages of the room, oldest first; messages of the
  // same second keep the order in which they were saved.
  QList<ChatHistoryRecord> LoadHistory(const QString& chatRoomUuid, int limit);

  // --- Batched history writes (store/history_writes.cc) ---
  // Writes the row (record.id is ignored), its search text and, when peer is
  // given, its peer details, inside the open write batch (opening one), and
  // returns the new row id, or -1 on failure. The row reads back at once on
  // this object; other connections (the search worker, other processes) see
  // it when the batch commits: kHistoryBatchDelayMs after the batch opened
  // (on this thread's event loop), when kHistoryBatchRows rows are waiting,
  // at FlushHistory, SaveHistory, Close or destruction, whichever is first.
  // SaveChatListEntry, written along with each message, joins an open batch
  // too; every other write commits it before returning. A crash of the
  // program loses at most the open batch; a power cut may also lose the last
  // commits that the write-ahead log had not yet synced (synchronous=NORMAL).
  qint64 AppendHistory(const ChatHistoryRecord& record, const HistoryPeer* peer = nullptr);
  // Commits the open write batch, if any. False when the commit failed (the
  // batch is then rolled back and its rows are lost; logged).
  bool FlushHistory();
  static constexpr int kHistoryBatchDelayMs = 100;
  static constexpr int kHistoryBatchRows = 500;

  // The newest row exchanged with the peer under seq (see HistoryPeer), or -1.
  qint64 FindHistoryBySeq(const QString& peerUuid, bool outgoing, qint64 seq);
  // The row with this id; false when there is none.
  bool LoadHistoryRow(qint64 id, ChatHistoryRecord* row);
  // The peer details saved with the row; false when none were saved.
  bool LoadHistoryPeer(qint64 id, HistoryPeer* peer);

  // --- Paged history reads (store/history_pages.cc) ---
  // Every page is oldest first and reads at most limit + 1 index entries
  // (the extra one tells whether the room goes on). limit >= 1.
  // The newest `limit` rows of the room.
  HistoryPage LoadNewestPage(const QString& chatRoomUuid, int limit);
  // The `limit` rows just older than `before` (which itself is left out).
  HistoryPage LoadOlderPage(const QString& chatRoomUuid, const HistoryKey& before, int limit);
  // The `limit` rows just newer than `after` (which itself is left out).
  HistoryPage LoadNewerPage(const QString& chatRoomUuid, const HistoryKey& after, int limit);
  // The row `id` of the room with up to `older` rows before it and `newer`
  // after it (for a jump to a search result). Empty, with both flags false,
  // when the room has no such row.
  HistoryPage LoadPageAround(const QString& chatRoomUuid, qint64 id, int older, int newer);

  // The file this object opened (what HistorySearch is given).
  QString FilePath() const;

  bool SaveFileRecord(const QString& fileAbsUrl, const QString& senderUuid,
                      const QString& sendDate, const QString& chatUuid);
  bool DeleteFileRecord(const QString& fileAbsUrl);
  // Newest first; records whose sender or chat contact is unknown are left out.
  QList<FileRecord> LoadFileRecords();
  QList<FileRecord> SearchFileRecords(const QString& text);

  void Close();

 private:
  struct History;  // store/chat_database_history.h

  void Open();
  bool CreateTables();
  void AssertOwnerThread() const;
  // Opens a write batch unless one is open; false on failure (logged).
  bool BeginHistoryBatch();
  // Flushes the batch and drops the prepared statements before closing.
  void CloseHistory();

  QSqlDatabase db_;
  QString file_path_;
  // The raw side of the history (prepared statements, the write batch);
  // null while the file is not open.
  std::unique_ptr<History> history_;
  bool connected_ = false;
  QString directory_;
  QThread* owner_thread_;  // the creating (GUI) thread; debug checks only
};
