// Received files are fetched by the program, not by their bubbles: an offer
// for a conversation that is not open lands in the save directory with its
// record, a bubble that goes away leaves its download running and a later
// bubble of the same row follows it, downloads beyond the limit wait, and
// the end of the program cancels what runs without leaving a temporary file.
// Real HTTP servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <random>

#include "chat/chat_file_uri_manager.h"
#include "chat_http/http_server_impl.h"
#include "download_servers.h"
#include "resources/resources.h"
#include "room_fakes.h"
#include "store/chat_database.h"
#include "ui/chat/bubble/download_service.h"
#include "ui/chat/bubble/msg_item.h"
#include "ui/chat/bubble/picture_item.h"
#include "ui/chat/room/chat_room_widget.h"
#include "ui/files/file_mgr.h"
#include "ui/files/send_single_file_dialog.h"

namespace qn {
namespace {

using download_test::BrokenServer;
using download_test::RandomBytes;
using download_test::ReadAll;
using room_test::FakeAppServices;
using room_test::FakeRow;

constexpr int kWaitMs = 30000;

class DownloadServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qnres::InitResources();
    qnres::InstallFontFallbacks();
  }
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    server_->AddHandler(
        chat::ChatFileUriManager::kUriPattern,
        [this](const chat_http::HttpRequest& request, chat_http::HttpResponse& response) {
          manager_.OnRequest(request, response);
        });
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0));
    save_ = dir_.filePath("save");
    QDir().mkpath(save_);
    database_ = std::make_unique<ChatDatabase>(dir_.filePath("QNChat.db"), "download_service_test");
    ASSERT_TRUE(database_->IsConnected());
    files_ = std::make_unique<FileMgr>(save_);
    dialog_ = std::make_unique<SendSingleFileDialog>();
    card_.uuid = "PEER-UUID";
    card_.nickName = "韩梅梅";
    card_.device = "han-pc";
    database_->SaveContact(card_);
    service_ = std::make_unique<DownloadService>(database_.get());
  }
  void TearDown() override {
    room_.reset();
    service_.reset();
  }

  QString Publish(const QString& name, const QByteArray& data) {
    const QString path = dir_.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    f.close();
    const std::string uri = manager_.Publish(path.toStdString());
    return QStringLiteral("http://127.0.0.1:%1/%2")
        .arg(server_->GetPort())
        .arg(QString::fromStdString(uri));
  }
  ChatRoomWidget* MakeRoom() {
    ChatRoomServices services;
    services.app = &app_;
    services.database = database_.get();
    services.files = files_.get();
    services.downloads = service_.get();
    services.sendDialog = dialog_.get();
    services.scale = 1.0;
    room_ = std::make_unique<ChatRoomWidget>(&row_, card_, services);
    room_->resize(600, 480);
    return room_.get();
  }
  BubbleEnv Env() {
    BubbleEnv env;
    env.services = &app_;
    env.database = database_.get();
    env.files = files_.get();
    env.downloads = service_.get();
    env.peerCard = card_;
    env.scale = 1.0;
    return env;
  }
  // The bubble a history row of a received file named name gets.
  std::unique_ptr<ItemBase> HistoryBubble(const QString& name) {
    auto ctx = std::make_unique<MsgRecvCtx>(name, 1);
    ctx->SetLocalFileName(name);
    ctx->SetHistory(true);
    MsgDisplayCtx display;
    display.direction = MsgDisplayCtx::kReceived;
    display.senderName = card_.nickName;
    display.msgTime = "2026-01-02 03:04:05";
    return std::unique_ptr<ItemBase>(CreateMsgItem(std::move(ctx), display, Env(), 575));
  }
  bool Recorded(const QString& path) {
    for (const FileRecord& record : database_->LoadFileRecords())
      if (record.fileAbsUrl == path && record.senderRefUuid == card_.uuid) return true;
    return false;
  }
  QStringList SaveDirEntries() const {
    return QDir(save_).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  }

  QTemporaryDir dir_;
  QString save_;
  chat::ChatFileUriManager manager_;
  chat_base::RefPtr<chat_http::HttpServerImpl> server_ =
      chat_base::MakeRefCounted<chat_http::HttpServerImpl>();
  std::unique_ptr<ChatDatabase> database_;
  std::unique_ptr<FileMgr> files_;
  std::unique_ptr<SendSingleFileDialog> dialog_;
  FakeAppServices app_;
  FakeRow row_;
  BusinessCardInfo card_;
  std::unique_ptr<DownloadService> service_;
  std::unique_ptr<ChatRoomWidget> room_;
};

