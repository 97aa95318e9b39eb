// Send items from real files and folders, application folders packed as zip
// archives (opened again with unzip), the private temporary folder, QR codes
// read back with zbarimg, and installed applications from injected folders.
#include "files/file_helper.h"
#include "platform/bundle_archive.h"
#include "platform/desktop.h"
#include "platform/installed_apps.h"
#include "platform/private_temp.h"
#include "platform/qr_code.h"
#include "test_support.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zelvo {
namespace {

using testing::modeOf;
using testing::readFile;
using testing::run;
using testing::writeFile;

QUrl fileUrl(const QString& path) {
  return QUrl::fromLocalFile(path);
}

// Gives each test two fresh folders: dir_ holds the files to send, and runtime_ stands in for the
// user's runtime folder, where packed archives go. Keeping them apart means an archive never turns
// up among the files being sent. Both are removed with their contents when the fixture is
// destroyed.
class SendItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(runtime_.isValid());
    ::chmod(QFile::encodeName(runtime_.path()).constData(), 0700);
    // platform::privateTempDirectory() finds its place through this variable, so it has to be set
    // before the test body packs anything. A test that expects a path below runtime_ relies on it.
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
  }
  // The environment belongs to the whole process, not to the fixture. Left set, the variable would
  // name a deleted folder for whichever test runs next.
  void TearDown() override { qunsetenv("XDG_RUNTIME_DIR"); }
  QString path(const QString& relative) const { return dir_.path() + QLatin1Char('/') + relative; }

  QTemporaryDir dir_;
  QTemporaryDir runtime_;
};

TEST_F(SendItemsTest, FolderEntriesAreNamedByFolderAndSkipHiddenEntriesAndLinks) {
  // These ten bytes are no real JPEG, yet image/jpeg is expected further down, so the type has to
  // come from the name and not from the content.
  writeFile(path(QStringLiteral("Photos/a.jpg")), "jpeg bytes");
  writeFile(path(QStringLiteral("Photos/.DS_Store")), "hidden");
  writeFile(path(QStringLiteral("Photos/.cache/inside.txt")), "hidden folder");
  writeFile(path(QStringLiteral("Photos/2024/beach.png")), "png");
  // An application folder is packed only when it is itself the chosen item. Met below a chosen
  // folder, as here, it is walked like any other folder and its files are listed one by one.
  writeFile(path(QStringLiteral("Photos/Viewer.app/Contents/Info.plist")), "<plist/>");
  // This file lies outside Photos and is reachable only through the two links made below, one to
  // the file and one to its folder. Its text in an item would show that a link had been followed.
  writeFile(path(QStringLiteral("secret/id_rsa")), "private key");
  // An empty folder leaves no trace in the result: items stand for files, and a folder survives
  // only as the leading part of their names.
  QDir().mkpath(path(QStringLiteral("Photos/empty")));
  ASSERT_TRUE(QFile::link(path(QStringLiteral("secret/id_rsa")), path(QStringLiteral("Photos/key.txt"))));
  ASSERT_TRUE(QFile::link(path(QStringLiteral("secret")), path(QStringLiteral("Photos/linked-folder"))));
  // Opening a pipe for reading waits until some process writes to it, so the walk must leave it
  // out by its kind. Trying to read it would hang the test.
  ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("Photos/pipe"))).constData(), 0600), 0);

  const auto items = FileHelper::buildSendItems({fileUrl(path(QStringLiteral("Photos")))});
  QStringList names;
  for (const auto& item : items) names << item.fileName;
  // A folder walk promises no order, so the names are sorted before comparing. The order is by
  // character code: "2024" comes before "Viewer.app", and the lower-case "a.jpg" comes last.
  names.sort();
  EXPECT_EQ(names, (QStringList{QStringLiteral("Photos/2024/beach.png"), QStringLiteral("Photos/Viewer.app/Contents/Info.plist"),
                                QStringLiteral("Photos/a.jpg")}));
  for (const auto& item : items) {
    EXPECT_FALSE(readFile(*item.filePath).contains("private key"));
    EXPECT_FALSE(item.isTemporaryCopy);
  }
  const auto jpeg = std::find_if(items.begin(), items.end(), [](const auto& item) {
    return item.fileName == QStringLiteral("Photos/a.jpg");
  });
  // Stops here if the entry is missing, because the checks below dereference the iterator.
  ASSERT_NE(jpeg, items.end());
  EXPECT_EQ(jpeg->fileType, QStringLiteral("image"));
  EXPECT_EQ(jpeg->mimeType, QStringLiteral("image/jpeg"));
  EXPECT_EQ(jpeg->size, 10);
  EXPECT_EQ(jpeg->filePath, path(QStringLiteral("Photos/a.jpg")));
  EXPECT_EQ(jpeg->textContent, std::nullopt);
  // The time is written in UTC with exactly three digits of milliseconds and a closing Z. If
  // modifiedIso is absent, value_or gives an empty string, which fails the pattern instead of
  // crashing.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                  .match(jpeg->modifiedIso.value_or(QString()))
                  .hasMatch());
  // The shape of a random (version 4) UUID in upper case; the fixed 4 opens the third group.
  // Lower-case digits would fail.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                  .match(jpeg->id)
                  .hasMatch());
}

