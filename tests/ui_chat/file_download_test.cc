// Downloads of offered files against our own file server on 127.0.0.1 and a
// raw server that breaks its promise: only a complete body ever appears
// under a finished name, and nothing existing is overwritten.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <random>

#include "chat/chat_file_uri_manager.h"
#include "chat_http/http_server_impl.h"
#include "download_servers.h"
#include "resources/resources.h"
#include "room_fakes.h"
#include "store/chat_database.h"
#include "ui/chat/bubble/file_download.h"
#include "ui/chat/bubble/msg_item.h"
#include "ui/files/file_mgr.h"

namespace qn {
namespace {

using download_test::BrokenServer;
using download_test::RandomBytes;
using download_test::ReadAll;
using download_test::Write;

class FileDownloadTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before the first test's SetUp.
  static void SetUpTestSuite() {
    qnres::InitResources();
    qnres::InstallFontFallbacks();
  }
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The handler is added before Listen, so the first request the server accepts already reaches
    // manager_.
    server_->AddHandler(chat::ChatFileUriManager::kUriPattern,
                        [this](const chat_http::HttpRequest& request,
                               chat_http::HttpResponse& response) {
                          manager_.OnRequest(request, response);
                        });
    // Port 0 lets the system pick a free port; GetPort reports it afterwards to Publish and to the
    // missing-file test.
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0));
    save_ = dir_.filePath("save");
    QDir().mkpath(save_);
  }
  // Writes data to a file in the temporary directory, outside save_, publishes that path with
  // manager_ and returns the download URL built from the server's port and the returned URI.
  // Keeping sources out of save_ means SaveDirEntries lists only what downloads produced.
  QString Publish(const QString& name, const QByteArray& data) {
    const QString path = dir_.filePath(name);
    Write(path, data);
    const std::string uri = manager_.Publish(path.toStdString());
    return QStringLiteral("http://127.0.0.1:%1/%2")
        .arg(server_->GetPort())
        .arg(QString::fromStdString(uri));
  }
  // Every file in the save directory, hidden ones included.
  QStringList SaveDirEntries() const {
    // Hidden and System are included so that a leftover temporary file from an unfinished download
    // is also counted.
    return QDir(save_).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  }

  QTemporaryDir dir_;
  QString save_;
  chat::ChatFileUriManager manager_;
  chat_base::RefPtr<chat_http::HttpServerImpl> server_ =
      chat_base::MakeRefCounted<chat_http::HttpServerImpl>();
};

// 3 MiB plus 17 bytes, so the body does not end on a round size. Progress must reach exactly 1.0,
// and the save directory must hold only the final name, with no temporary file left beside it.
TEST_F(FileDownloadTest, CompleteFileLandsUnderItsNameWithProgressToTheEnd) {
  const QByteArray data = RandomBytes(3 * 1024 * 1024 + 17);
  const QString url = Publish("big.bin", data);
  DownloadJob job;
  const DownloadResult result = DownloadToFile(url, save_ + "/big.bin", &job);
  EXPECT_EQ(result.status, 200) << result.reason.toStdString();
  EXPECT_EQ(result.path, save_ + "/big.bin");
  EXPECT_EQ(ReadAll(result.path), data);
  EXPECT_DOUBLE_EQ(job.fraction.load(), 1.0);
  EXPECT_EQ(SaveDirEntries(), QStringList{"big.bin"});
}

// A path of 32 hex characters that was never published, so the server answers 404. DownloadToFile
// reports this as status -1 with the code in its reason, and it accepts a null job.
TEST_F(FileDownloadTest, MissingFileLeavesNothingBehind) {
  const QString url = QStringLiteral("http://127.0.0.1:%1/%2")
                          .arg(server_->GetPort())
                          .arg("0123456789ABCDEF0123456789ABCDEF");
  const DownloadResult result = DownloadToFile(url, save_ + "/gone.txt", nullptr);
  EXPECT_EQ(result.status, -1);
  EXPECT_TRUE(result.reason.contains("404")) << result.reason.toStdString();
  EXPECT_TRUE(SaveDirEntries().isEmpty()) << SaveDirEntries().join(",").toStdString();
}

// The default kClose mode promises 100000 bytes, sends 1000 and closes. The result must be a
// failure with a reason, and no file may remain under any name, hidden or not.
TEST_F(FileDownloadTest, BodyCutShortNeverLooksFinished) {
  BrokenServer broken(100000, RandomBytes(1000));
  const DownloadResult result = DownloadToFile(broken.Url(), save_ + "/cut.bin", nullptr);
  EXPECT_EQ(result.status, -1);
  EXPECT_FALSE(result.reason.isEmpty());
  EXPECT_TRUE(SaveDirEntries().isEmpty()) << SaveDirEntries().join(",").toStdString();
}

