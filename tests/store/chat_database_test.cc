// The chat database on real files in a temporary directory. The statements
// the driver runs are recorded through SQLite's trace hook, and the schema is
// read back with the plain C interface, independently of Qt.
#include "store/chat_database.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"

namespace {

// The six statements, in the order the tables are created.
const std::vector<std::pair<std::string, std::string>> kSchema = {
    {"chat_history_info",
     "CREATE TABLE IF NOT EXISTS chat_history_info (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "chat_room_uuid TEXT NOT NULL , sender_uuid TEXT NOT NULL , send_date DATETIME NOT NULL, "
     "message_type INTEGER NOT NULL DEFAULT 0, content TEXT)"},
    {"chat_list_info",
     "CREATE TABLE IF NOT EXISTS chat_list_info (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "chat_room_uuid TEXT UNIQUE, content TEXT, date DATETIME, reference_uuid TEXT UNIQUE, "
     "no_disturbing BOOLEAN DEFAULT FALSE, new_message_count INTEGER DEFAULT 0, FOREIGN KEY "
     "(reference_uuid) REFERENCES contact_info(uuid))"},
    {"contact_group_info",
     "CREATE TABLE IF NOT EXISTS contact_group_info (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "group_ref_uuid TEXT, contact_ref_uuid TEXT UNIQUE, FOREIGN KEY (group_ref_uuid) "
     "REFERENCES group_info(group_uuid), FOREIGN KEY (contact_ref_uuid) REFERENCES "
     "contact_info(uuid))"},
    {"contact_info",
     "CREATE TABLE IF NOT EXISTS contact_info (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT "
     "NOT NULL, device TEXT NOT NULL, uuid TEXT NOT NULL UNIQUE, section TEXT, position TEXT, "
     "telephone TEXT, email TEXT, remark TEXT)"},
    {"file_record_info",
     "CREATE TABLE IF NOT EXISTS file_record_info (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "file_abs_url TEXT NOT NULL, send_date DATETIME NOT NULL, sender_ref_uuid TEXT NOT NULL, "
     "chat_ref_uuid TEXT NOT NULL, FOREIGN KEY (sender_ref_uuid) REFERENCES contact_info(uuid), "
     "FOREIGN KEY (chat_ref_uuid) REFERENCES contact_info(uuid))"},
    {"group_info",
     "CREATE TABLE IF NOT EXISTS group_info (id INTEGER PRIMARY KEY AUTOINCREMENT, group_uuid "
     "TEXT UNIQUE, group_name TEXT) "},
};

// Every statement any SQLite connection of this process runs, as written.
std::vector<std::string> g_traced;

// Trace callback for SQLITE_TRACE_STMT, where the fourth argument is the statement's SQL text as
// prepared, before any values are bound. Tests can therefore compare against kSchema byte for
// byte. It returns zero, and every statement from every traced connection is appended to g_traced,
// which SetUp clears.
int TraceStatement(unsigned, void*, void*, void* text) {
  g_traced.emplace_back(static_cast<const char*>(text));
  return 0;
}

// Auto-extension entry point. SQLite runs it for each connection opened after it is registered, so
// both the database's own connections and RawDb's are traced. It returns SQLITE_OK so that opening
// the connection goes on.
int InstallTrace(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &TraceStatement, nullptr);
  return SQLITE_OK;
}

// One log call as the sink received it: the level and the text after formatting.
struct LogLine {
  int level;
  std::string text;
};
// Filled by CollectLog and cleared in SetUp, so the counts in each test cover only that test's
// calls.
std::vector<LogLine> g_log;

// Log sink registered through SetLogSink. vsnprintf cuts a message longer than 1023 bytes and
// still ends it with a terminator, so the text comparisons below only hold for short lines.
void CollectLog(int level, const char* format, va_list args, void*) {
  char line[1024];
  vsnprintf(line, sizeof(line), format, args);
  g_log.push_back({level, line});
}