TEST_F(SendItemsTest, SingleFilesMissingPathsAndOrder) {
  writeFile(path(QStringLiteral("notes.txt")), "hello");
  writeFile(path(QStringLiteral("Report.PDF")), "%PDF");
  // Milliseconds since 1970: 1738281600 s is midnight UTC on 31 January 2025, the remaining 29730
  // s are 8 h 15 min 30 s, and 250 ms are left. That gives the 08:15:30.250Z expected below.
  const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1738311330250LL, Qt::UTC);
  {
    // A file's time can only be set through an open file. ReadWrite keeps the five bytes of
    // "hello", where WriteOnly alone would empty the file. The inner block closes it before the
    // items are built.
    QFile file(path(QStringLiteral("notes.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
  }
  // The missing file is placed in the middle on purpose: it must drop out without ending the loop,
  // and the two others must keep the order they were given in.
  const auto items = FileHelper::buildSendItems({fileUrl(path(QStringLiteral("notes.txt"))),
                                                 fileUrl(path(QStringLiteral("gone.txt"))),
                                                 fileUrl(path(QStringLiteral("Report.PDF")))});
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0].fileName, QStringLiteral("notes.txt"));
  EXPECT_EQ(items[0].size, 5);
  EXPECT_EQ(items[0].fileType, QStringLiteral("text"));
  EXPECT_EQ(items[0].mimeType, QStringLiteral("text/plain"));
  EXPECT_EQ(items[0].modifiedIso, QStringLiteral("2025-01-31T08:15:30.250Z"));
  EXPECT_EQ(items[1].fileName, QStringLiteral("Report.PDF"));
  // The upper-case extension still gives the kind "pdf", while the file name keeps its spelling.
  // Kinds are matched without regard to case.
  EXPECT_EQ(items[1].fileType, QStringLiteral("pdf"));
  EXPECT_NE(items[0].id, items[1].id);
  // A selection in which nothing exists gives an empty list, not an item without a file.
  EXPECT_TRUE(FileHelper::buildSendItems({fileUrl(path(QStringLiteral("nothing")))}).isEmpty());
}

