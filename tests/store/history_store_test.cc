// The history side of the store on real files in a temporary directory:
// paging through a room, batched writes with their peer details, the plain
// text the search index holds, and the search itself, including files
// written before the index existed and rows written by a plain SQLite
// connection that knows nothing of this program (as the sqlite3 shell).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <set>
#include <string>
#include <vector>

#include "store/chat_database.h"
#include "store/history_search.h"

namespace {

// The six statements of the existing tables, as an older program wrote them.
const char* const kOldSchema[] = {
    "CREATE TABLE IF NOT EXISTS chat_history_info (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "chat_room_uuid TEXT NOT NULL , sender_uuid TEXT NOT NULL , send_date DATETIME NOT NULL, "
    "message_type INTEGER NOT NULL DEFAULT 0, content TEXT)",
    "CREATE TABLE IF NOT EXISTS chat_list_info (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "chat_room_uuid TEXT UNIQUE, content TEXT, date DATETIME, reference_uuid TEXT UNIQUE, "
    "no_disturbing BOOLEAN DEFAULT FALSE, new_message_count INTEGER DEFAULT 0, FOREIGN KEY "
    "(reference_uuid) REFERENCES contact_info(uuid))",
    "CREATE TABLE IF NOT EXISTS contact_info (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT "
    "NOT NULL, device TEXT NOT NULL, uuid TEXT NOT NULL UNIQUE, section TEXT, position TEXT, "
    "telephone TEXT, email TEXT, remark TEXT)",
};

// A plain connection to the file: no functions or hooks of this program.
class Shell {
 public:
  // The busy timeout makes statements wait up to 5000 ms for locks the database holds while
  // writing, rather than fail at once with SQLITE_BUSY.
  explicit Shell(const QString& path) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(path.toUtf8().constData(), &db_));
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Shell() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error))
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  // Returns the first column of the first row as a 64-bit integer. It returns -1 when preparing
  // fails or no row comes back.
  long long Count(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    long long n = -1;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr)) << sql;
    if (stmt && sqlite3_step(stmt) == SQLITE_ROW) n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  }
  // Raw handle, used to prepare EXPLAIN QUERY PLAN statements.
  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Row ids in the order the page holds them.
std::vector<qint64> Ids(const QList<ChatHistoryRecord>& rows) {
  std::vector<qint64> ids;
  for (const ChatHistoryRecord& row : rows) ids.push_back(row.id);
  return ids;
}

// Hit ids in the order the search ranks them.
std::vector<qint64> Ids(const HistorySearchResult& result) {
  std::vector<qint64> ids;
  for (const HistorySearchHit& hit : result.hits) ids.push_back(hit.id);
  return ids;
}

class HistoryStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Unlike the other suite, the file sits directly in the temporary directory, with no
    // subdirectory.
    path_ = dir_.path() + "/QNChat.db";
  }

  // Every row comes from "PEER". Returns the id AppendHistory gives the row, which tests use as
  // the expected order and hits.
  qint64 Append(ChatDatabase& db, const QString& room, const QString& date, const QString& content,
                int type = 0) {
    ChatHistoryRecord row;
    row.chatRoomUuid = room;
    row.senderUuid = "PEER";
    row.sendDate = date;
    row.content = content;
    row.messageType = type;
    return db.AppendHistory(row);
  }

  // Opens a new searcher on the file for each call, apart from the database object, and expects it
  // to open.
  HistorySearchResult Find(const QString& text, const QString& room = QString(), int limit = 50) {
    HistorySearcher searcher(path_);
    EXPECT_TRUE(searcher.IsOpen());
    HistorySearchQuery query;
    query.text = text;
    query.chatRoomUuid = room;
    query.limit = limit;
    return searcher.Search(query);
  }

  QTemporaryDir dir_;
  QString path_;
};

