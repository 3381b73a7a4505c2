// history_bench search: the paged reads, the full-text search and a burst of
// writes on a big file, each beside raw SQLite (the C interface running the
// same SQL on the same file) and the ratio.
//
// The file: N rows (default 5,000,000), M of them (default 1,000,000) in one
// conversation and the rest in 200 others, texts in the message format
// (hard spaces, line breaks, emoji pictures, Chinese and English words). It
// is written as an older program would (no index), then opened by
// ChatDatabase, and the index is built by HistorySearcher in batches, which
// gives the build rate too. Cached as /tmp/qnchat-history-<N>-<M>.db.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/chat_database.h"
#include "store/history_search.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds of the steady clock since `since`, as a double so that sub-millisecond page reads
// keep their fraction.
double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Collects one timing per run; P(q) sorts the samples in place and returns the one at index q*n,
// clamped to the last. For example, with 10 samples P(0.5) is the sixth smallest, P(0.95) is index
// 9 and P(1) is the largest. With no samples it returns 0.
struct Stats {
  std::vector<double> ms;
  void Add(double v) { ms.push_back(v); }
  double P(double q) {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))];
  }
};

// The vocabulary of the generated texts. The search words further down are taken from it, joined
// from it, or chosen to occur in none of its entries.
const char* const kWords[] = {
    "明天", "下午", "开会", "项目", "进度", "报告", "周报", "已发", "客户", "需求", "测试",
    "版本", "发布", "服务器", "数据库", "会议室", "午饭", "好的", "收到", "谢谢", "辛苦了",
    "今天", "晚上", "加班", "文件", "确认", "一下", "问题", "解决", "方案",
    "meeting", "report", "release", "build", "server", "deadline", "review", "please",
    "check", "update", "thanks", "lunch", "budget", "design", "ok", "PDF", "v2", "bug",
};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// Builds one message of 3 to 8 words from a linear congruential generator; each next() keeps 16
// bits of the new seed. The seed is advanced through the pointer, so successive calls continue one
// sequence and the same starting seed gives the same texts.
std::string Message(unsigned* seed) {
  auto next = [&] {
    *seed = *seed * 1103515245u + 12345u;
    return (*seed >> 8) & 0xFFFF;
  };
  std::string text;
  int words = 3 + next() % 6;
  for (int w = 0; w < words; ++w) {
    // Half the time the words are joined by nothing, so runs such as "项目进度" or "reviewplease"
    // appear in the texts and the long-word searches can find them.
    if (w) text += next() % 2 ? "&nbsp;" : "";
    text += kWords[next() % kWordCount];
    // Each word has about a 1 in 23 chance of being followed by an emoji picture tag, which the
    // search text has to handle.
    if (next() % 23 == 0) text += "<img src=\":/image/face/emoji_0" + std::to_string(next() % 10) + ".png\"/>";
  }
  // Ends every message with a hard space, "#", a number from 0 to 99999 and a line break. This is
  // where the "#9" short search finds its hits.
  text += "&nbsp;#" + std::to_string(next() % 100000) + "<br/>";
  return text;
}

// Maps a second count to a fixed-width text in a calendar of 28-day months and 336-day years
// starting in 2020, so the texts sort in time order. For example, 29*86400+3661 gives day 29 and a
// remainder of 3661, which is "2020-02-02 01:01:01".
std::string Date(long second) {
  long day = second / 86400, rest = second % 86400;
  char text[32];
  snprintf(text, sizeof(text), "%04ld-%02ld-%02ld %02ld:%02ld:%02ld", 2020 + day / 336,
           1 + (day / 28) % 12, 1 + day % 28, rest / 3600, (rest / 60) % 60, rest % 60);
  return text;
}

// Runs SQL with no result rows and ends the process with SQLite's message on any error.
void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    fprintf(stderr, "%s: %s\n", sql, error);
    exit(1);
  }
}

// Prepares one statement or ends the process. The caller finalizes it.
sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    fprintf(stderr, "prepare %s: %s\n", sql, sqlite3_errmsg(db));
    exit(1);
  }
  return stmt;
}

// Copies a column as UTF-8 by its byte length, so an embedded NUL is kept; a NULL value becomes an
// empty string.
std::string Text(sqlite3_stmt* stmt, int column) {
  const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  return text ? std::string(text, sqlite3_column_bytes(stmt, column)) : std::string();
}