TEST_F(SendItemsTest, AnApplicationFolderBecomesOneZipWithTheFolderOnTop) {
  const QString app = path(QStringLiteral("Notes.app"));
  writeFile(app + QStringLiteral("/Contents/Info.plist"), "<plist/>");
  writeFile(app + QStringLiteral("/Contents/MacOS/Notes"), "#!/bin/sh\necho notes\n");
  // Hidden files are skipped when a plain folder is sent but must be kept here, since an
  // application may not work with pieces missing.
  writeFile(app + QStringLiteral("/Contents/Resources/.hidden"), "kept in a bundle");
  ::chmod(QFile::encodeName(app + QStringLiteral("/Contents/MacOS/Notes")).constData(), 0755);
  writeFile(path(QStringLiteral("outside-secret.txt")), "must not be packed");
  ASSERT_EQ(::symlink("../../outside-secret.txt",
                      QFile::encodeName(app + QStringLiteral("/Contents/Resources/link")).constData()),
            0);

  const auto items = FileHelper::buildSendItems({fileUrl(app)});
  ASSERT_EQ(items.size(), 1);
  const auto& item = items.first();
  EXPECT_EQ(item.fileName, QStringLiteral("Notes.app.zip"));
  EXPECT_EQ(item.fileType, QStringLiteral("other"));
  EXPECT_EQ(item.mimeType, QStringLiteral("application/zip"));
  EXPECT_TRUE(item.isTemporaryCopy);
  // The archive goes into a subfolder of the private temporary folder, not beside the application,
  // which may lie where the user cannot write. Its name is the folder's full name plus ".zip".
  const QString packages = runtime_.path() + QStringLiteral("/zelvo/ZelvoAppPackages");
  EXPECT_EQ(item.filePath, packages + QStringLiteral("/Notes.app.zip"));
  // The size is that of the finished archive, so it can only be read once packing is done. The sum
  // of the packed files would be a different number.
  EXPECT_EQ(item.size, QFileInfo(*item.filePath).size());
  // Folder and archive are open to their owner alone, whatever modes the packed files have. The
  // archive holds a copy of the user's files and must not widen who can read them.
  EXPECT_EQ(modeOf(packages), mode_t(0700));
  EXPECT_EQ(modeOf(*item.filePath), mode_t(0600));

  const auto listing = run(QStringLiteral("unzip"), {QStringLiteral("-l"), *item.filePath});
  ASSERT_EQ(listing.exitCode, 0) << listing.output.toStdString();
  for (const char* entry : {"Notes.app/", "Notes.app/Contents/Info.plist", "Notes.app/Contents/MacOS/Notes",
                            "Notes.app/Contents/Resources/.hidden", "Notes.app/Contents/Resources/link"}) {
    EXPECT_TRUE(listing.output.contains(QString::fromLatin1(entry))) << entry;
  }
  // Modes kept, the link stored as a link holding its target text.
  const auto details = run(QStringLiteral("zipinfo"), {*item.filePath});
  ASSERT_EQ(details.exitCode, 0);
  // zipinfo prints modes the way ls does, so the 0755 set on the program above reads -rwxr-xr-x.
  // Without the execute bits the unpacked application would not start.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("-rwxr-xr-x .* Notes.app/Contents/MacOS/Notes"))
                  .match(details.output).hasMatch())
      << details.output.toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("l[rwx-]{9} .* Notes.app/Contents/Resources/link"))
                  .match(details.output).hasMatch())
      << details.output.toStdString();
  const auto linkText = run(QStringLiteral("unzip"), {QStringLiteral("-p"), *item.filePath,
                                                      QStringLiteral("Notes.app/Contents/Resources/link")});
  EXPECT_EQ(linkText.output, QStringLiteral("../../outside-secret.txt"));
  // With -p, unzip writes the entry's bytes to standard output, so this compares the unpacked
  // content itself and not just the listing.
  const auto program = run(QStringLiteral("unzip"), {QStringLiteral("-p"), *item.filePath,
                                                     QStringLiteral("Notes.app/Contents/MacOS/Notes")});
  EXPECT_EQ(program.output, QStringLiteral("#!/bin/sh\necho notes\n"));
  EXPECT_FALSE(readFile(*item.filePath).contains("must not be packed"));

  // Packing again replaces the archive.
  writeFile(app + QStringLiteral("/Contents/New.txt"), "new");
  const auto again = FileHelper::buildSendItems({fileUrl(app)});
  ASSERT_EQ(again.size(), 1);
  // Both calls give the same path, so the item from the first call now points at the new archive.
  // Its stored size describes the earlier one and need not match any more.
  EXPECT_EQ(again.first().filePath, item.filePath);
  EXPECT_TRUE(run(QStringLiteral("unzip"), {QStringLiteral("-l"), *item.filePath})
                  .output.contains(QStringLiteral("Notes.app/Contents/New.txt")));
}