// Tags are dropped, entities are decoded and <br/> becomes a newline. A "<" that starts no tag and
// an unknown or unterminated entity are kept as written.
TEST(HistoryPlainTextTest, MarkupEntitiesAndEmojiLeaveTheTextAsRead) {
  EXPECT_EQ("hello world\n", HistoryPlainText("hello&nbsp;world<br/>", 0));
  EXPECT_EQ("开会", HistoryPlainText("开<img src=\":/image/face/emoji_03.png\"/>会", 0));
  EXPECT_EQ("meeting", HistoryPlainText("mee<span style=\"color:red\">ting</span>", 0));
  EXPECT_EQ("see www.example.org now",
            HistoryPlainText("see&nbsp;<a href = \"www.example.org\">www.example.org</a>&nbsp;now", 0));
  EXPECT_EQ("a<b & c>d \"q\" ' é 😀", HistoryPlainText("a<b &amp; c&gt;d &quot;q&quot; &#39; &#xe9; &#128512;", 0));
  // A "<" that does not start a tag, and an unknown or unterminated entity.
  EXPECT_EQ("1 < 2 &bogus; &amp", HistoryPlainText("1 < 2 &bogus; &amp", 0));
  EXPECT_EQ("x<y", HistoryPlainText("x<y", 0));
  // For message type 1, the content is a path and only the file name is kept.
  EXPECT_EQ("报告 v1.2.docx", HistoryPlainText("/home/me/下载/QNChat/报告 v1.2.docx", 1));
}

// Keyset paging: walking older from the newest page, then newer from the oldest row, must each
// reproduce the insert order exactly.
TEST_F(HistoryStoreTest, WalkingOlderAndNewerPagesMeetsEveryRowOnceInOrder) {
  ChatDatabase db(path_, "paging");
  ASSERT_TRUE(db.IsConnected());
  // 250 rows, several to a second (ties broken by id), between rows of
  // another room.
  std::vector<qint64> expected;
  for (int i = 0; i < 250; ++i) {
    // The day is 1 + i/60 and the second is (i%60)/3, so three rows share each second. For
    // example, i=61 gives "2026-01-02 10:00:00". The test expects ties to be ordered by id.
    const QString date = QString("2026-01-%1 10:00:%2").arg(1 + i / 60, 2, 10, QChar('0')).arg(i % 60 / 3, 2, 10, QChar('0'));
    expected.push_back(Append(db, "ROOM", date, QString("m%1").arg(i)));
    // A row for another room sits between every two ROOM rows, so page queries must filter by
    // room.
    Append(db, "OTHER", date, "elsewhere");
  }
  ASSERT_TRUE(db.FlushHistory());

  // The newest 20 rows, with the newest end reached.
  HistoryPage page = db.LoadNewestPage("ROOM", 20);
  EXPECT_TRUE(page.reachedNewest);
  std::vector<qint64> walked = Ids(page.rows);
  int pages = 1;
  // Each older page is keyed on the oldest row already held, and its rows are put in front.
  while (!page.reachedOldest) {
    ASSERT_FALSE(page.rows.isEmpty());
    page = db.LoadOlderPage("ROOM", HistoryKey::Of(page.rows.first()), 20);
    EXPECT_FALSE(page.reachedNewest);
    std::vector<qint64> older = Ids(page.rows);
    walked.insert(walked.begin(), older.begin(), older.end());
    // Stops the test if reachedOldest is never set.
    ASSERT_LT(++pages, 50);
  }
  // 250 = 12 × 20 + 10, so the thirteenth, short page is the one that reaches the oldest row.
  EXPECT_EQ(13, pages);  // 12 full pages and one of 10
  EXPECT_EQ(expected, walked);

  // And back down from the oldest row.
  ChatHistoryRecord oldest;
  ASSERT_TRUE(db.LoadHistoryRow(expected.front(), &oldest));
  EXPECT_TRUE(db.LoadOlderPage("ROOM", HistoryKey::Of(oldest), 20).rows.isEmpty());
  walked = {oldest.id};
  // Newer pages leave out the key row, so walked starts with the oldest id, and each next page is
  // keyed on the last row so far.
  page = db.LoadNewerPage("ROOM", HistoryKey::Of(oldest), 20);
  while (true) {
    std::vector<qint64> newer = Ids(page.rows);
    walked.insert(walked.end(), newer.begin(), newer.end());
    if (page.reachedNewest) break;
    ASSERT_LT(walked.size(), 300u);
    page = db.LoadNewerPage("ROOM", HistoryKey::Of(page.rows.last()), 20);
  }
  EXPECT_EQ(expected, walked);

  // The room of one row is exactly the page LoadHistory gives.
  EXPECT_EQ(Ids(db.LoadHistory("ROOM", 20)), Ids(db.LoadNewestPage("ROOM", 20).rows));
  EXPECT_TRUE(db.LoadNewestPage("NOBODY", 20).rows.isEmpty());
}

