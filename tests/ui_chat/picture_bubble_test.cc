// Pictures shown inline: a sent picture at once, a received offer fetched
// from our file server on 127.0.0.1 and drawn scaled, an animated GIF that
// plays, and files with a picture's name that are none falling back to file
// bubbles. In the room: the pieces of one message stay together.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QThreadPool>
#include <memory>

#include "download_servers.h"
#include "chat/chat_file_uri_manager.h"
#include "chat_http/http_server_impl.h"
#include "resources/resources.h"
#include "room_fakes.h"
#include "store/chat_database.h"
#include "ui/chat/bubble/msg_item.h"
#include "ui/chat/bubble/picture_item.h"
#include "ui/chat/room/chat_room_widget.h"
#include "ui/common/dpi_scale.h"
#include "ui/files/file_mgr.h"
#include "ui/files/send_single_file_dialog.h"

namespace qn {
namespace {

using download_test::Write;

// A still picture with a pattern, so a wrong scaling shows.
void WritePicture(const QString& path, int width, int height, const char* format) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor("#dbe6fa"));
  QPainter painter(&image);
  painter.fillRect(0, 0, width / 2, height / 2, QColor("#678BF1"));
  painter.end();
  ASSERT_TRUE(image.save(path, format)) << path.toStdString();
}

// Qt reads GIFs but does not write them: a two-colour animated GIF of
// `frames` frames, each one colour, LZW-coded with a clear code before every
// second pixel so the codes stay three bits wide.
QByteArray AnimatedGif(int width, int height, int frames) {
  QByteArray gif("GIF89a");
  auto u16 = [&gif](int v) {
    gif.append(static_cast<char>(v & 0xff));
    gif.append(static_cast<char>((v >> 8) & 0xff));
  };
  u16(width);
  u16(height);
  gif.append(static_cast<char>(0xf1));  // global table of 4 colours
  gif.append('\0');
  gif.append('\0');
  const unsigned char palette[12] = {0xdb, 0xe6, 0xfa, 0x67, 0x8b, 0xf1, 0xe5, 0x57, 0x4c, 0, 0, 0};
  gif.append(reinterpret_cast<const char*>(palette), 12);
  gif.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop for ever
  for (int f = 0; f < frames; ++f) {
    gif.append("\x21\xf9\x04\x00\x05\x00\x00\x00", 8);  // 50 ms a frame
    gif.append('\x2c');
    u16(0);
    u16(0);
    u16(width);
    u16(height);
    gif.append('\0');
    gif.append('\x02');  // minimum code size
    QByteArray codes;
    int bits = 0;
    int used = 0;
    auto put = [&](int code) {
      bits |= code << used;
      used += 3;
      while (used >= 8) {
        codes.append(static_cast<char>(bits & 0xff));
        bits >>= 8;
        used -= 8;
      }
    };
    const int colour = f % 3;
    for (int i = 0; i < width * height; ++i) {
      if (i % 2 == 0) put(4);
      put(colour);
    }
    put(5);
    if (used > 0) codes.append(static_cast<char>(bits & 0xff));
    for (int at = 0; at < codes.size(); at += 255) {
      const QByteArray block = codes.mid(at, 255);
      gif.append(static_cast<char>(block.size()));
      gif.append(block);
    }
    gif.append('\0');
  }
  gif.append('\x3b');
  return gif;
}

MsgDisplayCtx Display(bool sent) {
  MsgDisplayCtx display;
  display.direction = sent ? MsgDisplayCtx::kSent : MsgDisplayCtx::kReceived;
  display.senderName = sent ? QStringLiteral("本机用户") : QStringLiteral("韩梅梅");
  display.msgTime = QStringLiteral("2026-01-02 03:04:05");
  display.font = QFont(QStringLiteral("微软雅黑"));
  display.font.setPointSizeF(10);
  return display;
}

class PictureBubbleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qnres::InitResources();
    qnres::InstallFontFallbacks();
  }
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    server_->AddHandler(chat::ChatFileUriManager::kUriPattern,
                        [this](const chat_http::HttpRequest& request,
                               chat_http::HttpResponse& response) {
                          manager_.OnRequest(request, response);
                        });
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0));
    save_ = dir_.filePath("save");
    QDir().mkpath(save_);
    database_ = std::make_unique<ChatDatabase>(dir_.filePath("QNChat.db"), "picture_test");
    files_ = std::make_unique<FileMgr>(save_);
    peer_.uuid = "PEER-UUID";
    peer_.nickName = "韩梅梅";
    peer_.device = "han-pc";
    // File records are listed with their sender's card.
    database_->SaveContact(peer_);
    database_->SaveContact(app_.card);
    env_.services = &app_;
    env_.database = database_.get();
    env_.files = files_.get();
    env_.peerCard = peer_;
    env_.scale = 1.0;
  }
  void TearDown() override {
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::processEvents();
  }

  // Serves the file at path from the file server; its URL.
  QString Publish(const QString& path) {
    const std::string uri = manager_.Publish(path.toStdString());
    return QStringLiteral("http://127.0.0.1:%1/%2")
        .arg(server_->GetPort())
        .arg(QString::fromStdString(uri));
  }
  std::unique_ptr<ItemBase> Offer(const QString& url, const QString& name, int width = 575) {
    auto ctx = std::make_unique<MsgRecvCtx>(url, 1);
    ctx->SetLocalFileName(files_->UniqueFileName(name));
    return std::unique_ptr<ItemBase>(CreateMsgItem(std::move(ctx), Display(false), env_, width));
  }
  std::unique_ptr<ItemBase> Sent(const QString& path, int width = 575) {
    auto ctx = std::make_unique<MsgSendCtx>(path, 1);
    ctx->SetSeq(7);
    return std::unique_ptr<ItemBase>(CreateMsgItem(std::move(ctx), Display(true), env_, width));
  }
  static bool WaitReady(PictureItem* item) {
    if (item->Picture()->state != PictureData::State::kLoading) return true;
    QSignalSpy ready(item, &PictureItem::Sig_PictureReady);
    return ready.wait(30000);
  }

  QTemporaryDir dir_;
  QString save_;
  chat::ChatFileUriManager manager_;
  chat_base::RefPtr<chat_http::HttpServerImpl> server_ =
      chat_base::MakeRefCounted<chat_http::HttpServerImpl>();
  room_test::FakeAppServices app_;
  BusinessCardInfo peer_;
  std::unique_ptr<ChatDatabase> database_;
  std::unique_ptr<FileMgr> files_;
  BubbleEnv env_;
};

TEST(PictureNameTest, SuffixesAreThePictureKindsInAnyCase) {
  for (const char* name : {"a.png", "b.JPG", "c.jpeg", "d.Gif", "e.bmp", "f.webp", "截图 1.PNG"})
    EXPECT_TRUE(HasPictureSuffix(QString::fromUtf8(name))) << name;
  for (const char* name : {"a.pn", "png", "b.svg", "c.png.txt", "d.tiff", ""})
    EXPECT_FALSE(HasPictureSuffix(QString::fromUtf8(name))) << name;
}

// The sender sees its own picture at once, scaled down to the bubble and
// held as a small copy, at two widths and two scales.
TEST_F(PictureBubbleTest, SentPictureIsShownScaledInsideTheBubble) {
  const QString path = dir_.filePath("qnchat_ss1.png");
  WritePicture(path, 2400, 1600, "PNG");
  for (double scale : {1.0, 1.5}) {
    for (int width : {360, 575, 1200}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " width " << width);
      env_.scale = scale;
      auto item = Sent(path, width);
      auto* picture = qobject_cast<PictureItem*>(item.get());
      ASSERT_NE(picture, nullptr);
      ASSERT_TRUE(WaitReady(picture));
      const PictureData& d = *picture->Picture();
      ASSERT_EQ(d.state, PictureData::State::kShown);
      // The bubble keeps a copy no larger than it ever shows, not the original.
      EXPECT_LE(d.pixmap.width(), d.MaxPictureSize().width());
      EXPECT_LE(d.pixmap.height(), d.MaxPictureSize().height());
      picture->HeightForWidth(width);
      EXPECT_LE(d.pictureRect.width(), d.MaxBubbleWidth(width));
      EXPECT_LE(d.bubbleRect.width(), d.MaxBubbleWidth(width));
      EXPECT_TRUE(d.bubbleRect.contains(d.pictureRect));
      // The aspect is kept within a pixel.
      EXPECT_NEAR(d.pictureRect.width() * 1600.0 / 2400.0, d.pictureRect.height(), 1.5);
      EXPECT_GE(d.pictureRect.height(), qRound(kMinPictureSide * scale) - 1);
      EXPECT_EQ(picture->Movie(), nullptr);
    }
  }
  // A tiny picture is enlarged to a size one can see; its aspect stays.
  const QString icon = dir_.filePath("icon.bmp");
  WritePicture(icon, 8, 4, "BMP");
  env_.scale = 1.0;
  auto item = Sent(icon);
  auto* picture = qobject_cast<PictureItem*>(item.get());
  ASSERT_NE(picture, nullptr);
  ASSERT_TRUE(WaitReady(picture));
  picture->HeightForWidth(575);
  EXPECT_EQ(picture->Picture()->pictureRect.size(), QSize(kMinPictureSide, kMinPictureSide / 2));

  // WebP comes through Qt's image plugins (a package dependency).
  const QString webp = dir_.filePath("sticker.webp");
  WritePicture(webp, 300, 200, "WEBP");
  auto sticker = Sent(webp);
  auto* stickerPicture = qobject_cast<PictureItem*>(sticker.get());
  ASSERT_NE(stickerPicture, nullptr);
  ASSERT_TRUE(WaitReady(stickerPicture));
  EXPECT_EQ(stickerPicture->Picture()->pictureSize, QSize(300, 200));
}

