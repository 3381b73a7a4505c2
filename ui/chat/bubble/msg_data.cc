/*
 * Computes where each part of a chat row sits and what it shows. MsgData holds what every bubble
 * shares: Prepare loads the shared backgrounds and avatar and derives the bubble margins, then
 * Layout places the day line, avatar, name, bubble and failure icon around a content size that a
 * subclass supplies through ContentSize and finishes through PlaceContent. TextData measures and
 * renders sanitised message HTML with a QTextDocument; FileData lays out a file card with a
 * wrapped name, a status line, open and folder links and a progress bar. Decoded pictures are
 * cached once per process in static hashes.
 */
#include "ui/chat/bubble/msg_data.h"

#include <QAbstractTextDocumentLayout>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextOption>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "ui/chat/input/message_sanitizer.h"
#include "ui/common/message_time.h"
#include "ui/common/person_text.h"

namespace qn {

namespace {

// Rounds to the nearest pixel, halves away from zero: 40 at 1.25 gives 50, 6 at 1.25 gives 7.5 and
// so 8.
int Scaled(double value, double scale) { return static_cast<int>(std::lround(value * scale)); }

// Shows emoji faces at the interface's scale; loads exactly what
// SafeTextDocument allows and nothing else.
class BubbleDocument : public SafeTextDocument {
 public:
  explicit BubbleDocument(double scale) : scale_(scale) {}

