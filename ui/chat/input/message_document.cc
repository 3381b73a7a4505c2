#include "ui/chat/input/message_document.h"

#include <QLoggingCategory>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace {

// Message contents stay out of the log unless this category is switched on.
Q_LOGGING_CATEGORY(lcImport, "qnchat.input.import", QtWarningMsg)

// The address end search starts at the address's 11th character.
constexpr int kAddressEndSearchOffset = 10;

bool IsLineBreak(QChar c) {
  return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
         c == QChar::ParagraphSeparator;
}

bool IsCjkIdeograph(QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fa5; }

bool EndsAddress(QChar c) {
  return c == QLatin1Char(' ') || c == QLatin1Char('\t') || IsLineBreak(c) || IsCjkIdeograph(c);
}

// Writes typed text escaped, so a receiver rendering HTML shows exactly what
// was typed. A space between words goes out as a plain space, so lines wrap
// between words; a space HTML would collapse (at the start or end of a line,
// or after another plain space) goes out as "&nbsp;", so runs alternate and
// keep their width. Inside a link target every space stays "&nbsp;".
class TypedWriter {
 public:
  explicit TypedWriter(QString* out) : out_(out) {}

  void Append(const QString& text, int from, int to, bool hardSpaces) {
    for (int i = from; i < to; ++i) {
      const QChar c = text[i];
      if (c == QLatin1Char(' ')) {
        const bool next_kept = i + 1 < text.size() && !IsLineBreak(text[i + 1]);
        if (!hardSpaces && last_ == Last::kContent && next_kept) {
          out_->append(QLatin1Char(' '));
          last_ = Last::kSpace;
        } else {
          out_->append(QLatin1String("&nbsp;"));
          last_ = Last::kContent;
        }
        continue;
      }
      last_ = Last::kContent;
      switch (c.unicode()) {
        case '&': out_->append(QLatin1String("&amp;")); break;
        case '<': out_->append(QLatin1String("&lt;")); break;
        case '>': out_->append(QLatin1String("&gt;")); break;
        default:
          if (IsLineBreak(c)) {
            out_->append(QLatin1String("<br/>"));
            last_ = Last::kLineStart;
          } else {
            out_->append(c);
          }
      }
    }
  }

  // Something other than typed text (a link) was written.
  void MarkContent() { last_ = Last::kContent; }

 private:
  // What the last character written leaves for a following space; a text
  // run starts as a line start, since what came before it is not known.
  enum class Last { kLineStart, kContent, kSpace };
  QString* out_;
  Last last_ = Last::kLineStart;
};

// Finds address starts from left to right; each prefix's next occurrence is
// remembered, so a long text with many addresses is scanned once per prefix.
class AddressFinder {
 public:
  explicit AddressFinder(const QString& text) : text_(text) {}

  // The earliest address start at or after `from`, or -1.
  int Next(int from) {
    int best = -1;
    for (int k = 0; k < kPrefixCount; ++k) {
      if (next_[k] != kNone && next_[k] < from)
        next_[k] = text_.indexOf(QLatin1String(kPrefixes[k]), from, Qt::CaseSensitive);
      if (next_[k] >= 0 && (best < 0 || next_[k] < best)) best = next_[k];
    }
    return best;
  }

 private:
  static constexpr int kPrefixCount = 3;
  static constexpr int kNone = -1;
  static constexpr const char* kPrefixes[kPrefixCount] = {"https://", "http://", "www."};
  const QString& text_;
  // Next occurrence of each prefix; -2 before the first search, -1 once none is left.
  int next_[kPrefixCount] = {-2, -2, -2};
};

}  // namespace

int Format_Manager::AddTextFormat(const QTextCharFormat& format) {
  const QString family = format.fontFamily();
  const double size = format.hasProperty(QTextFormat::FontPointSize) ? format.fontPointSize() : 0;
  const QColor color = format.hasProperty(QTextFormat::ForegroundBrush)
                           ? format.foreground().color()
                           : QColor();
  for (const auto& known : formats_) {
    if (known->kind() != Format::Kind::kText) continue;
    const auto* text = static_cast<const FormatText*>(known.get());
    if (text->family() == family && text->pointSize() == size && text->color() == color)
      return text->id();
  }
  const int id = Count();
  formats_.push_back(std::make_unique<FormatText>(id, family, size, color));
  return id;
}

int Format_Manager::AddBlockFormat(const QTextBlockFormat& format) {
  const QColor background = format.hasProperty(QTextFormat::BackgroundBrush)
                                ? format.background().color()
                                : QColor();
  for (const auto& known : formats_) {
    if (known->kind() != Format::Kind::kBlock) continue;
    const auto* block = static_cast<const FormatBlock*>(known.get());
    if (block->background() == background) return block->id();
  }
  const int id = Count();
  formats_.push_back(std::make_unique<FormatBlock>(id, background));
  return id;
}