// Counts lines that match the level and the whole text. Each bool adds 1 or 0 to the sum.
int CountLog(int level, const std::string& text) {
  int n = 0;
  for (const LogLine& line : g_log) n += line.level == level && line.text == text;
  return n;
}

// Counts lines at the level that start with the prefix and carry at least one more character. With
// prefix "Query error:: ", the line "Query error:: x" counts, but a bare "Query error:: " does
// not. So a failure line only counts when some error text follows the prefix.
int CountLogPrefix(int level, const std::string& prefix) {
  int n = 0;
  for (const LogLine& line : g_log) {
    n += line.level == level && line.text.compare(0, prefix.size(), prefix) == 0 &&
         line.text.size() > prefix.size();
  }
  return n;
}

// Reads a file with the plain C interface.
class RawDb {
 public:
  // sqlite3_open creates a missing file but not a missing directory, which is why tests run
  // QDir().mkpath on "data" before using this. A failure is only an EXPECT, so the test carries on
  // with a handle that cannot be used.
  explicit RawDb(const QString& path) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(path.toUtf8().constData(), &db_));
  }
  // Column finalizes every statement it prepares, so no statement stays open when sqlite3_close
  // runs.
  ~RawDb() { sqlite3_close(db_); }
  // Runs one or more statements and reports any failure along with the SQL and SQLite's message.
  // sqlite3_free accepts the null pointer left when there was no error.
  void Exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error))
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  }
  // The first column of every row, as text ("<null>" for NULL).
  std::vector<std::string> Column(const std::string& sql) {
    // If prepare fails, stmt stays null, the loop is skipped and an empty vector comes back.
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr)) << sql;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      // sqlite3_column_text turns integers into text, so "SELECT count(*)" comes back as "1".
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Takes CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH out of this thread's
// effective set while alive, so that root too meets file permissions.
class DacCapabilitiesDropped {
 public:
  // capget with version 3 fills two 32-bit words, and pid 0 names the calling thread. Both
  // capabilities are numbered below 32, so they sit in word 0. Only the effective set is reduced
  // and the permitted set is kept, which is what allows the destructor to raise them again. For a
  // process without these capabilities the mask changes nothing.
  DacCapabilitiesDropped() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, reduced);
  }
  // Restores the effective set saved in the constructor.
  ~DacCapabilitiesDropped() { syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
};

class ChatDatabaseTest : public testing::Test {
 protected:
  // Registers the tracer for every connection opened later in the process. The cast is needed
  // because sqlite3_auto_extension takes a plain void(*)(void). TearDownTestSuite removes it so
  // that connections outside this suite are not traced.
  static void SetUpTestSuite() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&InstallTrace)); }
  static void TearDownTestSuite() { sqlite3_reset_auto_extension(); }

  // dir_ is a member, so each test gets a new temporary directory. The "data" subdirectory does
  // not exist yet. The first test opens ChatDatabase straight on path_ and expects a connection,
  // so the constructor must create it; tests that open RawDb first call mkpath themselves.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.path() + "/data/QNChat.db";
    g_traced.clear();
    g_log.clear();
    // Routes the program's log into g_log. TearDown detaches the sink so that nothing writes into
    // g_log once the test is over.
    SetLogSink(&CollectLog, nullptr);
  }
  void TearDown() override { SetLogSink(nullptr, nullptr); }

  static BusinessCardInfo Card(const QString& uuid, const QString& name, const QString& remark = "") {
    BusinessCardInfo card;
    card.uuid = uuid;
    card.nickName = name;
    card.remark = remark;
    card.device = name + "-pc";
    card.section = "section " + name;
    card.position = "position " + name;
    card.telephone = "tel " + name;
    card.email = name + "@example.org";
    return card;
  }

  QTemporaryDir dir_;
  QString path_;
};