// The file as an older program leaves it: the history table only, no index.
void WriteOldFile(const QString& path, long rows, long roomRows) {
  sqlite3* db = nullptr;
  sqlite3_open(path.toUtf8().constData(), &db);
  // WAL is recorded in the file, so ChatDatabase and the raw connections opened later also run in
  // WAL. Setting synchronous=OFF affects only this loading connection.
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=OFF");
  Exec(db,
       "CREATE TABLE IF NOT EXISTS chat_history_info (id INTEGER PRIMARY KEY AUTOINCREMENT, "
       "chat_room_uuid TEXT NOT NULL , sender_uuid TEXT NOT NULL , send_date DATETIME NOT NULL, "
       "message_type INTEGER NOT NULL DEFAULT 0, content TEXT)");
  // Uses positional parameters 1 to 4, and message_type is always 0 here.
  sqlite3_stmt* insert = Prepare(db,
                                 "INSERT INTO chat_history_info (chat_room_uuid, sender_uuid, "
                                 "send_date, message_type, content) VALUES (?1, ?2, ?3, 0, ?4)");
  unsigned seed = 4242;
  Clock::time_point start = Clock::now();
  Exec(db, "BEGIN");
  for (long i = 0; i < rows; ++i) {
    // Every rows/roomRows-th row belongs to the big conversation.
    std::string room = (i % (rows / roomRows) == 0)
                           ? std::string("BIG-ROOM")
                           : "ROOM-" + std::to_string((i * 7919) % 200);
    // i / 2 puts two rows in each second, so equal send_date values are common. That is why the
    // page statements break ties on id.
    std::string date = Date(i / 2), text = Message(&seed);
    sqlite3_bind_text(insert, 1, room.c_str(), -1, SQLITE_TRANSIENT);
    // Every third row (i % 3 == 0) is sent by "ME". The other rows use the room name as the
    // sender.
    sqlite3_bind_text(insert, 2, i % 3 ? room.c_str() : "ME", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, date.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    // Commits every 500,000 rows; with i = 499999 the first transaction ends and a new one begins.
    // The final COMMIT below closes the remainder.
    if (i % 500000 == 499999) {
      Exec(db, "COMMIT");
      Exec(db, "BEGIN");
    }
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(insert);
  // The (room, date) index is built once, after all rows are in, rather than updated by each
  // insert.
  Exec(db, "CREATE INDEX IF NOT EXISTS chat_history_room_date ON chat_history_info (chat_room_uuid, send_date)");
  sqlite3_close(db);
  printf("wrote %ld rows (%ld in one conversation) in %.1f s\n", rows, roomRows, Ms(start) / 1000);
}

// The newest page of a room through the C interface: the statement the
// store runs, prepared on the spot, rows copied out.
int RawPage(sqlite3* db, const char* sql, const std::string& room, const std::string* date,
            long long id, int limit) {
  // Which statement is being run is told only by `date`: with a date, parameters 2 to 4 are the
  // older-page key and the limit; without one, parameter 2 is the limit.
  sqlite3_stmt* stmt = Prepare(db, sql);
  sqlite3_bind_text(stmt, 1, room.c_str(), -1, SQLITE_TRANSIENT);
  if (date) {
    sqlite3_bind_text(stmt, 2, date->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 3, id);
    // Asks for one row beyond the page. Getting limit + 1 rows back shows that older rows exist,
    // so callers compare the result with pageSize + 1.
    sqlite3_bind_int(stmt, 4, limit + 1);
  } else {
    sqlite3_bind_int(stmt, 2, limit + 1);
  }
  int n = 0;
  std::vector<std::string> keep;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Copies columns 1 to 5 into strings that are then dropped. This gives the raw side the cost
    // of copying each row out, as ChatDatabase has.
    for (int c = 1; c < 6; ++c) keep.push_back(Text(stmt, c));
    ++n;
  }
  sqlite3_finalize(stmt);
  return n;
}

}  // namespace