TEST_F(PictureBubbleTest, ReceivedOfferIsFetchedAtOnceShownAndRecorded) {
  const QString source = dir_.filePath("photo.jpg");
  WritePicture(source, 1280, 960, "JPG");
  auto item = Offer(Publish(source), "photo.jpg");
  auto* picture = qobject_cast<PictureItem*>(item.get());
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->Picture()->state, PictureData::State::kLoading);
  EXPECT_TRUE(picture->Picture()->StatusText().startsWith(QStringLiteral("图片接收中")));
  ASSERT_TRUE(WaitReady(picture));
  const PictureData& d = *picture->Picture();
  ASSERT_EQ(d.state, PictureData::State::kShown);
  EXPECT_EQ(d.localPath, save_ + "/photo.jpg");
  EXPECT_TRUE(QFileInfo(d.localPath).isFile());
  EXPECT_LE(d.pixmap.width(), d.MaxPictureSize().width());
  picture->HeightForWidth(575);
  EXPECT_LE(d.pictureRect.width(), d.MaxBubbleWidth(575));
  EXPECT_TRUE(d.bubbleRect.contains(d.pictureRect));
  const QList<FileRecord> records = database_->LoadFileRecords();
  ASSERT_EQ(records.size(), 1);
  EXPECT_EQ(records[0].fileAbsUrl, save_ + "/photo.jpg");

  // A click asks for it large.
  item->resize(575, item->HeightForWidth(575));
  QSignalSpy open(picture, &PictureItem::Sig_OpenPicture);
  QMouseEvent press(QEvent::MouseButtonPress, d.pictureRect.center(), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(picture, &press);
  ASSERT_EQ(open.size(), 1);
  EXPECT_EQ(open[0][0].toString(), d.localPath);
}

TEST_F(PictureBubbleTest, AnimatedGifPlays) {
  const QString source = dir_.filePath("wave.gif");
  Write(source, AnimatedGif(64, 40, 3));
  auto item = Offer(Publish(source), "wave.gif");
  auto* picture = qobject_cast<PictureItem*>(item.get());
  ASSERT_NE(picture, nullptr);
  ASSERT_TRUE(WaitReady(picture));
  ASSERT_EQ(picture->Picture()->state, PictureData::State::kShown);
  QMovie* movie = picture->Movie();
  ASSERT_NE(movie, nullptr);
  EXPECT_GT(movie->frameCount(), 1);
  EXPECT_EQ(movie->state(), QMovie::Running);
  QSignalSpy frames(movie, &QMovie::frameChanged);
  ASSERT_TRUE(frames.wait(5000));
  // A still GIF has no player.
  const QString stillPath = dir_.filePath("still.gif");
  Write(stillPath, AnimatedGif(20, 20, 1));
  auto single = Sent(stillPath);
  auto* stillPicture = qobject_cast<PictureItem*>(single.get());
  ASSERT_NE(stillPicture, nullptr);
  ASSERT_TRUE(WaitReady(stillPicture));
  EXPECT_EQ(stillPicture->Movie(), nullptr);
}