// Traces the creation of a new file, then reads back its schema and index through the C interface.
TEST_F(ChatDatabaseTest, CreatesTheSixTablesInOrderWithTheirStatementsAndTheHistoryIndex) {
  {
    // The inner scope ends the database object before the traces, the log and the file are
    // examined.
    ChatDatabase db(path_, "schema");
    EXPECT_TRUE(db.IsConnected());
  }
  // Statements reach the driver byte for byte (the trailing blank included).
  // The search index's own tables are created after them.
  std::vector<std::string> creates;
  // A traced statement matches a table only if the name is followed by a blank, so a table whose
  // name merely starts with a schema name is not counted. creates keeps the traced order, and that
  // order is compared with kSchema's.
  for (const std::string& sql : g_traced) {
    for (const auto& table : kSchema) {
      if (sql.rfind("CREATE TABLE IF NOT EXISTS " + table.first + " ", 0) == 0) creates.push_back(sql);
    }
  }
  ASSERT_EQ(kSchema.size(), creates.size());
  for (size_t i = 0; i < kSchema.size(); ++i) EXPECT_EQ(kSchema[i].second, creates[i]);

  // Seven lines: the connect line, then one line per table in kSchema order, all at the level
  // these tests use for success.
  ASSERT_GE(g_log.size(), 7u);
  EXPECT_EQ(30, g_log[0].level);
  EXPECT_EQ("connect database success", g_log[0].text);
  for (size_t i = 0; i < kSchema.size(); ++i) {
    EXPECT_EQ(30, g_log[i + 1].level);
    EXPECT_EQ(kSchema[i].first + " table created successfully!", g_log[i + 1].text);
  }

  // SQLite keeps the text from the table name on, without "IF NOT EXISTS"
  // and without what follows the closing parenthesis.
  RawDb raw(path_);
  // Derives what sqlite_master should hold. "CREATE TABLE IF NOT EXISTS " is replaced by "CREATE
  // TABLE " and trailing blanks are stripped, so group_info's text ending in ") " is expected to
  // be stored ending in ")".
  for (const auto& [name, sql] : kSchema) {
    std::string stored = "CREATE TABLE " + sql.substr(std::string("CREATE TABLE IF NOT EXISTS ").size());
    while (stored.back() == ' ') stored.pop_back();
    EXPECT_EQ(std::vector<std::string>{stored},
              raw.Column("SELECT sql FROM sqlite_master WHERE type='table' AND name='" + name + "'"));
  }
  // "sql IS NOT NULL" leaves out the automatic indexes behind UNIQUE columns, so this lists the
  // columns of the explicitly created history index in order: the room first, then the date.
  EXPECT_EQ((std::vector<std::string>{"chat_room_uuid", "send_date"}),
            raw.Column("SELECT name FROM pragma_index_info((SELECT name FROM sqlite_master WHERE "
                       "type='index' AND tbl_name='chat_history_info' AND sql IS NOT NULL))"));
}

// A file built from the schema statements alone, without the history index, already holds one row.
TEST_F(ChatDatabaseTest, AnOlderFileKeepsItsRowsAndGainsTheIndex) {
  // RawDb cannot create the directory, so it is made first.
  QDir().mkpath(dir_.path() + "/data");
  {
    // The raw connection is closed when this scope ends, before ChatDatabase opens the file.
    RawDb raw(path_);
    for (const auto& table : kSchema) raw.Exec(table.second);
    raw.Exec("INSERT INTO chat_history_info (chat_room_uuid, sender_uuid, send_date, message_type, "
             "content) VALUES ('room', 'me', '2024-01-02 03:04:05', 0, 'kept')");
  }
  ChatDatabase db(path_, "old");
  ASSERT_TRUE(db.IsConnected());
  QList<ChatHistoryRecord> history = db.LoadHistory("room", 20);
  ASSERT_EQ(1, history.size());
  EXPECT_EQ("kept", history[0].content);
  RawDb raw(path_);
  // Exactly one explicitly created index on the history table once the database has opened the
  // older file.
  EXPECT_EQ(std::vector<std::string>{"1"},
            raw.Column("SELECT count(*) FROM sqlite_master WHERE type='index' AND "
                       "tbl_name='chat_history_info' AND sql IS NOT NULL"));
}