TEST_F(SendItemsTest, PackingRefusesAPlantedArchiveOrAForeignFolder) {
  const QString app = path(QStringLiteral("Tool.app"));
  writeFile(app + QStringLiteral("/Contents/Info.plist"), "<plist/>");
  const QString archive = path(QStringLiteral("planted.zip"));
  writeFile(archive, "already here");
  // The packer creates its target and never overwrites one. A file that already has the name makes
  // it return false and stays byte for byte as it was.
  EXPECT_FALSE(platform::zipFolderKeepingParent(app, archive));
  EXPECT_EQ(readFile(archive), QByteArray("already here"));
  const QString victim = path(QStringLiteral("victim.txt"));
  writeFile(victim, "victim");
  ASSERT_TRUE(QFile::link(victim, path(QStringLiteral("link.zip"))));
  // The same rule holds for a link at the target's name. Writing through it would change
  // victim.txt, a file that has nothing to do with the packing.
  EXPECT_FALSE(platform::zipFolderKeepingParent(app, path(QStringLiteral("link.zip"))));
  EXPECT_EQ(readFile(victim), QByteArray("victim"));

  // The private folder must be ours alone: one that others may enter, or a
  // link in its place, is refused.
  const QString runtimeFolder = runtime_.path() + QStringLiteral("/zelvo");
  // Made here first, so that privateTempDirectory() meets an existing folder with the wide mode
  // set on the next line instead of creating its own.
  QDir().mkpath(runtimeFolder);
  ::chmod(QFile::encodeName(runtimeFolder).constData(), 0777);
  // A folder the user owns is repaired rather than refused: 0777 becomes 0700 and the path is
  // returned.
  EXPECT_EQ(platform::privateTempDirectory(), runtimeFolder);  // narrowed: it is ours
  EXPECT_EQ(modeOf(runtimeFolder), mode_t(0700));
  ASSERT_TRUE(QDir(runtimeFolder).removeRecursively());
  // The link leads to a folder that this user owns and that QTemporaryDir made with mode 0700.
  // Owner and mode of the target would pass, so the refusal has to come from looking at the link
  // itself.
  ASSERT_TRUE(QFile::link(dir_.path(), runtimeFolder));
  EXPECT_EQ(platform::privateTempDirectory(), std::nullopt);
  // Without a private folder the application gives no item at all. The archive is not written to
  // some other place instead.
  EXPECT_TRUE(FileHelper::buildSendItems({fileUrl(app)}).isEmpty());
  // Only root may give a folder to another user, so the check for a foreign owner runs only then.
  // QFile::remove takes away the link, not the folder it leads to.
  if (::geteuid() == 0) {
    ASSERT_TRUE(QFile::remove(runtimeFolder));
    QDir().mkpath(runtimeFolder);
    ASSERT_EQ(::chown(QFile::encodeName(runtimeFolder).constData(), 65534, 65534), 0);
    EXPECT_EQ(platform::privateTempDirectory(), std::nullopt);
  }
}

TEST_F(SendItemsTest, WithoutARuntimeFolderTheCacheFolderIsUsed) {
  // Undoes what SetUp did, so that the fallback below the home folder is taken. TearDown unsets
  // the variable once more, which does nothing.
  qunsetenv("XDG_RUNTIME_DIR");
  const auto folder = platform::privateTempSubdirectory(QStringLiteral("ZelvoAppPackages"));
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, QDir::homePath() + QStringLiteral("/.cache/zelvo/tmp/ZelvoAppPackages"));
  EXPECT_TRUE(platform::isPrivateDirectory(*folder));
  // The argument is a name inside the private folder. One that would step out of it gives nullopt,
  // whether ".." is the whole name or only its first part.
  EXPECT_EQ(platform::privateTempSubdirectory(QStringLiteral("../escape")), std::nullopt);
  EXPECT_EQ(platform::privateTempSubdirectory(QStringLiteral("..")), std::nullopt);
}

