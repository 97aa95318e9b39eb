// Where received files go: real folders and files in a temporary folder.
#include "files/file_helper.h"
#include "receiving/received_name.hpp"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <climits>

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
      // The engine's own files under way start so; a received one never does.
      {QStringLiteral(".zelvo-receiving-0123456789abcdef.part"),
       QStringLiteral("_zelvo-receiving-0123456789abcdef.part")},
      {QStringLiteral("album/.Zelvo-Receiving-0123456789ABCDEF.part"),
       QStringLiteral("album/_Zelvo-Receiving-0123456789ABCDEF.part")},
      {QStringLiteral(".zelvo-receiving-/x.txt"), QStringLiteral("_zelvo-receiving-/x.txt")},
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

// A symbolic link inside the save folder (made by its user, or by another
// program) is never followed: its name counts as taken, as a file's would,
// and the received folder gets the next number. The save folder itself may be
// a link its user made.
TEST_F(SavePathTest, NoLinkInsideTheSaveFolderIsFollowed) {
  const QString outside = dir_.path() + QStringLiteral("/elsewhere");
  QDir().mkpath(outside + QStringLiteral("/deeper"));
  QDir().mkpath(under(QStringLiteral("sub")));
  ASSERT_TRUE(QFile::link(outside, under(QStringLiteral("linkdir"))));
  ASSERT_TRUE(QFile::link(outside, under(QStringLiteral("sub/linkdir"))));
  writeFile(under(QStringLiteral("plain")), "x");
  struct Case {
    QString name;
    QString expected;  // relative to the save folder
  };
  const Case cases[] = {
      {QStringLiteral("linkdir/x.txt"), QStringLiteral("linkdir (1)/x.txt")},
      {QStringLiteral("linkdir/deeper/x.txt"), QStringLiteral("linkdir (1)/deeper/x.txt")},
      {QStringLiteral("sub/linkdir/x.txt"), QStringLiteral("sub/linkdir (1)/x.txt")},
      {QStringLiteral("plain/x.txt"), QStringLiteral("plain (1)/x.txt")},
      {QStringLiteral("sub/y.txt"), QStringLiteral("sub/y.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(save(c.name), under(c.expected));
    EXPECT_TRUE(QFileInfo(QFileInfo(under(c.expected)).absolutePath()).isDir());
  }
  EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("deeper")});
  EXPECT_TRUE(QDir(outside + QStringLiteral("/deeper")).isEmpty());

  const QString userLink = dir_.path() + QStringLiteral("/user-link");
  ASSERT_TRUE(QFile::link(base_, userLink));
  EXPECT_EQ(FileHelper::prepareUniqueSavePath(userLink, QStringLiteral("sub/z.txt")),
            userLink + QStringLiteral("/sub/z.txt"));
}

// Every entry below `folder`, relative to it.
QStringList treeOf(const QString& folder) {
  QStringList entries;
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) entries << QDir(folder).relativeFilePath(it.next());
  entries.sort();
  return entries;
}

// A part is judged in its stored form: shortening to the file system's limit
// and trimming the blanks left at the cut can turn ".." and 300 blanks and
// "x" into "..", which is never entered (nor "."). The path is made of the
// folders the walk entered, also below a save folder that is a link.
TEST_F(SavePathTest, PartsThatShortenToDotsAreNeverEntered) {
  const QString twoDots = QStringLiteral("..") + QString(300, QLatin1Char(' ')) + QLatin1Char('x');
  const QString oneDot = QStringLiteral(".") + QString(300, QChar(0x00A0)) + QLatin1Char('x');
  struct Case {
    QString name;
    QString expected;  // relative to the save folder
  };
  const Case cases[] = {
      {twoDots + QStringLiteral("/y.txt"), QStringLiteral("y.txt")},
      {twoDots + QLatin1Char('/') + twoDots + QStringLiteral("/y.txt"), QStringLiteral("y.txt")},
      {QStringLiteral("a/") + twoDots + QLatin1Char('/') + twoDots + QStringLiteral("/In/f.txt"),
       QStringLiteral("a/In/f.txt")},
      {oneDot + QStringLiteral("/y.txt"), QStringLiteral("y.txt")},
      {QStringLiteral("a/") + twoDots, QStringLiteral("a/file")},
      {oneDot, QStringLiteral("file")},
  };
  for (const bool throughLink : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.expected.toStdString() + (throughLink ? " (link)" : ""));
      QTemporaryDir fresh;
      const QString real = fresh.path() + QStringLiteral("/home/In");
      ASSERT_TRUE(QDir().mkpath(real));
      base_ = real;
      if (throughLink) {
        base_ = fresh.path() + QStringLiteral("/link");
        ASSERT_TRUE(QFile::link(real, base_));
      }
      const auto target = FileHelper::prepareSaveTarget(base_, c.name);
      ASSERT_TRUE(target);
      EXPECT_EQ(target->path.toStdString(), under(c.expected).toStdString());
      EXPECT_EQ(target->engineTarget.toStdString(),
                (base_ + QStringLiteral("/./") + c.expected).toStdString());
      // Nothing was made beside the save folder.
      QStringList outside = treeOf(fresh.path());
      outside.removeIf(
          [](const QString& entry) { return entry.startsWith(QLatin1String("home/In/")); });
      EXPECT_EQ(outside, throughLink
                             ? QStringList({QStringLiteral("home"), QStringLiteral("home/In"),
                                            QStringLiteral("link")})
                             : QStringList({QStringLiteral("home"), QStringLiteral("home/In")}));
    }
  }
}