TEST_F(ChatDatabaseTest, ContactsAreReplacedByUuidAndFoundByNameOrRemark) {
  ChatDatabase db(path_, "contacts");
  ASSERT_TRUE(db.SaveContact(Card("u1", "alice")));
  ASSERT_TRUE(db.SaveContact(Card("u2", "bob", "boss")));
  // Both first saves log an insert line. The third save below replaces a contact that already
  // exists.
  EXPECT_EQ(2, CountLog(30, "Data INSERTed successfully!"));
  RawDb raw(path_);
  // The id is captured so that the check below can show the saved contact came back under a new
  // id, not the one it had before.
  std::string firstId = raw.Column("SELECT id FROM contact_info WHERE uuid='u1'").at(0);

  BusinessCardInfo renamed = Card("u1", "alicia", "friend");
  ASSERT_TRUE(db.SaveContact(renamed));
  QList<BusinessCardInfo> cards = db.LoadContacts();
  EXPECT_EQ(1, CountLog(30, "Query executed successfully!"));
  ASSERT_EQ(2, cards.size());
  // The test does not fix the order of LoadContacts, so the card is picked by uuid.
  const BusinessCardInfo& loaded = cards[0].uuid == "u1" ? cards[0] : cards[1];
  EXPECT_EQ("alicia", loaded.nickName);
  EXPECT_EQ("friend", loaded.remark);
  EXPECT_EQ("alicia-pc", loaded.device);
  EXPECT_EQ("section alicia", loaded.section);
  EXPECT_EQ("position alicia", loaded.position);
  EXPECT_EQ("tel alicia", loaded.telephone);
  EXPECT_EQ("alicia@example.org", loaded.email);
  EXPECT_EQ(0, loaded.online);
  EXPECT_NE(firstId, raw.Column("SELECT id FROM contact_info WHERE uuid='u1'").at(0));

  // One bound value serves both LIKEs.
  ASSERT_EQ(1, db.SearchContacts("bos").size());
  EXPECT_EQ("u2", db.SearchContacts("bos")[0].uuid);
  EXPECT_EQ("u1", db.SearchContacts("lic").value(0).uuid);
  // "_" reaches LIKE unescaped and matches any single character, so both contacts qualify.
  EXPECT_EQ(2, db.SearchContacts("_").size());  // a LIKE wildcard
  EXPECT_TRUE(db.SearchContacts("nobody").isEmpty());
}

// Groups and memberships whose uuids hold single quotes, including text shaped like an injected
// condition.
TEST_F(ChatDatabaseTest, GroupsAndMembershipWithUuidsHoldingQuotes) {
  ChatDatabase db(path_, "groups");
  ASSERT_TRUE(db.SaveGroup("g1", "friends"));
  ASSERT_TRUE(db.SaveGroup("g'2", "work"));
  // Same uuid again: the row is replaced, so two groups remain and g1 carries the newer name. Each
  // of the three saves still logs an insert.
  ASSERT_TRUE(db.SaveGroup("g1", "old friends"));
  EXPECT_EQ(3, CountLog(30, "Record INSERTed into group_info successfully!"));
  // The expected order puts g'2 before the replaced g1.
  QList<GroupInfo> groups = db.LoadGroups();
  ASSERT_EQ(2, groups.size());
  EXPECT_EQ("g'2", groups[0].groupUuid);
  EXPECT_EQ("g1", groups[1].groupUuid);
  EXPECT_EQ("old friends", groups[1].groupName);

  ASSERT_TRUE(db.SetContactGroup("c'1", "g'2"));
  ASSERT_TRUE(db.SetContactGroup("c2", "g1"));
  // contact_ref_uuid is UNIQUE, so this moves c2 to g'2 and does not add a second membership.
  ASSERT_TRUE(db.SetContactGroup("c2", "g'2"));  // a contact is in one group
  EXPECT_EQ(3, CountLog(30, "Record INSERTed into contact_group_info successfully!"));
  EXPECT_EQ("g'2", db.GetContactGroup("c'1"));
  EXPECT_EQ("g'2", db.GetContactGroup("c2"));
  // An unknown contact gives an empty string, not an error.
  EXPECT_EQ("", db.GetContactGroup("c3"));
  // Text spliced into the statement would have matched every row here.
  EXPECT_EQ("", db.GetContactGroup("x' OR '1'='1"));
  // No query failed, so no quote in any uuid broke a statement.
  EXPECT_EQ(0, CountLogPrefix(20, "Query error:: "));

  ASSERT_TRUE(db.DeleteGroup("g'2"));
  EXPECT_EQ(1, CountLog(30, "Record DELETE from group_info successfully!"));
  ASSERT_EQ(1, db.LoadGroups().size());
}