TEST_F(HistoryStoreTest, APageAroundARowHoldsItsNeighboursAndKnowsTheEnds) {
  ChatDatabase db(path_, "around");
  std::vector<qint64> ids;
  for (int i = 0; i < 30; ++i) {
    // One row per minute, 08:00 to 08:29, so date order and id order agree.
    ids.push_back(Append(db, "ROOM", QString("2026-02-01 08:%1:00").arg(i, 2, 10, QChar('0')), "x"));
  }
  const qint64 other = Append(db, "OTHER", "2026-02-01 08:00:00", "y");

  // Five on each side of ids[15] gives ids[10] through ids[20], eleven rows, with both ends still
  // beyond the page.
  HistoryPage page = db.LoadPageAround("ROOM", ids[15], 5, 5);
  EXPECT_EQ(std::vector<qint64>(ids.begin() + 10, ids.begin() + 21), Ids(page.rows));
  EXPECT_FALSE(page.reachedOldest);
  EXPECT_FALSE(page.reachedNewest);

  // Only two rows are older than ids[2] and 27 newer, so the page is the whole room and both ends
  // are reached.
  page = db.LoadPageAround("ROOM", ids[2], 5, 40);
  EXPECT_EQ(ids, Ids(page.rows));
  EXPECT_TRUE(page.reachedOldest);
  EXPECT_TRUE(page.reachedNewest);

  // With no neighbours asked for, only the row comes back. reachedOldest is false because older
  // rows exist, and reachedNewest is true because ids[29] is the last row.
  page = db.LoadPageAround("ROOM", ids[29], 0, 0);
  EXPECT_EQ(std::vector<qint64>{ids[29]}, Ids(page.rows));
  EXPECT_FALSE(page.reachedOldest);
  EXPECT_TRUE(page.reachedNewest);

  // A row of another room is not this room's.
  EXPECT_TRUE(db.LoadPageAround("ROOM", other, 5, 5).rows.isEmpty());
}

// Checks that the two page statements below use the room index and need no sort of their own.
TEST_F(HistoryStoreTest, PagesReadTheRoomIndexWithoutSorting) {
  ChatDatabase db(path_, "plan");
  Append(db, "ROOM", "2026-01-01 00:00:00", "x");
  db.FlushHistory();
  Shell shell(path_);
  // ?1 is the room, ?2 and ?3 the key row's date and id, ?4 the limit. The second condition keeps
  // rows of the key's second on the right side of its id.
  const char* const kPages[] = {
      "SELECT id, chat_room_uuid, sender_uuid, send_date, message_type, content FROM "
      "chat_history_info WHERE chat_room_uuid = ?1 AND send_date <= ?2 AND "
      "(send_date < ?2 OR id < ?3) ORDER BY send_date DESC, id DESC LIMIT ?4",
      "SELECT id, chat_room_uuid, sender_uuid, send_date, message_type, content FROM "
      "chat_history_info WHERE chat_room_uuid = ?1 AND send_date >= ?2 AND "
      "(send_date > ?2 OR id > ?3) ORDER BY send_date ASC, id ASC LIMIT ?4",
  };
  for (const char* sql : kPages) {
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(shell.get(), (std::string("EXPLAIN QUERY PLAN ") + sql).c_str(), -1, &stmt, nullptr));
    std::string plan;
    while (sqlite3_step(stmt) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)) + std::string("; ");
    sqlite3_finalize(stmt);
    // Equality on the room and a range on the date within the index named chat_history_room_date.
    EXPECT_NE(std::string::npos, plan.find("USING INDEX chat_history_room_date (chat_room_uuid=? AND send_date")) << plan;
    // A TEMP B-TREE step would mean the ORDER BY needs a separate sort.
    EXPECT_EQ(std::string::npos, plan.find("TEMP B-TREE")) << plan;
  }
}

