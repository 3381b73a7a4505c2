#include "store/history_search.h"

#include <sqlite3.h>

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "store/history_index.h"

using store_internal::Statement;

namespace {

// How many rows one background indexing transaction takes at most. It also
// ends early, after the row in hand, when ChatDatabase wants to write.
constexpr int kIndexBatchRows = 1000;
// How long the worker steps aside while ChatDatabase writes.
constexpr auto kYield = std::chrono::milliseconds(20);
// How often an idle worker looks for rows another writer left pending.
constexpr auto kIdleRecheck = std::chrono::seconds(5);

int CodePoints(const QString& text) { return text.toUcs4().size(); }

// The user's text as one FTS5 string: inside double quotes every character
// is literal, and a double quote is written twice.
QString Fts5String(const QString& word) {
  QString quoted = word;
  quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// A LIKE pattern that finds `word` anywhere, with \ as the escape character.
QString LikeContains(const QString& word) {
  QString escaped;
  for (QChar c : word) {
    if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_')) {
      escaped.append(QLatin1Char('\\'));
    }
    escaped.append(c);
  }
  return QLatin1Char('%') + escaped + QLatin1Char('%');
}

bool ContainsAll(const QString& text, const QStringList& words) {
  for (const QString& word : words) {
    if (!text.contains(word, Qt::CaseInsensitive)) return false;
  }
  return true;
}

QList<HistorySpan> Spans(const QString& text, const QStringList& words) {
  QList<HistorySpan> spans;
  for (const QString& word : words) {
    for (int at = text.indexOf(word, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(word, at + word.size(), Qt::CaseInsensitive)) {
      spans.append({at, static_cast<int>(word.size())});
    }
  }
  std::sort(spans.begin(), spans.end(), [](const HistorySpan& a, const HistorySpan& b) {
    return a.start != b.start ? a.start < b.start : a.length > b.length;
  });
  return spans;
}

struct Candidate {
  qint64 id;
  QString text;
};

// Largest id first, without duplicates (a row may be both indexed and
// pending while another writer's change waits).
void MergeCandidates(std::vector<Candidate>* all, std::vector<Candidate>&& more) {
  for (Candidate& c : more) all->push_back(std::move(c));
  std::sort(all->begin(), all->end(),
            [](const Candidate& a, const Candidate& b) { return a.id > b.id; });
  all->erase(std::unique(all->begin(), all->end(),
                         [](const Candidate& a, const Candidate& b) { return a.id == b.id; }),
             all->end());
}

}  // namespace

// A query's statements depend only on its shape (how many words of which
// kind, one room or all), so they are prepared once and kept: preparing an
// FTS5 query costs about as much as running it.
struct HistorySearcher::Statements {
  std::map<std::string, std::unique_ptr<Statement>> byText;

  // The statement for sql, ready to bind; null when it does not prepare.
  Statement* Get(sqlite3* db, const std::string& sql) {
    std::unique_ptr<Statement>& slot = byText[sql];
    if (!slot) slot = std::make_unique<Statement>(db, sql.c_str());
    if (!slot->ok()) {  // tried again next time (an interrupt also fails a prepare)
      byText.erase(sql);
      return nullptr;
    }
    slot->Reset();
    return slot.get();
  }
};

// Resets a kept statement when leaving scope, so that it holds no read
// transaction (which would pin the write-ahead log) between searches.
class Using {
 public:
  explicit Using(Statement* stmt) : stmt_(stmt) {}
  ~Using() {
    if (stmt_) stmt_->Reset();
  }
  Using(const Using&) = delete;
  Using& operator=(const Using&) = delete;