// The conversation list is stored per contact and read through a join with contact_info.
TEST_F(ChatDatabaseTest, ConversationListJoinsContactsAndKeepsOneEntryPerContact) {
  ChatDatabase db(path_, "chatlist");
  ASSERT_TRUE(db.SaveContact(Card("u1", "alice")));
  ASSERT_TRUE(db.SaveContact(Card("u2", "bob", "boss")));
  ASSERT_TRUE(db.SaveChatListEntry("u1", "room1", "2024-05-01 10:00:00", "hi", false, 0));
  ASSERT_TRUE(db.SaveChatListEntry("u2", "room2", "2024-05-02 10:00:00", "yo", true, 3));
  // Same contact again: replaces its entry.
  ASSERT_TRUE(db.SaveChatListEntry("u1", "room1", "2024-05-03 10:00:00", "later", false, 7));
  // No such contact: stored but never listed.
  ASSERT_TRUE(db.SaveChatListEntry("u9", "room9", "2024-05-04 10:00:00", "ghost", false, 0));
  // Four saves log four insert lines, the replacing one and the unlisted one included.
  EXPECT_EQ(4, CountLog(30, "Record INSERTed into chat_list_info successfully!"));

  // The join leaves out u9, which has no contact row. The expected order puts room2 before room1,
  // unlike SearchChatList further down.
  QList<ChatListRecord> list = db.LoadChatList();
  EXPECT_EQ(1, CountLog(30, "JOIN query executed successfully!"));
  ASSERT_EQ(2, list.size());
  EXPECT_EQ("room2", list[0].chatRoomUuid);
  EXPECT_EQ("bob", list[0].card.nickName);
  EXPECT_EQ("boss", list[0].card.remark);
  EXPECT_TRUE(list[0].noDisturbing);
  EXPECT_EQ(3, list[0].newMessageCount);
  EXPECT_EQ("room1", list[1].chatRoomUuid);
  EXPECT_EQ("later", list[1].content);
  EXPECT_EQ("2024-05-03 10:00:00", list[1].date);
  EXPECT_FALSE(list[1].noDisturbing);
  EXPECT_EQ(7, list[1].newMessageCount);

  // An empty search returns every listed entry, newest date first.
  QList<ChatListRecord> all = db.SearchChatList("");
  ASSERT_EQ(2, all.size());
  EXPECT_EQ("room1", all[0].chatRoomUuid);  // newest first
  QList<ChatListRecord> byRemark = db.SearchChatList("oss");
  ASSERT_EQ(1, byRemark.size());
  EXPECT_EQ("u2", byRemark[0].card.uuid);
  // "%" acts as a LIKE wildcard and matches both entries.
  EXPECT_EQ(2, db.SearchChatList("%").size());
}