TEST(QrCodeTest, TheImageReadsBackAsTheAddress) {
  // The second text has characters beyond ASCII, so it comes back unchanged only if encoder and
  // reader agree on UTF-8. Its "?" and "&" show that a whole address with a query survives.
  const QString texts[] = {QStringLiteral("http://192.168.1.20:3333"),
                           QStringLiteral("https://10.0.0.7:53317/?pin=1234&x=ü✓")};
  int number = 0;
  for (const auto& text : texts) {
    SCOPED_TRACE(text.toStdString());
    const auto image = FileHelper::generateQRCodeImage(text, 200);
    ASSERT_TRUE(image);
    // Adjacent literals are joined at compile time, so the macro must itself be a string literal.
    // The images are numbered from 1 and remain in the output folder, where a failing one can be
    // looked at.
    const QString file = QStringLiteral(ZELVO_TEST_OUTPUT_DIR "/qr-code-%1.png").arg(++number);
    ASSERT_TRUE(image->save(file));
    // --raw leaves out the symbol type that zbarimg puts before the text, and -q its summary. The
    // line end it adds is what trimmed() removes below.
    const auto decoded = run(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), file});
    EXPECT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(decoded.output.trimmed(), text);
  }
}

// Each module is drawn as a square of whole pixels, because a fractional scale would blur the
// edges a reader looks for. The image may therefore be smaller than asked for, or larger when less
// than one pixel per module was asked.
TEST(QrCodeTest, ScaleIsAWholeFactorOfTheRequestedSize) {
  const QString text = QStringLiteral("http://192.168.1.20:3333");
  const int modules = platform::qrCodeModuleCount(text);
  // More than 20 modules are needed for the row with 30, which must give factor 1: at 15 modules
  // or fewer it would give 2. This also keeps the division of 8192 below from dividing by zero.
  ASSERT_GT(modules, 20);
  struct Case {
    double dimension;
    int factor;
  };
  // The factor is the size divided by the modules, rounded down and at least 1. With 25 modules,
  // 125 and 125.9 give 5, and 124.9 gives 4. Zero, negative, NaN and infinite sizes give 1. A huge
  // finite size is capped so that the side stays within 8192 pixels: 8192 / 25 is 327, a side of
  // 8175.
  const Case cases[] = {
      {double(modules) * 5, 5}, {double(modules) * 5 + 0.9, 5}, {double(modules) * 5 - 0.1, 4},
      {30, 1}, {0, 1}, {-10, 1}, {std::numeric_limits<double>::quiet_NaN(), 1},
      {std::numeric_limits<double>::infinity(), 1}, {1e12, 8192 / modules},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dimension);
    const auto image = FileHelper::generateQRCodeImage(text, c.dimension);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), modules * c.factor);
    EXPECT_EQ(image->height(), modules * c.factor);
  }
  // No image comes back for an empty text, nor for one too long for any QR code: the largest holds
  // 2953 bytes, and lower-case letters take a byte each.
  EXPECT_FALSE(FileHelper::generateQRCodeImage(QString(), 100));
  EXPECT_FALSE(FileHelper::generateQRCodeImage(QString(5000, QLatin1Char('x')), 100));
}

// An AppImage as it starts: an ELF header carrying the AppImage mark.
QByteArray appImageBytes(int type = 2) {
  // The literal is split after \x7f because E is a hexadecimal digit and would be read as part of
  // the escape. The length 10 is given because the text contains a zero byte, at which the
  // constructor would otherwise stop. The type byte then lands at offset 10, right after "AI".
  QByteArray bytes("\x7f" "ELF\x02\x01\x01\x00" "AI", 10);
  bytes.append(char(type));
  bytes.append(QByteArray(4096, '\0'));
  return bytes;
}