// Appended rows stay in an open write batch until a flush, an event-loop turn or another write
// commits them.
TEST_F(HistoryStoreTest, BatchedRowsReadBackAtOnceAndReachOtherConnectionsAtTheCommit) {
  ChatDatabase db(path_, "batch");
  Shell shell(path_);
  const qint64 first = Append(db, "ROOM", "2026-03-01 09:00:00", "one");
  const qint64 second = Append(db, "ROOM", "2026-03-01 09:00:00", "two");
  // Ids are given out at once, before any commit, and in sequence.
  ASSERT_GT(first, 0);
  EXPECT_EQ(first + 1, second);
  // The writing connection already reads its own uncommitted rows, while the shell below sees
  // none.
  EXPECT_EQ(2, db.LoadNewestPage("ROOM", 10).rows.size());
  EXPECT_EQ(0, shell.Count("SELECT count(*) FROM chat_history_info"));
  ASSERT_TRUE(db.FlushHistory());
  EXPECT_EQ(2, shell.Count("SELECT count(*) FROM chat_history_info"));

  // Without a flush the batch commits on the event loop by itself.
  Append(db, "ROOM", "2026-03-01 09:00:01", "three");
  // qWaitFor runs the event loop while it polls, which lets the batch commit by itself.
  EXPECT_TRUE(QTest::qWaitFor([&] { return shell.Count("SELECT count(*) FROM chat_history_info") == 3; }, 5000));

  // Other writes (here a contact) commit the open batch with them, as they
  // always committed on return.
  Append(db, "ROOM", "2026-03-01 09:00:01", "four");
  BusinessCardInfo card;
  card.uuid = "PEER";
  card.nickName = "Peer";
  card.device = "peer-pc";
  ASSERT_TRUE(db.SaveContact(card));
  EXPECT_EQ(1, shell.Count("SELECT count(*) FROM contact_info"));
  // Four history rows: the two flushed, "three" from the event loop, and "four" committed along
  // with the contact.
  EXPECT_EQ(4, shell.Count("SELECT count(*) FROM chat_history_info"));

  // SaveHistory commits before it returns, and its row is searchable.
  ASSERT_TRUE(db.SaveHistory("ROOM", "ME", "2026-03-01 09:00:02", 0, "saved<br/>"));
  EXPECT_EQ(5, shell.Count("SELECT count(*) FROM chat_history_info"));
  EXPECT_EQ(1, Find("saved").hits.size());
  // Every row this object writes is in the index, none left pending.
  EXPECT_EQ(5, shell.Count("SELECT count(*) FROM chat_history_search"));
  EXPECT_EQ(0, shell.Count("SELECT count(*) FROM chat_history_search_pending"));
}

// Peer details stored beside a row allow looking it up by peer uuid, direction and seq.
TEST_F(HistoryStoreTest, ARowIsFoundAgainByItsPeerAndSeqUntilItIsDeleted) {
  ChatDatabase db(path_, "peer");
  ChatHistoryRecord row;
  row.chatRoomUuid = "ROOM";
  row.senderUuid = "PEER-UUID";
  row.sendDate = "2026-04-01 12:00:00";
  row.content = "hi";
  // The first, third and fourth values come back below as device, seq and outgoing.
  HistoryPeer theirs{"peer-pc", "PEER-UUID", 7, false};
  const qint64 received = db.AppendHistory(row, &theirs);
  row.senderUuid = "ME";
  HistoryPeer ours{"peer-pc", "PEER-UUID", 7, true};
  const qint64 sent = db.AppendHistory(row, &ours);
  ASSERT_TRUE(db.FlushHistory());

  // The same seq in both directions names two different rows.
  EXPECT_EQ(received, db.FindHistoryBySeq("PEER-UUID", false, 7));
  EXPECT_EQ(sent, db.FindHistoryBySeq("PEER-UUID", true, 7));
  EXPECT_EQ(-1, db.FindHistoryBySeq("PEER-UUID", false, 8));
  EXPECT_EQ(-1, db.FindHistoryBySeq("SOMEONE", false, 7));
  HistoryPeer back;
  ASSERT_TRUE(db.LoadHistoryPeer(sent, &back));
  EXPECT_EQ("peer-pc", back.device);
  EXPECT_EQ(7, back.seq);
  EXPECT_TRUE(back.outgoing);

  Shell shell(path_);
  // A delete through another connection also removes the row's peer details, as the next two
  // lookups show.
  shell.Exec("DELETE FROM chat_history_info WHERE id = " + std::to_string(sent));
  EXPECT_EQ(-1, db.FindHistoryBySeq("PEER-UUID", true, 7));
  EXPECT_FALSE(db.LoadHistoryPeer(sent, &back));
}

