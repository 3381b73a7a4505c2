// The time beside a message: today, yesterday, the last week (a Chinese
// weekday whatever the locale) and older dates.
#include "ui/common/message_time.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

namespace {

// Produces the stamp format that FormatMessageTime receives, seconds included.
QString Stamp(const QDateTime& when) { return when.toString("yyyy-MM-dd hh:mm:ss"); }

// Counts back whole days from today's local date. The seconds are fixed at 7, so the stamp never
// falls exactly on a minute boundary.
QDateTime DaysAgoAt(int days, int hour, int minute) {
  return QDateTime(QDate::currentDate().addDays(-days), QTime(hour, minute, 7));
}

class MessageTimeTest : public testing::Test {
 protected:
  // Each test starts with a Chinese default locale, and TearDown restores the C locale so later
  // tests do not inherit it.
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China)); }
  void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(MessageTimeTest, TodayShowsTheTimeOnly) {
  const QString stamp = Stamp(DaysAgoAt(0, 0, 1));
  // Even one minute past midnight counts as today, and both forms show only hours and minutes.
  EXPECT_EQ(FormatMessageTime(stamp, false), "00:01");
  EXPECT_EQ(FormatMessageTime(stamp, true), "00:01");
}

TEST_F(MessageTimeTest, YesterdayLateEveningInBothForms) {
  const QString stamp = Stamp(DaysAgoAt(1, 23, 59));
  EXPECT_EQ(FormatMessageTime(stamp, false), QString::fromUtf8("昨天 23:59"));
  // For yesterday, the short form drops the time.
  EXPECT_EQ(FormatMessageTime(stamp, true), QString::fromUtf8("昨天"));
}

void ExpectChineseWeekdays() {
  static const char* const kDays[] = {"一", "二", "三", "四", "五", "六", "日"};
  // Covers days 2 to 6 back. dayOfWeek runs from 1 (Monday) to 7 (Sunday), hence the minus one
  // when indexing kDays.
  for (int days = 2; days <= 6; ++days) {
    const QDateTime when = DaysAgoAt(days, 14, 5);
    const QString day = QString::fromUtf8(kDays[when.date().dayOfWeek() - 1]);
    EXPECT_EQ(FormatMessageTime(Stamp(when), true), QString::fromUtf8("周") + day) << days;
    EXPECT_EQ(FormatMessageTime(Stamp(when), false), QString::fromUtf8("周") + day + " 14:05")
        << days;
  }
}

TEST_F(MessageTimeTest, WithinAWeekShowsTheChineseWeekday) { ExpectChineseWeekdays(); }

// A C or English locale names days in English; the row still reads "周三".
TEST_F(MessageTimeTest, WithinAWeekIsChineseInCAndEnglishLocales) {
  QLocale::setDefault(QLocale::c());
  ExpectChineseWeekdays();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  ExpectChineseWeekdays();
}

// Seven days back already counts as older and shows the full date, in the short form as well as
// the long form.
TEST_F(MessageTimeTest, OlderThanAWeekShowsTheDate) {
  const QDateTime seven = DaysAgoAt(7, 9, 30);
  EXPECT_EQ(FormatMessageTime(Stamp(seven), false), seven.date().toString("yyyy-MM-dd"));
  const QDateTime eight = DaysAgoAt(8, 23, 59);
  EXPECT_EQ(FormatMessageTime(Stamp(eight), false), eight.date().toString("yyyy-MM-dd"));
  EXPECT_EQ(FormatMessageTime(Stamp(eight), true), eight.date().toString("yyyy-MM-dd"));
}

}  // namespace
