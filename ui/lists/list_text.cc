/*
 * Each function is a pure string transform with no shared state; Summary reduces message markup to
 * plain text through a fixed order of replacements.
 */
#include "ui/lists/list_text.h"

#include <QRegularExpression>

#include "ui/common/person_text.h"

namespace list_text {

QString ShownName(const BusinessCardInfo& card) { return PersonShownName(card); }

QString Summary(const QString& messageText) {
  QString text = messageText;
  text.replace(QStringLiteral("<br/>"), QStringLiteral(" "));
  static const QRegularExpression emoji(QStringLiteral("<img[^>]*emoji_[0-9]+[^>]*>"));
  // Emoji images are replaced before the general tag removal below; otherwise the img element
  // would vanish without leaving "[表情]".
  text.replace(emoji, QStringLiteral("[表情]"));
  static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
  text.remove(tag);
  text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
  text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
  text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
  text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
  // "&amp;" is decoded last, so "&amp;lt;" ends as "&lt;" rather than "<".
  text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
  // simplified trims the ends and collapses each run of whitespace to one space, e.g. the blanks
  // left by consecutive "<br/>".
  return text.simplified();
}

QString GroupCount(int online, int total) {
  // For example, online 3 and total 10 give "(3/10)".
  return QStringLiteral("(%1/%2)").arg(online).arg(total);
}

QString GroupNameFromInput(const QString& typed) { return typed.trimmed(); }

}  // namespace list_text
