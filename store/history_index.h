// Inside the store: the search index's tables and triggers, the peer-details
// table, and a small owner of prepared SQLite statements, shared by
// ChatDatabase (GUI thread) and HistorySearcher (its worker thread). Each
// caller uses its own connection; nothing here is shared between threads.
#pragma once

#include <sqlite3.h>

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <memory>
#include <string>

namespace store_internal {

// Owns one prepared statement; finalizes it when destroyed.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  // Resets the statement and clears its bindings, ready for the next use.
  void Reset();
  void Bind(int index, qint64 value);
  void Bind(int index, const QString& value);
  void Bind(int index, const QByteArray& utf8);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  qint64 Int(int column) const;
  QString Text(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// How many ChatDatabase objects of this process hold or are opening a
// write batch. The search worker's index batches step aside while it is
// not zero, so that the GUI thread never waits for them. Safe from any
// thread.
int ForegroundWriters();
class ForegroundWrite {  // counts itself in while alive
 public:
  ForegroundWrite();
  ~ForegroundWrite();
  ForegroundWrite(const ForegroundWrite&) = delete;
  ForegroundWrite& operator=(const ForegroundWrite&) = delete;
};

// Runs statements without results; false and the error text on failure.
bool Exec(sqlite3* db, const char* sql, std::string* error);

// The SQLite handle under a Qt connection of the QSQLITE driver, or null.
sqlite3* HandleOf(const QSqlDatabase& db);

// Creates what is missing of the search index (the FTS5 table, the pending
// list, the build state and the triggers) and of the peer-details table, in
// one immediate transaction, so that no row written meanwhile escapes both
// the triggers and the build range. Idempotent.
bool EnsureHistorySchema(sqlite3* db, std::string* error);

// The text the index of one- and two-character words holds for a plain
// text: every UTF-16 unit and every pair of adjacent units (white space left
// out), case-folded, each written as lower-case hex (4 or 8 digits) so that
// the ascii tokenizer takes every character, punctuation included, as is.
QString ShortGrams(const QString& plain);
// The token a one- or two-unit word is looked up by; empty for a longer one.
QString ShortGramOf(const QString& word);

// Puts row `id` into both indexes with its plain text (replacing what they
// held for it) and takes it off the pending list. Run inside the caller's
// transaction.
class RowIndexer {
 public:
  explicit RowIndexer(sqlite3* db);
  bool Index(qint64 id, int messageType, const QString& content);
  // Takes the grams of `body` for row `id` out of the short index (which
  // keeps no text of its own to delete by).
  bool ForgetGrams(qint64 id, const QString& body);

 private:
  Statement old_, remove_, insert_, forget_, insertGrams_, unpend_;
};

}  // namespace store_internal