// Ordering within one send date, with a room uuid that holds a quote and a second room mixed in.
TEST_F(ChatDatabaseTest, HistoryOfOneSecondComesBackInTheOrderItWasSaved) {
  ChatDatabase db(path_, "history");
  // Saved out of date order, and a second room in between.
  ASSERT_TRUE(db.SaveHistory("r'1", "me", "2024-06-02 09:00:00", 0, "next day"));
  ASSERT_TRUE(db.SaveHistory("other", "me", "2024-06-01 12:00:00", 0, "elsewhere"));
  ASSERT_TRUE(db.SaveHistory("r'1", "me", "2024-06-01 08:00:00", 0, "early"));
  // Thirty rows in the same second. Senders alternate, and message_type is 1 when i is a multiple
  // of 3; the bool converts to 1 or 0.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(db.SaveHistory("r'1", i % 2 ? "me" : "you", "2024-06-01 12:00:00", i % 3 == 0,
                               QString("m%1").arg(i)));
  }
  // 33 = 3 single saves + 30 in the loop; the row for "other" is counted too.
  EXPECT_EQ(33, CountLog(30, "Record INSERTed into chat_history_info successfully!"));

  // The newest 20: "next day", then the last 19 of the same second, oldest
  // first, in the order they were saved.
  QList<ChatHistoryRecord> newest = db.LoadHistory("r'1", 20);
  ASSERT_EQ(20, newest.size());
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(QString("m%1").arg(11 + i), newest[i].content) << i;
    EXPECT_EQ("2024-06-01 12:00:00", newest[i].sendDate);
    // For example, m12 has (12 % 3 == 0) and so type 1, while m13 has type 0.
    EXPECT_EQ((11 + i) % 3 == 0 ? 1 : 0, newest[i].messageType);
  }
  EXPECT_EQ("next day", newest[19].content);
  EXPECT_EQ("r'1", newest[19].chatRoomUuid);
  EXPECT_EQ("me", newest[19].senderUuid);

  // A limit of 100 is above the 32 rows, so all come back: "early", m0..m29, then "next day".
  QList<ChatHistoryRecord> everything = db.LoadHistory("r'1", 100);
  ASSERT_EQ(32, everything.size());
  EXPECT_EQ("early", everything[0].content);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(QString("m%1").arg(i), everything[1 + i].content);
  EXPECT_EQ("next day", everything[31].content);

  // "r'" is a prefix of the room "r'1", yet nothing matches, so the room is compared as a whole
  // value.
  EXPECT_TRUE(db.LoadHistory("r'", 20).isEmpty());
  EXPECT_TRUE(db.LoadHistory("x' OR '1'='1", 20).isEmpty());
  EXPECT_EQ(0, CountLogPrefix(20, "Query error:: "));
}

// File records are read with the sender and the chat partner both joined from contact_info.
TEST_F(ChatDatabaseTest, FileRecordsJoinBothContacts) {
  ChatDatabase db(path_, "files");
  ASSERT_TRUE(db.SaveContact(Card("u1", "alice", "")));
  ASSERT_TRUE(db.SaveContact(Card("u2", "bob", "boss")));
  ASSERT_TRUE(db.SaveFileRecord("/save/a.txt", "u1", "2024-06-01 10:00:00", "u2"));
  ASSERT_TRUE(db.SaveFileRecord("/save/b.png", "u2", "2024-06-02 10:00:00", "u1"));
  // The sender is not a contact, so the join leaves this record out of the loaded list.
  ASSERT_TRUE(db.SaveFileRecord("/save/c.zip", "stranger", "2024-06-03 10:00:00", "u1"));
  EXPECT_EQ(3, CountLog(30, "Record INSERTed into file_record_info successfully!"));

  // Two records, newest send date first: b.png (06-02), then a.txt (06-01).
  QList<FileRecord> records = db.LoadFileRecords();
  EXPECT_EQ(1, CountLog(30, "Query executed successfully!"));
  ASSERT_EQ(2, records.size());
  EXPECT_EQ("/save/b.png", records[0].fileAbsUrl);
  EXPECT_EQ("u2", records[0].senderRefUuid);
  EXPECT_EQ("bob", records[0].senderName);
  EXPECT_EQ("boss", records[0].senderRemark);
  EXPECT_EQ("2024-06-02 10:00:00", records[0].sendDate);
  EXPECT_EQ("u1", records[0].chatRefUuid);
  // The chat partner's display name is the remark if there is one, otherwise the name.
  EXPECT_EQ("alice", records[0].chatName);  // no remark: the name
  EXPECT_EQ("boss", records[1].chatName);   // the remark

  // ".txt" matches the stored path of a.txt only.
  QList<FileRecord> found = db.SearchFileRecords(".txt");
  EXPECT_EQ(1, CountLog(30, "Query custom info executed successfully!"));
  ASSERT_EQ(1, found.size());
  EXPECT_EQ("/save/a.txt", found[0].fileAbsUrl);

  // Deletes by path. One record is left afterwards.
  ASSERT_TRUE(db.DeleteFileRecord("/save/a.txt"));
  EXPECT_EQ(1, CountLog(30, "Record DELETE from file_record_info successfully!"));
  ASSERT_EQ(1, db.LoadFileRecords().size());
}