// a.tar.gz and a(1).tar.gz both exist, so the download is saved as a(2).tar.gz. The counter goes
// before the whole ".tar.gz", and both existing files keep their contents.
TEST_F(FileDownloadTest, ExistingFileIsKeptAndTheDownloadTakesTheNextName) {
  const QByteArray data = RandomBytes(5000);
  const QString url = Publish("a.tar.gz", data);
  Write(save_ + "/a.tar.gz", "mine");
  Write(save_ + "/a(1).tar.gz", "mine too");
  const DownloadResult result = DownloadToFile(url, save_ + "/a.tar.gz", nullptr);
  ASSERT_EQ(result.status, 200) << result.reason.toStdString();
  EXPECT_EQ(result.path, save_ + "/a(2).tar.gz");
  EXPECT_EQ(ReadAll(save_ + "/a.tar.gz"), QByteArray("mine"));
  EXPECT_EQ(ReadAll(save_ + "/a(1).tar.gz"), QByteArray("mine too"));
  EXPECT_EQ(ReadAll(result.path), data);
  EXPECT_EQ(SaveDirEntries().size(), 3);
}

// Index 0 returns the path unchanged. Index n inserts "(n)" before the extension, and a multi-part
// extension such as .tar.gz stays whole. A name without a dot gets the suffix at its end.
TEST(NextFreeNameTest, FollowsTheSaveDirectoryNaming) {
  EXPECT_EQ(NextFreeName("/d/a.txt", 0), "/d/a.txt");
  EXPECT_EQ(NextFreeName("/d/a.txt", 1), "/d/a(1).txt");
  EXPECT_EQ(NextFreeName("/d/a.tar.gz", 2), "/d/a(2).tar.gz");
  EXPECT_EQ(NextFreeName("/d/README", 1), "/d/README(1)");
}

// The bubble's side: a received offer downloads, records and shows its size;
// a failed one says so; a bubble that goes away mid-download stops it.
class FileBubbleDownloadTest : public FileDownloadTest {
 protected:
  // Adds a database in the temporary directory, a FileMgr rooted at save_, and contact entries for
  // the peer and for the fake app's own card. env_ carries these into every bubble that Offer
  // builds.
  void SetUp() override {
    FileDownloadTest::SetUp();
    database_ = std::make_unique<ChatDatabase>(dir_.filePath("QNChat.db"), "download_test");
    files_ = std::make_unique<FileMgr>(save_);
    BusinessCardInfo peer;
    peer.uuid = "PEER-UUID";
    peer.nickName = "韩梅梅";
    peer.device = "han-pc";
    database_->SaveContact(peer);
    database_->SaveContact(app_.card);
    env_.services = &app_;
    env_.database = database_.get();
    env_.files = files_.get();
    env_.peerCard = peer;
    env_.scale = 1.0;
  }
  // Builds a received bubble for url under the name UniqueFileName gives. The static_cast relies
  // on CreateMsgItem returning a FileItem for this context, and creating the bubble is what starts
  // the download.
  std::unique_ptr<FileItem> Offer(const QString& url, const QString& name) {
    auto ctx = std::make_unique<MsgRecvCtx>(url, 1);
    ctx->SetLocalFileName(files_->UniqueFileName(name));
    MsgDisplayCtx display;
    display.direction = MsgDisplayCtx::kReceived;
    display.senderName = "韩梅梅";
    display.msgTime = "2026-01-02 03:04:05";
    ItemBase* item = CreateMsgItem(std::move(ctx), display, env_, 575);
    return std::unique_ptr<FileItem>(static_cast<FileItem*>(item));
  }

  room_test::FakeAppServices app_;
  std::unique_ptr<ChatDatabase> database_;
  std::unique_ptr<FileMgr> files_;
  BubbleEnv env_;
};

// 1536 bytes is 1536 / 1024 = 1.5 KB, the size shown once the download is done. The single record
// holds the absolute saved path and the peer's uuid.
TEST_F(FileBubbleDownloadTest, ReceivedOfferDownloadsAndRecordsTheFile) {
  const QByteArray data = RandomBytes(1536);
  auto item = Offer(Publish("说明.txt", data), "说明.txt");
  EXPECT_EQ(item->File()->state, FileData::State::kDownloading);
  EXPECT_TRUE(item->File()->StatusText().startsWith(QStringLiteral("下载中")));
  QSignalSpy result(item.get(), &FileItem::Sig_DownLoadFileResult);
  ASSERT_TRUE(result.wait(30000));
  EXPECT_EQ(result[0][0].toInt(), 200);
  EXPECT_EQ(item->File()->state, FileData::State::kDone);
  EXPECT_EQ(item->File()->StatusText(), QStringLiteral("1.5 KB"));
  EXPECT_EQ(item->File()->iconPath, QStringLiteral(":/image/file_type/docx.png"));
  EXPECT_EQ(ReadAll(save_ + "/说明.txt"), data);
  const QList<FileRecord> records = database_->LoadFileRecords();
  ASSERT_EQ(records.size(), 1);
  EXPECT_EQ(records[0].fileAbsUrl, save_ + "/说明.txt");
  EXPECT_EQ(records[0].senderRefUuid, QStringLiteral("PEER-UUID"));
}