// Search over the stored plain text: Chinese matched on single characters or pairs, English
// case-folded, and text split by tags or emoji.
TEST_F(HistoryStoreTest, SearchFindsChineseEnglishAndMixedWordsOfAnyLength) {
  ChatDatabase db(path_, "search");
  const qint64 meeting = Append(db, "A", "2026-05-01 09:00:00", "明天下午三点开会<br/>");
  const qint64 english = Append(db, "A", "2026-05-01 09:01:00", "The&nbsp;Quarterly&nbsp;report&nbsp;is&nbsp;ready<br/>");
  const qint64 mixed = Append(db, "B", "2026-05-01 09:02:00", "请看v2版本的PDF文件<br/>");
  const qint64 split = Append(db, "B", "2026-05-01 09:03:00", "项<img src=\":/image/face/emoji_01.png\"/>目进度 pro<span>ject</span><br/>");
  const qint64 file = Append(db, "A", "2026-05-01 09:04:00", "/home/me/QNChat/会议纪要.docx", 1);
  const qint64 smile = Append(db, "B", "2026-05-01 09:04:30", "好😀x");
  Append(db, "B", "2026-05-01 09:05:00", "nothing to see<br/>");
  ASSERT_TRUE(db.FlushHistory());

  EXPECT_EQ(std::vector<qint64>{meeting}, Ids(Find("下午三点")));
  EXPECT_EQ(std::vector<qint64>{meeting}, Ids(Find("开会")));                // two characters
  // "会" is in both the meeting and the file's name. The file was sent later (09:04), so it ranks
  // first.
  EXPECT_EQ((std::vector<qint64>{file, meeting}), Ids(Find("会")));          // one, newest first
  EXPECT_EQ(std::vector<qint64>{english}, Ids(Find("quarterly")));           // case folded
  EXPECT_EQ(std::vector<qint64>{english}, Ids(Find("report is")));           // two words
  EXPECT_EQ(std::vector<qint64>{mixed}, Ids(Find("v2版本")));
  EXPECT_EQ(std::vector<qint64>{mixed}, Ids(Find("pdf文件")));
  EXPECT_EQ(std::vector<qint64>{mixed}, Ids(Find("版本 v2")));               // a short and a long word
  EXPECT_EQ(std::vector<qint64>{split}, Ids(Find("项目进度")));               // across an emoji
  EXPECT_EQ(std::vector<qint64>{split}, Ids(Find("project")));               // across a tag
  EXPECT_EQ(std::vector<qint64>{file}, Ids(Find("会议纪要")));                // a file's name
  EXPECT_EQ(std::vector<qint64>{smile}, Ids(Find("😀")));                    // outside the BMP
  EXPECT_EQ(std::vector<qint64>{smile}, Ids(Find("好😀")));
  EXPECT_EQ(std::vector<qint64>{smile}, Ids(Find("😀X")));
  // "nbsp" and "emoji" occur only in markup, which is removed before indexing.
  EXPECT_TRUE(Find("nbsp").hits.isEmpty());                                  // markup is not text
  EXPECT_TRUE(Find("emoji").hits.isEmpty());
  // A query of blanks alone finds nothing, not every row.
  EXPECT_TRUE(Find("   ").hits.isEmpty());

  // One conversation only.
  EXPECT_EQ(std::vector<qint64>{file}, Ids(Find("会议", "A")));
  EXPECT_TRUE(Find("项目", "A").hits.isEmpty());

  // What a result carries.
  HistorySearchResult result = Find("QUARTERLY report");
  ASSERT_EQ(1, result.hits.size());
  const HistorySearchHit& hit = result.hits[0];
  EXPECT_EQ("A", hit.chatRoomUuid);
  EXPECT_EQ("PEER", hit.senderUuid);
  EXPECT_EQ("2026-05-01 09:01:00", hit.sendDate);
  EXPECT_EQ("The Quarterly report is ready\n", hit.text);
  ASSERT_EQ(2, hit.spans.size());
  // In "The Quarterly report is ready\n", "Quarterly" starts at 4 with length 9, and "report"
  // starts at 14 (4 + 9 + 1 blank) with length 6.
  EXPECT_EQ(4, hit.spans[0].start);
  EXPECT_EQ(9, hit.spans[0].length);
  EXPECT_EQ(14, hit.spans[1].start);
  EXPECT_EQ(6, hit.spans[1].length);
}

