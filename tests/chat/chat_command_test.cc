/*
 * Checks the two conversions between a command word and its text: CommandToString prints the
 * code's name followed by each set option bit, joined with bars, and CommandFromString reads such
 * text back into a word. The word keeps the code in its low bits and the options above them. From
 * the expectations, SENDCHECK is 0x1000 and TRUE is 0x2000, so TEXT with SENDCHECK is 0x1006. The
 * last test checks the fixed header and the zeroed fields of a newly built ChatMessage.
 */
#include "chat/chat_command.h"

#include <gtest/gtest.h>

#include <string>

#include "chat/chat_message.h"

namespace chat {
namespace {

TEST(ChatCommandTest, PrintsCodeThenOptionsInIncreasingOrder) {
  EXPECT_EQ(CommandToString(CHAT_CMD_TEXT | CHAT_CMD_OPT_SENDCHECK),
            "CHAT_CMD_TEXT|CHAT_CMD_OPT_SENDCHECK");
  // 0x2012 splits into the option 0x2000 and the code 0x12, and the code's name is printed first.
  EXPECT_EQ(CommandToString(0x2012), "CHAT_CMD_RESP_RECALL|CHAT_CMD_OPT_TRUE");
  EXPECT_EQ(CommandToString(CHAT_CMD_EXIT), "CHAT_CMD_EXIT");
  EXPECT_EQ(CommandToString(CHAT_CMD_PING | CHAT_CMD_OPT_TRUE | CHAT_CMD_OPT_SENDCHECK),
            "CHAT_CMD_PING|CHAT_CMD_OPT_SENDCHECK|CHAT_CMD_OPT_TRUE");
}

// A code without a name yields an empty string, so options are never printed on their own. 21 is
// the first code past the twenty named ones.
TEST(ChatCommandTest, UnknownCodePrintsEmptyWhateverTheOptions) {
  EXPECT_EQ(CommandToString(0), "");
  EXPECT_EQ(CommandToString(21), "");
  EXPECT_EQ(CommandToString(0 | CHAT_CMD_OPT_SENDCHECK | CHAT_CMD_OPT_TRUE), "");
  EXPECT_EQ(CommandToString(21 | CHAT_CMD_OPT_SENDCHECK), "");
  EXPECT_EQ(CommandToString(0xFF), "");
}

// Only single options are round-tripped here; both options together are covered by the first test.
TEST(ChatCommandTest, EveryWordTheCoreSendsSurvivesPrintAndParse) {
  ASSERT_EQ(CommandNames().size(), 20u);
  for (int code = 1; code <= 20; ++code) {
    for (int option :
         {0, static_cast<int>(CHAT_CMD_OPT_SENDCHECK), static_cast<int>(CHAT_CMD_OPT_TRUE)}) {
      const int32_t word = code | option;
      EXPECT_EQ(CommandFromString(CommandToString(word)), word) << CommandToString(word);
    }
  }
}

TEST(ChatCommandTest, ParsesTokensInAnyOrder) {
  EXPECT_EQ(CommandFromString("CHAT_CMD_RESP_RECALL|CHAT_CMD_OPT_TRUE"), 0x2012);
  EXPECT_EQ(CommandFromString("CHAT_CMD_OPT_SENDCHECK|CHAT_CMD_TEXT"), 0x1006);
  EXPECT_EQ(CommandFromString("CHAT_CMD_TEXT"), 6);
}

TEST(ChatCommandTest, OnlyTheFirstAndTheLastTokenCount) {
  // From three tokens the middle one is dropped: TEXT|SENDCHECK|TRUE keeps TEXT and TRUE only,
  // which gives 0x2006.
  EXPECT_EQ(CommandFromString("CHAT_CMD_TEXT|CHAT_CMD_OPT_SENDCHECK|CHAT_CMD_OPT_TRUE"), 0x2006);
  EXPECT_EQ(CommandFromString("CHAT_CMD_TEXT|CHAT_CMD_FILE|CHAT_CMD_PING"), CHAT_CMD_PING);
  // A later code replaces the code bits but keeps the options.
  EXPECT_EQ(CommandFromString("CHAT_CMD_OPT_TRUE|CHAT_CMD_RESP_RECALL"), 0x2012);
}

TEST(ChatCommandTest, OnlyTheFirstRunOfTheTextIsSearched) {
  // The search starts at the first capital and stops where the run ends.
  EXPECT_EQ(CommandFromString("  CHAT_CMD_TEXT|CHAT_CMD_OPT_SENDCHECK trailing"), 0x1006);
  EXPECT_EQ(CommandFromString("CHAT_CMD_TEXT CHAT_CMD_OPT_SENDCHECK"), CHAT_CMD_TEXT);
  // An empty token between two bars ends the run, so the SENDCHECK after it is never read.
  EXPECT_EQ(CommandFromString("CHAT_CMD_TEXT||CHAT_CMD_OPT_SENDCHECK"), CHAT_CMD_TEXT);
  EXPECT_EQ(CommandFromString("CHAT_CMD_TEXT|CHAT_CMD_OPT_SENDCHECK|"), 0x1006);
  // The leading lower-case letter and digit are passed over before the name is read.
  EXPECT_EQ(CommandFromString("x1CHAT_CMD_EXIT"), CHAT_CMD_EXIT);
}

// A token must match a whole name exactly. Extra letters before or after it, a lower-case spelling
// or a bare prefix of a name all count as no name.
TEST(ChatCommandTest, TextsThatAreNoCommandParseToZero) {
  EXPECT_EQ(CommandFromString(""), 0);
  EXPECT_EQ(CommandFromString("chat_cmd_text"), 0);
  EXPECT_EQ(CommandFromString("XCHAT_CMD_TEXT"), 0);
  EXPECT_EQ(CommandFromString("_CHAT_CMD_TEXT"), 0);
  EXPECT_EQ(CommandFromString("CHAT_CMD_TEXTS"), 0);
  EXPECT_EQ(CommandFromString("CHAT_CMD_OPT_SENDCHECKS"), 0);
  EXPECT_EQ(CommandFromString("CHAT_CMD_OPT"), 0);
  EXPECT_EQ(CommandFromString("12345|"), 0);
}

// A run of tens of thousands of capitals used to overflow the stack inside
// the expression matcher; any datagram can carry one.
TEST(ChatCommandTest, LongRunsParseWithoutExhaustingTheStack) {
  const std::string long_token(300000, 'A');
  EXPECT_EQ(CommandFromString(long_token), 0);

  // These are 100002 tokens in all; only the first and the last are names, which gives TEXT with
  // SENDCHECK.
  std::string many_tokens = "CHAT_CMD_TEXT";
  for (int i = 0; i < 100000; ++i) many_tokens += "|AB";
  many_tokens += "|CHAT_CMD_OPT_SENDCHECK";
  EXPECT_EQ(CommandFromString(many_tokens), 0x1006);

  // An over-long first or last token counts as no name, not as a cut one.
  EXPECT_EQ(CommandFromString("CHAT_CMD_TEXT" + long_token + "|CHAT_CMD_OPT_TRUE"),
            CHAT_CMD_OPT_TRUE);
  EXPECT_EQ(CommandFromString("CHAT_CMD_TEXT|CHAT_CMD_OPT_TRUE" + long_token), CHAT_CMD_TEXT);
}

// The header bytes are set at construction and HasValidHeader accepts them; every number field
// starts at zero and every text field starts empty.
TEST(ChatMessageTest, FreshRecordHasOnlyTheHeaderSet) {
  const ChatMessage message;
  const uint8_t expected[8] = {1, 0, 'Q', 'N', 'C', 'H', 'A', 'T'};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(message.header[i], expected[i]) << i;
  EXPECT_TRUE(HasValidHeader(message));
  EXPECT_EQ(message.seq, 0);
  EXPECT_EQ(message.refSeq, 0);
  EXPECT_EQ(message.command, 0);
  EXPECT_EQ(message.port, 0);
  EXPECT_EQ(message.tries, 0);
  EXPECT_EQ(message.sentAt, 0);
  for (const std::string* text :
       {&message.nickName, &message.hostName, &message.uuid, &message.text, &message.uri,
        &message.section, &message.position, &message.telephone, &message.email,
        &message.destination, &message.source}) {
    EXPECT_TRUE(text->empty());
  }
}

}  // namespace
}  // namespace chat
