// The searchable text of a history row (see store/history_search.h).
#include <QChar>
#include <algorithm>
#include <QString>

#include "store/history_search.h"

namespace {

bool StartsTag(QChar next) {
  return next.isLetter() || next == QLatin1Char('/') || next == QLatin1Char('!') ||
         next == QLatin1Char('?');
}

// The lower-case name of the tag whose text starts at `from` (after "<" and
// an optional "/").
QString TagName(const QString& text, int from, int end) {
  if (from < end && text[from] == QLatin1Char('/')) ++from;
  int stop = from;
  while (stop < end && text[stop].isLetterOrNumber()) ++stop;
  return text.mid(from, stop - from).toLower();
}

// Decodes the entity whose text (without "&" and ";") is `name`; false when
// it is not one.
bool DecodeEntity(const QString& name, QString* out) {
  static const struct {
    const char* name;
    char16_t ch;
  } kNamed[] = {{"nbsp", u' '}, {"amp", u'&'},  {"lt", u'<'},
                {"gt", u'>'},   {"quot", u'"'}, {"apos", u'\''}};
  for (const auto& entity : kNamed) {
    if (name == QLatin1String(entity.name)) {
      out->append(QChar(entity.ch));
      return true;
    }
  }
  if (name.size() < 2 || name[0] != QLatin1Char('#')) return false;
  bool ok = false;
  uint code = name[1] == QLatin1Char('x') || name[1] == QLatin1Char('X')
                  ? name.midRef(2).toUInt(&ok, 16)
                  : name.midRef(1).toUInt(&ok, 10);
  if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  // A hard space reads as an ordinary one.
  if (code == 0xA0) code = ' ';
  char32_t ch = code;
  out->append(QString::fromUcs4(&ch, 1));
  return true;
}

}  // namespace

QString HistoryPlainText(const QString& content, int messageType) {
  if (messageType == 1) {
    int slash = std::max(content.lastIndexOf(QLatin1Char('/')), content.lastIndexOf(QLatin1Char('\\')));
    return content.mid(slash + 1);
  }
  QString out;
  out.reserve(content.size());
  const int end = content.size();
  int i = 0;
  while (i < end) {
    const QChar c = content[i];
    if (c == QLatin1Char('<') && i + 1 < end && StartsTag(content[i + 1])) {
      int close = content.indexOf(QLatin1Char('>'), i + 1);
      if (close < 0) {  // never closed: not a tag after all
        out.append(c);
        ++i;
        continue;
      }
      QString name = TagName(content, i + 1, close);
      if (name == QLatin1String("br")) out.append(QLatin1Char('\n'));
      i = close + 1;
      continue;
    }
    if (c == QLatin1Char('&')) {
      int semicolon = content.indexOf(QLatin1Char(';'), i + 1);
      if (semicolon > i + 1 && semicolon - i <= 10 &&
          DecodeEntity(content.mid(i + 1, semicolon - i - 1), &out)) {
        i = semicolon + 1;
        continue;
      }
    }
    out.append(c == QChar(0xA0) ? QChar(QLatin1Char(' ')) : c);
    ++i;
  }
  return out;
}
