#include "ui/files/file_type.h"

#include <QStringList>
#include <algorithm>

int FileTypeOfSuffix(const QString& suffix) {
  static const QStringList kTypes[] = {
      {"docx", "txt", "doc"},
      {"pptx", "ppt"},
      {"mp4", "avi", "mkv", "rmvb", "rm", "wmv", "flv", "mpg", "mov", "3gp", "gif"},
      {"jpg", "png", "jpeg", "bmp"},
      {"mp3", "wav", "wma", "m4a"},
      {"zip", "rar", "7z", "tar", "gz", "bz2"},
      {"xlsx"},
      {"pdf"},
  };
  const QString lower = suffix.toLower();
  for (int type = 0; type < 8; ++type) {
    if (kTypes[type].contains(lower)) return type;
  }
  return 8;
}

QString FileTypeIcon(int type) {
  switch (type) {
    case 0:
      return QStringLiteral(":/image/file_type/docx.png");
    case 1:
      return QStringLiteral(":/image/file_type/pptx.png");
    case 2:
      return QStringLiteral(":/image/file_type/video.png");
    case 4:
      return QStringLiteral(":/image/file_type/audio.png");
    case 5:
      return QStringLiteral(":/image/file_type/zip.png");
    case 6:
      return QStringLiteral(":/image/file_type/xlsx.png");
    case 7:
      return QStringLiteral(":/image/file_type/pdf.png");
    default:
      return QStringLiteral(":/image/file_type/other.png");
  }
}

QString FileSizeText(qint64 bytes) {
  if (bytes < 1024) return QStringLiteral("%1 B").arg(std::max<qint64>(bytes, 0));
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 8) {
    value /= 1024;
    ++unit;
  }
  // Two decimals by dropping the third rather than rounding, so a size just
  // under a unit never reads as the next one; zeros at the end say nothing.
  QString text = QString::number(value, 'f', 3);
  text.chop(1);
  while (text.endsWith(QLatin1Char('0'))) text.chop(1);
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}
