#include "ui/common/message_time.h"

#include <QDate>
#include <QDateTime>

QString FormatMessageTime(const QString& dateText, bool compact) {
  const QDateTime when = QDateTime::fromString(dateText, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
  const QDate today = QDateTime::currentDateTime().date();
  const QDate date = when.date();
  if (date == today) return when.toString(QStringLiteral("hh:mm"));
  if (date == today.addDays(-1)) {
    if (compact) return QStringLiteral("昨天");
    return QStringLiteral("昨天 ") + when.toString(QStringLiteral("hh:mm"));
  }
  if (date > today.addDays(-7)) {
    // Named from the day of week, not the locale: in an English or C locale
    // the locale's day name would not be Chinese at all.
    static const char* const kDays[] = {"一", "二", "三", "四", "五", "六", "日"};
    const QString day = QStringLiteral("周") + QString::fromUtf8(kDays[date.dayOfWeek() - 1]);
    if (compact) return day;
    return day + QLatin1Char(' ') + when.toString(QStringLiteral("hh:mm"));
  }
  return date.toString(QStringLiteral("yyyy-MM-dd"));
}
