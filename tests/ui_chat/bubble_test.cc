// Bubbles: layout relations at two DPI factors, the avatar and name line,
// link handling, received markup shown inert, send states, file states.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <memory>

#include "resources/resources.h"
#include "store/chat_database.h"
#include "ui/chat/bubble/msg_item.h"
#include "ui/chat/room/msg_ctx.h"
#include "ui/common/message_time.h"
#include "ui/files/file_mgr.h"

namespace qn {
namespace {

// Receives what QDesktopServices::openUrl would hand to the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  // Routes QDesktopServices::openUrl for these four schemes to the Open slot, so anything a bubble
  // tries to open is recorded instead of reaching the desktop; "javascript" is included so a
  // script link that got through would show up in opened.
  UrlCatcher() {
    for (const char* scheme : {"http", "https", "file", "javascript"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
  }
  // Unregisters every scheme so later tests do not route URLs to a destroyed object; each catcher
  // lives on the stack of one test.
  ~UrlCatcher() override {
    for (const char* scheme : {"http", "https", "file", "javascript"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
  // Every URL handed over, in order of arrival; tests compare its size to count how many opens
  // happened.
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened << url; }
};

// Local time to the second, in the text form the display context stores, so the name line can be
// compared with FormatMessageTime of the same value.
QString Now() { return QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss"); }

// Builds the display settings every bubble here uses: the direction decides which side the avatar
// goes, and the font is fixed at 10 points so line heights measured from one item hold for the
// others.
MsgDisplayCtx Display(bool sent, const QString& name = QStringLiteral("张小明")) {
  MsgDisplayCtx display;
  display.direction = sent ? MsgDisplayCtx::kSent : MsgDisplayCtx::kReceived;
  display.senderName = name;
  display.msgTime = Now();
  display.font = QFont(QStringLiteral("微软雅黑"));
  display.font.setPointSizeF(10);
  return display;
}

// Content type 0 makes a plain text message; whether the context is the sent or the received class
// later decides whether the bubble can take a send state.
std::unique_ptr<MsgCtx> Text(bool sent, const QString& content) {
  if (sent) return std::make_unique<MsgSendCtx>(content, 0);
  return std::make_unique<MsgRecvCtx>(content, 0);
}

// Each test gets a fresh temporary directory that is also the file manager's save path, so files
// written into dir_ are the ones history file bubbles look up.
class BubbleTest : public ::testing::Test {
 protected:
  // Resources and font fallbacks are installed once for the suite, because the icon paths and
  // glyph widths checked below depend on them.
  static void SetUpTestSuite() {
    qnres::InitResources();
    qnres::InstallFontFallbacks();
  }
  // Wraps CreateMsgItem and takes ownership of the raw item it returns; the environment keeps a
  // pointer to files_, so items must go before the fixture, which the local unique_ptrs in each
  // test ensure.
  std::unique_ptr<ItemBase> Make(std::unique_ptr<MsgCtx> ctx, bool sent, double scale, int width) {
    BubbleEnv env;
    env.scale = scale;
    env.files = &files_;
    return std::unique_ptr<ItemBase>(CreateMsgItem(std::move(ctx), Display(sent), env, width));
  }

  // Declared before files_ so the directory exists when FileMgr is built from its path and is
  // removed only after FileMgr is destroyed.
  QTemporaryDir dir_;
  FileMgr files_{dir_.path()};
};

const QString kShort = QStringLiteral("好的");
// Mixes CJK, an HTML hard space, Latin words and a trailing break tag, so it exercises line
// breaking together with the markup that sent text carries.
const QString kLong = QStringLiteral(
    "这是一条很长的消息，&nbsp;它会换行。The quick brown fox jumps over the lazy dog "
    "again and again until the line has to wrap more than once in any bubble.<br/>");
// Four hundred letters with no break opportunity force the layout to split inside a word instead
// of overflowing the bubble.
const QString kUnbroken = QString(400, QLatin1Char('x'));

// Runs every combination of 2 scales, 3 widths and both directions, 12 cases, each with three
// texts.
TEST_F(BubbleTest, TextBubblesStayInsideTheirWidthAndWrapAtBothScales) {
  for (double scale : {1.0, 1.5}) {
    for (int width : {360, 575, 1200}) {
      for (bool sent : {false, true}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale << " width " << width << " sent " << sent);
        auto shortItem = Make(Text(sent, kShort), sent, scale, width);
        auto longItem = Make(Text(sent, kLong), sent, scale, width);
        auto unbroken = Make(Text(sent, kUnbroken), sent, scale, width);
        for (ItemBase* item : {shortItem.get(), longItem.get(), unbroken.get()}) {
          const MsgData& d = *item->Data();
          // HeightForWidth lays out the rects read from d, so it must run before any check below.
          item->HeightForWidth(width);
          EXPECT_LE(d.bubbleRect.width(), d.MaxBubbleWidth(width));
          EXPECT_GE(d.bubbleRect.left(), 0);
          EXPECT_LE(d.bubbleRect.right(), width - 1);
          EXPECT_TRUE(d.bubbleRect.contains(d.contentRect));
          EXPECT_FALSE(d.bubbleRect.intersects(d.avatarRect));
          // The avatar is 40 pixels at scale 1.0 and qRound(40 * 1.5) = 60 at scale 1.5.
          EXPECT_EQ(d.avatarRect.width(), qRound(40 * scale));
          if (sent) {
            // A sent bubble has its avatar on the right and its failure mark on the left of the
            // bubble; a received one has the avatar on the left.
            EXPECT_GT(d.avatarRect.left(), d.bubbleRect.right());
            EXPECT_LT(d.failureRect.right(), d.bubbleRect.left());
          } else {
            EXPECT_LT(d.avatarRect.right(), d.bubbleRect.left());
          }
        }
        // Long text fills the widest bubble and takes several lines.
        const int line = QFontMetrics(shortItem->Data()->font).height();
        EXPECT_GT(longItem->Data()->contentRect.height(), 2 * line);
        EXPECT_GT(unbroken->Data()->contentRect.height(), 2 * line);
        EXPECT_LT(shortItem->Data()->bubbleRect.width(), longItem->Data()->bubbleRect.width());
        // The whole item height, not only the bubble, has to grow with the number of text lines.
        EXPECT_GT(longItem->HeightForWidth(width), shortItem->HeightForWidth(width));
      }
    }
  }
}

// A peer of the original design writes every space as "&nbsp;". The text
// browser of the bubble breaks its lines between words, never inside one,
// and every word arrives.
TEST_F(BubbleTest, OldPeersHardSpacedTextWrapsBetweenWordsInTheBubble) {
  // Forty distinct words make a string far wider than 420 pixels, so the block must wrap several
  // times at either scale.
  QStringList words;
  for (int i = 0; i < 40; ++i) words << QStringLiteral("alpha%1").arg(i);
  const QString message = words.join(QStringLiteral("&nbsp;")) + QStringLiteral("<br/>");
  for (double scale : {1.0, 1.5}) {
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    auto item = Make(Text(false, message), false, scale, 420);
    // Resizing to the reported height gives the label the geometry of the computed layout before
    // its document is read.
    item->resize(420, item->HeightForWidth(420));
    auto* text = static_cast<TextItem*>(item.get());
    QTextDocument* shown = text->Label()->document();
    // Lays the shown document out at the bubble's content width, so the line breaks seen here are
    // those drawn in the bubble.
    shown->setTextWidth(text->Data()->contentRect.width());
    const QTextBlock block = shown->begin();
    ASSERT_NE(block.layout(), nullptr);
    ASSERT_GT(block.layout()->lineCount(), 2);
    const QString plain = block.text();
    for (int i = 1; i < block.layout()->lineCount(); ++i) {
      const int start = block.layout()->lineAt(i).textStart();
      // Each wrapped line must start right after an ordinary space, which holds only if the hard
      // spaces became breakable ones; a break inside a word would leave a letter before the line
      // start.
      EXPECT_EQ(plain[start - 1], QLatin1Char(' ')) << "line " << i << " breaks a word";
    }
    QString joined = plain;
    // Any U+00A0 still in the text is mapped to a space before comparing, so the check is that all
    // forty words arrive in order, none dropped or merged.
    EXPECT_EQ(joined.replace(QChar(0xa0), QLatin1Char(' ')), words.join(' '));
  }
}

// The same long text at 900 and then at 400 pixels: the narrower width must give the larger
// height.
TEST_F(BubbleTest, NarrowerRoomMakesTallerBubbleAndLargerScaleLargerOne) {
  auto wide = Make(Text(false, kLong), false, 1.0, 900);
  const int wideHeight = wide->HeightForWidth(900);
  EXPECT_GT(wide->HeightForWidth(400), wideHeight);
  auto big = Make(Text(false, kShort), false, 1.5, 575);
  auto small = Make(Text(false, kShort), false, 1.0, 575);
  // The minus one accepts equal heights: the bubble at 1.5 must be at least as tall as at 1.0,
  // while the avatar must be strictly taller.
  EXPECT_GT(big->Data()->bubbleRect.height(), small->Data()->bubbleRect.height() - 1);
  EXPECT_GT(big->Data()->avatarRect.height(), small->Data()->avatarRect.height());
}

TEST_F(BubbleTest, AvatarShowsLastTwoCharactersAndNameLineCarriesTheTime) {
  // A one-character name stays whole, a three-character CJK name gives its last two characters,
  // and the Latin name is expected as its first two letters upper-cased.
  EXPECT_EQ(MsgData::AvatarText(QStringLiteral("王")), QStringLiteral("王"));
  EXPECT_EQ(MsgData::AvatarText(QStringLiteral("张小明")), QStringLiteral("小明"));
  EXPECT_EQ(MsgData::AvatarText(QStringLiteral("Alice")), QStringLiteral("AL"));
  auto item = Make(Text(false, kShort), false, 1.0, 575);
  // The name line must begin with the sender name and end with the time as FormatMessageTime
  // renders it with false as its second argument.
  const QString time = FormatMessageTime(item->Data()->msgTime, false);
  EXPECT_TRUE(item->Data()->NameLine().startsWith(QStringLiteral("张小明")));
  EXPECT_TRUE(item->Data()->NameLine().endsWith(time)) << item->Data()->NameLine().toStdString();
}

TEST_F(BubbleTest, ReceivedMarkupIsShownAsTextAndLoadsNothing) {
  // Image sources, an inline tag, a style import and a link with a script target, each of which a
  // rich text view would load or act on if it parsed them as HTML.
  const QString hostile = QStringLiteral(
      "<img src=\"/etc/passwd\"/><img src=\"file:///etc/hosts\"/><b>bold</b>"
      "<style>@import url(file:///etc/passwd);</style><a href = \"javascript:alert(1)\">x</a>");
  auto item = Make(Text(false, hostile), false, 1.0, 575);
  auto* text = static_cast<TextItem*>(item.get());
  // In the plain text the tags appear as literal characters, which shows they were escaped rather
  // than interpreted.
  const QString plain = text->Text()->Document()->toPlainText();
  EXPECT_TRUE(plain.contains(QStringLiteral("/etc/passwd"))) << plain.toStdString();
  EXPECT_TRUE(plain.contains(QStringLiteral("<b>bold</b>"))) << plain.toStdString();
  // Only the emoji faces would be loaded; nothing of the above became an image.
  EXPECT_FALSE(text->Text()->Document()->toHtml().contains(QStringLiteral("<img")));
}

// The catcher records every URL the bubble opens, and the spy counts picture requests sent through
// sg_image.
TEST_F(BubbleTest, LinksOpenOnlyForWebTargetsAndPicturesAreEmitted) {
  UrlCatcher catcher;
  auto item = Make(Text(false, QStringLiteral("hi")), false, 1.0, 575);
  auto* text = static_cast<TextItem*>(item.get());
  QSignalSpy images(text, &ItemBase::sg_image);

  // A scheme-less address is expected to open as http with its host kept, an upper-case HTTPS
  // scheme comes out as https, script and file targets open nothing, and a path ending in .JPG,
  // upper-case extension included, is emitted as a picture instead.
  text->slot_anchorClicked(QStringLiteral("www.example.com/a"));
  text->slot_anchorClicked(QStringLiteral("HTTPS://example.org/"));
  text->slot_anchorClicked(QStringLiteral("javascript:alert(1)"));
  text->slot_anchorClicked(QStringLiteral("file:///etc/passwd"));
  text->slot_anchorClicked(QStringLiteral("/tmp/x.JPG"));
  ASSERT_EQ(catcher.opened.size(), 2);
  EXPECT_EQ(catcher.opened[0].scheme(), QStringLiteral("http"));
  EXPECT_EQ(catcher.opened[0].host(), QStringLiteral("www.example.com"));
  EXPECT_EQ(catcher.opened[1].scheme(), QStringLiteral("https"));
  ASSERT_EQ(images.size(), 1);
  EXPECT_EQ(images[0][0].toString(), QStringLiteral("/tmp/x.JPG"));
}

TEST_F(BubbleTest, SendStatesFollowOwnSeqOnly) {
  auto refusedCtx = Text(true, kShort);
  // A seq of kSendFailed set before the bubble exists makes it start in the failed state.
  refusedCtx->SetSeq(MsgCtx::kSendFailed);
  auto refused = Make(std::move(refusedCtx), true, 1.0, 575);
  EXPECT_EQ(static_cast<MsgItem*>(refused.get())->SendState(), MsgItem::kSendFailed);

  auto ctx = Text(true, kShort);
  ctx->SetSeq(7);
  auto item = Make(std::move(ctx), true, 1.0, 575);
  auto* msg = static_cast<MsgItem*>(item.get());
  EXPECT_EQ(msg->SendState(), MsgItem::kSendNormal);
  // A failure for seq 8 belongs to another message and leaves this one normal; only its own seq 7
  // marks it.
  msg->OnSendMessageFailed(8);
  EXPECT_EQ(msg->SendState(), MsgItem::kSendNormal);
  msg->OnSendMessageFailed(7);
  EXPECT_EQ(msg->SendState(), MsgItem::kSendFailed);

  // A received bubble never takes a send state from a seq that happens to match.
  auto recvCtx = Text(false, kShort);
  recvCtx->SetSeq(9);
  auto recv = Make(std::move(recvCtx), false, 1.0, 575);
  static_cast<MsgItem*>(recv.get())->OnSendMessageFailed(9);
  EXPECT_EQ(static_cast<MsgItem*>(recv.get())->SendState(), MsgItem::kSendNormal);
}

TEST_F(BubbleTest, FileBubbleStatesAndOpening) {
  UrlCatcher catcher;
  // The file is written into dir_, which is also the save path of files_, so the history item
  // below with the same local name finds this very file.
  const QString sentPath = dir_.filePath(QStringLiteral("报告.pdf"));
  {
    QFile f(sentPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 1536 bytes is 1.5 × 1024, so the size text is expected as "1.5 KB".
    f.write(QByteArray(1536, 'a'));
  }
  auto sent = Make(std::make_unique<MsgSendCtx>(sentPath, 1), true, 1.0, 575);
  auto* sentFile = static_cast<FileItem*>(sent.get());
  EXPECT_EQ(sentFile->File()->state, FileData::State::kSent);
  EXPECT_EQ(sentFile->File()->StatusText(), QStringLiteral("1.5 KB"));
  // The icon path is chosen from the .pdf extension.
  EXPECT_EQ(sentFile->File()->iconPath, QStringLiteral(":/image/file_type/pdf.png"));
  EXPECT_EQ(sentFile->File()->FileName(), QStringLiteral("报告.pdf"));
  // Resizing to the computed height gives the widget its geometry, so a click at the bubble center
  // lands inside it.
  sentFile->resize(575, sentFile->HeightForWidth(575));
  QTest::mouseClick(sentFile, Qt::LeftButton, Qt::NoModifier,
                    sentFile->Data()->bubbleRect.center());
  ASSERT_EQ(catcher.opened.size(), 1);
  // The click opens a file URL whose local path is the absolute path of the sent file.
  EXPECT_EQ(catcher.opened[0].toLocalFile(), QFileInfo(sentPath).absoluteFilePath());

  // History: a received file that is there opens; one that is gone says so.
  auto present = std::make_unique<MsgRecvCtx>(QStringLiteral("http://127.0.0.1:1/x"), 1);
  present->SetLocalFileName(QStringLiteral("报告.pdf"));
  // With the history flag set, a local name present in the save path gives the done state and
  // makes the file openable.
  present->SetHistory(true);
  auto done = Make(std::move(present), false, 1.0, 575);
  EXPECT_EQ(static_cast<FileItem*>(done.get())->File()->state, FileData::State::kDone);
  EXPECT_TRUE(static_cast<FileItem*>(done.get())->File()->CanOpen());

  auto gone = std::make_unique<MsgRecvCtx>(QStringLiteral("http://127.0.0.1:1/y"), 1);
  gone->SetLocalFileName(QStringLiteral("没有了.txt"));
  gone->SetHistory(true);
  auto missing = Make(std::move(gone), false, 1.0, 575);
  auto* missingFile = static_cast<FileItem*>(missing.get());
  // The status says the file does not exist, and the click below must open nothing, so the count
  // stays at the one open from the sent bubble.
  EXPECT_EQ(missingFile->File()->StatusText(), QStringLiteral("文件不存在"));
  EXPECT_FALSE(missingFile->File()->CanOpen());
  missingFile->resize(575, missingFile->HeightForWidth(575));
  QTest::mouseClick(missingFile, Qt::LeftButton, Qt::NoModifier,
                    missingFile->Data()->bubbleRect.center());
  EXPECT_EQ(catcher.opened.size(), 1);

  // A stored name that climbs out of the save directory stays inside it.
  auto climbing = std::make_unique<MsgRecvCtx>(QStringLiteral("http://127.0.0.1:1/z"), 1);
  climbing->SetLocalFileName(QStringLiteral("../../etc/passwd"));
  climbing->SetHistory(true);
  auto inside = Make(std::move(climbing), false, 1.0, 575);
  // Only the directory part is compared: whatever name remains, the file must sit directly in the
  // save path.
  EXPECT_EQ(QFileInfo(static_cast<FileItem*>(inside.get())->File()->localPath).absolutePath(),
            QFileInfo(files_.SavePath()).absoluteFilePath());
}

TEST_F(BubbleTest, AFileThatIsThereOffersOpenAndItsFolder) {
  UrlCatcher catcher;
  const QString path = dir_.filePath(QStringLiteral("计划 v1.2.txt"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plan");
  }
  for (double scale : {1.0, 1.5}) {
    SCOPED_TRACE(scale);
    auto item = Make(std::make_unique<MsgSendCtx>(path, 1), true, scale, 575);
    auto* file = static_cast<FileItem*>(item.get());
    file->resize(575, file->HeightForWidth(575));
    const FileData& d = *file->File();
    // ASSERT here because the containment and width checks below would mean nothing for empty
    // rects.
    ASSERT_FALSE(d.openRect.isEmpty());
    ASSERT_FALSE(d.folderRect.isEmpty());
    EXPECT_TRUE(d.contentRect.contains(d.openRect));
    EXPECT_TRUE(d.contentRect.contains(d.folderRect));
    EXPECT_FALSE(d.openRect.intersects(d.folderRect));
    EXPECT_FALSE(d.openRect.intersects(d.statusRect));
    // Each action rect must be at least as wide as its label in the file font, so the label is not
    // clipped.
    EXPECT_GE(d.openRect.width(), QFontMetrics(d.font).horizontalAdvance(FileData::OpenText()));
    EXPECT_GE(d.folderRect.width(),
              QFontMetrics(d.font).horizontalAdvance(FileData::FolderText()));
  }
  auto item = Make(std::make_unique<MsgSendCtx>(path, 1), true, 1.0, 575);
  auto* file = static_cast<FileItem*>(item.get());
  file->resize(575, file->HeightForWidth(575));
  // A click at the center of the open action opens the file itself, as a local file URL.
  QTest::mouseClick(file, Qt::LeftButton, Qt::NoModifier, file->File()->openRect.center());
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0].toLocalFile(), QFileInfo(path).absoluteFilePath());

  // Nothing to open: no actions, and the bubble is as tall as before.
  auto gone = std::make_unique<MsgRecvCtx>(QStringLiteral("http://127.0.0.1:1/y"), 1);
  gone->SetLocalFileName(QStringLiteral("没有了.txt"));
  gone->SetHistory(true);
  auto missing = Make(std::move(gone), false, 1.0, 575);
  auto* missingFile = static_cast<FileItem*>(missing.get());
  missingFile->HeightForWidth(575);
  EXPECT_TRUE(missingFile->File()->openRect.isEmpty());
  EXPECT_TRUE(missingFile->File()->folderRect.isEmpty());
  // file is the scale 1.0 item made above, whose height includes its open and folder actions; the
  // missing file's bubble, with neither, must be lower.
  EXPECT_LT(missingFile->HeightForWidth(575), file->HeightForWidth(575));
}

// SetServed returns whether the shown status changed; the status text and the progress bar both
// follow from its arguments.
TEST_F(BubbleTest, SentFileShowsTheContactsDownloadAsTheServerSawIt) {
  const QString path = dir_.filePath(QStringLiteral("data.bin"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 2 × 1024 × 1024 bytes is shown as "2 MB".
    f.write(QByteArray(2 * 1024 * 1024, 'd'));
  }
  auto item = Make(std::make_unique<MsgSendCtx>(path, 1), true, 1.0, 575);
  auto* file = static_cast<FileItem*>(item.get());
  FileData* d = file->File();
  const int idle = file->HeightForWidth(575);
  EXPECT_EQ(d->StatusText(), QStringLiteral("2 MB"));
  EXPECT_FALSE(d->ShowsProgress());
  // With a zero size nothing can be shown, so the call reports no change and the status keeps the
  // size.
  EXPECT_FALSE(d->SetServed(0, 0, 0, 0));

  const qint64 size = 2 * 1024 * 1024;
  // 2097152 × 45 / 100 is 943718 in integer arithmetic; one byte more is just over 45%, and with
  // the third argument 1 the status reads as receiving with a progress bar.
  EXPECT_TRUE(d->SetServed(size, size * 45 / 100 + 1, 1, 0));
  EXPECT_EQ(d->StatusText(), QStringLiteral("对方接收中  45%"));
  EXPECT_TRUE(d->ShowsProgress());
  // Progress is the served fraction, 943719 / 2097152 ≈ 0.45.
  EXPECT_NEAR(d->Progress(), 0.45, 0.001);
  // The shown bar adds height to the item; it lies inside the bubble and clear of the open action.
  EXPECT_GT(file->HeightForWidth(575), idle);
  EXPECT_TRUE(d->bubbleRect.contains(d->progressRect));
  EXPECT_FALSE(d->progressRect.intersects(d->openRect));
  // Less than a percent more is nothing new to draw.
  EXPECT_FALSE(d->SetServed(size, size * 45 / 100 + 100, 1, 0));

  // With the third and fourth arguments 0 at half the size, the status reads as interrupted at 50%
  // and the bar is hidden.
  EXPECT_TRUE(d->SetServed(size, size / 2, 0, 0));
  EXPECT_EQ(d->StatusText(), QStringLiteral("对方接收中断  50%"));
  EXPECT_FALSE(d->ShowsProgress());

  // The fourth argument 1 with every byte served gives the size followed by the received text,
  // hides the bar and brings the height back to idle.
  EXPECT_TRUE(d->SetServed(size, size, 0, 1));
  EXPECT_EQ(d->StatusText(), QStringLiteral("2 MB  对方已接收"));
  EXPECT_FALSE(d->ShowsProgress());
  EXPECT_EQ(file->HeightForWidth(575), idle);
  // A later transfer of the same file does not undo that.
  EXPECT_FALSE(d->SetServed(size, size, 1, 1));
  EXPECT_EQ(d->StatusText(), QStringLiteral("2 MB  对方已接收"));
}

// A very long mixed-script name must still keep icon, name and status inside the bubble, with the
// name cut to at most two lines.
TEST_F(BubbleTest, FileBubbleKeepsItsLayoutInsideTheBubble) {
  for (double scale : {1.0, 1.5}) {
    auto ctx = std::make_unique<MsgSendCtx>(
        dir_.filePath(QStringLiteral("一个非常非常非常长的文件名字_with_a_long_latin_tail_2026.docx")), 1);
    auto item = Make(std::move(ctx), true, scale, 575);
    auto* file = static_cast<FileItem*>(item.get());
    file->HeightForWidth(575);
    const FileData& d = *file->File();
    EXPECT_TRUE(d.bubbleRect.contains(d.iconRect));
    EXPECT_TRUE(d.bubbleRect.contains(d.fileNameRect));
    EXPECT_TRUE(d.bubbleRect.contains(d.statusRect));
    EXPECT_LE(d.FileNameLines().size(), 2);
  }
}

// Checks the context helpers without any widget: display text by type, the default seq, the Id
// format and image registration.
TEST(MsgCtxTest, DisplayTextReplacedContentAndImageChecks) {
  MsgSendCtx file(QStringLiteral("/home/u/文档/a b.txt"), 1);
  // A sent file shows only the file name of its path, spaces kept.
  EXPECT_EQ(file.DisplayText(), QStringLiteral("a b.txt"));
  MsgRecvCtx offer(QStringLiteral("http://198.18.0.2:6011/ABC"), 1);
  offer.SetLocalFileName(QStringLiteral("a(1).txt"));
  EXPECT_EQ(offer.DisplayText(), QStringLiteral("a(1).txt"));
  EXPECT_TRUE(offer.IsRecv());
  // Content of type 5 is expected to have no display text.
  EXPECT_EQ(MsgSendCtx(QStringLiteral("x"), 5).DisplayText(), QString());
  EXPECT_EQ(offer.Seq(), MsgCtx::kNeverSent);
  // Id is a braced, upper-case hexadecimal GUID.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"))
                  .match(offer.Id()).hasMatch());

  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("p.png"));
  // A real 3 × 2 image file, so AddImage can read its dimensions.
  QImage(3, 2, QImage::Format_RGB32).save(png);
  const QString a = QStringLiteral("{0a1b2c3d-0000-1111-2222-333344445555}");
  const QString b = QStringLiteral("{99999999-8888-7777-6666-555544443333}");
  MsgSendCtx text(QStringLiteral("<img src=\"%1\"/> and \"%1\"").arg(b), 0);
  // AddImage refuses an id not in braced GUID form and a path to a file that does not exist; only
  // the third call succeeds.
  EXPECT_FALSE(text.AddImage(QStringLiteral("plain"), b, png));
  EXPECT_FALSE(text.AddImage(a, b, dir.filePath(QStringLiteral("none.png"))));
  ASSERT_TRUE(text.AddImage(a, b, png));
  EXPECT_EQ(text.Images().first().width, 3);
  EXPECT_EQ(text.Images().first().height, 2);
  // ReplacedContent swaps every occurrence of b, inside the tag and in the quoted text alike, for
  // a.
  EXPECT_EQ(text.ReplacedContent(), QStringLiteral("<img src=\"%1\"/> and \"%1\"").arg(a));
}

}  // namespace
}  // namespace qn

#include "bubble_test.moc"
