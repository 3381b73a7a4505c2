// Save directory and local names of received files, on a real temporary
// directory, with the names a hostile peer might offer.
#include "ui/files/file_mgr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <limits>
#include <string>

#include "base/settings.h"

namespace {

// Fixture with a fresh temporary directory for each test. SetUp only names the save directory
// inside it and does not create it, so each test calls FileMgr (UniqueFileName or SavePath) before
// Store writes there; until then Store fails.
class FileMgrTest : public testing::Test {
 protected:
  void SetUp() override {
    // An invalid temporary directory would make every path built from it meaningless, so the test
    // stops here.
    ASSERT_TRUE(dir_.isValid());
    save_ = dir_.path() + "/save";
  }

  // Creates the file the way a download would: never over an existing one.
  bool Store(const QString& name) {
    // NewOnly makes open fail when anything already has the name, so a Store that returns true
    // proves the name was free on disk.
    QFile file(save_ + "/" + name);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
  }

  QTemporaryDir dir_;
  QString save_;
};

// Handed-out names count as taken: "backup(2)" comes on the next call although "backup(1).tar.gz"
// was never stored.
TEST_F(FileMgrTest, SameNameTwiceGetsANumberBeforeTheWholeSuffix) {
  FileMgr mgr(save_);
  QString first = mgr.UniqueFileName("a.txt");
  EXPECT_EQ("a.txt", first);
  ASSERT_TRUE(Store(first));
  EXPECT_EQ("a(1).txt", mgr.UniqueFileName("a.txt"));

  ASSERT_TRUE(Store("backup.tar.gz"));
  EXPECT_EQ("backup(1).tar.gz", mgr.UniqueFileName("backup.tar.gz"));
  EXPECT_EQ("backup(2).tar.gz", mgr.UniqueFileName("backup.tar.gz"));

  const QString report = QString::fromUtf8("报告 v1.2 final.docx");
  ASSERT_TRUE(Store(report));
  // The dot in "v1.2" and the blanks stay in the base; only "docx" after the last dot is the
  // suffix, so the number goes right before ".docx".
  EXPECT_EQ(QString::fromUtf8("报告 v1.2 final(1).docx"), mgr.UniqueFileName(report));

  ASSERT_TRUE(Store("README"));
  // A name without a dot has no suffix, so the number goes at its very end.
  EXPECT_EQ("README(1)", mgr.UniqueFileName("README"));
}

// A bare "tar" is the whole base, as in "tar.gz" and ".tar.gz", and is not joined to the suffix. A
// leading dot (".profile") or an empty tail ("trailing.") gives no suffix. A 17-letter tail
// ("abcdefghijklmnopq") is too long to be one.
TEST(FileNamePartsTest, OnlyTheLastRealSuffixAndATarInFrontOfItStayTogether) {
  const struct {
    const char* name;
    const char* numbered;
  } cases[] = {
      {"backup.tar.gz", "backup(1).tar.gz"},
      {"backup.tar.xz", "backup(1).tar.xz"},
      {"backup.tar.bz2", "backup(1).tar.bz2"},
      {"backup.tar.zst", "backup(1).tar.zst"},
      {"Backup.TAR.GZ", "Backup(1).TAR.GZ"},
      {"backup.tar", "backup(1).tar"},
      {"a.b.c", "a.b(1).c"},
      {"photo.2024.jpg", "photo.2024(1).jpg"},
      {"notes.gz", "notes(1).gz"},
      {"archive.7z", "archive(1).7z"},
      // After the last dot but no suffix: with a blank, only digits, too long.
      {"Release v1.2 final", "Release v1.2 final(1)"},
      {"version 1.2", "version 1.2(1)"},
      {"x.abcdefghijklmnopq", "x.abcdefghijklmnopq(1)"},
      {"tar.gz", "tar(1).gz"},
      {".tar.gz", ".tar(1).gz"},
      {".profile", ".profile(1)"},
      {"trailing.", "trailing.(1)"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the offered name to any failure inside this iteration, so a failing row of
    // the table can be told apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QString::fromUtf8(c.numbered), NumberedFileName(QString::fromUtf8(c.name), 1));
  }
  // Number 0 leaves the name unchanged, with no "(0)".
  EXPECT_EQ("a.b.c", NumberedFileName("a.b.c", 0));
  // SplitFileName gives the base and the suffix without the dot between them.
  const FileNameParts parts = SplitFileName(QString::fromUtf8("报告 v1.2 final.docx"));
  EXPECT_EQ(QString::fromUtf8("报告 v1.2 final"), parts.base);
  EXPECT_EQ("docx", parts.suffix);
}

TEST_F(FileMgrTest, NamesHandedOutOrLinkedAreNotHandedOutAgain) {
  FileMgr mgr(save_);
  // Two offers before either download starts.
  EXPECT_EQ("b.txt", mgr.UniqueFileName("b.txt"));
  EXPECT_EQ("b(1).txt", mgr.UniqueFileName("b.txt"));
  // A dangling link would let the download create its target elsewhere.
  ASSERT_TRUE(QFile::link(dir_.path() + "/outside.txt", save_ + "/c.txt"));
  // The link points at a file that does not exist, yet "c.txt" still counts as taken, because a
  // download opened through it would be created outside the save directory.
  EXPECT_EQ("c(1).txt", mgr.UniqueFileName("c.txt"));
  // Files already there from before this instance.
  ASSERT_TRUE(Store("d.txt"));
  // A new instance knows nothing handed out by mgr, so "d(1)" can only come from looking at the
  // directory itself.
  FileMgr other(save_);
  EXPECT_EQ("d(1).txt", other.UniqueFileName("d.txt"));
}

TEST_F(FileMgrTest, OfferedPathsAreReducedToTheirLastComponent) {
  // Both '/' and '\\' count as separators and only the last component is kept. A trailing
  // separator or ".." is dropped ("dir/" and "dir/.." give "dir"). When nothing usable remains,
  // the name falls back to "file".
  EXPECT_EQ("x.desktop", SafeFileNameComponent("../../.config/autostart/x.desktop"));
  EXPECT_EQ("passwd", SafeFileNameComponent("/etc/passwd"));
  EXPECT_EQ("c", SafeFileNameComponent("a/b\\c"));
  EXPECT_EQ("evil.exe", SafeFileNameComponent("..\\..\\evil.exe"));
  EXPECT_EQ("dir", SafeFileNameComponent("dir/"));
  EXPECT_EQ("dir", SafeFileNameComponent("dir/.."));
  EXPECT_EQ("file", SafeFileNameComponent(""));
  EXPECT_EQ("file", SafeFileNameComponent("."));
  EXPECT_EQ("file", SafeFileNameComponent(".."));
  EXPECT_EQ("file", SafeFileNameComponent("../.."));
  // Found by fuzzing: a lone surrogate (invalid UTF-16) once kept the separators.
  const QChar lone[] = {QChar(0xd800), QLatin1Char('x')};
  EXPECT_EQ(QString(QChar::ReplacementCharacter) + "x",
            SafeFileNameComponent("a/../b\\" + QString(lone, 2)));
  EXPECT_EQ("x", SafeFileNameComponent(QString(lone, 2) + "/x"));
  // Found by fuzzing: a name that was only U+FEFF (after control characters)
  // came back empty, taken for a byte-order mark; one that began with it
  // lost it when read back from UTF-8.
  const QChar bom[] = {QChar(0x0001), QChar(0xfeff), QChar(0xfeff), QLatin1Char('y')};
  // A control character followed by U+FEFF reduces to nothing, so the "file" fallback applies.
  EXPECT_EQ("file", SafeFileNameComponent(QString(bom, 2)));
  // Leading U+FEFF characters are dropped, so "y" is the whole name.
  EXPECT_EQ("y", SafeFileNameComponent(QString(bom, 4)));
  // U+FEFF is also removed from inside a name, not only from its start.
  EXPECT_EQ("ab", SafeFileNameComponent("a" + QString(bom + 1, 1) + "b"));
  EXPECT_EQ("file", SafeFileNameComponent(" \n\t/"));
  // A leading dot is stripped, so a received file is never hidden.
  EXPECT_EQ("bashrc", SafeFileNameComponent(".bashrc"));
  EXPECT_EQ("report.txt", SafeFileNameComponent("report\n.txt"));
  // NUL and ESC are removed like other control characters; the letters around them join up.
  EXPECT_EQ("ab.txt", SafeFileNameComponent(QString("a") + QChar(0) + "b.txt"));
  EXPECT_EQ("ab.txt", SafeFileNameComponent(QString("a\x1b" "b.txt")));
  // The right-to-left override is removed, so the shown name keeps its real ".pdf" ending.
  EXPECT_EQ("annexe.pdf", SafeFileNameComponent(QString::fromUtf8("annexe\u202E.pdf")));
  EXPECT_EQ(QString::fromUtf8("简历 2024.docx"), SafeFileNameComponent(QString::fromUtf8("简历 2024.docx")));
  // A lone surrogate has no UTF-8 form; it shows as the replacement character.
  EXPECT_EQ(QString::fromUtf8("a\uFFFDb"), SafeFileNameComponent(QString("a") + QChar(0xD800) + "b"));
}

// The invariants every reduced name keeps, whatever was offered.
void ExpectSafe(const QString& offered) {
  // Each reduced name must pass these checks. It is not empty, it fits kMaxSafeFileNameBytes as
  // UTF-8, and it survives a UTF-8 round trip. It holds no separator, does not start with a dot,
  // and has no C0 control character and none from DEL through the C1 range.
  QString name = SafeFileNameComponent(offered);
  QByteArray utf8 = name.toUtf8();
  EXPECT_FALSE(name.isEmpty());
  EXPECT_LE(utf8.size(), kMaxSafeFileNameBytes);
  // A lone surrogate left in the name would not come back unchanged from UTF-8, so this check
  // catches it.
  EXPECT_EQ(name, QString::fromUtf8(utf8)) << "not valid UTF-8";
  EXPECT_FALSE(name.contains('/') || name.contains('\\'));
  EXPECT_FALSE(name.startsWith('.'));
  for (QChar c : name) {
    EXPECT_GE(c.unicode(), 0x20);
    EXPECT_FALSE(c.unicode() >= 0x7F && c.unicode() <= 0x9F);
  }
}

TEST_F(FileMgrTest, LongNamesAreCutOnCharacterBoundariesKeepingTheSuffix) {
  QString ascii = QString(296, 'a') + ".txt";  // 300 bytes
  // 296 letters plus ".txt" make 300 bytes; the cut lands exactly on the limit and keeps ".txt".
  QString cut = SafeFileNameComponent(ascii);
  EXPECT_EQ(kMaxSafeFileNameBytes, cut.toUtf8().size());
  EXPECT_TRUE(cut.endsWith(".txt"));

  QString chinese = QString::fromUtf8("文").repeated(100) + ".txt";  // 304 bytes
  cut = SafeFileNameComponent(chinese);
  // Each "文" is 3 UTF-8 bytes (100 of them plus ".txt" make 304). 65 of them (195 bytes) plus
  // ".txt" fit; a 66th would cross the limit, and a character is never split, so the result can
  // fall short of the limit.
  EXPECT_EQ(QString::fromUtf8("文").repeated(65) + ".txt", cut);

  QString emoji = QString::fromUtf8("😀").repeated(75);  // 300 bytes, surrogate pairs
  cut = SafeFileNameComponent(emoji);
  // Each emoji is a surrogate pair in UTF-16 and 4 bytes in UTF-8. 75 of them make 300 bytes, and
  // 50 (200 bytes) are kept without splitting a pair.
  EXPECT_EQ(QString::fromUtf8("😀").repeated(50), cut);

  // Whatever follows the last dot here is not a suffix to keep.
  QString longTail = "x." + QString(298, 'y');
  // With no suffix to keep, the name is cut from its end, so the "x." start survives and the
  // length lands on the limit.
  EXPECT_EQ(kMaxSafeFileNameBytes, SafeFileNameComponent(longTail).toUtf8().size());
  EXPECT_TRUE(SafeFileNameComponent(longTail).startsWith("x.yyy"));

  // The last two offers add 2-byte characters behind a path prefix or before a trailing separator.
  // "é" times 150 is 300 bytes; "ü" times 149 plus "a" is 299.
  for (const QString& offered : {ascii, chinese, emoji, longTail,
                                 QString::fromUtf8("é").repeated(150) + "/",
                                 QString("../") + QString::fromUtf8("ü").repeated(149) + "a"}) {
    SCOPED_TRACE(offered.toStdString());
    ExpectSafe(offered);
  }
}

TEST_F(FileMgrTest, EveryHostileOfferLandsInsideTheSaveDirectoryAsANewFile) {
  FileMgr mgr(save_);
  // SavePath creates the save directory, so Store("passwd") below can write into it.
  mgr.SavePath();
  // An existing "passwd" forces the "/etc/passwd" offer to be numbered.
  ASSERT_TRUE(Store("passwd"));
  const QStringList offers = {"../../.config/autostart/x.desktop", "/etc/passwd", "a/b\\c",
                              "", ".", "..", "line1\nline2", "../", "/",
                              QString(300, 'z'), QString::fromUtf8("名").repeated(100)};
  QSet<QString> names;
  for (const QString& offered : offers) {
    SCOPED_TRACE(offered.toStdString());
    ExpectSafe(offered);
    QString name = mgr.UniqueFileName(offered);
    // "", ".", "..", "../" and "/" all reduce to "file", so each later one must get a new number
    // rather than a repeat.
    EXPECT_FALSE(names.contains(name));
    names.insert(name);
    ASSERT_TRUE(Store(name));
    // Canonical paths resolve links and "..", so the stored file's real parent must be the save
    // directory itself.
    EXPECT_EQ(QDir(save_).canonicalPath(),
              QFileInfo(save_ + "/" + name).canonicalFilePath().section('/', 0, -2));
  }
  // The minus one accounts for the "passwd" stored before the loop. QDir::Hidden makes dot-names
  // count too, so none can slip past the tally.
  EXPECT_EQ(offers.size(), QDir(save_).entryList(QDir::Files | QDir::Hidden).size() - 1);
  // The autostart path offered first created no directory outside the save directory.
  EXPECT_FALSE(QFile::exists(dir_.path() + "/.config"));
  EXPECT_TRUE(names.contains("passwd(1)"));
}

// Points the environment's home, data and configuration directories into a
// test directory and puts them back afterwards.
class ScopedEnv {
 public:
  // An unset variable reads back as a null array; the destructor then unsets it again instead of
  // leaving it set but empty.
  ScopedEnv(const char* name, const QString& value) : name_(name), saved_(qgetenv(name)) {
    // encodeName converts the path to the local encoding used for file names.
    qputenv(name, QFile::encodeName(value));
  }
  ~ScopedEnv() {
    if (saved_.isNull())
      qunsetenv(name_);
    else
      qputenv(name_, saved_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; every caller passes a string
  // literal.
  const char* name_;
  QByteArray saved_;
};

// Truncate makes a second call replace the first file, so only one XDG_DOWNLOAD_DIR line is ever
// read.
void WriteUserDirs(const QString& configHome, const QString& downloadLine) {
  QDir().mkpath(configHome);
  QFile dirs(configHome + "/user-dirs.dirs");
  ASSERT_TRUE(dirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
  dirs.write(("XDG_DOWNLOAD_DIR=\"" + downloadLine + "\"\n").toUtf8());
}

TEST_F(FileMgrTest, NewInstallationSavesIntoTheDownloadFolder) {
  ScopedEnv home("HOME", dir_.path() + "/home");
  ScopedEnv data("XDG_DATA_HOME", dir_.path() + "/xdg");
  ScopedEnv config("XDG_CONFIG_HOME", dir_.path() + "/config");
  QDir().mkpath(dir_.path() + "/home");
  // The "$HOME" in the line is expected to be expanded against the HOME set above, with the
  // program's own subdirectory added below the download folder.
  WriteUserDirs(dir_.path() + "/config", QString::fromUtf8("$HOME/下载"));
  FileMgr mgr;
  const QString expected = dir_.path() + QString::fromUtf8("/home/下载/QNChat");
  EXPECT_EQ(expected, mgr.SavePath());
  // SavePath creates the directory as well as naming it.
  EXPECT_TRUE(QFileInfo(expected).isDir());
  EXPECT_EQ(expected, FileMgr::DefaultSaveDirectory());

  // A download folder that cannot be made (a file stands in its way): the
  // data directory, as before.
  QFile blocker(dir_.path() + "/home/blocked");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The same mgr now returns the data-directory path, so SavePath works the location out again on
  // each call rather than keeping its first answer.
  WriteUserDirs(dir_.path() + "/config", "$HOME/blocked/Downloads");
  EXPECT_EQ(dir_.path() + "/xdg/QNChat", mgr.SavePath());
}

TEST_F(FileMgrTest, AChosenSaveDirectoryIsKept) {
  ScopedEnv home("HOME", dir_.path() + "/home");
  ScopedEnv config("XDG_CONFIG_HOME", dir_.path() + "/config");
  WriteUserDirs(dir_.path() + "/config", "$HOME/Downloads");
  FileMgr mgr;
  // The lambda captures nothing; it can name chosen only because chosen has static storage.
  static std::string chosen;
  chosen = (dir_.path() + "/chosen/").toStdString();
  SettingsHooks hooks;
  // Only the "FileSavePath" key is answered with chosen; every other key gets its default. The
  // trailing slash in chosen is expected to be gone from SavePath's result.
  hooks.get_text = [](std::string* out, const std::string& key, const std::string& def, void*) {
    *out = key == "FileSavePath" ? chosen : def;
  };
  SetSettingsHooks(hooks);
  EXPECT_EQ(dir_.path() + "/chosen", mgr.SavePath());
  EXPECT_TRUE(QFileInfo(dir_.path() + "/chosen").isDir());
  EXPECT_EQ("e.txt", mgr.UniqueFileName("e.txt"));
  // Restores empty hooks so that later tests read defaults.
  SetSettingsHooks(SettingsHooks());
  // The download folder was never created, since the chosen directory was used instead.
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/home/Downloads/QNChat"));

  // A test's own directory wins over the setting.
  FileMgr fixed(save_);
  EXPECT_EQ(save_, fixed.SavePath());
}

// ReceivedFilePath looks in the save directory first, then in the old data-directory location. A
// name found in neither gets a save-directory path. The offered name is reduced to its last
// component like any other.
TEST_F(FileMgrTest, HistoryFindsFilesReceivedIntoTheEarlierDefaultDirectory) {
  ScopedEnv data("XDG_DATA_HOME", dir_.path() + "/xdg");
  FileMgr mgr(save_);
  // SavePath creates save_ so that Store("old.txt") below can succeed.
  mgr.SavePath();
  QDir().mkpath(dir_.path() + "/xdg/QNChat");
  QFile old(dir_.path() + "/xdg/QNChat/old.txt");
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.close();
  EXPECT_EQ(dir_.path() + "/xdg/QNChat/old.txt", mgr.ReceivedFilePath("old.txt"));
  // The save directory comes first; a name found nowhere is looked for there.
  ASSERT_TRUE(Store("old.txt"));
  EXPECT_EQ(save_ + "/old.txt", mgr.ReceivedFilePath("old.txt"));
  EXPECT_EQ(save_ + "/new.txt", mgr.ReceivedFilePath("new.txt"));
  // "../../etc/passwd" reduces to "passwd", so the lookup stays inside the save directory.
  EXPECT_EQ(save_ + "/passwd", mgr.ReceivedFilePath("../../etc/passwd"));
}

TEST(FileMgrTextTest, SizesTypesAndIcons) {
  EXPECT_EQ("0 B", FileMgr::SizeText(0));
  EXPECT_EQ("30 B", FileMgr::SizeText(30));
  EXPECT_EQ("1023 B", FileMgr::SizeText(1023));
  EXPECT_EQ("1 KB", FileMgr::SizeText(1024));
  EXPECT_EQ("1.5 KB", FileMgr::SizeText(1536));
  // 1034 / 1024 is about 1.0098, shown as "1.01 KB".
  EXPECT_EQ("1.01 KB", FileMgr::SizeText(1034));
  // Two decimals by dropping the third, not by rounding: 1023.999 KB.
  EXPECT_EQ("1023.99 KB", FileMgr::SizeText(1024 * 1024 - 1));
  EXPECT_EQ("1 MB", FileMgr::SizeText(1024 * 1024));
  // 2422210 / 1048576 is about 2.30999, shown as "2.31 MB".
  EXPECT_EQ("2.31 MB", FileMgr::SizeText(2422210));
  // The largest qint64 is 2^63 - 1, one byte short of 8 EiB (2^63).
  EXPECT_EQ("8 EB", FileMgr::SizeText(std::numeric_limits<qint64>::max()));

  // Matching ignores case ("TXT"). Both the empty suffix and an unknown one give 8.
  EXPECT_EQ(0, FileMgr::FileType("TXT"));
  EXPECT_EQ(5, FileMgr::FileType("gz"));
  EXPECT_EQ(7, FileMgr::FileType("pdf"));
  EXPECT_EQ(6, FileMgr::FileType("xlsx"));
  EXPECT_EQ(8, FileMgr::FileType(""));
  EXPECT_EQ(8, FileMgr::FileType("exe"));
  // TypeIcon maps a type number to an icon. pdf is 7 in both directions; 3, and 42 which is out of
  // range, get the generic icon.
  EXPECT_EQ(":/image/file_type/pdf.png", FileMgr::TypeIcon(7));
  EXPECT_EQ(":/image/file_type/other.png", FileMgr::TypeIcon(3));
  EXPECT_EQ(":/image/file_type/other.png", FileMgr::TypeIcon(42));
}

TEST_F(FileMgrTest, WritableDirectoryIsProbedAndLeftClean) {
  // IsWritableDir answers false for an empty path or a missing directory, and true for the
  // temporary directory.
  EXPECT_FALSE(FileMgr::IsWritableDir(""));
  EXPECT_FALSE(FileMgr::IsWritableDir(dir_.path() + "/missing"));
  EXPECT_TRUE(FileMgr::IsWritableDir(dir_.path()));
  // The probe file written to check writability must not be left behind.
  EXPECT_FALSE(QFileInfo::exists(dir_.path() + "/QNChatTestWrite.txt"));
}

}  // namespace