TEST(InstalledAppsTest, ApplicationsThatCanBeSentWholeSortedByName) {
  QTemporaryDir dir;
  const QString system = dir.path() + QStringLiteral("/Applications");
  const QString user = dir.path() + QStringLiteral("/home/Applications");
  const QString entriesUser = dir.path() + QStringLiteral("/local/applications");
  const QString entriesSystem = dir.path() + QStringLiteral("/share/applications");
  auto plist = [](const QString& body) {
    return (QStringLiteral("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>") + body +
            QStringLiteral("</dict></plist>"))
        .toUtf8();
  };
  // The display name wins over CFBundleName, so "notes" is expected and not "NotesName". The
  // nested dictionary repeats a key that must not replace the outer value.
  writeFile(system + QStringLiteral("/Notes.app/Contents/Info.plist"),
            plist(QStringLiteral("<key>CFBundleDisplayName</key><string>notes</string>"
                                 "<key>CFBundleName</key><string>NotesName</string>"
                                 "<key>CFBundleIdentifier</key><string>org.example.notes</string>"
                                 "<key>CFBundleShortVersionString</key><string>2.1</string>"
                                 "<key>Nested</key><dict><key>CFBundleName</key><string>no</string></dict>")));
  // A launcher below starts the program inside this folder, so the list shows the launcher's name,
  // icon and id for it. Neither "Maps" nor the 3 from this plist appears, and the folder is not
  // listed a second time.
  writeFile(system + QStringLiteral("/Maps.app/Contents/Info.plist"),
            plist(QStringLiteral("<key>CFBundleName</key><string>Maps</string>"
                                 "<key>CFBundleShortVersionString</key><integer>3</integer>")));
  // With no Info.plist the name falls back to the folder name without ".app", the id to the full
  // folder name, and the version stays empty. The two folders after it are left out: one is
  // hidden, the other lacks the ending.
  QDir().mkpath(system + QStringLiteral("/Bare.app"));
  QDir().mkpath(system + QStringLiteral("/.Hidden.app"));
  QDir().mkpath(system + QStringLiteral("/NotAnApp"));
  // Only a display name is given, so the name comes from the plist while the id falls back to
  // "Second.app".
  writeFile(user + QStringLiteral("/Second.app/Contents/Info.plist"),
            plist(QStringLiteral("<key>CFBundleDisplayName</key><string>Maps</string>")));
  // AppImages: one an entry launches (through a link and `env`, quoted), one
  // on its own, one of type 1, and a file that only looks like one.
  writeFile(user + QStringLiteral("/Zed Editor-1.5-x86_64.AppImage"), appImageBytes());
  writeFile(user + QStringLiteral("/Krita-5.2.AppImage"), appImageBytes());
  // Has no extension, so it can only be recognised by its header. The next file is the reverse
  // case: it has the right extension but starts as a script, and it is not listed.
  writeFile(user + QStringLiteral("/old-tool"), appImageBytes(1));
  writeFile(user + QStringLiteral("/fake.AppImage"), "#!/bin/sh\necho not an ELF\n");
  QDir().mkpath(dir.path() + QStringLiteral("/bin"));
  // The launcher names this link, but the expected path is the AppImage itself. Sending the link's
  // name would lose the real file name.
  ASSERT_TRUE(QFile::link(user + QStringLiteral("/Zed Editor-1.5-x86_64.AppImage"),
                          dir.path() + QStringLiteral("/bin/zed")));
  // In desktop entries \s stands for a space, giving "Zed Editor". The version shown is
  // X-AppImage-Version, since Version in such an entry is that of the entry format. QString::arg
  // replaces only % followed by a digit, so %U stays in the Exec line.
  writeFile(entriesUser + QStringLiteral("/org.example.Editor.desktop"),
            QStringLiteral("[Desktop Entry]\nType=Application\nName=Zed\\sEditor\nName[de]=Editor\n"
                           "Version=1.5\nIcon=org.example.Editor\nX-AppImage-Version=1.5.0\n"
                           "Exec=env DESKTOPINTEGRATION=1 \"%1/bin/zed\" %U\n")
                .arg(dir.path())
                .toUtf8());
  // A plain launcher: it starts a program that is neither.
  writeFile(entriesUser + QStringLiteral("/org.example.Terminal.desktop"),
            "[Desktop Entry]\nType=Application\nName=Terminal\nIcon=utilities-terminal\n"
            "Exec=/bin/sh -c true\n");
  // An entry launching the program inside an application folder.
  writeFile(entriesUser + QStringLiteral("/maps.desktop"),
            QStringLiteral("[Desktop Entry]\nType=Application\nName=Maps (entry)\nIcon=/icons/maps.png\n"
                           "Exec=%1/Maps.app/Contents/MacOS/maps\n")
                .arg(system)
                .toUtf8());
  writeFile(system + QStringLiteral("/Maps.app/Contents/MacOS/maps"), "binary");
  // Hidden entries, entries of other kinds, and an entry shadowed by one of
  // the same name in an earlier folder, all launching an AppImage.
  const QString krita = QStringLiteral("Exec=%1/Krita-5.2.AppImage\n").arg(user);
  // Hidden=true in the earlier folder also switches off the entry of the same file name in the
  // later one, so "Hidden System" must not appear. Krita is still listed, but from its file and
  // under its file name, because no usable entry launches it.
  writeFile(entriesUser + QStringLiteral("/hidden.desktop"),
            ("[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n" + krita).toUtf8());
  writeFile(entriesSystem + QStringLiteral("/hidden.desktop"),
            ("[Desktop Entry]\nType=Application\nName=Hidden System\n" + krita).toUtf8());
  writeFile(entriesSystem + QStringLiteral("/org.example.Editor.desktop"),
            ("[Desktop Entry]\nType=Application\nName=Shadowed\n" + krita).toUtf8());
  writeFile(entriesSystem + QStringLiteral("/link.desktop"),
            ("[Desktop Entry]\nType=Link\nName=A link\n" + krita).toUtf8());
  writeFile(entriesSystem + QStringLiteral("/nodisplay.desktop"),
            ("[Desktop Entry]\nType=Application\nName=Helper\nNoDisplay=true\n" + krita).toUtf8());

  // The system folder is passed twice and one folder does not exist: the first must not double the
  // applications, the second must not stop the search. The order of the entry folders matters,
  // since the first one holding a file name wins.
  const auto apps = FileHelper::listInstalledApplications(
      {system, QStringLiteral("/nonexistent"), user, system}, {entriesUser, entriesSystem});
  QStringList lines;
  for (const auto& app : apps) {
    lines << QStringLiteral("%1|%2|%3|%4|%5").arg(app.name, app.bundleId, app.version,
                                                  QFileInfo(app.path).fileName(), app.iconName);
  }
  // The order ignores case. By character code "notes" and "old-tool" would come after "Zed
  // Editor". Each line reads name, id, version, file name and icon, with nothing between the bars
  // where a value is empty.
  EXPECT_EQ(lines, (QStringList{
                       QStringLiteral("Bare|Bare.app||Bare.app|"),
                       QStringLiteral("Krita-5.2|Krita-5.2.AppImage||Krita-5.2.AppImage|"),
                       QStringLiteral("Maps|Second.app||Second.app|"),
                       QStringLiteral("Maps (entry)|maps.desktop||Maps.app|/icons/maps.png"),
                       QStringLiteral("notes|org.example.notes|2.1|Notes.app|"),
                       QStringLiteral("old-tool|old-tool||old-tool|"),
                       QStringLiteral("Zed Editor|org.example.Editor.desktop|1.5.0|"
                                      "Zed Editor-1.5-x86_64.AppImage|org.example.Editor"),
                   }));
  EXPECT_TRUE(FileHelper::listInstalledApplications({QStringLiteral("/nonexistent")}, {}).isEmpty());
}

