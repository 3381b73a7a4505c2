// ChatDatabase's paged history reads (declared in store/chat_database.h).
// They run on the Qt connection's own SQLite handle with statements prepared
// once: a page is a handful of index steps, and Qt's per-call preparation and
// value conversion would cost more than the read itself.
#include <algorithm>

#include "base/log.h"
#include "store/chat_database.h"
#include "store/chat_database_history.h"

namespace {

using store_internal::Statement;

// Column order here fixes the indexes ReadRow reads (0 id to 5 content); the text ends in a space
// so each statement appends its WHERE clause directly.
constexpr char kColumns[] =
    "SELECT id, chat_room_uuid, sender_uuid, send_date, message_type, content FROM "
    "chat_history_info ";

// Reads the statement's current row only; Step must have just returned SQLITE_ROW.
ChatHistoryRecord ReadRow(const Statement& stmt) {
  ChatHistoryRecord row;
  row.id = stmt.Int(0);
  row.chatRoomUuid = stmt.Text(1);
  row.senderUuid = stmt.Text(2);
  row.sendDate = stmt.Text(3);
  row.messageType = static_cast<int>(stmt.Int(4));
  row.content = stmt.Text(5);
  return row;
}

// Steps stmt, keeping up to `limit` rows and telling whether one more came.
bool ReadRows(Statement& stmt, int limit, QList<ChatHistoryRecord>* rows) {
  // Callers bind LIMIT to limit + 1, so one extra row can arrive. With limit 20, rows 1 to 20 are
  // kept and a 21st only sets `more`; it is never appended.
  int rc;
  bool more = false;
  while ((rc = stmt.Step()) == SQLITE_ROW) {
    if (rows->size() == limit) {
      more = true;
      break;
    }
    rows->append(ReadRow(stmt));
  }
  // A step error ends the loop like SQLITE_DONE. The rows read so far are still returned and
  // `more` stays false, so a failed read looks like the end of the room apart from the log line.
  // After the break on the extra row, rc is SQLITE_ROW and nothing is logged.
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    LogMessage(kLogWarning, "Query error:: %s", sqlite3_errmsg(sqlite3_db_handle(stmt.get())));
  }
  // Reset also clears the bindings, so each caller binds every parameter before each use.
  stmt.Reset();
  return more;
}

}  // namespace

// Every statement is prepared once here. One that fails to prepare stays null, its Step gives
// SQLITE_MISUSE, and the read that uses it returns no rows.
ChatDatabase::History::History(sqlite3* handle)
    : db(handle),
      newest(handle, (std::string(kColumns) +
                      "WHERE chat_room_uuid = ?1 ORDER BY send_date DESC, id DESC LIMIT ?2")
                         .c_str()),
      // The date bound keeps the read on the index; the OR only skips rows of
      // the anchor's own second.
      older(handle, (std::string(kColumns) +
                     "WHERE chat_room_uuid = ?1 AND send_date <= ?2 AND (send_date < ?2 OR id "
                     "< ?3) ORDER BY send_date DESC, id DESC LIMIT ?4")
                        .c_str()),
      newer(handle, (std::string(kColumns) +
                     "WHERE chat_room_uuid = ?1 AND send_date >= ?2 AND (send_date > ?2 OR id "
                     "> ?3) ORDER BY send_date ASC, id ASC LIMIT ?4")
                        .c_str()),
      row(handle, (std::string(kColumns) + "WHERE id = ?1").c_str()),
      insert(handle,
             "INSERT OR REPLACE INTO chat_history_info (chat_room_uuid, sender_uuid, send_date, "
             "message_type, content) VALUES (?1, ?2, ?3, ?4, ?5)"),
      insertPeer(handle,
                 "INSERT OR REPLACE INTO chat_history_peer_info (history_id, peer_device, "
                 "peer_uuid, message_seq, outgoing) VALUES (?1, ?2, ?3, ?4, ?5)"),
      findBySeq(handle,
                "SELECT history_id FROM chat_history_peer_info WHERE peer_uuid = ?1 AND "
                "outgoing = ?2 AND message_seq = ?3 ORDER BY history_id DESC LIMIT 1"),
      loadPeer(handle,
               "SELECT peer_device, peer_uuid, message_seq, outgoing FROM chat_history_peer_info "
               "WHERE history_id = ?1"),
      indexer(handle) {
  batchTimer.setSingleShot(true);
  batchTimer.setInterval(kHistoryBatchDelayMs);
}

