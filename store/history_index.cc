#include "store/history_index.h"

#include <QSqlDriver>
#include <QStringList>
#include <QVariant>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "store/history_search.h"

namespace store_internal {
namespace {

// Every object below is created with IF NOT EXISTS, inside one transaction.
// The triggers use plain SQL only, so that any writer (an older build of the
// program, the sqlite3 shell) keeps the index honest: a deleted or changed
// row leaves it at once, an inserted row is listed as pending until it is
// indexed (by the writer itself when it is this program).
constexpr const char* kSchema[] = {
    "CREATE VIRTUAL TABLE IF NOT EXISTS chat_history_search USING fts5(body, tokenize = "
    "'trigram')",
    // Words of one or two characters, which trigrams cannot find: the grams
    // of ShortGrams, without text of their own (content='') and without
    // positions (detail=none), so the index stays small. A contentless table
    // cannot be deleted from by rowid in SQL, so the triggers copy a leaving
    // row's text to the purge list, and the search worker takes its grams
    // out; until then searches check every hit against the trigram table,
    // which the triggers keep exact.
    "CREATE VIRTUAL TABLE IF NOT EXISTS chat_history_search_short USING fts5(grams, content = "
    "'', detail = none, tokenize = 'ascii')",
    "CREATE TABLE IF NOT EXISTS chat_history_search_purge (id INTEGER PRIMARY KEY, body TEXT)",
    "CREATE TABLE IF NOT EXISTS chat_history_search_pending (id INTEGER PRIMARY KEY)",
    // Rows with build_low < id <= build_high predate the index and are not
    // indexed yet; the build lowers build_high batch by batch.
    "CREATE TABLE IF NOT EXISTS chat_history_search_state (id INTEGER PRIMARY KEY CHECK (id = "
    "1), build_low INTEGER NOT NULL, build_high INTEGER NOT NULL)",
    "INSERT OR IGNORE INTO chat_history_search_state (id, build_low, build_high) SELECT 1, 0, "
    "COALESCE(MAX(id), 0) FROM chat_history_info",
    "CREATE TABLE IF NOT EXISTS chat_history_peer_info (history_id INTEGER PRIMARY KEY, "
    "peer_device TEXT NOT NULL, peer_uuid TEXT NOT NULL, message_seq INTEGER NOT NULL, "
    "outgoing INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS chat_history_peer_seq ON chat_history_peer_info (peer_uuid, "
    "outgoing, message_seq)",
    "CREATE TRIGGER IF NOT EXISTS chat_history_search_insert AFTER INSERT ON chat_history_info "
    "BEGIN INSERT OR IGNORE INTO chat_history_search_pending (id) VALUES (NEW.id); END",
    "CREATE TRIGGER IF NOT EXISTS chat_history_search_delete AFTER DELETE ON chat_history_info "
    "BEGIN INSERT OR IGNORE INTO chat_history_search_purge (id, body) SELECT rowid, body FROM "
    "chat_history_search WHERE rowid = OLD.id; DELETE FROM chat_history_search WHERE rowid = "
    "OLD.id; DELETE FROM "
    "chat_history_search_pending WHERE id = OLD.id; DELETE FROM chat_history_peer_info WHERE "
    "history_id = OLD.id; END",
    "CREATE TRIGGER IF NOT EXISTS chat_history_search_update AFTER UPDATE OF id, content, "
    "message_type ON chat_history_info BEGIN INSERT OR IGNORE INTO chat_history_search_purge "
    "(id, body) SELECT rowid, body FROM chat_history_search WHERE rowid = OLD.id; DELETE FROM "
    "chat_history_search WHERE rowid = OLD.id; INSERT OR IGNORE INTO chat_history_search_pending (id) VALUES (NEW.id); END",
};

// The names the schema creates; when all exist, opening skips the write
// transaction.
constexpr const char* kSchemaCheck =
    "SELECT count(*) FROM sqlite_master WHERE name IN ('chat_history_search', "
    "'chat_history_search_short', 'chat_history_search_purge', "
    "'chat_history_search_pending', 'chat_history_search_state', 'chat_history_peer_info', "
    "'chat_history_peer_seq', 'chat_history_search_insert', 'chat_history_search_delete', "
    "'chat_history_search_update')";
constexpr int kSchemaObjects = 10;

}  // namespace

Statement::Statement(sqlite3* db, const char* sql) {
  if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// A statement that did not prepare (a syntax error, or an interrupt from
// another thread that arrived while it was being prepared) is null: every
// call is then a no-op and Step fails.
void Statement::Reset() {
  if (!stmt_) return;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::Bind(int index, qint64 value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
}

void Statement::Bind(int index, const QString& value) { Bind(index, value.toUtf8()); }

void Statement::Bind(int index, const QByteArray& utf8) {
  if (stmt_) sqlite3_bind_text(stmt_, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}

int Statement::Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_MISUSE; }

qint64 Statement::Int(int column) const { return stmt_ ? sqlite3_column_int64(stmt_, column) : 0; }

QString Statement::Text(int column) const {
  if (!stmt_) return QString();
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt_, column)) : QString();
}

namespace {
std::atomic<int> g_foreground_writers{0};
}  // namespace

int ForegroundWriters() { return g_foreground_writers.load(std::memory_order_relaxed); }
ForegroundWrite::ForegroundWrite() { g_foreground_writers.fetch_add(1, std::memory_order_relaxed); }
ForegroundWrite::~ForegroundWrite() { g_foreground_writers.fetch_sub(1, std::memory_order_relaxed); }

bool Exec(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

sqlite3* HandleOf(const QSqlDatabase& db) {
  if (!db.isOpen() || !db.driver()) return nullptr;
  QVariant handle = db.driver()->handle();
  if (!handle.isValid() || strcmp(handle.typeName(), "sqlite3*") != 0) return nullptr;
  return *static_cast<sqlite3* const*>(handle.constData());
}

bool EnsureHistorySchema(sqlite3* db, std::string* error) {
  {
    Statement check(db, kSchemaCheck);
    if (check.ok() && check.Step() == SQLITE_ROW && check.Int(0) == kSchemaObjects) return true;
  }
  if (!Exec(db, "BEGIN IMMEDIATE", error)) return false;
  for (const char* sql : kSchema) {
    if (!Exec(db, sql, error)) {
      std::string ignored;
      Exec(db, "ROLLBACK", &ignored);
      return false;
    }
  }
  return Exec(db, "COMMIT", error);
}

namespace {

QString UnitHex(QChar unit) { return QString::number(unit.unicode() | 0x10000, 16).mid(1); }

// Appends the `digits` low hex digits of value.
void AppendHex(quint64 value, int digits, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out->push_back(kHex[(value >> shift) & 15]);
}

}  // namespace

QString ShortGrams(const QString& plain) {
  // Built as numbers, sorted and made unique, then written once: this runs
  // for every row written and for every row of an older file.
  const QString folded = plain.toCaseFolded();
  constexpr quint64 kPair = quint64(1) << 40;  // marks a pair; single units stay below
  std::vector<quint64> grams;
  grams.reserve(folded.size() * 2);
  for (int i = 0; i < folded.size(); ++i) {
    if (folded[i].isSpace()) continue;
    const quint64 unit = folded[i].unicode();
    grams.push_back(unit);
    if (i + 1 < folded.size() && !folded[i + 1].isSpace()) {
      grams.push_back(kPair | (unit << 16) | folded[i + 1].unicode());
    }
  }
  std::sort(grams.begin(), grams.end());
  grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
  std::string text;
  text.reserve(grams.size() * 9);
  for (quint64 gram : grams) {
    if (!text.empty()) text.push_back(' ');
    if (gram & kPair) {
      AppendHex(gram & 0xFFFFFFFFu, 8, &text);
    } else {
      AppendHex(gram, 4, &text);
    }
  }
  return QString::fromLatin1(text.data(), static_cast<int>(text.size()));
}

QString ShortGramOf(const QString& word) {
  const QString folded = word.toCaseFolded();
  if (folded.isEmpty() || folded.size() > 2) return QString();
  QString gram;
  for (QChar unit : folded) {
    if (unit.isSpace()) return QString();
    gram += UnitHex(unit);
  }
  return gram;
}

RowIndexer::RowIndexer(sqlite3* db)
    : old_(db, "SELECT body FROM chat_history_search WHERE rowid = ?1"),
      remove_(db, "DELETE FROM chat_history_search WHERE rowid = ?1"),
      insert_(db, "INSERT INTO chat_history_search (rowid, body) VALUES (?1, ?2)"),
      forget_(db,
              "INSERT INTO chat_history_search_short (chat_history_search_short, rowid, grams) "
              "VALUES ('delete', ?1, ?2)"),
      insertGrams_(db, "INSERT INTO chat_history_search_short (rowid, grams) VALUES (?1, ?2)"),
      unpend_(db, "DELETE FROM chat_history_search_pending WHERE id = ?1") {}

bool RowIndexer::ForgetGrams(qint64 id, const QString& body) {
  forget_.Reset();
  forget_.Bind(1, id);
  forget_.Bind(2, ShortGrams(body));
  const bool ok = forget_.Step() == SQLITE_DONE;
  forget_.Reset();
  return ok;
}

bool RowIndexer::Index(qint64 id, int messageType, const QString& content) {
  if (!old_.ok() || !remove_.ok() || !insert_.ok() || !forget_.ok() || !insertGrams_.ok() ||
      !unpend_.ok()) {
    return false;
  }
  bool ok = true;
  // A row indexed before (only when asked to index it again) first leaves
  // both indexes.
  old_.Reset();
  old_.Bind(1, id);
  int rc = old_.Step();
  if (rc == SQLITE_ROW) {
    const QString body = old_.Text(0);
    old_.Reset();
    remove_.Reset();
    remove_.Bind(1, id);
    ok = ForgetGrams(id, body) && remove_.Step() == SQLITE_DONE;
    remove_.Reset();
  } else {
    ok = rc == SQLITE_DONE;
    old_.Reset();
  }
  const QString plain = HistoryPlainText(content, messageType);
  insert_.Reset();
  insert_.Bind(1, id);
  insert_.Bind(2, plain);
  ok = ok && insert_.Step() == SQLITE_DONE;
  insert_.Reset();
  insertGrams_.Reset();
  insertGrams_.Bind(1, id);
  insertGrams_.Bind(2, ShortGrams(plain));
  ok = ok && insertGrams_.Step() == SQLITE_DONE;
  insertGrams_.Reset();
  unpend_.Reset();
  unpend_.Bind(1, id);
  ok = ok && unpend_.Step() == SQLITE_DONE;
  unpend_.Reset();
  return ok;
}

}  // namespace store_internal