// A file named like a picture that is none shows as a file: at once when it
// is here (sent, too large), after its download when it was offered.
TEST_F(PictureBubbleTest, NonPicturesWithPictureNamesFallBackToFileBubbles) {
  const QString fake = dir_.filePath("notes.png");
  Write(fake, QByteArray("these are notes, not a picture\n").repeated(20));
  auto sent = Sent(fake);
  EXPECT_NE(qobject_cast<FileItem*>(sent.get()), nullptr);

  // Over 20 MB: a file, even with a real picture header.
  const QString huge = dir_.filePath("huge.png");
  WritePicture(huge, 64, 64, "PNG");
  {
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::Append));
    ASSERT_TRUE(f.resize(kMaxPictureBytes + 1));
  }
  auto big = Sent(huge);
  EXPECT_NE(qobject_cast<FileItem*>(big.get()), nullptr);

  // Offered: the room swaps the picture bubble for a file bubble once the
  // download shows it is no picture.
  room_test::FakeRow row;
  SendSingleFileDialog dialog;
  ChatRoomServices services;
  services.app = &app_;
  services.database = database_.get();
  services.files = files_.get();
  services.sendDialog = &dialog;
  services.scale = 1.0;
  ChatRoomWidget room(&row, peer_, services);
  room.resize(600, 480);
  room.show();
  room.OnRecvMessage(Publish(fake), 1, files_->UniqueFileName("notes.png"));
  auto* picture = qobject_cast<PictureItem*>(room.Bubble(0));
  ASSERT_NE(picture, nullptr);
  QSignalSpy notPicture(picture, &PictureItem::Sig_NotAPicture);
  ASSERT_TRUE(notPicture.wait(30000));
  QCoreApplication::processEvents();
  auto* file = qobject_cast<FileItem*>(room.Bubble(0));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->File()->state, FileData::State::kDone);
  EXPECT_EQ(file->File()->localPath, save_ + "/notes.png");
  EXPECT_TRUE(file->File()->CanOpen());
  EXPECT_EQ(room.BubbleCount(), 1);
  EXPECT_EQ(room.Bubble(0)->ListItem()->sizeHint().height(), file->HeightForWidth(file->width()));
}

// History: a picture that is still there shows as one; a missing one as a
// file that is gone.
TEST_F(PictureBubbleTest, HistoryPicturesReloadAsPicturesOrMissingFiles) {
  WritePicture(save_ + "/kept.png", 300, 200, "PNG");
  auto keptCtx = std::make_unique<MsgRecvCtx>("http://127.0.0.1:1/x", 1);
  keptCtx->SetLocalFileName("kept.png");
  keptCtx->SetHistory(true);
  std::unique_ptr<ItemBase> kept(CreateMsgItem(std::move(keptCtx), Display(false), env_, 575));
  auto* picture = qobject_cast<PictureItem*>(kept.get());
  ASSERT_NE(picture, nullptr);
  ASSERT_TRUE(WaitReady(picture));
  EXPECT_EQ(picture->Picture()->state, PictureData::State::kShown);

  auto goneCtx = std::make_unique<MsgRecvCtx>("http://127.0.0.1:1/y", 1);
  goneCtx->SetLocalFileName("gone.png");
  goneCtx->SetHistory(true);
  std::unique_ptr<ItemBase> gone(CreateMsgItem(std::move(goneCtx), Display(false), env_, 575));
  auto* file = qobject_cast<FileItem*>(gone.get());
  ASSERT_NE(file, nullptr);
  // No file record: its download never finished.
  EXPECT_EQ(file->File()->StatusText(), QStringLiteral("下载失败"));

  // Recorded as downloaded, deleted since.
  database_->SaveFileRecord(save_ + "/deleted.png", peer_.uuid, "2026-01-02 03:00:00", peer_.uuid);
  auto deletedCtx = std::make_unique<MsgRecvCtx>("http://127.0.0.1:1/z", 1);
  deletedCtx->SetLocalFileName("deleted.png");
  deletedCtx->SetHistory(true);
  std::unique_ptr<ItemBase> deleted(CreateMsgItem(std::move(deletedCtx), Display(false), env_, 575));
  auto* deletedFile = qobject_cast<FileItem*>(deleted.get());
  ASSERT_NE(deletedFile, nullptr);
  EXPECT_EQ(deletedFile->File()->StatusText(), QStringLiteral("文件不存在"));
}