 protected:
  // Only image resources are scaled, and only above a scale of 1; the base may hand back a QImage
  // or a QPixmap, and a value neither converts to is returned unchanged. A 20×20 face at 1.5
  // becomes 30×30.
  QVariant loadResource(int type, const QUrl& name) override {
    QVariant value = SafeTextDocument::loadResource(type, name);
    if (type != QTextDocument::ImageResource || scale_ <= 1.0 || !value.isValid()) return value;
    QImage image = value.value<QImage>();
    if (image.isNull()) image = value.value<QPixmap>().toImage();
    if (image.isNull()) return value;
    return image.scaled(Scaled(image.width(), scale_), Scaled(image.height(), scale_),
                        Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }

 private:
  double scale_;
};

}  // namespace

// A non-positive scale falls back to 1.0 before the sizes below are derived from it. textColor
// reads side, so side must be declared, and thus initialised, before textColor.
MsgData::MsgData(std::unique_ptr<MsgCtx> context, const MsgDisplayCtx& display, double s)
    : ctx(std::move(context)),
      side(display.direction == MsgDisplayCtx::kReceived ? kSideRecv : kSideSent),
      senderName(display.senderName),
      userId(display.userId),
      maskImage(display.maskImage),
      recvImage(display.recvBubbleImage),
      sendImage(display.sendBubbleImage),
      msgTime(display.msgTime),
      font(display.font),
      textColor(side == kSideSent ? QColor(Qt::white) : QColor(0x33, 0x37, 0x40)),
      scale(s > 0 ? s : 1.0) {
  avatarSize = Scaled(40, scale);
  spacing = Scaled(8, scale);
  failureIconSize = Scaled(16, scale);
  ++live_;
}

MsgData::~MsgData() { --live_; }

// Number of MsgData objects alive, raised and lowered by the constructor and destructor.
int MsgData::live_ = 0;

namespace {

// Every bubble shares a few pictures (backgrounds, the avatar mask): each is
// decoded once per process and then shared (QImage is implicitly shared).
// GUI thread.
const NineImage& SharedBackground(const QString& path) {
  // Never evicted; a path is decoded on its first request only, so a picture that failed to load
  // stays failed for the process.
  static QHash<QString, NineImage> backgrounds;
  auto it = backgrounds.find(path);
  if (it == backgrounds.end()) it = backgrounds.insert(path, NineImage(path));
  return *it;
}

const QImage& SharedImage(const QString& path) {
  static QHash<QString, QImage> images;
  auto it = images.find(path);
  if (it == images.end()) it = images.insert(path, QImage(path));
  return *it;
}

// The avatar's face (the mask over the avatar colour) at one size; every
// bubble of that size shares it.
const QImage& SharedAvatar(const QString& maskPath, int size) {
  // Keyed by mask and size, so each scale gets its own entry.
  static QHash<QPair<QString, int>, QImage> avatars;
  const QPair<QString, int> key(maskPath, size);
  auto it = avatars.find(key);
  if (it != avatars.end()) return *it;
  // The avatar colour shows where the mask is transparent; the mask is stretched to the full
  // square.
  QImage face(size, size, QImage::Format_ARGB32_Premultiplied);
  face.fill(QColor(0xDB, 0xE6, 0xFA));
  const QImage& mask = SharedImage(maskPath);
  if (!mask.isNull()) {
    QPainter painter(&face);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(0, 0, size, size), mask);
  }
  // Round, with clear corners: the row behind may be coloured (a marked
  // search result), and the mask's corners are white.
  QImage avatar(size, size, QImage::Format_ARGB32_Premultiplied);
  avatar.fill(Qt::transparent);
  QPainter painter(&avatar);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  // The face is used as a brush texture whose origin matches the ellipse's, so the circle cuts the
  // face out in place rather than tiling it.
  painter.setBrush(QBrush(face));
  painter.drawEllipse(QRectF(0, 0, size, size));
  painter.end();
  return *avatars.insert(key, avatar);
}

}  // namespace

// Must run before Layout, which reads bubbleMargins. The margins are fractions of the background's
// content margins: three quarters at the sides, a quarter on top, a half below; content margins
// 12, 8, 12, 8 at scale 1 give 9, 2, 9, 4.
void MsgData::Prepare() {
  recvBackground = SharedBackground(recvImage);
  sendBackground = SharedBackground(sendImage);
  const QMargins c = Background().ContentMargins();
  bubbleMargins = QMargins(Scaled(c.left() * 3 / 4.0, scale), Scaled(c.top() / 4.0, scale),
                           Scaled(c.right() * 3 / 4.0, scale), Scaled(c.bottom() / 2.0, scale));

  avatar = SharedAvatar(maskImage, avatarSize);
}

// The same day and the day before get their own words; other days show month and day, with the
// year added only when it differs from today's.
QString MsgData::DayText(const QDate& day, const QDate& today) {
  if (day == today) return QStringLiteral("今天");
  if (day == today.addDays(-1)) return QStringLiteral("昨天");
  if (day.year() == today.year())
    return QStringLiteral("%1月%2日").arg(day.month()).arg(day.day());
  return QStringLiteral("%1年%2月%3日").arg(day.year()).arg(day.month()).arg(day.day());
}

QDate MsgData::Day() const {
  // Only the leading yyyy-MM-dd part is read; a msgTime not starting that way gives an invalid
  // date.
  return QDate::fromString(msgTime.left(10), QStringLiteral("yyyy-MM-dd"));
}

QString MsgData::NameLine() const {
  const QString time = FormatMessageTime(msgTime, false);
  return time.isEmpty() ? senderName : senderName + QStringLiteral("  ") + time;
}

QString MsgData::AvatarText(const QString& name) { return AvatarInitials(name); }

// Width 800 with avatar 40, spacing 8 and icon 16 gives byRoom 800 − 112 − 24 = 664 and byShare
// 600, so 600; width 150 gives byRoom 14, and the floor of 60 wins.
int MsgData::MaxBubbleWidth(int width) const {
  // Both sides keep an avatar's room free, and the sent side room for the
  // failure icon; very wide rooms still keep lines short enough to read.
  const int byRoom = width - 2 * (avatarSize + 2 * spacing) - (failureIconSize + spacing);
  const int byShare = width * 3 / 4;
  return std::max(Scaled(60, scale), std::min(byRoom, byShare));
}

int MsgData::Layout(int width) {
  // A continued row belongs to the previous row's sender: it has no name line and no top spacing.
  const int nameHeight = continued ? 0 : QFontMetrics(font).height();
  // The day line sits above everything else of the row.
  int band = 0;
  if (dayLabel.isEmpty()) {
    dayRect = QRect();
  } else {
    // The band is one text line plus 14, and dayRect starts 6 below the row's top.
    band = QFontMetrics(font).height() + Scaled(14, scale);
    dayRect = QRect(0, Scaled(6, scale), width, band - Scaled(6, scale));
  }
  const int top = (continued ? 0 : spacing) + band;
  const int maxBubble = MaxBubbleWidth(width);
  const int maxContent =
      std::max(1, maxBubble - bubbleMargins.left() - bubbleMargins.right());
  QSize content = ContentSize(maxContent);
  // ContentSize may return more than it was offered; the width is clamped so the bubble never
  // passes maxBubble.
  content.setWidth(std::min(content.width(), maxContent));

  // A bubble never gets smaller than its background's fixed border.
  const QMargins slices = Background().Slices();
  const int minWidth = Scaled(slices.left() + slices.right(), scale);
  const int minHeight = Scaled(slices.top() + slices.bottom(), scale);
  const int bubbleWidth =
      std::min(maxBubble, std::max(minWidth, content.width() + bubbleMargins.left() +
                                                 bubbleMargins.right()));
  const int bubbleHeight =
      std::max(minHeight, content.height() + bubbleMargins.top() + bubbleMargins.bottom());
  // The bubble starts 3 below the name line, or at the top when the row is continued.
  const int bubbleTop = continued ? top : top + nameHeight + Scaled(3, scale);

  if (IsSent()) {
    // Sent rows mirror received ones: avatar at the right, bubble right-aligned against it, and
    // the failure icon left of the bubble, centred on its height.
    avatarRect = QRect(width - spacing - avatarSize, top, avatarSize, avatarSize);
    const int right = avatarRect.left() - spacing;
    nameRect = QRect(spacing, top, right - spacing, nameHeight);
    bubbleRect = QRect(right - bubbleWidth, bubbleTop, bubbleWidth, bubbleHeight);
    failureRect = QRect(bubbleRect.left() - spacing - failureIconSize,
                        bubbleRect.center().y() - failureIconSize / 2, failureIconSize,
                        failureIconSize);
  } else {
    avatarRect = QRect(spacing, top, avatarSize, avatarSize);
    // QRect::right is left + width − 1, hence the + 1.
    const int left = avatarRect.right() + 1 + spacing;
    nameRect = QRect(left, top, std::max(0, width - left - spacing), nameHeight);
    bubbleRect = QRect(left, bubbleTop, bubbleWidth, bubbleHeight);
    failureRect = QRect();
  }
  // Content is centred in what the margins leave, so a bubble widened to its
  // minimum does not push short content into a corner.
  const QRect inner = bubbleRect.marginsRemoved(bubbleMargins);
  contentRect = QRect(inner.left() + std::max(0, (inner.width() - content.width()) / 2),
                      inner.top() + std::max(0, (inner.height() - content.height()) / 2),
                      content.width(), content.height());
  PlaceContent();
  // The row's height: the lower of avatar and bubble, or just the bubble for a continued row, plus
  // spacing. Avatar bottom 47 and bubble bottom 60 give 61 + 8 = 69.
  return std::max(continued ? bubbleRect.bottom() : avatarRect.bottom(), bubbleRect.bottom()) + 1 +
         spacing;
}

// ---------------------------------------------------------------------------

TextData::TextData(std::unique_ptr<MsgCtx> context, const MsgDisplayCtx& display, double s)
    : MsgData(std::move(context), display, s), document_(new BubbleDocument(scale)) {
  // Fills document_ at once so ContentSize can measure it.
  Refresh();
}

TextData::~TextData() = default;

// Options, font and style sheet are set before setHtml, since a default style sheet applies only
// to HTML set after it.
void TextData::Fill(QTextDocument* document) const {
  QTextOption option = document->defaultTextOption();
  // Long words and addresses wrap anywhere instead of widening the bubble.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document->setDefaultTextOption(option);
  document->setDocumentMargin(4 * scale);
  document->setDefaultFont(font);
  // Links must stay readable on the accent background of a sent bubble.
  document->setDefaultStyleSheet(
      QStringLiteral("a { color: %1; text-decoration: underline; }")
          .arg(IsSent() ? QStringLiteral("#ffffff") : QStringLiteral("#3d6be8")));
  document->setHtml(Html());
  // Emoji faces are taller than the text: centred on the line they sit with
  // it instead of above it.
  // Found first and changed afterwards: changing a format may merge fragments.
  QList<QPair<int, int>> images;
  // Image fragments are collected in one pass and reformatted in a second, so merging formats
  // cannot disturb the iteration.
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (fragment.charFormat().isImageFormat())
        images.append(qMakePair(fragment.position(), fragment.length()));
    }
  }
  QTextCharFormat middle;
  middle.setVerticalAlignment(QTextCharFormat::AlignMiddle);
  for (const auto& image : images) {
    QTextCursor cursor(document);
    cursor.setPosition(image.first);
    cursor.setPosition(image.first + image.second, QTextCursor::KeepAnchor);
    // Merging keeps each image's other properties and adds only the vertical alignment.
    cursor.mergeCharFormat(middle);
  }
}

