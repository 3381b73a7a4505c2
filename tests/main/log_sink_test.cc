// The application sink: Qt debug stream with prefixes, and the support
// logger's file under the tag "core".
#include "main/log_sink.h"

#include <unistd.h>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "tessel/tessel.h"

namespace {

// CollectQt appends and QtLines copies under this lock, so the Qt handler and the test body never
// touch g_qt_lines at the same time.
std::mutex g_mutex;
std::vector<std::string> g_qt_lines;  // guarded by g_mutex

// Installed in place of Qt's default handler; it keeps only the formatted text and drops type and
// context, so tests compare whole strings such as "error: bad 1".
void CollectQt(QtMsgType, const QMessageLogContext&, const QString& text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_qt_lines.push_back(text.toStdString());
}

// Set once in SetUpTestSuite from the temporary XDG_DATA_HOME; FileLines reopens the file at this
// path on every call.
std::string g_log_file;
std::string g_dir;

// Reads the whole log file from the start each time; a missing or unreadable file gives an empty
// vector instead of a failure.
std::vector<std::string> FileLines() {
  std::ifstream in(g_log_file);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class LogSinkTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, and the XDG variables are set before InitTessel so that the
  // logger's file is expected under the temporary directory, at data/QNChat/log/QNChat.log; SetUp
  // checks this with IsOpen.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/log_sink_test.XXXXXX";
    const std::string dir = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    // argv must hold writable char arrays and end with a null entry, so the name is copied into a
    // local array instead of being passed as a literal.
    char name[] = "QNChat";
    char* argv[] = {name, nullptr};
    tsl::InitTessel(1, argv);
    g_log_file = dir + "/data/QNChat/log/QNChat.log";
    g_dir = dir;
  }
  // The logger keeps its file open; removing the directory under it is fine.
  static void TearDownTestSuite() { system(("rm -rf " + g_dir).c_str()); }
  // The log file outlives each test, so SetUp empties the Qt capture and records how many file
  // lines already exist; NewFileLines then returns only the lines written after that count.
  void SetUp() override {
    ASSERT_NE(nullptr, CD);
    ASSERT_TRUE(CD->logger()->IsOpen()) << g_log_file;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_qt_lines.clear();
    }
    lines_before_ = FileLines().size();
    // The capture is installed before the sink is set, so that every message the sink forwards to
    // Qt is recorded.
    qInstallMessageHandler(CollectQt);
    SetLogSink(AppLogSink, nullptr);
  }
  void TearDown() override {
    // Clears the sink first so nothing more is routed, then passing null restores Qt's default
    // handler.
    SetLogSink(nullptr, nullptr);
    qInstallMessageHandler(nullptr);
  }
  std::vector<std::string> QtLines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_qt_lines;
  }
  // Skips the lines counted in SetUp; std::min keeps begin() plus the count from running past
  // end() if the file has fewer lines than were counted.
  std::vector<std::string> NewFileLines() {
    std::vector<std::string> lines = FileLines();
    return std::vector<std::string>(lines.begin() + std::min(lines_before_, lines.size()),
                                    lines.end());
  }
  size_t lines_before_ = 0;
};

TEST_F(LogSinkTest, EachLevelGetsItsPrefixAndLoggerLevel) {
  LogMessage(10, "bad %d", 1);
  LogMessage(20, "careful %s", "now");
  LogMessage(30, "state");
  LogMessage(40, "trace %c", 'x');
  EXPECT_EQ((std::vector<std::string>{"error: bad 1", "warning: careful now", "info: state",
                                      "debug: trace x"}),
            QtLines());
  const std::vector<std::string> lines = NewFileLines();
  ASSERT_EQ(4u, lines.size());
  const char* expected[][2] = {
      {"E", "bad 1"}, {"W", "careful now"}, {"I", "state"}, {"D", "trace x"}};
  // The leading ".* " takes in the logger's own date and time; the \d{4}-\d{2}:\d{2}:\d{2} part is
  // month and day followed by the time, for example "0312-14:05:09".
  for (size_t i = 0; i < 4; ++i) {
    // "<date time> <level letter> [core] <%m%d-%H:%M:%S>\t<text>"
    const std::regex pattern(std::string(".* ") + expected[i][0] +
                             R"( \[core\] \d{4}-\d{2}:\d{2}:\d{2}\t)" + expected[i][1]);
    EXPECT_TRUE(std::regex_match(lines[i], pattern)) << lines[i];
  }
}

