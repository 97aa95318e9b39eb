// Where received files go: real folders and files in a temporary folder.
#include "file_helper.h"
#include "test_support.h"

#include <QDir>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zelvo {
namespace {

using testing::writeFile;

class SavePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    base_ = dir_.path() + QStringLiteral("/In");
  }
  std::optional<QString> save(const QString& name, const QSet<QString>& reserved = {}) {
    return FileHelper::prepareUniqueSavePath(base_, name, reserved);
  }
  QString under(const QString& relative) const { return base_ + QLatin1Char('/') + relative; }

  QTemporaryDir dir_;
  QString base_;
};

TEST_F(SavePathTest, ReceivedNamesBecomePathsBelowTheSaveFolder) {
  struct Case {
    QString name;
    QString expected;  // relative to the save folder
  };
  const Case cases[] = {
      {QStringLiteral("photo.jpg"), QStringLiteral("photo.jpg")},
      {QStringLiteral("album/2024/beach.png"), QStringLiteral("album/2024/beach.png")},
      {QStringLiteral("../../etc/x"), QStringLiteral("etc/x")},
      {QStringLiteral("./x"), QStringLiteral("x")},
      {QStringLiteral(" .. /x"), QStringLiteral("x")},
      {QStringLiteral("a//b"), QStringLiteral("a/b")},
      {QStringLiteral("   /y.txt"), QStringLiteral("file/y.txt")},
      {QStringLiteral("   "), QStringLiteral("file")},
      {QStringLiteral("12:30 notes.txt"), QStringLiteral("12_30 notes.txt")},
      {QStringLiteral("a:b/c:d"), QStringLiteral("a_b/c_d")},
      {QStringLiteral(".."), QStringLiteral("file")},
      {QStringLiteral("/"), QStringLiteral("file")},
      {QStringLiteral("./../."), QStringLiteral("file")},
      {QString(), QStringLiteral("file")},
      {QStringLiteral("  padded name.txt  "), QStringLiteral("padded name.txt")},
      {QStringLiteral(".hidden"), QStringLiteral(".hidden")},
      {QStringLiteral("Ünïcödé 写真.png"), QStringLiteral("Ünïcödé 写真.png")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    QTemporaryDir fresh;
    base_ = fresh.path() + QStringLiteral("/In");
    EXPECT_EQ(save(c.name), under(c.expected));
    // Sub-folders are made; the file itself is not.
    EXPECT_TRUE(QFileInfo(QFileInfo(under(c.expected)).absolutePath()).isDir());
    EXPECT_FALSE(QFileInfo::exists(under(c.expected)));
  }
}

TEST_F(SavePathTest, TakenNamesAreNumberedBeforeTheExtension) {
  struct Case {
    QString name;
    QStringList taken;  // relative to the save folder
    QString expected;
  };
  const Case cases[] = {
      {QStringLiteral("photo.jpg"), {QStringLiteral("photo.jpg")}, QStringLiteral("photo (1).jpg")},
      {QStringLiteral("photo.jpg"),
       {QStringLiteral("photo.jpg"), QStringLiteral("photo (1).jpg")},
       QStringLiteral("photo (2).jpg")},
      {QStringLiteral("README"), {QStringLiteral("README")}, QStringLiteral("README (1)")},
      {QStringLiteral("a.tar.gz"), {QStringLiteral("a.tar.gz")}, QStringLiteral("a.tar (1).gz")},
      {QStringLiteral(".."), {QStringLiteral("file")}, QStringLiteral("file (1)")},
      {QStringLiteral("sub/x.txt"), {QStringLiteral("sub/x.txt")}, QStringLiteral("sub/x (1).txt")},
      {QStringLiteral(".profile"), {QStringLiteral(".profile")}, QStringLiteral(".profile (1)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    QTemporaryDir fresh;
    base_ = fresh.path();
    for (const auto& taken : c.taken) writeFile(under(taken), "x");
    EXPECT_EQ(save(c.name), under(c.expected));
  }
}

// Two files of one transfer may be handed paths before either is written;
// the store passes the paths it has already handed out.
TEST_F(SavePathTest, PathsAlreadyHandedOutAreNotHandedOutAgain) {
  QSet<QString> handedOut;
  QStringList paths;
  for (int i = 0; i < 3; ++i) {
    const auto path = save(QStringLiteral("same.txt"), handedOut);
    ASSERT_TRUE(path);
    handedOut.insert(*path);
    paths << *path;
  }
  EXPECT_EQ(paths, (QStringList{under(QStringLiteral("same.txt")),
                                under(QStringLiteral("same (1).txt")),
                                under(QStringLiteral("same (2).txt"))}));
}

TEST_F(SavePathTest, NoPathWhenEveryNumberIsTaken) {
  QSet<QString> reserved{under(QStringLiteral("full.txt"))};
  for (int i = 1; i < 9999; ++i) reserved.insert(under(QStringLiteral("full (%1).txt").arg(i)));
  // 9998 numbers handed out and the last one on disk.
  writeFile(under(QStringLiteral("full (9999).txt")), "x");
  EXPECT_EQ(save(QStringLiteral("full.txt"), reserved), std::nullopt);
  reserved.remove(under(QStringLiteral("full (4711).txt")));
  EXPECT_EQ(save(QStringLiteral("full.txt"), reserved), under(QStringLiteral("full (4711).txt")));
}

TEST_F(SavePathTest, ADanglingLinkCountsAsTaken) {
  QDir().mkpath(base_);
  const QString outside = dir_.path() + QStringLiteral("/outside.txt");
  ASSERT_TRUE(QFile::link(outside, under(QStringLiteral("trap.txt"))));
  EXPECT_EQ(save(QStringLiteral("trap.txt")), under(QStringLiteral("trap (1).txt")));
}

TEST_F(SavePathTest, NoNameLeadsOutsideTheSaveFolder) {
  const QString hostile[] = {
      QStringLiteral("/etc/passwd"),
      QStringLiteral("../../../../../../tmp/evil"),
      QStringLiteral("..\u00A0/..\t/x"),  // no-break space and tab around the dots
      QStringLiteral("\n..\n/\r..\r/x"),
      QStringLiteral("a/../../b"),
      QStringLiteral("..\\..\\windows"),
      QStringLiteral("\uFF0E\uFF0E/x"),  // full-width dots are a name, not a step up
      QStringLiteral("\u2024\u2024/x"),
      QStringLiteral("x/\u0000/../y"),
      QStringLiteral("name\u0000.txt"),
      QStringLiteral("~/x"),
      QStringLiteral("$HOME/x"),
      QStringLiteral("....//....//x"),
      QString(300, QLatin1Char('n')) + QStringLiteral(".txt"),
      (QString(200, QLatin1Char('d')) + QLatin1Char('/')).repeated(30) + QStringLiteral("deep.txt"),
      QStringLiteral("::/::"),
      QStringLiteral("/./././"),
  };
  const QString prefix = QDir::cleanPath(base_) + QLatin1Char('/');
  for (const auto& name : hostile) {
    SCOPED_TRACE(name.left(80).toStdString());
    const auto path = save(name);
    if (!path) continue;
    EXPECT_TRUE(QDir::cleanPath(*path).startsWith(prefix)) << path->toStdString();
    EXPECT_EQ(QDir::cleanPath(*path), *path);
    EXPECT_FALSE(path->contains(QChar(u'\0')));
    for (const auto& part : path->mid(prefix.size()).split(QLatin1Char('/'))) {
      EXPECT_NE(part, QStringLiteral(".."));
      EXPECT_NE(part, QStringLiteral("."));
      EXPECT_FALSE(part.isEmpty());
    }
  }
  EXPECT_EQ(save(QStringLiteral("name\u0000.txt")), under(QStringLiteral("name_.txt")));
}

TEST_F(SavePathTest, NoPathWhenTheSaveFolderCannotBeMade) {
  writeFile(dir_.path() + QStringLiteral("/plain-file"), "x");
  base_ = dir_.path() + QStringLiteral("/plain-file/In");
  EXPECT_EQ(save(QStringLiteral("a.txt")), std::nullopt);
}

TEST_F(SavePathTest, AbsentOrEmptyFolderMeansTheDefaultFolder) {
  const QString expected = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) +
                           QStringLiteral("/Zelvo");
  EXPECT_EQ(FileHelper::defaultReceiveDirectory(), expected);
  EXPECT_FALSE(QFileInfo::exists(expected));  // not made by asking
  EXPECT_EQ(FileHelper::prepareUniqueSavePath(QString(), QStringLiteral("a.txt")),
            expected + QStringLiteral("/a.txt"));
  EXPECT_EQ(FileHelper::prepareUniqueSavePath(std::nullopt, QStringLiteral("b.txt")),
            expected + QStringLiteral("/b.txt"));
  EXPECT_TRUE(QFileInfo(expected).isDir());
}

}  // namespace
}  // namespace zelvo
