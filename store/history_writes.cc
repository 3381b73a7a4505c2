// ChatDatabase's batched history writes and the peer details of a row
// (declared in store/chat_database.h).
//
// A burst of messages costs one commit per batch instead of one per row: a
// commit appends every page the row, its index entries and the pending list
// touched to the write-ahead log, and the full-text index writes a segment
// per transaction, which it then has to merge. Rows of a batch read back at
// once on this connection.
#include "base/log.h"
#include "store/chat_database.h"
#include "store/chat_database_history.h"

using store_internal::Statement;

bool ChatDatabase::BeginHistoryBatch() {
  if (!history_) return false;
  if (history_->batchOpen) return true;
  history_->writing = std::make_unique<store_internal::ForegroundWrite>();
  std::string error;
  if (!store_internal::Exec(history_->db, "BEGIN IMMEDIATE", &error)) {
    history_->writing.reset();
    LogMessage(kLogWarning, "Failed to begin a history batch: %s", error.c_str());
    return false;
  }
  history_->batchOpen = true;
  history_->batchRows = 0;
  history_->batchTimer.start();
  return true;
}

bool ChatDatabase::FlushHistory() {
  AssertOwnerThread();
  if (!history_ || !history_->batchOpen) return true;
  history_->batchTimer.stop();
  history_->batchOpen = false;
  std::string error;
  const bool committed = store_internal::Exec(history_->db, "COMMIT", &error);
  history_->writing.reset();
  if (committed) return true;
  LogMessage(kLogWarning, "Failed to commit %d history rows: %s", history_->batchRows,
             error.c_str());
  std::string ignored;
  store_internal::Exec(history_->db, "ROLLBACK", &ignored);
  return false;
}

qint64 ChatDatabase::AppendHistory(const ChatHistoryRecord& record, const HistoryPeer* peer) {
  AssertOwnerThread();
  if (!BeginHistoryBatch()) return -1;
  sqlite3* db = history_->db;
  Statement& insert = history_->insert;
  insert.Bind(1, record.chatRoomUuid);
  insert.Bind(2, record.senderUuid);
  insert.Bind(3, record.sendDate);
  insert.Bind(4, static_cast<qint64>(record.messageType));
  insert.Bind(5, record.content);
  bool ok = insert.Step() == SQLITE_DONE;
  insert.Reset();
  qint64 id = ok ? sqlite3_last_insert_rowid(db) : -1;
  if (ok && peer) {
    Statement& insertPeer = history_->insertPeer;
    insertPeer.Bind(1, id);
    insertPeer.Bind(2, peer->device);
    insertPeer.Bind(3, peer->uuid);
    insertPeer.Bind(4, peer->seq);
    insertPeer.Bind(5, static_cast<qint64>(peer->outgoing ? 1 : 0));
    ok = insertPeer.Step() == SQLITE_DONE;
    insertPeer.Reset();
  }
  // A row the index misses is still found (it stays pending), so a failure
  // here only costs speed.
  if (ok && !history_->indexer.Index(id, record.messageType, record.content)) {
    LogMessage(kLogWarning, "Failed to index history row %lld: %s", static_cast<long long>(id),
               sqlite3_errmsg(db));
  }
  if (!ok) {
    LogMessage(kLogWarning, "Failed to INSERT into chat_history_info: %s", sqlite3_errmsg(db));
    return -1;
  }
  if (++history_->batchRows >= kHistoryBatchRows) FlushHistory();
  return id;
}

qint64 ChatDatabase::FindHistoryBySeq(const QString& peerUuid, bool outgoing, qint64 seq) {
  AssertOwnerThread();
  if (!history_) return -1;
  Statement& stmt = history_->findBySeq;
  stmt.Bind(1, peerUuid);
  stmt.Bind(2, static_cast<qint64>(outgoing ? 1 : 0));
  stmt.Bind(3, seq);
  qint64 id = stmt.Step() == SQLITE_ROW ? stmt.Int(0) : -1;
  stmt.Reset();
  return id;
}

bool ChatDatabase::LoadHistoryPeer(qint64 id, HistoryPeer* peer) {
  AssertOwnerThread();
  if (!history_) return false;
  Statement& stmt = history_->loadPeer;
  stmt.Bind(1, id);
  bool found = stmt.Step() == SQLITE_ROW;
  if (found) {
    peer->device = stmt.Text(0);
    peer->uuid = stmt.Text(1);
    peer->seq = stmt.Int(2);
    peer->outgoing = stmt.Int(3) != 0;
  }
  stmt.Reset();
  return found;
}