// The statement walks newest first. The rows are reversed so the page is oldest first, and
// reachedNewest holds trivially. A limit below 1, or no history_, gives an empty page with both
// flags false.
HistoryPage ChatDatabase::LoadNewestPage(const QString& chatRoomUuid, int limit) {
  AssertOwnerThread();
  HistoryPage page;
  if (!history_ || limit < 1) return page;
  Statement& stmt = history_->newest;
  stmt.Bind(1, chatRoomUuid);
  stmt.Bind(2, static_cast<qint64>(limit) + 1);
  page.reachedOldest = !ReadRows(stmt, limit, &page.rows);
  page.reachedNewest = true;
  std::reverse(page.rows.begin(), page.rows.end());
  return page;
}

// Only rows strictly before the key are read: rows of an earlier second, or rows of the key's own
// second with a smaller id. reachedNewest stays false because this page tells nothing about the
// newer side.
HistoryPage ChatDatabase::LoadOlderPage(const QString& chatRoomUuid, const HistoryKey& before,
                                        int limit) {
  AssertOwnerThread();
  HistoryPage page;
  if (!history_ || limit < 1) return page;
  Statement& stmt = history_->older;
  stmt.Bind(1, chatRoomUuid);
  stmt.Bind(2, before.sendDate);
  stmt.Bind(3, before.id);
  stmt.Bind(4, static_cast<qint64>(limit) + 1);
  page.reachedOldest = !ReadRows(stmt, limit, &page.rows);
  std::reverse(page.rows.begin(), page.rows.end());
  return page;
}

// Rows come ascending, already oldest first, so nothing is reversed; reachedOldest stays false.
HistoryPage ChatDatabase::LoadNewerPage(const QString& chatRoomUuid, const HistoryKey& after,
                                        int limit) {
  AssertOwnerThread();
  HistoryPage page;
  if (!history_ || limit < 1) return page;
  Statement& stmt = history_->newer;
  stmt.Bind(1, chatRoomUuid);
  stmt.Bind(2, after.sendDate);
  stmt.Bind(3, after.id);
  stmt.Bind(4, static_cast<qint64>(limit) + 1);
  page.reachedNewest = !ReadRows(stmt, limit, &page.rows);
  return page;
}

// The anchor must exist and belong to the room; otherwise the page is empty with both flags false.
// Older rows, then the anchor, then newer rows are joined into one run.
HistoryPage ChatDatabase::LoadPageAround(const QString& chatRoomUuid, qint64 id, int older,
                                         int newer) {
  AssertOwnerThread();
  HistoryPage page;
  ChatHistoryRecord anchor;
  if (!LoadHistoryRow(id, &anchor) || anchor.chatRoomUuid != chatRoomUuid) return page;
  const HistoryKey key = HistoryKey::Of(anchor);
  if (older > 0) {
    HistoryPage before = LoadOlderPage(chatRoomUuid, key, older);
    page.rows = before.rows;
    page.reachedOldest = before.reachedOldest;
  } else {
    // With no older rows asked for, a one-row probe still decides whether the anchor is the room's
    // oldest row.
    page.reachedOldest = LoadOlderPage(chatRoomUuid, key, 1).rows.isEmpty();
  }
  page.rows.append(anchor);
  if (newer > 0) {
    HistoryPage after = LoadNewerPage(chatRoomUuid, key, newer);
    page.rows.append(after.rows);
    page.reachedNewest = after.reachedNewest;
  } else {
    page.reachedNewest = LoadNewerPage(chatRoomUuid, key, 1).rows.isEmpty();
  }
  return page;
}

bool ChatDatabase::LoadHistoryRow(qint64 id, ChatHistoryRecord* row) {
  AssertOwnerThread();
  if (!history_) return false;
  Statement& stmt = history_->row;
  stmt.Bind(1, id);
  QList<ChatHistoryRecord> rows;
  // The row statement has no LIMIT, but id is the key, so at most one row comes and `more` stays
  // false.
  ReadRows(stmt, 1, &rows);
  if (rows.isEmpty()) return false;
  *row = rows.first();
  return true;
}