TEST_F(DownloadServiceTest, OfferForAClosedRoomLandsAndIsRecordedBeforeTheRoomIsShown) {
  const QByteArray data = RandomBytes(200 * 1024 + 3);
  ChatRoomWidget* room = MakeRoom();
  QSignalSpy finished(service_.get(), &DownloadService::Finished);
  room->OnRecvMessage(Publish("周报.docx", data), 1, files_->UniqueFileName("周报.docx"), 9);
  ASSERT_TRUE(finished.wait(kWaitMs));
  const QString saved = save_ + "/周报.docx";
  EXPECT_EQ(finished[0][0].toString(), saved);
  EXPECT_TRUE(finished[0][1].toBool());
  EXPECT_EQ(finished[0][2].toString(), saved);
  EXPECT_EQ(ReadAll(saved), data);
  EXPECT_TRUE(Recorded(saved));
  EXPECT_EQ(SaveDirEntries(), QStringList{"周报.docx"});
  EXPECT_FALSE(room->isVisible());
  EXPECT_EQ(room->BubbleCount(), 0);

  // Shown at last: the bubble reads the finished file.
  room->show();
  ASSERT_TRUE(QTest::qWaitFor([room] { return room->BubbleCount() == 1; }, kWaitMs));
  auto* bubble = qobject_cast<FileItem*>(room->Bubble(0));
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->File()->state, FileData::State::kDone);
  EXPECT_EQ(bubble->File()->localPath, saved);
}

TEST_F(DownloadServiceTest, PictureForAClosedRoomArrivesAtOnceAndShowsDecoded) {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(QColor(0x33, 0x99, 0x66));
  const QString source = dir_.filePath("shot.png");
  ASSERT_TRUE(image.save(source, "PNG"));
  QFile f(source);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray png = f.readAll();
  ChatRoomWidget* room = MakeRoom();
  QSignalSpy finished(service_.get(), &DownloadService::Finished);
  room->OnRecvMessage(Publish("截图.png", png), 1, files_->UniqueFileName("截图.png"));
  ASSERT_TRUE(finished.wait(kWaitMs));
  EXPECT_EQ(ReadAll(save_ + "/截图.png"), png);
  EXPECT_TRUE(Recorded(save_ + "/截图.png"));

  auto bubble = HistoryBubble("截图.png");
  auto* picture = qobject_cast<PictureItem*>(bubble.get());
  ASSERT_NE(picture, nullptr);
  QSignalSpy ready(picture, &PictureItem::Sig_PictureReady);
  ASSERT_TRUE(ready.wait(kWaitMs));
  EXPECT_EQ(picture->Picture()->state, PictureData::State::kShown);
  EXPECT_EQ(picture->Picture()->pictureSize, QSize(64, 48));
}

// The window scrolls a bubble away (or closes its room) while the file is on
// its way: the transfer goes on, and the bubble made for the row later shows
// its progress, then the finished file.
TEST_F(DownloadServiceTest, BubbleLeavingMidDownloadLeavesItRunningAndANewOneFollowsIt) {
  const QByteArray head = RandomBytes(2000);
  // The rest comes a byte at a time: well over a second in all.
  BrokenServer slow(head.size() + 300, head, BrokenServer::kTrickle);
  const QString name = files_->UniqueFileName("slow.bin");
  ChatRoomWidget* room = MakeRoom();
  room->show();
  room->OnRecvMessage(slow.Url(), 1, name, 11);
  ASSERT_EQ(room->BubbleCount(), 1);
  auto* first = qobject_cast<FileItem*>(room->Bubble(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->File()->state, FileData::State::kDownloading);
  const std::shared_ptr<DownloadJob> job = service_->Job(save_ + "/" + name);
  ASSERT_NE(job, nullptr);

  room_.reset();  // every bubble goes
  EXPECT_FALSE(job->cancelled.load());
  ASSERT_TRUE(QTest::qWaitFor([&] { return job->fraction.load() > 0; }, kWaitMs));
  EXPECT_EQ(service_->StateOf(save_ + "/" + name), DownloadService::State::kRunning);

  // A bubble for the same history row, made while the file is on its way.
  auto again = HistoryBubble(name);
  auto* follower = qobject_cast<FileItem*>(again.get());
  ASSERT_NE(follower, nullptr);
  EXPECT_EQ(follower->File()->state, FileData::State::kDownloading);
  EXPECT_TRUE(follower->File()->StatusText().startsWith(QStringLiteral("下载中")))
      << follower->File()->StatusText().toStdString();
  EXPECT_EQ(follower->File()->job, job);

  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return follower->File()->state != FileData::State::kDownloading; }, kWaitMs));
  EXPECT_EQ(follower->File()->state, FileData::State::kDone);
  QByteArray whole = head + QByteArray(300, 'x');
  EXPECT_EQ(ReadAll(save_ + "/" + name), whole);
  EXPECT_TRUE(Recorded(save_ + "/" + name));
  // Recorded once, by the service, not again by the bubble.
  EXPECT_EQ(database_->LoadFileRecords().size(), 1);
  EXPECT_EQ(SaveDirEntries(), QStringList{name});
}