// What the picker hands the selection is the application, never its
// launcher: the AppImage file whole, and an application folder packed.
TEST(InstalledAppsTest, ChosenApplicationsAreSentWhole) {
  QTemporaryDir dir;
  const QString apps = dir.path() + QStringLiteral("/Applications");
  const QString entries = dir.path() + QStringLiteral("/applications");
  const QByteArray image = appImageBytes();
  writeFile(apps + QStringLiteral("/Editor.AppImage"), image);
  writeFile(entries + QStringLiteral("/editor.desktop"),
            QStringLiteral("[Desktop Entry]\nType=Application\nName=Editor\nExec=%1/Editor.AppImage\n")
                .arg(apps)
                .toUtf8());
  writeFile(apps + QStringLiteral("/Viewer.app/Contents/MacOS/viewer"), "binary");

  const auto listed = FileHelper::listInstalledApplications({apps}, {entries});
  // The list is sorted by name and buildSendItems keeps the order of its input, so index 0 is the
  // Editor and index 1 the Viewer in both lists.
  ASSERT_EQ(listed.size(), 2);
  QList<QUrl> urls;
  for (const auto& app : listed) urls.append(QUrl::fromLocalFile(app.path));
  const auto items = FileHelper::buildSendItems(urls);
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0].fileName, QStringLiteral("Editor.AppImage"));
  EXPECT_EQ(items[0].size, image.size());
  EXPECT_FALSE(items[0].isTemporaryCopy);
  EXPECT_EQ(items[1].fileName, QStringLiteral("Viewer.app.zip"));
  EXPECT_TRUE(items[1].isTemporaryCopy);
  for (const auto& item : items) {
    EXPECT_FALSE(item.fileName.endsWith(QLatin1String(".desktop"))) << item.fileName.toStdString();
    // This test has no fixture pointing the runtime folder at a temporary one, so the archive lies
    // outside dir and would outlive it. The flag keeps the Editor's item, which names the original
    // file, from being deleted.
    if (item.isTemporaryCopy && item.filePath) QFile::remove(*item.filePath);
  }
}