// Quotes, index operators, SQL and LIKE wildcards in a query all match as literal text.
TEST_F(HistoryStoreTest, QueryTextIsNeverSqlNorIndexSyntax) {
  ChatDatabase db(path_, "literal");
  const char* const kTexts[] = {
      "he said \"hello\" twice",  "a*b wildcard",          "NEAR(one two)",
      "x' OR '1'='1",             "'); DROP TABLE chat_history_info; --", "100% sure_thing",
      "one AND two OR NOT three", "col:umn ^start",
  };
  std::vector<qint64> ids;
  // toHtmlEscaped stores the text as HTML, for example " as &quot;. The plain text then decodes it
  // back, so the queries match the original characters.
  for (const char* text : kTexts) ids.push_back(Append(db, "R", "2026-06-01 00:00:00", QString::fromUtf8(text).toHtmlEscaped()));
  ASSERT_TRUE(db.FlushHistory());

  EXPECT_EQ(std::vector<qint64>{ids[0]}, Ids(Find("\"hello\"")));
  EXPECT_EQ(std::vector<qint64>{ids[0]}, Ids(Find("\"")));
  EXPECT_EQ(std::vector<qint64>{ids[1]}, Ids(Find("a*b")));
  EXPECT_EQ(std::vector<qint64>{ids[1]}, Ids(Find("*")));
  EXPECT_EQ(std::vector<qint64>{ids[2]}, Ids(Find("NEAR(one")));
  EXPECT_EQ(std::vector<qint64>{ids[3]}, Ids(Find("' OR '1'='1")));
  EXPECT_EQ(std::vector<qint64>{ids[4]}, Ids(Find("'); DROP TABLE chat_history_info; --")));
  EXPECT_EQ(std::vector<qint64>{ids[5]}, Ids(Find("%")));
  // "_" is literal: "sure_thing" and "chat_history_info" contain it. Rows of one date rank higher
  // id first.
  EXPECT_EQ((std::vector<qint64>{ids[5], ids[4]}), Ids(Find("_")));  // chat_history_info too
  EXPECT_EQ(std::vector<qint64>{ids[6]}, Ids(Find("AND two OR")));
  EXPECT_EQ(std::vector<qint64>{ids[7]}, Ids(Find("col:umn")));
  EXPECT_EQ(std::vector<qint64>{ids[7]}, Ids(Find("^start")));
  // NEAR is not an operator here. "NEAR(one three)" is not in any row, so nothing is found.
  EXPECT_TRUE(Find("NEAR(one three)").hits.isEmpty());
  // With case folding, "OR" matches "OR" in ids[6] and ids[3] and "or" inside "history" in ids[4].
  EXPECT_EQ((std::vector<qint64>{ids[6], ids[4], ids[3]}), Ids(Find("OR")));  // "history" too
  Shell shell(path_);
  // All eight rows are still there, so no query text ran as SQL.
  EXPECT_EQ(8, shell.Count("SELECT count(*) FROM chat_history_info"));
}