// A separate document owned by parent, filled the same way, so a view can lay it out without
// changing the widths used to measure document_.
QTextDocument* TextData::MakeViewDocument(QObject* parent) const {
  auto* document = new BubbleDocument(scale);
  document->setParent(parent);
  Fill(document);
  return document;
}

QString TextData::Html() const {
  // Every paragraph of the message format ends in a line break; the last one
  // would show as an empty line at the bottom of the bubble.
  QString content = SanitizeMessageHtml(ctx->Content());
  while (content.endsWith(QLatin1String("<br/>"))) content.chop(5);
  // A font sized in pixels reports a non-positive point size; 10 pt is used then.
  return QStringLiteral(
             "<body style=\" font-family:'%1'; font-size:%2pt; font-weight:400; "
             "font-style:normal; color:%3;\">")
             .arg(font.family().toHtmlEscaped())
             .arg(font.pointSizeF() > 0 ? font.pointSizeF() : 10.0)
             .arg(textColor.name()) +
         content + QStringLiteral("</body>");
}

void TextData::Refresh() { Fill(document_.get()); }

QSize TextData::ContentSize(int maxWidth) {
  document_->setTextWidth(-1);
  const int ideal = static_cast<int>(std::ceil(document_->idealWidth())) + 1;
  const int width = std::min(ideal, maxWidth);
  document_->setTextWidth(width);
  // idealWidth finishes a layout that is still going on, so the height
  // below is that of the whole text.
  document_->idealWidth();
  return QSize(width, static_cast<int>(std::ceil(document_->size().height())));
}