// Every operation on a store that could not be opened: false or empty, and
// its own failure line.
void ExpectEveryOperationFails(ChatDatabase& db) {
  // Every call below is made on a database that never connected. Each is expected to fail, and the
  // log tallies further down cover them all.
  EXPECT_FALSE(db.IsConnected());
  EXPECT_FALSE(db.SaveContact(BusinessCardInfo()));
  EXPECT_TRUE(db.LoadContacts().isEmpty());
  EXPECT_TRUE(db.SearchContacts("a").isEmpty());
  EXPECT_FALSE(db.SaveGroup("g", "n"));
  EXPECT_FALSE(db.DeleteGroup("g"));
  EXPECT_TRUE(db.LoadGroups().isEmpty());
  EXPECT_FALSE(db.SetContactGroup("c", "g"));
  EXPECT_TRUE(db.GetContactGroup("c").isEmpty());
  EXPECT_FALSE(db.SaveChatListEntry("u", "r", "d", "c", false, 0));
  EXPECT_TRUE(db.LoadChatList().isEmpty());
  EXPECT_TRUE(db.SearchChatList("").isEmpty());
  EXPECT_FALSE(db.SaveHistory("r", "s", "d", 0, "c"));
  EXPECT_TRUE(db.LoadHistory("r", 20).isEmpty());
  EXPECT_FALSE(db.SaveFileRecord("f", "s", "d", "c"));
  EXPECT_FALSE(db.DeleteFileRecord("f"));
  EXPECT_TRUE(db.LoadFileRecords().isEmpty());
  EXPECT_TRUE(db.SearchFileRecords("f").isEmpty());

  // The tallies add up to 17 lines, one for each of the 17 calls above, besides IsConnected. So
  // each failing call logs exactly one line, and the text after each prefix is not empty.
  EXPECT_EQ(1, CountLogPrefix(20, "Failed to INSERT data : "));
  EXPECT_EQ(6, CountLogPrefix(20, "Query error:: "));
  EXPECT_EQ(1, CountLogPrefix(20, "Failed to execute SELECT query: "));
  EXPECT_EQ(1, CountLogPrefix(20, "Failed to INSERT into group_info: "));
  EXPECT_EQ(1, CountLogPrefix(20, "Failed to DELETE from group_info: "));
  EXPECT_EQ(1, CountLogPrefix(20, "Failed to INSERT into contact_group_info: "));
  EXPECT_EQ(1, CountLogPrefix(20, "Failed to INSERT into chat_list_info: "));
  EXPECT_EQ(2, CountLogPrefix(20, "Failed to execute JOIN query: "));
  EXPECT_EQ(1, CountLogPrefix(20, "Failed to INSERT into chat_history_info: "));
  EXPECT_EQ(1, CountLogPrefix(20, "Failed to INSERT into file_record_info: "));
  EXPECT_EQ(1, CountLogPrefix(20, "Failed to DELETE from file_record_info: "));

  // Close logs its line even on a database that never connected.
  db.Close();
  EXPECT_EQ(1, CountLog(30, "Close database."));
}