 private:
  Statement* stmt_;
};

HistorySearcher::HistorySearcher(const QString& filePath)
    : statements_(std::make_unique<Statements>()) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(filePath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
      SQLITE_OK) {
    LogMessage(kLogWarning, "History search: cannot open %s: %s",
               filePath.toUtf8().constData(), db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return;
  }
  sqlite3_busy_timeout(db, 5000);
  std::string error;
  if (!store_internal::Exec(db, "PRAGMA synchronous=NORMAL", &error) ||
      !store_internal::EnsureHistorySchema(db, &error)) {
    LogMessage(kLogWarning, "History search: %s", error.c_str());
    sqlite3_close(db);
    return;
  }
  db_ = db;
}

HistorySearcher::~HistorySearcher() {
  statements_.reset();  // finalized before the connection closes
  sqlite3_close(db_);
}

void HistorySearcher::Interrupt() {
  if (db_) sqlite3_interrupt(db_);
}

HistorySearchResult HistorySearcher::Search(const HistorySearchQuery& query,
                                            const std::function<bool()>& cancelled) {
  HistorySearchResult result;
  result.query = query;
  if (!db_) {
    result.failed = true;
    return result;
  }
  auto stop = [&] { return cancelled && cancelled(); };
  // One read transaction: the index, the pending list and the build state
  // are seen at one moment, so a row the worker moves from one to the other
  // meanwhile is neither missed nor found twice.
  struct ReadTransaction {
    sqlite3* db;
    bool open;
    explicit ReadTransaction(sqlite3* d) : db(d) {
      std::string error;
      open = store_internal::Exec(db, "BEGIN", &error);
    }
    ~ReadTransaction() {
      std::string error;
      if (open) store_internal::Exec(db, "COMMIT", &error);
    }
  } transaction(db_);

  // The words, each once.
  QStringList words;
  for (const QString& word :
       query.text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
    bool seen = false;
    for (const QString& w : words) seen |= w.compare(word, Qt::CaseInsensitive) == 0;
    if (!seen) words.append(word);
  }
  if (words.isEmpty() || query.limit < 1) return result;
  QStringList longWords, shortWords;
  for (const QString& word : words) (CodePoints(word) >= 3 ? longWords : shortWords).append(word);

  const bool inRoom = !query.chatRoomUuid.isEmpty();
  const qint64 before = query.olderThanId > 0 ? query.olderThanId : INT64_MAX;
  const int want = query.limit + 1;  // one more tells whether more follow
  bool failed = false;
  auto noteError = [&](int rc) {
    if (rc != SQLITE_DONE && rc != SQLITE_ROW && rc != SQLITE_INTERRUPT) {
      LogMessage(kLogWarning, "History search: %s", sqlite3_errmsg(db_));
      failed = true;
    }
  };

  // 1. The index: the long words through the trigram index, the short ones
  // as LIKE over the plain text it stores. The ESCAPE clause also keeps the
  // LIKE away from FTS5's own LIKE support, which in SQLite 3.40 finds no
  // row at all for a pattern of one or two multibyte characters ("%会%").
  std::vector<Candidate> found;
  // Only short words: through the gram index, each hit checked against the
  // trigram table's text (which also drops rows that left meanwhile).
  QStringList grams;
  if (longWords.isEmpty()) {
    for (const QString& word : shortWords) {
      const QString gram = store_internal::ShortGramOf(word);
      if (!gram.isEmpty()) grams << Fts5String(gram);
    }
  }
  if (!grams.isEmpty()) {
    std::string sql =
        "SELECT s.rowid, t.body FROM chat_history_search_short s JOIN chat_history_search t ON "
        "t.rowid = s.rowid ";
    if (inRoom) sql += "JOIN chat_history_info h ON h.id = s.rowid ";
    sql += "WHERE chat_history_search_short MATCH ?1 AND s.rowid < ?2 ";
    if (inRoom) sql += "AND h.chat_room_uuid = ?3 ";
    sql += "ORDER BY s.rowid DESC";
    Statement* kept = statements_->Get(db_, sql);
    if (!kept) {
      noteError(sqlite3_errcode(db_));
      result.failed = true;
      return result;
    }
    Using using_(kept);
    Statement& stmt = *kept;
    stmt.Bind(1, grams.join(QLatin1String(" AND ")));
    stmt.Bind(2, before);
    if (inRoom) stmt.Bind(3, query.chatRoomUuid);
    int rc;
    while (static_cast<int>(found.size()) < want && !stop() && (rc = stmt.Step()) == SQLITE_ROW) {
      QString text = stmt.Text(1);
      if (ContainsAll(text, words)) found.push_back({stmt.Int(0), std::move(text)});
    }
    if (stop()) return result;
    if (static_cast<int>(found.size()) < want) noteError(rc);
  } else {
    std::string sql = "SELECT s.rowid, s.body FROM chat_history_search s ";
    if (inRoom) sql += "JOIN chat_history_info h ON h.id = s.rowid ";
    sql += "WHERE s.rowid < ?1 ";
    int next = 2;
    const int roomParam = inRoom ? next++ : 0;
    if (inRoom) sql += "AND h.chat_room_uuid = ?" + std::to_string(roomParam) + " ";
    const int matchParam = longWords.isEmpty() ? 0 : next++;
    if (matchParam) sql += "AND chat_history_search MATCH ?" + std::to_string(matchParam) + " ";
    const int firstLike = next;
    for (int i = 0; i < shortWords.size(); ++i) {
      sql += "AND s.body LIKE ?" + std::to_string(next++) + " ESCAPE '\\' ";
    }
    sql += "ORDER BY s.rowid DESC LIMIT ?" + std::to_string(next);
    Statement* kept = statements_->Get(db_, sql);
    if (!kept) {
      noteError(sqlite3_errcode(db_));
      result.failed = true;
      return result;
    }
    Using using_(kept);
    Statement& stmt = *kept;
    stmt.Bind(1, before);
    if (inRoom) stmt.Bind(roomParam, query.chatRoomUuid);
    if (matchParam) {
      QStringList phrases;
      for (const QString& word : longWords) phrases << Fts5String(word);
      stmt.Bind(matchParam, phrases.join(QLatin1String(" AND ")));
    }
    for (int i = 0; i < shortWords.size(); ++i) stmt.Bind(firstLike + i, LikeContains(shortWords[i]));
    stmt.Bind(next, static_cast<qint64>(want));
    int rc;
    while (!stop() && (rc = stmt.Step()) == SQLITE_ROW) found.push_back({stmt.Int(0), stmt.Text(1)});
    if (stop()) return result;
    noteError(rc);
  }

  // 2. Rows the index does not hold yet: another writer's, and the part of
  // an older file not yet built. Their text is made here.
  qint64 buildLow = 0, buildHigh = 0;
  if (Statement* state = statements_->Get(
          db_, "SELECT build_low, build_high FROM chat_history_search_state")) {
    Using using_(state);
    if (state->Step() == SQLITE_ROW) {
      buildLow = state->Int(0);
      buildHigh = state->Int(1);
    }
  }
  auto scan = [&](const char* sql, qint64 a, qint64 b, std::vector<Candidate>* out) {
    Statement* kept = statements_->Get(db_, sql);
    if (!kept) {
      noteError(sqlite3_errcode(db_));
      return;
    }
    Using using_(kept);
    Statement& stmt = *kept;
    stmt.Bind(1, a);
    stmt.Bind(2, b);
    if (inRoom) stmt.Bind(3, query.chatRoomUuid);
    int rc;
    while (static_cast<int>(out->size()) < want && !stop() && (rc = stmt.Step()) == SQLITE_ROW) {
      QString text = HistoryPlainText(stmt.Text(2), static_cast<int>(stmt.Int(1)));
      if (ContainsAll(text, words)) out->push_back({stmt.Int(0), std::move(text)});
    }
    if (!stop() && static_cast<int>(out->size()) < want) noteError(rc);
  };
  std::vector<Candidate> pending;
  scan(inRoom ? "SELECT h.id, h.message_type, h.content FROM chat_history_search_pending p JOIN "
                "chat_history_info h ON h.id = p.id WHERE p.id < ?1 AND ?2 = ?2 AND "
                "h.chat_room_uuid = ?3 ORDER BY p.id DESC"
              : "SELECT h.id, h.message_type, h.content FROM chat_history_search_pending p JOIN "
                "chat_history_info h ON h.id = p.id WHERE p.id < ?1 AND ?2 = ?2 ORDER BY p.id DESC",
       before, 0, &pending);
  if (stop()) return result;
  result.indexing = buildHigh > buildLow || !pending.empty();
  MergeCandidates(&found, std::move(pending));
  // The unbuilt rows are all older than those the build has done, so they
  // are read only when the newer sources leave room.
  const bool full = static_cast<int>(found.size()) >= want && found[want - 1].id > buildHigh;
  if (buildHigh > buildLow && !full) {
    std::vector<Candidate> unbuilt;
    scan(inRoom ? "SELECT id, message_type, content FROM chat_history_info WHERE id > ?1 AND id "
                  "<= ?2 AND chat_room_uuid = ?3 ORDER BY id DESC"
                : "SELECT id, message_type, content FROM chat_history_info WHERE id > ?1 AND id "
                  "<= ?2 ORDER BY id DESC",
         buildLow, std::min(buildHigh, before - 1), &unbuilt);
    if (stop()) return result;
    MergeCandidates(&found, std::move(unbuilt));
  }

  // 3. The hits: the row, its conversation's contact, the spans.
  result.more = static_cast<int>(found.size()) > query.limit;
  if (result.more) found.resize(query.limit);
  Statement* detail = statements_->Get(
      db_,
      "SELECT chat_room_uuid, sender_uuid, send_date, message_type FROM chat_history_info WHERE "
      "id = ?1");
  Statement* contact = statements_->Get(
      db_,
      "SELECT l.reference_uuid, c.name, c.remark FROM chat_list_info l LEFT JOIN contact_info c "
      "ON c.uuid = l.reference_uuid WHERE l.chat_room_uuid = ?1");
  if (!detail || !contact) {
    noteError(sqlite3_errcode(db_));
    found.clear();
  }
  // Hits crowd into few conversations: each one's contact is read once.
  QHash<QString, std::pair<QString, QString>> contacts;
  for (Candidate& candidate : found) {
    if (stop()) return result;
    Using usingDetail(detail);
    detail->Bind(1, candidate.id);
    int rc = detail->Step();
    if (rc != SQLITE_ROW) {  // deleted meanwhile
      noteError(rc);
      continue;
    }
    HistorySearchHit hit;
    hit.id = candidate.id;
    hit.chatRoomUuid = detail->Text(0);
    hit.senderUuid = detail->Text(1);
    hit.sendDate = detail->Text(2);
    hit.messageType = static_cast<int>(detail->Int(3));
    auto known = contacts.find(hit.chatRoomUuid);
    if (known == contacts.end()) {
      Using usingContact(contact);
      contact->Bind(1, hit.chatRoomUuid);
      std::pair<QString, QString> who;
      if (contact->Step() == SQLITE_ROW) {
        const QString remark = contact->Text(2);
        who = {contact->Text(0), remark.isEmpty() ? contact->Text(1) : remark};
      }
      known = contacts.insert(hit.chatRoomUuid, who);
    }
    hit.contactUuid = known->first;
    hit.contactName = known->second;
    hit.spans = Spans(candidate.text, words);
    hit.text = std::move(candidate.text);
    result.hits.append(std::move(hit));
  }
  result.failed = failed;
  return result;
}

int HistorySearcher::IndexSome(int rows) {
  if (!db_) return -1;
  // The GUI thread's writes come first: they would wait for this batch.
  auto yield = [] { return store_internal::ForegroundWriters() > 0; };
  if (yield()) return 0;
  std::string error;
  if (!store_internal::Exec(db_, "BEGIN IMMEDIATE", &error)) return -1;
  store_internal::RowIndexer indexer(db_);
  int done = 0;
  bool ok = true;
  // Grams of rows that left the trigram index go first: a row indexed again
  // while its old grams wait would lose the new ones to their deletion.
  bool purged = true;
  {
    Statement purge(db_, "SELECT id, body FROM chat_history_search_purge ORDER BY id LIMIT ?1");
    Statement drop(db_, "DELETE FROM chat_history_search_purge WHERE id = ?1");
    purge.Bind(1, static_cast<qint64>(rows) + 1);
    std::vector<std::pair<qint64, QString>> batch;
    int rc;
    while ((rc = purge.Step()) == SQLITE_ROW) batch.push_back({purge.Int(0), purge.Text(1)});
    ok = rc == SQLITE_DONE;
    purge.Reset();
    purged = static_cast<int>(batch.size()) <= rows;
    if (!purged) batch.pop_back();
    for (const auto& [id, body] : batch) {
      if (yield()) {
        purged = false;
        break;
      }
      drop.Reset();
      drop.Bind(1, id);
      ok = ok && indexer.ForgetGrams(id, body) && drop.Step() == SQLITE_DONE;
      ++done;
    }
  }
  // Another writer's rows next: they are the newest.
  if (ok && purged && done < rows && !yield()) {
    Statement pending(db_,
                      "SELECT p.id, h.message_type, h.content, h.id IS NULL FROM "
                      "chat_history_search_pending p LEFT JOIN chat_history_info h ON h.id = p.id "
                      "ORDER BY p.id DESC LIMIT ?1");
    Statement drop(db_, "DELETE FROM chat_history_search_pending WHERE id = ?1");
    pending.Bind(1, static_cast<qint64>(rows - done));
    std::vector<std::pair<qint64, std::pair<int, QString>>> batch;
    int rc;
    while ((rc = pending.Step()) == SQLITE_ROW) {
      if (pending.Int(3)) {  // the row is gone: nothing to index
        batch.push_back({pending.Int(0), {-1, QString()}});
      } else {
        batch.push_back({pending.Int(0), {static_cast<int>(pending.Int(1)), pending.Text(2)}});
      }
    }
    ok = rc == SQLITE_DONE;
    pending.Reset();
    for (const auto& [id, row] : batch) {
      if (!ok || yield()) break;
      if (row.first < 0) {
        drop.Reset();
        drop.Bind(1, id);
        ok = drop.Step() == SQLITE_DONE;
      } else {
        ok = indexer.Index(id, row.first, row.second);
      }
      ++done;
    }
  }
  // Then the file's older rows, newest first.
  if (ok && purged && done < rows && !yield()) {
    qint64 low = 0, high = 0;
    {
      Statement state(db_, "SELECT build_low, build_high FROM chat_history_search_state");
      if (state.Step() == SQLITE_ROW) {
        low = state.Int(0);
        high = state.Int(1);
      }
    }
    if (high > low) {
      Statement select(db_,
                       "SELECT id, message_type, content FROM chat_history_info WHERE id > ?1 AND "
                       "id <= ?2 ORDER BY id DESC LIMIT ?3");
      select.Bind(1, low);
      select.Bind(2, high);
      const int ask = rows - done;
      select.Bind(3, static_cast<qint64>(ask));
      std::vector<std::pair<qint64, std::pair<int, QString>>> batch;
      int rc;
      while ((rc = select.Step()) == SQLITE_ROW) {
        batch.push_back({select.Int(0), {static_cast<int>(select.Int(1)), select.Text(2)}});
      }
      ok = rc == SQLITE_DONE;
      select.Reset();
      qint64 newHigh = high;
      size_t indexed = 0;
      for (const auto& [id, row] : batch) {
        if (!ok || yield()) break;
        ok = indexer.Index(id, row.first, row.second);
        newHigh = id - 1;
        ++indexed;
        ++done;
      }
      // Fewer rows than asked for, all of them done: the range is done.
      if (indexed == batch.size() && static_cast<int>(batch.size()) < ask) newHigh = low;
      Statement update(db_, "UPDATE chat_history_search_state SET build_high = ?1");
      update.Bind(1, newHigh);
      ok = ok && update.Step() == SQLITE_DONE;
    }
  }
  if (ok && store_internal::Exec(db_, "COMMIT", &error)) return done;
  // An interrupted batch (a search wants the connection) is simply redone.
  const bool interrupted = sqlite3_errcode(db_) == SQLITE_INTERRUPT;
  if (!interrupted) {
    LogMessage(kLogWarning, "History index: %s", ok ? error.c_str() : sqlite3_errmsg(db_));
  }
  store_internal::Exec(db_, "ROLLBACK", &error);
  return interrupted ? 0 : -1;
}

bool HistorySearcher::IndexComplete() {
  if (!db_) return false;
  Statement stmt(db_,
                 "SELECT (SELECT build_high <= build_low FROM chat_history_search_state) AND NOT "
                 "EXISTS (SELECT 1 FROM chat_history_search_pending) AND NOT EXISTS (SELECT 1 "
                 "FROM chat_history_search_purge)");
  return stmt.Step() == SQLITE_ROW && stmt.Int(0) != 0;
}

HistorySearch::HistorySearch(const QString& filePath, QObject* parent) : QObject(parent) {
  qRegisterMetaType<HistorySearchResult>();
  thread_ = std::thread([this, filePath] { Run(filePath); });
}

HistorySearch::~HistorySearch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    ++generation_;  // whatever runs is cancelled
    if (searcher_) searcher_->Interrupt();
  }
  wake_.notify_all();
  thread_.join();
}

