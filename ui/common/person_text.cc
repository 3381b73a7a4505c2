/*
 * Derives a person's shown name from the card's fields, and avatar letters from that name. The
 * letters are worked out in code points (toUcs4), so a surrogate pair counts as one character.
 */
#include "ui/common/person_text.h"

#include <QChar>
#include <QVector>

namespace {

bool IsLetter(uint point) { return QChar::isLetter(point); }
bool IsLetterOrDigit(uint point) { return QChar::isLetterOrNumber(point); }
bool IsLatin(uint point) { return QChar::script(point) == QChar::Script_Latin; }

QString FromPoints(const QVector<uint>& points) {
  return QString::fromUcs4(points.constData(), points.size());
}

QVector<uint> LastTwo(const QVector<uint>& points) {
  return points.size() <= 2 ? points : points.mid(points.size() - 2);
}

}  // namespace

QString PersonShownName(const BusinessCardInfo& card) {
  if (!card.remark.isEmpty()) return card.remark;
  if (!card.nickName.isEmpty()) return card.nickName;
  return card.device;
}

QString AvatarInitials(const QString& name) {
  const QVector<uint> points = name.trimmed().toUcs4();
  int first_letter = -1;
  for (int i = 0; i < points.size() && first_letter < 0; ++i)
    if (IsLetter(points[i])) first_letter = i;
  if (first_letter < 0) return FromPoints(LastTwo(points));

  // The script of the first letter alone picks the branch: "Bob 王" goes the Latin way, while
  // "王Bob" keeps letters and gives "ob".
  if (IsLatin(points[first_letter])) {
    // Words of Latin letters and digits; other scripts and punctuation part them.
    QVector<QVector<uint>> words;
    QVector<uint> word;
    for (uint point : points) {
      // Letters count only if Latin, and digits of any kind count. So "Team 2 Alpha" splits into
      // Team, 2, Alpha and gives "TA".
      const bool in_word = IsLetter(point) ? IsLatin(point) : QChar::isNumber(point);
      if (in_word) {
        word.append(point);
      } else if (!word.isEmpty()) {
        words.append(word);
        word.clear();
      }
    }
    if (!word.isEmpty()) words.append(word);
    // Words that start with a digit ("Team 2") do not give an initial.
    QVector<uint> initials;
    for (const QVector<uint>& w : words)
      if (initials.size() < 2 && IsLetter(w.first())) initials.append(w.first());
    // With fewer than two letter-led words, the first such word's first two code points are used:
    // "Bob 王" gives "BO".
    if (initials.size() < 2) {
      for (const QVector<uint>& w : words) {
        if (!IsLetter(w.first())) continue;
        initials = w.mid(0, 2);
        break;
      }
    }
    return FromPoints(initials).toUpper();
  }

  QVector<uint> kept;
  for (uint point : points)
    if (IsLetterOrDigit(point)) kept.append(point);
  return FromPoints(LastTwo(kept));
}