// For the history view: sender and time are escaped as plain text, while the content goes through
// the sanitiser as HTML.
QLabel* TextData::MakeHistLabel(QWidget* parent) const {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::RichText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setMargin(10);
  label->setWordWrap(true);
  label->setText(QStringLiteral("<p><span style=\" color:#0055ff;\">%1 %2</span></p><p>%3</p>")
                     .arg(senderName.toHtmlEscaped(), msgTime.toHtmlEscaped(),
                          SanitizeMessageHtml(ctx->Content())));
  return label;
}

// ---------------------------------------------------------------------------

FileData::FileData(std::unique_ptr<MsgCtx> context, const MsgDisplayCtx& display, double s)
    : MsgData(std::move(context), display, s) {}

QString FileData::FileName() const {
  const QString shown = ctx->DisplayText();
  // With no display text the local file's name is shown.
  return shown.isEmpty() ? QFileInfo(localPath).fileName() : shown;
}

// While the peer is receiving a sent file, its served fraction is shown; a finished or sent file
// counts as whole; a download without a job shows 0.
double FileData::Progress() const {
  if (state == State::kSent && peerState == PeerState::kReceiving) return peerFraction;
  if (state == State::kDone || state == State::kSent) return 1.0;
  if (state != State::kDownloading || !job) return 0.0;
  return std::clamp(job->fraction.load(), 0.0, 1.0);
}

bool FileData::ShowsProgress() const {
  return state == State::kDownloading ||
         (state == State::kSent && peerState == PeerState::kReceiving);
}

// completed outranks active, which outranks served. It reports a change only for a new state or a
// new whole percent: 0.341 to 0.348 does not, 0.349 to 0.351 does. A size of 0 gives 0.
bool FileData::SetServed(qint64 size, qint64 served, int active, int completed) {
  PeerState next = PeerState::kNone;
  if (completed > 0)
    next = PeerState::kReceived;
  else if (active > 0)
    next = PeerState::kReceiving;
  else if (served > 0)
    next = PeerState::kInterrupted;
  const double fraction = size > 0 ? std::clamp(double(served) / double(size), 0.0, 1.0) : 0.0;
  const bool changed = next != peerState ||
                       std::floor(fraction * 100) != std::floor(peerFraction * 100);
  peerState = next;
  peerFraction = fraction;
  return changed;
}