// A name is refused, and nothing is made for it, when it asks for more than
// 64 folders, or for a path that with the longest number any of its parts
// may get would reach PATH_MAX: no ordinary program could open such a file.
TEST_F(SavePathTest, TooDeepOrTooLongPathsAreRefusedWithNothingMade) {
  const QString long250(250, QLatin1Char('d'));
  struct Case {
    QString name;
    bool stored;
  };
  const Case cases[] = {
      {QStringLiteral("a/").repeated(64) + QStringLiteral("x.txt"), true},
      {QStringLiteral("a/").repeated(65) + QStringLiteral("x.txt"), false},
      {QStringLiteral("a/").repeated(3000) + QStringLiteral("x.txt"), false},
      {QStringLiteral("a/").repeated(2'000'000) + QStringLiteral("x.txt"), false},
      {QStringLiteral("./").repeated(8191) + QStringLiteral("x.txt"), true},
      {QStringLiteral("./").repeated(8192) + QStringLiteral("x.txt"), false},
      // Dropped parts do not count.
      {QStringLiteral("a/./../").repeated(64) + QStringLiteral("x.txt"), true},
      {(long250 + QLatin1Char('/')).repeated(15) + QStringLiteral("x.txt"), true},
      {(long250 + QLatin1Char('/')).repeated(16) + QStringLiteral("x.txt"), false},
      {(long250 + QLatin1Char('/')).repeated(15) + long250, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.left(40).toStdString() + " " + std::to_string(c.name.size()));
    QTemporaryDir fresh;
    base_ = fresh.path() + QStringLiteral("/In");
    const auto path = save(c.name);
    EXPECT_EQ(path.has_value(), c.stored);
    if (path) {
      EXPECT_LT(QFile::encodeName(*path).size(), PATH_MAX);
      QFile file(*path);
      EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
    } else {
      EXPECT_EQ(treeOf(base_), QStringList());
    }
  }
}