const Format* Format_Manager::Get(int id) const {
  if (id < 0 || id >= Count()) return nullptr;
  return formats_[id].get();
}

void VDDocument::Import(const QTextDocument& document) {
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      const QTextCharFormat format = fragment.charFormat();
      const int id = formats_.AddTextFormat(format);
      if (format.isAnchor() && !format.anchorHref().isEmpty()) OnLink(id, format.anchorHref());
      const QString text = fragment.text();
      const bool is_image = format.isImageFormat();
      const QString source = is_image ? format.toImageFormat().name() : QString();
      // Each object character of an image fragment is one image; other
      // objects carry nothing the message text can hold.
      int run_start = 0;
      for (int i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != QChar::ObjectReplacementCharacter) continue;
        if (i > run_start) OnText(id, text.mid(run_start, i - run_start));
        if (i < text.size() && is_image) OnImage(id, source);
        run_start = i + 1;
      }
    }
    OnBlockEnd(formats_.AddBlockFormat(block.blockFormat()));
  }
}

void VDDocument::OnImage(int formatId, const QString& source) {
  qCDebug(lcImport).noquote() << formatId << "[img=]" << source;
}

void VDDocument::OnLink(int formatId, const QString& target) {
  qCDebug(lcImport).noquote() << formatId << "[link=]" << target;
}

void VDDocument::OnText(int formatId, const QString& text) {
  qCDebug(lcImport).noquote() << formatId << "[str=]" << text;
  text_ += text;
}

void VDDocument::OnBlockEnd(int formatId) { qCDebug(lcImport).noquote() << formatId << "[block]"; }

QNDocument::QNDocument(ImageCheck isImage) : is_image_(std::move(isImage)) {}

QString QNDocument::MarkUpText(const QString& text) {
  QString out;
  out.reserve(text.size() + text.size() / 4);
  TypedWriter writer(&out);
  AddressFinder finder(text);
  int pos = 0;
  while (pos < text.size()) {
    const int start = finder.Next(pos);
    if (start < 0) {
      writer.Append(text, pos, text.size(), false);
      break;
    }
    writer.Append(text, pos, start, false);
    int end = text.size();
    for (int i = start + kAddressEndSearchOffset; i < text.size(); ++i) {
      if (EndsAddress(text[i])) {
        end = i;
        break;
      }
    }
    QString address;
    TypedWriter(&address).Append(text, start, end, true);
    QString target = address;
    target.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    out += QStringLiteral("<a href = \"%1\">%2</a>").arg(target, address);
    writer.MarkContent();
    pos = end;
  }
  return out;
}

namespace {

QString TrimmedPiece(QString piece) {
  const QLatin1String br("<br/>");
  while (piece.startsWith(br)) piece.remove(0, br.size());
  return piece;
}

}  // namespace

bool QNDocument::IsBlank(const QString& messageText) {
  QString rest = messageText;
  rest.remove(QLatin1String("<br/>"));
  rest.remove(QLatin1String("&nbsp;"));
  return rest.trimmed().isEmpty();
}

QList<MessagePart> QNDocument::parts() const {
  QList<MessagePart> all = parts_;
  const QString last = TrimmedPiece(piece_);
  if (!IsBlank(last)) all.append({MessagePart::Kind::kText, last});
  return all;
}

void QNDocument::OnImage(int formatId, const QString& source) {
  VDDocument::OnImage(formatId, source);
  if (source.startsWith(QLatin1String(":/"))) {
    const QString face = QStringLiteral("<img src=\"%1\"/>").arg(source);
    message_text_ += face;
    piece_ += face;
  } else if (is_image_ && is_image_(source)) {
    images_.append(source);
    const QString before = TrimmedPiece(piece_);
    if (!IsBlank(before)) parts_.append({MessagePart::Kind::kText, before});
    parts_.append({MessagePart::Kind::kPicture, source});
    piece_.clear();
  }
}

void QNDocument::OnText(int formatId, const QString& text) {
  qCDebug(lcImport).noquote() << formatId << "[str=]" << text;
  const QString marked = MarkUpText(text);
  message_text_ += marked;
  piece_ += marked;
}

void QNDocument::OnBlockEnd(int formatId) {
  VDDocument::OnBlockEnd(formatId);
  message_text_ += QLatin1String("<br/>");
  piece_ += QLatin1String("<br/>");
}