// Only the four exact levels are known: 15 (between two of them), 50 (above them), zero and
// negative values produce no Qt line and no file line.
TEST_F(LogSinkTest, UnknownLevelsWriteNothing) {
  LogMessage(15, "never");
  LogMessage(50, "never");
  LogMessage(0, "never");
  LogMessage(-10, "never");
  EXPECT_TRUE(QtLines().empty());
  EXPECT_TRUE(NewFileLines().empty());
}

// 5000 'a' characters plus "TAIL" exceed the limit, and both outputs keep exactly the first 4095
// bytes, so the tail is lost; the "debug: " prefix is added on top of the 4095 and is not counted
// in them.
TEST_F(LogSinkTest, LongMessageIsCutTo4095Bytes) {
  const std::string text = std::string(5000, 'a') + "TAIL";
  LogMessage(40, "%s", text.c_str());
  const std::vector<std::string> qt = QtLines();
  ASSERT_EQ(1u, qt.size());
  EXPECT_EQ("debug: " + std::string(4095, 'a'), qt[0]);
  const std::vector<std::string> lines = NewFileLines();
  ASSERT_EQ(1u, lines.size());
  // The message text in a file line begins after the first tab, so everything after it is compared
  // whole.
  const size_t tab = lines[0].find('\t');
  ASSERT_NE(std::string::npos, tab);
  EXPECT_EQ(std::string(4095, 'a'), lines[0].substr(tab + 1));
}

TEST_F(LogSinkTest, WithoutTheDebugOptionTheFileKeepsNoDebugLines) {
  // With the option off, the file keeps info lines but drops debug lines; each ConfigureLogOutput
  // call replaces the Qt handler, which is why CollectQt is installed again after each one.
  ConfigureLogOutput(false);
  qInstallMessageHandler(CollectQt);  // the configuration installed its own
  LogMessage(30, "kept");
  LogMessage(40, "dropped");
  ConfigureLogOutput(true);
  qInstallMessageHandler(CollectQt);
  LogMessage(40, "kept too");
  // Sets the logger back to debug level so that later tests in the suite still find debug lines in
  // the file.
  CD->logger()->setMaxLevel(tsl::kDebug);
  std::vector<std::string> texts;
  for (const std::string& line : NewFileLines()) texts.push_back(line.substr(line.find('\t') + 1));
  EXPECT_EQ((std::vector<std::string>{"kept", "kept too"}), texts);
}

// Only the exact argument "--debug" counts, not a longer one that starts with it. Of the
// environment values tried here, only "1" turns the option on, while "0" and an empty value leave
// it off.
TEST(DebugOptionTest, FlagOrEnvironment) {
  char name[] = "QNChat";
  char flag[] = "--debug";
  char other[] = "--debugger";
  char* plain[] = {name, nullptr};
  char* with_flag[] = {name, flag, nullptr};
  char* with_other[] = {name, other, nullptr};
  unsetenv("QNCHAT_DEBUG");
  EXPECT_FALSE(DebugOptionSet(1, plain));
  EXPECT_TRUE(DebugOptionSet(2, with_flag));
  EXPECT_FALSE(DebugOptionSet(2, with_other));
  setenv("QNCHAT_DEBUG", "1", 1);
  EXPECT_TRUE(DebugOptionSet(1, plain));
  setenv("QNCHAT_DEBUG", "0", 1);
  EXPECT_FALSE(DebugOptionSet(1, plain));
  setenv("QNCHAT_DEBUG", "", 1);
  EXPECT_FALSE(DebugOptionSet(1, plain));
  unsetenv("QNCHAT_DEBUG");
}

// ENOENT is 2, so the line is the given prefix, a space, the code, another space and the strerror
// text.
TEST_F(LogSinkTest, ReportLastErrorWritesPrefixCodeAndText) {
  errno = ENOENT;
  ReportLastError("[XCreate]OpenProcess Failed:");
  const std::vector<std::string> qt = QtLines();
  ASSERT_EQ(1u, qt.size());
  EXPECT_EQ("[XCreate]OpenProcess Failed: 2 No such file or directory", qt[0]);
}

}  // namespace