// Text, picture, text sent together (as the window sends a message cut at
// its picture): three bubbles in order, the later two drawn under the first
// without avatar and name line. The contact's answer starts a group of its
// own, and so does a message sent much later.
TEST_F(PictureBubbleTest, PiecesOfOneMessageStayTogetherInTheRoom) {
  room_test::FakeRow row;
  SendSingleFileDialog dialog;
  ChatRoomServices services;
  services.app = &app_;
  services.database = database_.get();
  services.files = files_.get();
  services.sendDialog = &dialog;
  services.scale = 1.0;
  ChatRoomWidget room(&row, peer_, services);
  room.resize(600, 480);
  room.show();
  const QString path = dir_.filePath("qnchat_ss2.png");
  WritePicture(path, 800, 600, "PNG");
  room.SendMessage(std::make_unique<MsgSendCtx>(QStringLiteral("看这张图<br/>"), 0), {});
  room.SendMessage(nullptr, {path});
  room.SendMessage(std::make_unique<MsgSendCtx>(QStringLiteral("怎么样？<br/>"), 0), {});
  room.OnRecvMessage(QStringLiteral("不错<br/>"), 0, QString());
  ASSERT_EQ(room.BubbleCount(), 4);
  ASSERT_EQ(app_.peer->texts.size(), 2u);
  ASSERT_EQ(app_.peer->files.size(), 1u);
  EXPECT_EQ(room.Bubble(0)->Data()->ctx->Kind(), 0);
  EXPECT_NE(qobject_cast<PictureItem*>(room.Bubble(1)), nullptr);
  EXPECT_EQ(room.Bubble(2)->Data()->ctx->Kind(), 0);
  EXPECT_FALSE(room.Bubble(0)->Data()->continued);
  EXPECT_TRUE(room.Bubble(1)->Data()->continued);
  EXPECT_TRUE(room.Bubble(2)->Data()->continued);
  EXPECT_FALSE(room.Bubble(3)->Data()->continued);
  auto* picture = qobject_cast<PictureItem*>(room.Bubble(1));
  ASSERT_TRUE(WaitReady(picture));
  // Continued bubbles are shorter than the same content heading a group.
  const int width = room.Bubble(2)->width();
  const int continuedHeight = room.Bubble(2)->HeightForWidth(width);
  room.Bubble(2)->Data()->continued = false;
  EXPECT_GT(room.Bubble(2)->HeightForWidth(width), continuedHeight);
  room.Bubble(2)->Data()->continued = true;

  // Reloaded from the history: half a minute apart joins, an hour apart not.
  const QString uuid = QStringLiteral("{HISTORY-ROOM}");
  database_->SaveHistory(uuid, app_.card.uuid, "2026-01-02 03:00:00", 0, "早<br/>");
  database_->SaveHistory(uuid, app_.card.uuid, "2026-01-02 03:00:30", 0, "在吗<br/>");
  database_->SaveHistory(uuid, app_.card.uuid, "2026-01-02 04:00:00", 0, "人呢<br/>");
  ChatRoomWidget reloaded(nullptr, peer_, services);
  reloaded.resize(600, 480);
  reloaded.show();
  reloaded.SetChatRoomUuid(uuid);
  reloaded.LoadHistory();
  ASSERT_EQ(reloaded.BubbleCount(), 3);
  EXPECT_FALSE(reloaded.Bubble(0)->Data()->continued);
  EXPECT_TRUE(reloaded.Bubble(1)->Data()->continued);
  EXPECT_FALSE(reloaded.Bubble(2)->Data()->continued);
}

