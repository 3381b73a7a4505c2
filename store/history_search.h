// Full-text search of the chat history.
//
// The index: an FTS5 table with the trigram tokenizer holds each history
// row's text with the markup removed (HistoryPlainText), under the row's id,
// and a contentless one its characters and character pairs (see below).
// SQL triggers on chat_history_info keep it in step with every writer, this
// program's or any other (the sqlite3 shell included), using plain SQL only:
// a deleted or changed row leaves the index at once; a row inserted by
// another writer is listed as pending, and searches scan pending rows until
// the search worker has indexed them. ChatDatabase indexes its own rows as it
// writes them. A file written before the index existed is indexed by the
// worker in small batches, newest rows first, without blocking anyone;
// until that is done searches also scan the rows not yet indexed and say so
// (HistorySearchResult::indexing).
//
// Queries: the user's text is split at white space into words; a row matches
// when it contains every word (case-insensitively for ASCII letters; the
// index also folds other scripts' case). Words of three characters or more
// go through the index, each quoted as one FTS5 string (so quotes, `*`,
// NEAR, AND, OR and SQL in the text are literal), shorter ones beside them
// as a LIKE over the rows the index finds. A query whose words are all
// shorter (one or two characters, common in Chinese) goes through a second
// index of every character and every pair of adjacent characters of each
// text, each hit checked against the text; a word the pairs cannot hold
// (two characters outside the Basic Multilingual Plane) falls back to a scan
// of the stored texts, newest first, stopping at the limit. Everything is
// bound; the user's text never becomes SQL.
#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

// The searchable text of a history row: for a text message (type 0) the
// message text with tags and emoji pictures removed, "&nbsp;" and the other
// entities decoded and "<br/>" as a line break (a word split by markup or an
// emoji reads as one word); for a file message (type 1) the file's name
// without its folder. Safe from any thread.
QString HistoryPlainText(const QString& content, int messageType);

struct HistorySpan {
  int start = 0;   // in UTF-16 units of HistorySearchHit::text
  int length = 0;
};

struct HistorySearchHit {
  qint64 id = 0;  // chat_history_info.id (for ChatDatabase::LoadPageAround)
  QString chatRoomUuid;
  QString senderUuid;
  QString sendDate;
  int messageType = 0;
  // The conversation's contact, from the conversation list and contacts:
  // uuid and remark (or name when no remark). Empty when the room has no
  // entry in the conversation list.
  QString contactUuid;
  QString contactName;
  QString text;  // HistoryPlainText of the row: show as plain text
  QList<HistorySpan> spans;  // every occurrence of every word, in order
};

struct HistorySearchQuery {
  QString text;
  QString chatRoomUuid;  // empty: every conversation
  int limit = 50;
  // Continue a result list: only rows with a smaller id (0: from the newest).
  qint64 olderThanId = 0;
};

struct HistorySearchResult {
  quint64 generation = 0;  // as returned by HistorySearch::Search
  HistorySearchQuery query;
  QList<HistorySearchHit> hits;  // newest first (largest id first)
  bool more = false;      // the limit was reached: older hits may follow
  bool indexing = false;  // the index was still being built (rows were scanned)
  bool failed = false;    // a database error (logged); hits may be partial
};
Q_DECLARE_METATYPE(HistorySearchResult)

// One connection to the file that answers queries and builds the index.
// Not thread-safe: one thread at a time. HistorySearch runs one on its
// worker; tests and benches use one directly.
class HistorySearcher {
 public:
  // Opens filePath (which ChatDatabase has created) and makes sure the index
  // tables and triggers exist. Check IsOpen.
  explicit HistorySearcher(const QString& filePath);
  ~HistorySearcher();
  HistorySearcher(const HistorySearcher&) = delete;
  HistorySearcher& operator=(const HistorySearcher&) = delete;

  bool IsOpen() const { return db_ != nullptr; }

  // Runs the query. `cancelled` is polled between rows; when it returns true
  // the search stops and its result is incomplete (its caller drops it).
  HistorySearchResult Search(const HistorySearchQuery& query,
                             const std::function<bool()>& cancelled = nullptr);

  // Indexes up to `rows` rows that are not yet indexed (pending rows first,
  // then the oldest part not yet built, newest first) in one transaction.
  // Returns the number of rows indexed, 0 when nothing is left, -1 on error.
  int IndexSome(int rows);
  // True when every row is indexed.
  bool IndexComplete();

  // Aborts a running Search or IndexSome from another thread.
  void Interrupt();

 private:
  struct Statements;  // prepared once per connection and kept

  sqlite3* db_ = nullptr;
  std::unique_ptr<Statements> statements_;
};

// The search worker for the GUI: one thread with its own HistorySearcher.
// Lives on the GUI thread (created there, signals delivered there); Search
// and Cancel are called from the GUI thread. The thread starts in the
// constructor and builds the index whenever no search is waiting (so
// creating this object at start-up is what builds the index of an older
// file), and is stopped and joined by the destructor. Once the index is
// complete the thread wakes every 5 s for one read that looks for rows
// another writer left pending.
class HistorySearch : public QObject {
  Q_OBJECT

 public:
  // filePath: ChatDatabase::FilePath() of the program's database.
  explicit HistorySearch(const QString& filePath, QObject* parent = nullptr);
  ~HistorySearch() override;

  // Starts a search and returns its generation; a search still running or
  // waiting is cancelled (its result is never delivered). The result arrives
  // as Sig_Results on the GUI thread.
  quint64 Search(const HistorySearchQuery& query);
  // Cancels the running or waiting search, if any.
  void Cancel();
  // True once every row of the file is indexed (safe from any thread).
  bool IndexComplete() const { return index_complete_.load(); }

 signals:
  void Sig_Results(HistorySearchResult result);
  // The whole file is indexed (emitted once).
  void Sig_IndexComplete();

 private:
  void Run(const QString& filePath);

  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_:
  bool stop_ = false;
  bool has_query_ = false;
  HistorySearchQuery query_;
  quint64 query_generation_ = 0;
  HistorySearcher* searcher_ = nullptr;  // owned by the thread; set while it runs

  std::atomic<quint64> generation_{0};  // the newest generation handed out
  std::atomic<bool> index_complete_{false};
  std::thread thread_;
};