// A file made by the older schema alone holds 3001 rows. It is searched first by scanning, then
// through the index as it is built.
TEST_F(HistoryStoreTest, AFileWrittenBeforeTheIndexIsSearchedWhileAndAfterItIsBuilt) {
  {
    Shell old(path_);
    for (const char* sql : kOldSchema) old.Exec(sql);
    // A single transaction around the 3000 inserts keeps setup to one commit.
    old.Exec("BEGIN");
    for (int i = 0; i < 3000; ++i) {
      old.Exec("INSERT INTO chat_history_info (chat_room_uuid, sender_uuid, send_date, "
               "message_type, content) VALUES ('OLD', 'PEER', '2025-01-01 00:00:00', 0, 'filler&nbsp;" +
               std::to_string(i) + "<br/>')");
    }
    old.Exec("INSERT INTO chat_history_info (chat_room_uuid, sender_uuid, send_date, message_type, "
             "content) VALUES ('OLD', 'PEER', '2025-01-01 00:00:00', 0, '周报<img src=\":/image/face/emoji_02.png\"/>已发&nbsp;weekly')");
    // Row 1 gets an earlier date. "0" holds no "17", so that row is not among the expected hits.
    old.Exec("UPDATE chat_history_info SET send_date = '2024-12-31 00:00:00' WHERE id = 1");
    old.Exec("COMMIT");
  }
  ChatDatabase db(path_, "old");  // the program starts: the index is created empty
  ASSERT_TRUE(db.IsConnected());
  HistorySearcher searcher(path_);
  ASSERT_TRUE(searcher.IsOpen());
  EXPECT_FALSE(searcher.IndexComplete());

  HistorySearchQuery query;
  query.text = "周报已发";
  HistorySearchResult before = searcher.Search(query);
  EXPECT_TRUE(before.indexing);
  ASSERT_EQ(1, before.hits.size());
  // Found before any indexing, across the emoji image between 周报 and 已发.
  EXPECT_EQ(3001, before.hits[0].id);
  // What a plain scan finds: the rows whose number holds "17", newest first.
  std::vector<qint64> scanned;
  for (int i = 2999; i >= 0 && scanned.size() < 200; --i) {
    if (std::to_string(i).find("17") != std::string::npos) scanned.push_back(i + 1);
  }
  query.text = "filler 17";
  query.limit = 200;
  EXPECT_EQ(scanned, Ids(searcher.Search(query)));

  // While the program's own write batch is open the build steps aside
  // rather than make the GUI thread wait for it.
  ChatHistoryRecord row;
  row.chatRoomUuid = "NEW";
  row.senderUuid = "ME";
  row.sendDate = "2025-01-02 00:00:00";
  row.content = "fresh";
  // The row is committed only when the batch ends, so a batch stays open after this call.
  ASSERT_EQ(3002, db.AppendHistory(row));
  // With the batch open, a build step indexes nothing and returns 0.
  EXPECT_EQ(0, searcher.IndexSome(1000));
  ASSERT_TRUE(db.FlushHistory());

  // Part way, then to the end.
  EXPECT_EQ(1000, searcher.IndexSome(1000));
  HistorySearchResult partway = searcher.Search(query);
  EXPECT_TRUE(partway.indexing);
  EXPECT_EQ(scanned, Ids(partway));
  // Repeats until a step indexes nothing.
  while (searcher.IndexSome(1000) > 0) {
  }
  EXPECT_TRUE(searcher.IndexComplete());
  HistorySearchResult after = searcher.Search(query);
  EXPECT_FALSE(after.indexing);
  EXPECT_EQ(scanned, Ids(after));
  Shell shell(path_);
  // Every row is in the search table, the one appended during the build included.
  EXPECT_EQ(3002, shell.Count("SELECT count(*) FROM chat_history_search"));
}

// Rows written by a connection with no program code are still queued for indexing, and rows that
// change or go away leave no stale hits.
TEST_F(HistoryStoreTest, RowsOfAnotherWriterAreFoundAndADeletedConversationLeavesNoHits) {
  ChatDatabase db(path_, "writers");
  Append(db, "KEEP", "2026-07-01 10:00:00", "budget&nbsp;plan");
  Append(db, "GONE", "2026-07-01 10:00:01", "budget&nbsp;review");
  ASSERT_TRUE(db.FlushHistory());

  Shell shell(path_);  // knows nothing of this program
  shell.Exec("INSERT INTO chat_history_info (chat_room_uuid, sender_uuid, send_date, message_type, "
             "content) VALUES ('GONE', 'X', '2026-07-01 10:00:02', 0, 'bud<b>get</b>&nbsp;draft')");
  // The shell's insert alone queued one pending row.
  EXPECT_EQ(1, shell.Count("SELECT count(*) FROM chat_history_search_pending"));
  // The pending row is already found before it is indexed: two "budget" rows of this program plus
  // the shell's.
  EXPECT_EQ(3, Find("budget").hits.size());
  EXPECT_EQ(3, Find("bu").hits.size());
  HistorySearcher searcher(path_);
  EXPECT_EQ(1, searcher.IndexSome(100));
  EXPECT_EQ(0, shell.Count("SELECT count(*) FROM chat_history_search_pending"));
  EXPECT_EQ(3, Find("budget").hits.size());

  // A changed row is found by its new text only, before and after the
  // worker has indexed it again and dropped its old character pairs.
  shell.Exec("UPDATE chat_history_info SET content = 'forecast' WHERE content LIKE 'budget&nbsp;plan'");
  EXPECT_EQ(2, Find("budget").hits.size());
  EXPECT_EQ(1, Find("forecast").hits.size());
  EXPECT_TRUE(Find("pl").hits.isEmpty());
  EXPECT_EQ(1, Find("fo").hits.size());
  EXPECT_EQ(1, shell.Count("SELECT count(*) FROM chat_history_search_purge"));
  // Two steps: the old pairs are purged first, then the row is indexed again with its new text.
  EXPECT_EQ(2, searcher.IndexSome(100));  // the old pairs, then the new text
  EXPECT_EQ(0, shell.Count("SELECT count(*) FROM chat_history_search_purge"));
  EXPECT_TRUE(Find("pl").hits.isEmpty());
  EXPECT_EQ(1, Find("fo").hits.size());
  // Puts the old text back, which queues the row again. The count below shows it as the one
  // pending row.
  shell.Exec("UPDATE chat_history_info SET content = 'budget&nbsp;plan' WHERE content = 'forecast'");

  shell.Exec("DELETE FROM chat_history_info WHERE chat_room_uuid = 'GONE'");
  // Right after the delete, before any build step, only the KEEP row is still found.
  EXPECT_EQ(1, Find("budget").hits.size());
  EXPECT_EQ(1, Find("bu").hits.size());
  EXPECT_EQ(0, shell.Count("SELECT count(*) FROM chat_history_search"));
  EXPECT_EQ(1, shell.Count("SELECT count(*) FROM chat_history_search_pending"));  // the changed row
  EXPECT_GT(searcher.IndexSome(100), 0);
  EXPECT_TRUE(searcher.IndexComplete());
  // Id 1 is the first row appended, "budget&nbsp;plan" in room KEEP.
  EXPECT_EQ(std::vector<qint64>{1}, Ids(Find("bu")));
  EXPECT_TRUE(Find("review").hits.isEmpty());
  EXPECT_TRUE(Find("dr").hits.isEmpty());
}