int RunSearchBench(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also into a file
  long rows = 5000000, roomRows = 1000000;
  int pageSize = 50;
  // Starts at 2 because argv[1] is "search". Flags are read in pairs, and a flag with no value
  // after it is not read.
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--rows") rows = atol(argv[i + 1]);
    else if (flag == "--room-rows") roomRows = atol(argv[i + 1]);
    else {
      fprintf(stderr, "usage: history_bench search [--rows N] [--room-rows M]\n");
      return 2;
    }
  }
  // For example, --rows 100 --room-rows 500 becomes 100, so rows / roomRows is 1 and every row
  // goes to BIG-ROOM.
  roomRows = std::min(roomRows, rows);
  // The name depends only on N and M, and an existing file is reused unchanged. After changing
  // Message, Date or WriteOldFile, delete the file to get the new contents.
  QString path = QString("/tmp/qnchat-history-%1-%2.db").arg(rows).arg(roomRows);
  printf("file %s, SQLite %s\n", qPrintable(path), sqlite3_libversion());
  if (!QFile::exists(path)) WriteOldFile(path, rows, roomRows);

  // The program opens it: schema, triggers, then the build.
  {
    Clock::time_point opening = Clock::now();
    ChatDatabase db(path, "bench-open");
    printf("ChatDatabase opening the file (with the index's schema when missing): %.1f ms\n",
           Ms(opening));
    HistorySearcher builder(path);
    Clock::time_point start = Clock::now();
    long built = 0;
    int n;
    while ((n = builder.IndexSome(20000)) > 0) built += n;
    if (built) {
      printf("index built: %ld rows in %.1f s (%.0f rows/s, batches of 20000; the program's "
             "worker uses 1000)\n", built, Ms(start) / 1000, built / (Ms(start) / 1000));
    }
    if (!builder.IndexComplete()) {
      fprintf(stderr, "index incomplete\n");
      return 1;
    }
  }
  sqlite3* raw = nullptr;
  // Opens read-write without SQLITE_OPEN_CREATE, so the file must already exist, which the steps
  // above ensure.
  sqlite3_open_v2(path.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  const std::string big = "BIG-ROOM";
  // id DESC orders the rows that share a send_date, so pages follow one total order.
  const char* kNewestSql =
      "SELECT id, chat_room_uuid, sender_uuid, send_date, message_type, content FROM "
      "chat_history_info WHERE chat_room_uuid = ?1 ORDER BY send_date DESC, id DESC LIMIT ?2";
  // A keyset page takes the rows strictly older than the key (date, id). For key ("…:05", 11), a
  // row at "…:05" with id 10 is included, id 11 is not, and any earlier date is included. The
  // first condition gives the index a range on send_date.
  const char* kOlderSql =
      "SELECT id, chat_room_uuid, sender_uuid, send_date, message_type, content FROM "
      "chat_history_info WHERE chat_room_uuid = ?1 AND send_date <= ?2 AND (send_date < ?2 OR id "
      "< ?3) ORDER BY send_date DESC, id DESC LIMIT ?4";

  // 1. Opening the room: a fresh ChatDatabase (file open, schema check) and
  // its newest page, against a fresh C connection reading the same page.
  {
    Stats ours, theirs;
    // In each round ours is timed from construction to the page, and the sample is added before
    // the ChatDatabase leaves scope. The raw side counts its open but not its close. A
    // conversation of 50 rows or fewer makes the run return 1.
    for (int round = 0; round < 10; ++round) {
      Clock::time_point start = Clock::now();
      {
        ChatDatabase db(path, "bench-room");
        if (db.LoadNewestPage(QString::fromStdString(big), pageSize).rows.size() != pageSize) return 1;
        ours.Add(Ms(start));
      }
      start = Clock::now();
      sqlite3* fresh = nullptr;
      sqlite3_open_v2(path.toUtf8().constData(), &fresh, SQLITE_OPEN_READWRITE, nullptr);
      if (RawPage(fresh, kNewestSql, big, nullptr, 0, pageSize) != pageSize + 1) return 1;
      theirs.Add(Ms(start));
      sqlite3_close(fresh);
    }
    printf("open the %ld-row conversation, newest page of %d (connection opened each time), "
           "median of 10:\n  ChatDatabase %.2f ms, C interface %.2f ms, ratio %.2fx (target <= "
           "30 ms, <= 3x)\n",
           roomRows, pageSize, ours.P(0.5), theirs.P(0.5), ours.P(0.5) / theirs.P(0.5));
  }

  // This one connection serves the paging, the search checks and the burst below.
  ChatDatabase db(path, "bench");
  // 2. Older pages, walking up from the newest.
  {
    Stats ours, theirs;
    HistoryPage page = db.LoadNewestPage(QString::fromStdString(big), pageSize);
    // Walks at most 200 pages older, stopping early when the oldest page is reached. The first row
    // of each page is the key for the next.
    for (int i = 0; i < 200 && !page.reachedOldest; ++i) {
      HistoryKey key = HistoryKey::Of(page.rows.first());
      // key and date are copied before either lambda runs. So when runOurs replaces `page`,
      // runTheirs in the same turn still reads the same boundary.
      std::string date = key.sendDate.toStdString();
      // Sides take turns going first, so that neither always finds the
      // pages warm.
      auto runOurs = [&] {
        Clock::time_point start = Clock::now();
        page = db.LoadOlderPage(QString::fromStdString(big), key, pageSize);
        ours.Add(Ms(start));
      };
      auto runTheirs = [&] {
        Clock::time_point start = Clock::now();
        RawPage(raw, kOlderSql, big, &date, key.id, pageSize);
        theirs.Add(Ms(start));
      };
      if (i % 2) {
        runTheirs();
        runOurs();
      } else {
        runOurs();
        runTheirs();
      }
    }
    printf("older page of %d while scrolling, 200 pages: p50 / p95 / max\n  ChatDatabase %.3f / "
           "%.3f / %.3f ms, C interface (prepared each time) %.3f / %.3f / %.3f ms, p95 ratio "
           "%.2fx (target <= 16 ms)\n",
           pageSize, ours.P(0.5), ours.P(0.95), ours.P(1), theirs.P(0.5), theirs.P(0.95),
           theirs.P(1), ours.P(0.95) / theirs.P(0.95));
  }

  // 3. Search, every conversation, 50 hits.
  HistorySearcher searcher(path);
  // Only Search is timed; building the query comes before start.
  auto ourSearch = [&](const char* word, Stats* stats, HistorySearchResult* out) {
    HistorySearchQuery query;
    query.text = QString::fromUtf8(word);
    Clock::time_point start = Clock::now();
    *out = searcher.Search(query);
    stats->Add(Ms(start));
  };
  {
    // "不存在的词" is not a run of list words, so it tests a search with no hits.
    const char* const kLong[] = {"服务器", "数据库", "会议室", "辛苦了", "meeting", "release",
                                 "deadline", "budget", "项目进度", "好的收到", "reviewplease",
                                 "开会测试", "PDFv2", "不存在的词"};
    Stats ours, theirs;
    // LIMIT 51, one over the 50 hits, as in RawPage. Each word is bound inside double quotes so
    // that FTS5 reads it as a phrase.
    sqlite3_stmt* match = Prepare(raw,
                                  "SELECT rowid, body FROM chat_history_search WHERE "
                                  "chat_history_search MATCH ?1 ORDER BY rowid DESC LIMIT 51");
    int hits = 0;
    for (int round = 0; round < 5; ++round) {
      for (const char* word : kLong) {
        HistorySearchResult result;
        auto runTheirs = [&] {
          std::string phrase = std::string("\"") + word + "\"";
          Clock::time_point start = Clock::now();
          sqlite3_bind_text(match, 1, phrase.c_str(), -1, SQLITE_TRANSIENT);
          std::vector<std::string> keep;
          while (sqlite3_step(match) == SQLITE_ROW) keep.push_back(Text(match, 1));
          sqlite3_reset(match);
          theirs.Add(Ms(start));
        };
        if (round % 2) {
          runTheirs();
          ourSearch(word, &ours, &result);
        } else {
          ourSearch(word, &ours, &result);
          runTheirs();
        }
        // Counts our hits over all 14 words and 5 rounds; the raw rows are only copied.
        hits += result.hits.size();
      }
    }
    sqlite3_finalize(match);
    printf("search of a 3+ character word (14 words x 5, 50 hits, all conversations): p50 / p95 / "
           "max\n  HistorySearcher %.2f / %.2f / %.2f ms, raw FTS5 MATCH %.2f / %.2f / %.2f ms, "
           "p95 ratio %.2fx (target p95 <= 20 ms, <= 2x); %d hits\n",
           ours.P(0.5), ours.P(0.95), ours.P(1), theirs.P(0.5), theirs.P(0.95), theirs.P(1),
           ours.P(0.95) / theirs.P(0.95), hits);
  }
  {
    // "鑫" appears in no list word and no generated text, so it scans everything and finds nothing.
    const char* const kShort[] = {"会", "开会", "ok", "v2", "谢", "午饭", "k", "#9", "好的",
                                  "辛", "dl", "鑫"};
    Stats ours, scan;
    bool correct = true;
    for (const char* word : kShort) {
      HistorySearchResult result;
      // Three timed runs per word; the result checked is the last one's.
      for (int round = 0; round < 3; ++round) ourSearch(word, &ours, &result);
      // The plain scan: every row newest first, its text made and searched.
      const QString needle = QString::fromUtf8(word);
      Clock::time_point start = Clock::now();
      sqlite3_stmt* all = Prepare(raw, "SELECT id, message_type, content FROM chat_history_info ORDER BY id DESC");
      std::vector<long long> expected;
      // Stops at the 51st match, newest id first. The first 50 are the expected ids, and a 51st
      // means `more`. The searcher must return exactly those ids in that order.
      while (expected.size() < 51 && sqlite3_step(all) == SQLITE_ROW) {
        if (HistoryPlainText(QString::fromStdString(Text(all, 2)), sqlite3_column_int(all, 1))
                .contains(needle, Qt::CaseInsensitive)) {
          expected.push_back(sqlite3_column_int64(all, 0));
        }
      }
      sqlite3_finalize(all);
      scan.Add(Ms(start));
      bool more = expected.size() > 50;
      if (more) expected.resize(50);
      std::vector<long long> got;
      for (const HistorySearchHit& hit : result.hits) got.push_back(hit.id);
      if (got != expected || more != result.more) {
        correct = false;
        fprintf(stderr, "short word %s: %zu hits, the scan %zu\n", word, got.size(), expected.size());
      }
    }
    printf("search of a 1-2 character word (12 words x 3, one without hits): p50 / p95 / max\n  "
           "HistorySearcher %.1f / %.1f / %.1f ms, plain scan in C++ %.1f / %.1f / %.1f ms "
           "(target p95 <= 300 ms); results %s the plain scan's\n",
           ours.P(0.5), ours.P(0.95), ours.P(1), scan.P(0.5), scan.P(0.95), scan.P(1),
           correct ? "equal" : "DIFFER FROM");
    if (!correct) return 1;
  }
  // The worker: a query's trip from the GUI thread and back.
  {
    HistorySearch worker(path);
    Stats trip;
    QEventLoop loop;
    // Connected before the first Search, so each result quits the loop that the following exec()
    // runs.
    QObject::connect(&worker, &HistorySearch::Sig_Results, &loop, &QEventLoop::quit);
    for (int i = 0; i < 20; ++i) {
      HistorySearchQuery query;
      query.text = QString::fromUtf8(i % 2 ? "服务器" : "deadline");
      Clock::time_point start = Clock::now();
      worker.Search(query);
      loop.exec();
      trip.Add(Ms(start));
    }
    printf("through the worker thread (query handed over, result delivered on this thread): p50 "
           "%.2f ms, p95 %.2f ms\n", trip.P(0.5), trip.P(0.95));
  }

  // 4. A burst of 2,000 received texts at the store: until all of them are
  // visible to another connection.
  {
    const int burst = 2000;
    sqlite3_stmt* count = Prepare(raw, "SELECT count(*) FROM chat_history_info WHERE chat_room_uuid = ?1");
    // Counts a room's rows through the raw connection, which is separate from the store's own. The
    // statement is reset so it can run again.
    auto visible = [&](const std::string& room) {
      sqlite3_bind_text(count, 1, room.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(count);
      int n = sqlite3_column_int(count, 0);
      sqlite3_reset(count);
      return n;
    };
    unsigned seed = 99;
    std::vector<QString> texts;
    for (int i = 0; i < burst; ++i) texts.push_back(QString::fromStdString(Message(&seed)));
    // The current second in the name gives every run on a cached file an empty room, so the counts
    // start at zero.
    std::string roomA = "BURST-SAVE-" + std::to_string(time(nullptr));
    Clock::time_point start = Clock::now();
    for (int i = 0; i < burst; ++i) {
      db.SaveHistory(QString::fromStdString(roomA), "PEER", "2030-01-01 00:00:00", 0, texts[i]);
    }
    double saveMs = Ms(start);
    int savedVisible = visible(roomA);

    std::string roomB = "BURST-APPEND-" + std::to_string(time(nullptr));
    start = Clock::now();
    double appendMs = 0;
    for (int i = 0; i < burst; ++i) {
      ChatHistoryRecord row;
      row.chatRoomUuid = QString::fromStdString(roomB);
      row.senderUuid = "PEER";
      row.sendDate = "2030-01-01 00:00:01";
      row.content = texts[i];
      HistoryPeer peer{"pc", "PEER", i, false};
      db.AppendHistory(row, &peer);
    }
    appendMs = Ms(start);
    // The last batch commits on the event loop.
    while (visible(roomB) < burst) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    double landedMs = Ms(start);
    sqlite3_finalize(count);
    printf("burst of %d texts into the %ld-row file, until another connection sees them all:\n"
           "  SaveHistory (a commit per row)      %.0f ms (%.3f ms per row), %d visible\n"
           "  AppendHistory (batched commits)     %.0f ms to write, all visible after %.0f ms "
           "(target 2 s)\n",
           burst, rows, saveMs, saveMs / burst, savedVisible, appendMs, landedMs);
  }
  sqlite3_close(raw);
  return 0;
}