// A directory created at the file's own path makes opening fail.
TEST_F(ChatDatabaseTest, ADirectoryInThePlaceOfTheFileLeavesEmptyResults) {
  ASSERT_TRUE(QDir().mkpath(path_));
  ChatDatabase db(path_, "blocked");
  // The failure line appears exactly once, and the success line never does.
  EXPECT_EQ(1, CountLog(20, "Error: failed to connect to database."));
  EXPECT_EQ(0, CountLog(30, "connect database success"));
  ExpectEveryOperationFails(db);
}

// The data directory is readable and searchable but not writable, so the file cannot be created
// there.
TEST_F(ChatDatabaseTest, AReadOnlyDirectoryLeavesEmptyResults) {
  QString readOnly = dir_.path() + "/data";
  ASSERT_TRUE(QDir().mkpath(readOnly));
  ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
  {
    // Without these capabilities a process running as root is also refused by the directory's
    // permissions.
    DacCapabilitiesDropped asPlainUser;
    ChatDatabase db(path_, "readonly");
    EXPECT_EQ(1, CountLog(20, "Error: failed to connect to database."));
    ExpectEveryOperationFails(db);
  }
  // The failed open leaves no file behind.
  EXPECT_FALSE(QFile::exists(path_));
  // Write permission is restored so that QTemporaryDir can remove the directory when the fixture
  // is destroyed.
  QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// In SQLite, tables and indexes share one namespace. An index named contact_group_info therefore
// makes "CREATE TABLE IF NOT EXISTS contact_group_info" fail, since IF NOT EXISTS only looks for a
// table.
TEST_F(ChatDatabaseTest, ATableThatCannotBeCreatedStopsTheRest) {
  QDir().mkpath(dir_.path() + "/data");
  {
    // An index holding the third table's name makes its creation fail.
    RawDb raw(path_);
    raw.Exec("CREATE TABLE t (x)");
    raw.Exec("CREATE INDEX contact_group_info ON t (x)");
  }
  ChatDatabase db(path_, "clash");
  // A failed table creation leaves the database not connected.
  EXPECT_FALSE(db.IsConnected());
  // The first two tables were created, the third failed, and the fourth was never attempted.
  EXPECT_EQ(1, CountLog(30, "chat_list_info table created successfully!"));
  EXPECT_EQ(1, CountLogPrefix(20, "Failed to CREATE table contact_group_info: "));
  EXPECT_EQ(0, CountLog(30, "contact_info table created successfully!"));
  RawDb raw(path_);
  // contact_info is absent from the file, so no later statement ran.
  EXPECT_TRUE(raw.Column("SELECT name FROM sqlite_master WHERE name='contact_info'").empty());
}

// The process-wide instance finds its file through XDG_DATA_HOME, as the file check below shows.
TEST_F(ChatDatabaseTest, TheProcessInstanceLivesInTheUserDataDirectory) {
  QByteArray saved = qgetenv("XDG_DATA_HOME");
  // Points XDG_DATA_HOME into the temporary directory so that the test does not touch the real
  // user data.
  qputenv("XDG_DATA_HOME", QFile::encodeName(dir_.path() + "/xdg"));
  ChatDatabase* db = ChatDatabase::Instance();
  // Repeated calls return the same object.
  EXPECT_EQ(db, ChatDatabase::Instance());
  EXPECT_TRUE(db->IsConnected());
  EXPECT_TRUE(db->SaveGroup("g", "n"));
  // After a write, the file exists under $XDG_DATA_HOME/QNChat/QNChat.db.
  EXPECT_TRUE(QFile::exists(dir_.path() + "/xdg/QNChat/QNChat.db"));
  db->Close();
  // qgetenv returns a null QByteArray for an unset variable, so an unset value is restored as
  // unset rather than as empty.
  if (saved.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", saved);
}

}  // namespace