// A conversation with pictures at the screen's DPI: an old peer's long
// English text, a sent text + screenshot + text, a received photo, a tall
// screenshot, an animated GIF and a file named like a picture that is none.
// Every bubble fits the list, every picture its bubble; with QNCHAT_GRAB_DIR
// set the room is written as PNG files for a person to look at (run under
// Xvfb at -dpi 96 and -dpi 144 with QT_QPA_PLATFORM=xcb).
TEST_F(PictureBubbleTest, ConversationWithPicturesFitsItsList) {
  room_test::FakeRow row;
  SendSingleFileDialog dialog;
  ChatRoomServices services;
  services.app = &app_;
  services.database = database_.get();
  services.files = files_.get();
  services.sendDialog = &dialog;
  const double scale = DpiScale();
  env_.scale = scale;
  ChatRoomWidget room(&row, peer_, services);
  room.resize(qRound(620 * scale), qRound(1400 * scale));
  room.show();

  const QString photo = dir_.filePath("团建合影.jpg");
  WritePicture(photo, 1600, 1200, "JPG");
  const QString tall = dir_.filePath("长截图.png");
  WritePicture(tall, 700, 2400, "PNG");
  const QString gif = dir_.filePath("wave.gif");
  Write(gif, AnimatedGif(120, 80, 4));
  const QString fake = dir_.filePath("readme.png");
  Write(fake, QByteArray("plain text, not a picture\n").repeated(10));
  const QString shot = dir_.filePath("qnchat_ss3.png");
  WritePicture(shot, 1920, 1080, "PNG");

  room.OnRecvMessage(QStringLiteral(
      "Hello&nbsp;team,&nbsp;the&nbsp;release&nbsp;notes&nbsp;are&nbsp;ready&nbsp;for&nbsp;review."
      "&nbsp;Please&nbsp;have&nbsp;a&nbsp;look&nbsp;before&nbsp;the&nbsp;meeting&nbsp;this&nbsp;"
      "afternoon&nbsp;and&nbsp;tell&nbsp;me&nbsp;what&nbsp;you&nbsp;think.<br/>"), 0, {});
  room.SendMessage(std::make_unique<MsgSendCtx>(QStringLiteral("这是新版首页的截图：<br/>"), 0), {});
  room.SendMessage(nullptr, {shot});
  room.SendMessage(std::make_unique<MsgSendCtx>(QStringLiteral("按钮颜色还要再调一下<br/>"), 0), {});
  room.OnRecvMessage(Publish(photo), 1, files_->UniqueFileName(QStringLiteral("团建合影.jpg")));
  room.OnRecvMessage(Publish(tall), 1, files_->UniqueFileName(QStringLiteral("长截图.png")));
  room.OnRecvMessage(Publish(gif), 1, files_->UniqueFileName(QStringLiteral("wave.gif")));
  room.OnRecvMessage(Publish(fake), 1, files_->UniqueFileName(QStringLiteral("readme.png")));
  ASSERT_EQ(room.BubbleCount(), 8);

  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (int r = 0; r < room.BubbleCount(); ++r) {
          auto* picture = qobject_cast<PictureItem*>(room.Bubble(r));
          if (picture && picture->Picture()->state != PictureData::State::kShown) return false;
        }
        return qobject_cast<FileItem*>(room.Bubble(7)) != nullptr;
      },
      30000));
  QCoreApplication::processEvents();

  const int width = room.MessageList()->viewport()->width();
  int pictures = 0;
  for (int r = 0; r < room.BubbleCount(); ++r) {
    ItemBase* bubble = room.Bubble(r);
    const MsgData& d = *bubble->Data();
    EXPECT_EQ(bubble->width(), width) << r;
    EXPECT_LE(d.bubbleRect.width(), d.MaxBubbleWidth(width)) << r;
    EXPECT_GE(d.bubbleRect.left(), 0) << r;
    EXPECT_LE(d.bubbleRect.right(), width - 1) << r;
    EXPECT_EQ(room.Bubble(r)->ListItem()->sizeHint().height(), bubble->HeightForWidth(width)) << r;
    if (auto* picture = qobject_cast<PictureItem*>(bubble)) {
      ++pictures;
      EXPECT_TRUE(d.bubbleRect.contains(picture->Picture()->pictureRect)) << r;
      EXPECT_LE(picture->Picture()->pictureRect.height(), picture->Picture()->MaxPictureSize().height()) << r;
    }
  }
  EXPECT_EQ(pictures, 4);
  // The old peer's text breaks between words.
  auto* text = qobject_cast<TextItem*>(room.Bubble(0));
  ASSERT_NE(text, nullptr);
  const QTextBlock block = text->Label()->document()->begin();
  ASSERT_GT(block.layout()->lineCount(), 1);
  for (int i = 1; i < block.layout()->lineCount(); ++i)
    EXPECT_EQ(block.text()[block.layout()->lineAt(i).textStart() - 1], QLatin1Char(' ')) << i;

  const QString grabDir = qEnvironmentVariable("QNCHAT_GRAB_DIR");
  if (!grabDir.isEmpty()) {
    QDir().mkpath(grabDir);
    const int dpi = qRound(96 * scale);
    room.MessageList()->scrollToTop();
    QCoreApplication::processEvents();
    EXPECT_TRUE(room.grab().save(QStringLiteral("%1/pictures_top_%2.png").arg(grabDir).arg(dpi)));
    room.MessageList()->scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_TRUE(room.grab().save(QStringLiteral("%1/pictures_bottom_%2.png").arg(grabDir).arg(dpi)));
  }
}

}  // namespace
}  // namespace qn