// The first word is the program, with quotes and the backslashes inside them resolved. A leading
// env, bare or with a path, is passed over with its assignments and options; -u takes the word
// after it along, so X is not mistaken for the program. With nothing left, or with a quote that
// never closes, the result is empty.
TEST(InstalledAppsTest, ExecLinesNameTheirProgram) {
  const struct {
    const char* exec;
    const char* program;
  } cases[] = {
      {"/opt/app/App.AppImage %U", "/opt/app/App.AppImage"},
      {"\"/home/a b/My App.AppImage\" --flag", "/home/a b/My App.AppImage"},
      {"env A=1 B=\"x y\" /home/a/App.AppImage", "/home/a/App.AppImage"},
      {"/usr/bin/env -u X A=1 /p/App.AppImage", "/p/App.AppImage"},
      {"\"/with \\\"quote\\\"/App\"", "/with \"quote\"/App"},
      {"firefox-esr %u", "firefox-esr"},
      {"  ", ""},
      {"env A=1", ""},
      {"\"/never closed", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::desktopExecProgram(QString::fromUtf8(c.exec)), QString::fromUtf8(c.program))
        << c.exec;
  }
}

// Stands in for the real desktop, so that no window opens during the test. It writes down each
// open and reveal in order and lets the test choose through opens whether opening succeeds.
class RecordingDesktop final : public platform::Desktop {
 public:
  bool openFile(const QString& path) override {
    calls << QStringLiteral("open ") + path;
    return opens;
  }
  bool revealFile(const QString& path) override {
    calls << QStringLiteral("reveal ") + path;
    return true;
  }
  void copyText(const QString&) override {}
  bool opens = true;
  QStringList calls;
};

TEST(OpenFileTest, RevealsWhenOpeningFails) {
  RecordingDesktop desktop;
  FileHelper::openFileOrReveal(QStringLiteral("/x/a.txt"), desktop);
  desktop.opens = false;
  FileHelper::openFileOrReveal(QStringLiteral("/x/b.txt"), desktop);
  // The first file opens and is not revealed. The second is tried first and revealed only after
  // openFile has returned false, so it appears twice.
  EXPECT_EQ(desktop.calls, (QStringList{QStringLiteral("open /x/a.txt"), QStringLiteral("open /x/b.txt"),
                                        QStringLiteral("reveal /x/b.txt")}));
  // The real desktop refuses what is not there, without asking anyone.
  EXPECT_FALSE(platform::systemDesktop().openFile(QStringLiteral("/nonexistent/zelvo/file")));
  EXPECT_FALSE(platform::systemDesktop().revealFile(QStringLiteral("/nonexistent/zelvo/file")));
}

}  // namespace
}  // namespace zelvo