quint64 HistorySearch::Search(const HistorySearchQuery& query) {
  quint64 generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    generation = ++generation_;
    query_ = query;
    query_generation_ = generation;
    has_query_ = true;
    // Stops an older search or an index batch in the middle of a step.
    if (searcher_) searcher_->Interrupt();
  }
  wake_.notify_all();
  return generation;
}

void HistorySearch::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  has_query_ = false;
  if (searcher_) searcher_->Interrupt();
}

void HistorySearch::Run(const QString& filePath) {
  HistorySearcher searcher(filePath);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    searcher_ = &searcher;
  }
  bool indexed = false;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (has_query_) {
      HistorySearchQuery query = query_;
      const quint64 generation = query_generation_;
      has_query_ = false;
      lock.unlock();
      HistorySearchResult result =
          searcher.Search(query, [this, generation] { return generation_.load() != generation; });
      result.generation = generation;
      // A newer search or Cancel made this one stale: it is never delivered.
      if (generation_.load() == generation) emit Sig_Results(result);
      lock.lock();
      continue;
    }
    if (!indexed && searcher.IsOpen()) {
      lock.unlock();
      const int done = searcher.IndexSome(kIndexBatchRows);
      const bool complete = done == 0 && searcher.IndexComplete();
      lock.lock();
      if (complete) {
        indexed = true;
        if (!index_complete_.exchange(true)) emit Sig_IndexComplete();
      } else if (done < 0) {
        // A failing batch is not retried at full speed.
        wake_.wait_for(lock, kIdleRecheck);
      } else if (done == 0) {
        // Stepped aside for ChatDatabase's write batch.
        wake_.wait_for(lock, kYield);
      }
      continue;
    }
    // Idle: rows another writer adds meanwhile wait as pending (and are
    // found by searches) until the next look.
    if (!wake_.wait_for(lock, kIdleRecheck, [this] { return stop_ || has_query_; })) {
      lock.unlock();
      indexed = searcher.IndexComplete();
      lock.lock();
    }
  }
  searcher_ = nullptr;
}