// The worker object builds the index in the background while searches come in, and a newer search
// supersedes or follows a cancelled one.
TEST_F(HistoryStoreTest, TheWorkerBuildsTheIndexAndANewerSearchCancelsAnOlderOne) {
  {
    Shell old(path_);
    for (const char* sql : kOldSchema) old.Exec(sql);
    old.Exec("BEGIN");
    for (int i = 0; i < 60000; ++i) {
      old.Exec("INSERT INTO chat_history_info (chat_room_uuid, sender_uuid, send_date, "
               "message_type, content) VALUES ('R', 'P', '2025-01-01 00:00:00', 0, '第" +
               std::to_string(i) + "条消息&nbsp;message')");
    }
    old.Exec("COMMIT");
  }
  ChatDatabase db(path_, "worker");
  HistorySearch search(path_);
  QSignalSpy results(&search, &HistorySearch::Sig_Results);
  QSignalSpy complete(&search, &HistorySearch::Sig_IndexComplete);

  // Two characters outside the Basic Multilingual Plane cannot use the
  // character-pair index: a scan of every row, which the next search
  // supersedes at once, so only the second one is ever answered.
  HistorySearchQuery slow;
  slow.text = "😀😀";
  // Each search returns an increasing generation, which its result carries back.
  const quint64 first = search.Search(slow);
  HistorySearchQuery fast;
  fast.text = "第59999条";
  const quint64 second = search.Search(fast);
  EXPECT_GT(second, first);
  // The first result to arrive has to be the second search's.
  ASSERT_TRUE(results.wait(20000));
  // A cancelled search delivers nothing; the one after it comes alone.
  search.Search(slow);
  search.Cancel();
  HistorySearchQuery last;
  last.text = "第0条";
  const quint64 third = search.Search(last);
  // Exactly two results: the superseded search and the cancelled one never answer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() >= 2; }, 20000));
  ASSERT_EQ(2, results.size());
  HistorySearchResult answer = results[0][0].value<HistorySearchResult>();
  EXPECT_EQ(second, answer.generation);
  ASSERT_EQ(1, answer.hits.size());
  // "第59999条" occurs only in the row with i=59999, which has id 60000.
  EXPECT_EQ(60000, answer.hits[0].id);
  answer = results[1][0].value<HistorySearchResult>();
  EXPECT_EQ(third, answer.generation);
  ASSERT_EQ(1, answer.hits.size());
  // "第0条" needs 第 right before 0, so "第10条" does not match and only id 1 is found.
  EXPECT_EQ(1, answer.hits[0].id);

  // The completion signal may already have arrived during the searches, so the wait is only needed
  // if it has not.
  ASSERT_TRUE(complete.size() == 1 || complete.wait(60000));
  EXPECT_TRUE(search.IndexComplete());
  Shell shell(path_);
  // All 60000 old rows were indexed by the worker.
  EXPECT_EQ(60000, shell.Count("SELECT count(*) FROM chat_history_search"));
}

}  // namespace