QString FileData::StatusText() const {
  // percent follows Progress, so during a peer's transfer it is the peer's share.
  const int percent = static_cast<int>(std::floor(Progress() * 100));
  switch (state) {
    case State::kSent:
      switch (peerState) {
        case PeerState::kNone:
          return sizeText;
        case PeerState::kReceiving:
          return QStringLiteral("对方接收中  %1%").arg(percent);
        case PeerState::kReceived:
          return sizeText + QStringLiteral("  对方已接收");
        case PeerState::kInterrupted:
          return QStringLiteral("对方接收中断  %1%")
              .arg(static_cast<int>(std::floor(peerFraction * 100)));
      }
      return sizeText;
    case State::kDone:
      return sizeText;
    case State::kDownloading:
      return QStringLiteral("下载中  %1%").arg(percent);
    case State::kFailed:
      return QStringLiteral("下载失败");
    case State::kMissing:
      return QStringLiteral("文件不存在");
  }
  return QString();
}

bool FileData::CanOpen() const {
  // Checks the disk on every call, so the links disappear when the file is deleted and the row is
  // laid out again.
  if (state != State::kSent && state != State::kDone) return false;
  const QFileInfo info(localPath);
  return info.isFile();
}

int FileData::LineHeight() const { return QFontMetrics(font).height(); }

QStringList FileData::FileNameLines() const {
  const QFontMetrics metrics(font);
  const QString name = FileName();
  const int width = std::max(1, fileNameRect.width());
  // A name that fits stays on one line; otherwise the first line takes as many characters as fit,
  // at least one, and the rest is elided in the middle on the second.
  if (metrics.horizontalAdvance(name) <= width) return {name};
  // As many characters as fit on the first line; the rest, elided, on the second.
  int fit = 0;
  while (fit < name.size() && metrics.horizontalAdvance(name.left(fit + 1)) <= width) ++fit;
  fit = std::max(1, fit);
  return {name.left(fit), metrics.elidedText(name.mid(fit), Qt::ElideMiddle, width)};
}

// fileNameRect's width is set here because FileNameLines reads it. At scale 1 with a 16-pixel
// line, a one-line name and an openable file: 16 + 4 + 16 + 4 + 16 = 56, above the 40 icon, plus
// 12 padding gives 68.
QSize FileData::ContentSize(int maxWidth) {
  const int width = std::min(maxWidth, Scaled(236, scale));
  const int line = LineHeight();
  const int icon = Scaled(40, scale);
  const int pad = Scaled(6, scale);
  // The name gets two lines only when it needs them.
  fileNameRect.setWidth(width - icon - Scaled(10, scale));
  const int nameLines = FileNameLines().size();
  int text = nameLines * line + Scaled(4, scale) + line;
  if (CanOpen()) text += Scaled(4, scale) + line;
  int height = std::max(icon, text);
  if (ShowsProgress()) height += Scaled(8, scale) + Scaled(4, scale);
  return QSize(width, height + 2 * pad);
}

// Must follow the same steps as ContentSize, or the parts would outgrow contentRect.
void FileData::PlaceContent() {
  const int line = LineHeight();
  const int icon = Scaled(40, scale);
  const int pad = Scaled(6, scale);
  const QRect inner = contentRect.adjusted(0, pad, 0, -pad);
  iconRect = QRect(inner.left(), inner.top(), icon, icon);
  const int textLeft = iconRect.right() + 1 + Scaled(10, scale);
  const int textWidth = std::max(1, inner.right() + 1 - textLeft);
  fileNameRect = QRect(textLeft, inner.top(), textWidth, line);
  const int nameLines = FileNameLines().size();
  fileNameRect.setHeight(nameLines * line);
  statusRect = QRect(textLeft, fileNameRect.bottom() + 1 + Scaled(4, scale), textWidth, line);
  int textBottom = statusRect.bottom();
  if (CanOpen()) {
    const QFontMetrics metrics(font);
    const int top = statusRect.bottom() + 1 + Scaled(4, scale);
    // A little wider than the words, so they are easy to hit.
    const int grow = Scaled(4, scale);
    openRect = QRect(textLeft, top, metrics.horizontalAdvance(OpenText()) + grow, line);
    folderRect = QRect(openRect.right() + 1 + Scaled(12, scale), top,
                       metrics.horizontalAdvance(FolderText()) + grow, line);
    textBottom = openRect.bottom();
  } else {
    openRect = QRect();
    folderRect = QRect();
  }
  if (ShowsProgress()) {
    // The bar goes 8 below whichever ends lower, the text or the icon.
    const int top = std::max(textBottom, iconRect.bottom()) + 1 + Scaled(8, scale);
    progressRect = QRect(inner.left(), top, inner.width(), Scaled(4, scale));
  } else {
    progressRect = QRect();
  }
}

}  // namespace qn