// The same for a picture: the bubble made while it is on its way is a
// picture waiting for its file, not a file bubble, and decodes it when done.
TEST_F(DownloadServiceTest, PictureBubbleMadeMidDownloadFollowsItAndDecodesTheFile) {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(QColor(0xCC, 0x33, 0x33));
  const QString source = dir_.filePath("slow.png");
  ASSERT_TRUE(image.save(source, "PNG"));
  QFile f(source);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // A picture reader stops at the picture's end; the trickled tail is ignored.
  BrokenServer slow(static_cast<int>(f.size()) + 300, f.readAll(), BrokenServer::kTrickle);
  const QString name = files_->UniqueFileName("slow.png");
  ChatRoomWidget* room = MakeRoom();
  room->show();
  room->OnRecvMessage(slow.Url(), 1, name);
  ASSERT_NE(qobject_cast<PictureItem*>(room->Bubble(0)), nullptr);
  room_.reset();

  auto again = HistoryBubble(name);
  auto* picture = qobject_cast<PictureItem*>(again.get());
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->Picture()->state, PictureData::State::kLoading);
  ASSERT_NE(picture->Picture()->job, nullptr);
  QSignalSpy ready(picture, &PictureItem::Sig_PictureReady);
  ASSERT_TRUE(ready.wait(kWaitMs));
  EXPECT_EQ(picture->Picture()->state, PictureData::State::kShown);
  EXPECT_EQ(picture->Picture()->pictureSize, QSize(40, 30));
  EXPECT_EQ(picture->Picture()->localPath, save_ + "/" + name);
  EXPECT_TRUE(Recorded(save_ + "/" + name));
}

TEST_F(DownloadServiceTest, DownloadsBeyondTheLimitWaitAndTheSameOfferIsFetchedOnce) {
  service_ = std::make_unique<DownloadService>(database_.get(), 1);
  const QByteArray head = RandomBytes(500);
  BrokenServer slow(head.size() + 200, head, BrokenServer::kTrickle);
  const QByteArray data = RandomBytes(4000);
  const DownloadService::Offer first{slow.Url(), save_ + "/first.bin", card_.uuid, "t"};
  const DownloadService::Offer second{Publish("second.bin", data), save_ + "/second.bin",
                                      card_.uuid, "t"};
  const std::shared_ptr<DownloadJob> job = service_->Start(first);
  service_->Start(second);
  EXPECT_EQ(service_->Start(first), job);
  EXPECT_EQ(service_->Running(), 1);
  EXPECT_EQ(service_->Waiting(), 1);
  EXPECT_EQ(service_->StateOf(second.path), DownloadService::State::kQueued);

  QSignalSpy finished(service_.get(), &DownloadService::Finished);
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 2; }, kWaitMs));
  EXPECT_EQ(finished[0][0].toString(), first.path);
  EXPECT_EQ(finished[1][0].toString(), second.path);
  EXPECT_EQ(ReadAll(second.path), data);
  EXPECT_EQ(service_->Running(), 0);
}

TEST_F(DownloadServiceTest, ExitCancelsRunningDownloadsAndRemovesTheirTemporaryFiles) {
  BrokenServer endless(1 << 24, RandomBytes(1000), BrokenServer::kTrickle);
  const std::shared_ptr<DownloadJob> job =
      service_->Start({endless.Url(), save_ + "/endless.bin", card_.uuid, "t"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return job->fraction.load() > 0; }, kWaitMs));
  // The half-done file exists under a hidden temporary name.
  EXPECT_EQ(SaveDirEntries().size(), 1);
  service_.reset();
  EXPECT_TRUE(job->cancelled.load());
  EXPECT_TRUE(SaveDirEntries().isEmpty()) << SaveDirEntries().join(",").toStdString();
  EXPECT_TRUE(database_->LoadFileRecords().isEmpty());
}

}  // namespace
}  // namespace qn