// 50000 bytes are promised and 100 are sent before the close. The bubble must show the failure
// text and the generic icon, must not offer to open anything, and must leave neither a file nor a
// record.
TEST_F(FileBubbleDownloadTest, FailedDownloadSaysSoAndKeepsNoFile) {
  BrokenServer broken(50000, RandomBytes(100));
  auto item = Offer(broken.Url(), "cut.zip");
  QSignalSpy result(item.get(), &FileItem::Sig_DownLoadFileResult);
  ASSERT_TRUE(result.wait(30000));
  EXPECT_EQ(result[0][0].toInt(), -1);
  EXPECT_EQ(item->File()->StatusText(), QStringLiteral("下载失败"));
  EXPECT_EQ(item->File()->iconPath, QStringLiteral(":/image/file_type/other.png"));
  EXPECT_FALSE(item->File()->CanOpen());
  EXPECT_TRUE(SaveDirEntries().isEmpty());
  EXPECT_TRUE(database_->LoadFileRecords().isEmpty());
}

TEST_F(FileBubbleDownloadTest, BubbleRemovedMidDownloadStopsItAndCleansUp) {
  BrokenServer slow(1 << 20, RandomBytes(1000), BrokenServer::kTrickle);
  auto item = Offer(slow.Url(), "slow.bin");
  // Destroying the bubble right after creation is the only cancellation in this test; the server
  // keeps trickling until the worker notices.
  item.reset();
  // The worker ends once the server's next byte meets the cancelled job.
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
  QCoreApplication::processEvents();  // a result posted to the dead bubble would crash here
  EXPECT_TRUE(SaveDirEntries().isEmpty()) << SaveDirEntries().join(",").toStdString();
}

// The sender's side of the same transfer: the sent bubble asks the chat core
// how far its file server got and ends at "对方已接收".
class ServingPeer : public room_test::FakeChatPeer {
 public:
  // Only the seq of the sent message gets real progress from manager_; any other seq gets a
  // default-constructed value. Every call bumps polls, so tests can see whether a bubble is still
  // asking.
  chat::FileServeProgress FileServed(int64_t seq) override {
    ++polls;
    return seq == sent_seq ? manager->Progress(uri) : chat::FileServeProgress();
  }
  chat::ChatFileUriManager* manager = nullptr;
  int64_t sent_seq = -1;
  std::string uri;
  int polls = 0;
};

TEST_F(FileBubbleDownloadTest, SentBubbleFollowsTheContactsDownloadToTheEnd) {
  auto serving = chat_base::MakeRefCounted<ServingPeer>();
  app_.peer = serving;
  const QByteArray data = RandomBytes(3 * 1024 * 1024);
  const QString url = Publish("发出.bin", data);
  serving->manager = &manager_;
  // The last URL segment is the URI manager_ published the file under, so Progress(uri) follows
  // this exact transfer.
  serving->uri = url.section('/', -1).toStdString();
  serving->sent_seq = 41;

  // Seq 41 equals sent_seq, so this bubble's polls return the server's real progress.
  auto ctx = std::make_unique<MsgSendCtx>(dir_.filePath("发出.bin"), 1);
  ctx->SetSeq(41);
  MsgDisplayCtx display;
  display.direction = MsgDisplayCtx::kSent;
  display.senderName = app_.card.nickName;
  display.msgTime = "2026-01-02 03:04:05";
  std::unique_ptr<FileItem> sent(static_cast<FileItem*>(CreateMsgItem(std::move(ctx), display, env_, 575)));
  // At least one poll must happen first. Before any download the status is only the size: 3 × 1024
  // × 1024 bytes shows as "3 MB".
  ASSERT_TRUE(QTest::qWaitFor([&] { return serving->polls > 0; }, 30000));
  EXPECT_EQ(sent->File()->StatusText(), QStringLiteral("3 MB"));

  // Downloads the same URL from the same server, which is what moves manager_'s progress for the
  // sent bubble.
  auto received = Offer(url, "发出.bin");
  QSignalSpy result(received.get(), &FileItem::Sig_DownLoadFileResult);
  ASSERT_TRUE(result.wait(30000));
  ASSERT_EQ(result[0][0].toInt(), 200);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return sent->File()->peerState == FileData::PeerState::kReceived; }, 30000));
  EXPECT_EQ(sent->File()->StatusText(), QStringLiteral("3 MB  对方已接收"));
  // Once the contact has it all, the bubble stops asking.
  const int polls = serving->polls;
  QTest::qWait(1200);
  EXPECT_EQ(serving->polls, polls);

  // A history bubble never asks: the server of an earlier run is gone.
  auto old = std::make_unique<MsgSendCtx>(dir_.filePath("发出.bin"), 1);
  old->SetSeq(41);
  old->SetHistory(true);
  // Same seq 41, but marked as history: it must never poll, and its status stays the bare size.
  std::unique_ptr<ItemBase> history(CreateMsgItem(std::move(old), display, env_, 575));
  QTest::qWait(1200);
  EXPECT_EQ(serving->polls, polls);
  EXPECT_EQ(static_cast<FileItem*>(history.get())->File()->StatusText(), QStringLiteral("3 MB"));
}

}  // namespace
}  // namespace qn