// The engine takes the save folder's end from a "/./" step in the path it is
// given, and then follows no link below it.
TEST_F(SavePathTest, TheEnginesTargetMarksWhereTheSaveFolderEnds) {
  const auto inAlbum = FileHelper::prepareSaveTarget(base_, QStringLiteral("album/x.jpg"));
  ASSERT_TRUE(inAlbum);
  EXPECT_EQ(inAlbum->path, under(QStringLiteral("album/x.jpg")));
  EXPECT_EQ(inAlbum->engineTarget, base_ + QStringLiteral("/./album/x.jpg"));
  const auto plain =
      FileHelper::prepareSaveTarget(base_ + QLatin1Char('/'), QStringLiteral("x.jpg"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->engineTarget, base_ + QStringLiteral("/./x.jpg"));
  EXPECT_EQ(FileHelper::saveFolder(base_ + QStringLiteral("/./")), base_);
  EXPECT_EQ(FileHelper::saveFolder(std::nullopt), FileHelper::defaultReceiveDirectory());
}

qsizetype bytesOf(const QString& name) { return QFile::encodeName(name).size(); }

// Each part of a stored name fits the file system's limit of 255 bytes: a
// longer one is shortened on a character boundary, keeping its extension and
// room for the " (n)" that a taken name gets.
TEST_F(SavePathTest, LongNamesAreShortenedToFitTheFileSystem) {
  const QString cjk84(84, QChar(0x5199));                      // three bytes each in UTF-8
  const QString emoji = QString::fromUcs4(U"\U0001F600");       // four bytes, two UTF-16 units
  const QString accented = QStringLiteral("e") + QChar(0x0301);  // a letter and its combining mark
  struct Case {
    QString name;
    QString taken;  // relative to the save folder; empty: nothing taken
    QString extension;
  };
  const Case cases[] = {
      {cjk84 + QStringLiteral(".txt"), QString(), QStringLiteral(".txt")},
      {QString(251, QLatin1Char('a')) + QStringLiteral(".txt"),
       QString(251, QLatin1Char('a')) + QStringLiteral(".txt"), QStringLiteral(".txt")},
      {QString(248, QLatin1Char('b')) + QStringLiteral(".txt"),
       QString(248, QLatin1Char('b')) + QStringLiteral(".txt"), QStringLiteral(".txt")},
      {emoji.repeated(70) + QStringLiteral(".png"), QString(), QStringLiteral(".png")},
      {accented.repeated(100) + QStringLiteral(".md"), QString(), QStringLiteral(".md")},
      {QString(300, QLatin1Char('n')), QString(), QString()},
      {cjk84 + cjk84 + QStringLiteral("/inner.txt"), QString(), QStringLiteral(".txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.left(20).toStdString());
    QTemporaryDir fresh;
    base_ = fresh.path() + QStringLiteral("/In");
    if (!c.taken.isEmpty()) writeFile(under(c.taken), "x");
    const auto path = save(c.name);
    ASSERT_TRUE(path);
    const QString relative = path->mid(base_.size() + 1);
    for (const auto& part : relative.split(QLatin1Char('/'))) {
      EXPECT_LE(bytesOf(part), 255) << part.toStdString();
      // Whole characters only: nothing lost in a round trip through UTF-8.
      EXPECT_EQ(QString::fromUtf8(part.toUtf8()), part);
    }
    // No combining mark parted from its letter.
    if (c.name.contains(QChar(0x0301))) {
      EXPECT_EQ(relative.count(QLatin1Char('e')), relative.count(QChar(0x0301)));
    }
    EXPECT_TRUE(relative.endsWith(c.extension));
    if (!c.taken.isEmpty()) EXPECT_TRUE(relative.contains(QStringLiteral(" (1)")));
    // The first characters of the sent name are kept.
    EXPECT_TRUE(relative.startsWith(c.name.left(10)));
    // And the file can really be made there.
    QFile file(*path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << file.errorString().toStdString();
  }
}

// Control characters, the characters that turn the direction of text around
// and those that show nothing would make a stored name show as something it
// is not (a right-to-left override makes "evil<RLO>txt.exe" show as
// "evilexe.txt"; a Hangul filler makes a name look empty): they become "_",
// like ":". A name is shown with the same characters replaced the same way.
TEST_F(SavePathTest, ControlDirectionAndInvisibleCharactersAreReplaced) {
  const auto text = [](const char16_t* units) { return QString::fromUtf16(units); };
  struct Case {
    QString name;
    QString expected;
  };
  const Case cases[] = {
      {text(u"evil\u202Etxt.exe"), text(u"evil_txt.exe")},
      {text(u"a\u202Ab\u202Bc\u202Cd\u202De"), text(u"a_b_c_d_e")},
      {text(u"x\u2066y\u2067z\u2068w\u2069.txt"), text(u"x_y_z_w_.txt")},
      {text(u"\u200Fname\u200E\u061C.txt"), text(u"_name__.txt")},
      {text(u"bell\u0007tab\u0009new\u000Aline.txt"), text(u"bell_tab_new_line.txt")},
      {text(u"c1\u0085\u009B.txt"), text(u"c1__.txt")},
      {text(u"del\u007F.txt"), text(u"del_.txt")},
      {text(u"line\u2028para\u2029.txt"), text(u"line_para_.txt")},
      {text(u"dir\u202E/file\u202E.txt"), text(u"dir_/file_.txt")},
      {text(u"zero\u200Bwidth\uFEFFbom\u00ADsoft.txt"), text(u"zero_width_bom_soft.txt")},
      {text(u"j\u2060f\u2061t\u2062s\u2063p\u2064.txt"), text(u"j_f_t_s_p_.txt")},
      {text(u"\u115F\u1160\u3164\uFFA0.txt"), text(u"____.txt")},
      {text(u"\u3164"), text(u"_")},
      // Joiners belong to emoji and scripts; they stay.
      {text(u"\U0001F469\u200D\U0001F4BB.png"), text(u"\U0001F469\u200D\U0001F4BB.png")},
      {text(u"\u0645\u200C\u0646.txt"), text(u"\u0645\u200C\u0646.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.toStdString());
    EXPECT_EQ(save(c.name), under(c.expected));
    EXPECT_EQ(received_name::shown(c.name), c.expected);
  }
  // Markup is no character to replace: it is shown, and stored, as text.
  EXPECT_EQ(received_name::shown(QStringLiteral("<b>Bob</b>")), QStringLiteral("<b>Bob</b>"));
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
