#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <functional>

#include "ReleaseFixture.hpp"
#include "UpdateInstaller.hpp"

namespace zelvo {
namespace {

constexpr int kWaitMs = 30000;
const QString kNotFound = QStringLiteral("Zelvo.app was not found in the downloaded archive.");

using test::applicationFiles;
using test::makeApplicationFolder;
using test::readFile;
using test::SigningKey;
using test::writeFile;

// An archive entry: a file, or a symbolic link when `link` is set.
struct Entry {
  Entry(QString path, QByteArray data, QString link = {})
      : path(std::move(path)), data(std::move(data)), link(std::move(link)) {}
  QString path;
  QByteArray data;
  QString link;
};

QByteArray makeArchive(bool zip, const QList<Entry>& entries) {
  QByteArray out(16 * 1024 * 1024, 0);
  size_t used = 0;
  archive* a = archive_write_new();
  zip ? archive_write_set_format_zip(a) : archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.toUtf8().constData());
    if (!e.link.isEmpty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link.toUtf8().constData());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, 0755);
      archive_entry_set_size(entry, e.data.size());
    }
    archive_write_header(a, entry);
    if (e.link.isEmpty()) archive_write_data(a, e.data.constData(), e.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.truncate(static_cast<qsizetype>(used));
  return out;
}

QMap<QString, QByteArray> readZip(const QString& path) {
  QMap<QString, QByteArray> files;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  archive_read_open_filename(a, QFile::encodeName(path).constData(), 65536);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    QByteArray data(archive_entry_size(entry), 0);
    archive_read_data(a, data.data(), data.size());
    files[QString::fromUtf8(archive_entry_pathname(entry))] = data;
  }
  archive_read_free(a);
  return files;
}

class UpdateInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    // Every character a shell could read differently sits in the path.
    parent_ = root_.path() + QStringLiteral("/apps dir 'q' \"dq\" $HOME `x` \\z");
    target_ = parent_ + QStringLiteral("/Zelvo");
    makeApplicationFolder(target_, QStringLiteral("1.0"));
    work_ = root_.path() + QStringLiteral("/private");
    QDir().mkpath(work_);
    record_ = root_.path() + QStringLiteral("/record.txt");
    qputenv("ZELVO_TEST_RECORD", QFile::encodeName(record_));
  }

  // A release package made by the project's own command.
  QString makeRelease(const QString& version,
                      const QString& name = QStringLiteral("zelvo_update_DOWNLOAD.zip")) {
    const QString folder = root_.path() + QStringLiteral("/new-") + version;
    makeApplicationFolder(folder, version);
    const QString package = test::makeReleasePackage(folder, key_, work_ + QLatin1Char('/') + name);
    EXPECT_FALSE(package.isEmpty()) << "make-release.sh failed";
    return package;
  }

  InstallRequest request(const QString& package, qint64 pid) {
    InstallRequest r;
    r.packagePath = package;
    r.workRoot = work_;
    r.targetFolder = target_;
    r.relaunchPath = QStringLiteral("bin/zelvo");
    r.pid = pid;
    r.publicKeyPem = key_.publicPem();
    return r;
  }

  // The old application is still in place, whole and runnable, and nothing
  // was staged beside it.
  void expectTargetIntact() {
    EXPECT_EQ(readFile(target_ + QStringLiteral("/share/zelvo/release")), QByteArray("1.0\n"));
    EXPECT_EQ(QDir(parent_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Zelvo")});
    QFile::remove(record_);
    QProcess run;
    run.start(target_ + QStringLiteral("/bin/zelvo"), {});
    ASSERT_TRUE(run.waitForFinished(kWaitMs));
    EXPECT_EQ(readFile(record_), "1.0 " + QFile::encodeName(target_) + "/bin/zelvo\n");
  }

  QTemporaryDir root_;
  QString parent_;
  QString target_;
  QString work_;
  QString record_;
  SigningKey key_{root_.path() + QStringLiteral("/key.pem")};
  SigningKey other_{root_.path() + QStringLiteral("/other.pem")};
};

TEST_F(UpdateInstallerTest, ReplacesTheFolderAfterTheProcessEndsAndRelaunches) {
  const QString package = makeRelease(QStringLiteral("2.0"));
  QProcess running;  // stands in for the running application
  running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(running.waitForStarted());

  const InstallOutcome outcome = installAndHandOff(request(package, running.processId()));
  ASSERT_TRUE(outcome.handedOff) << outcome.message.toStdString();
  // The hand-off waits for the process: nothing has moved yet.
  QTest::qWait(300);
  EXPECT_EQ(readFile(target_ + QStringLiteral("/share/zelvo/release")), QByteArray("1.0\n"));
  EXPECT_FALSE(QFile::exists(record_));

  running.kill();
  ASSERT_TRUE(running.waitForFinished());
  // The relaunched application creates its record before it writes the line.
  ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(record_).endsWith('\n'); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(work_); }, kWaitMs));
  EXPECT_EQ(readFile(record_), "2.0 " + QFile::encodeName(target_) + "/bin/zelvo\n");
  EXPECT_EQ(readFile(target_ + QStringLiteral("/share/zelvo/release")), QByteArray("2.0\n"));
  EXPECT_EQ(readFile(target_ + QStringLiteral("/lib/libzelvo.so")), QByteArray("library 2.0"));
  EXPECT_EQ(QDir(parent_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("Zelvo")});
}

TEST_F(UpdateInstallerTest, AFailedCopyKeepsTheOldFolderAndRelaunchesIt) {
  const QString package = makeRelease(QStringLiteral("2.0"));
  QProcess running;
  running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(running.waitForStarted());
  const InstallOutcome outcome = installAndHandOff(request(package, running.processId()));
  ASSERT_TRUE(outcome.handedOff) << outcome.message.toStdString();

  // The unpacked new folder is gone by the time the hand-off copies it.
  const QStringList work =
      QDir(work_).entryList({QStringLiteral("zelvo_update_*")}, QDir::Dirs | QDir::NoDotAndDotDot);
  ASSERT_EQ(work.size(), 1);
  ASSERT_TRUE(QDir(work_ + QLatin1Char('/') + work.first()).removeRecursively());

  running.kill();
  ASSERT_TRUE(running.waitForFinished());
  // The relaunched application creates its record before it writes the line.
  ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(record_).endsWith('\n'); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(work_); }, kWaitMs));
  EXPECT_EQ(readFile(record_), "1.0 " + QFile::encodeName(target_) + "/bin/zelvo\n");
  expectTargetIntact();
}

// The hand-off script that was written for an installation, if any.
QStringList handOffScripts(const QString& workRoot) {
  return QDir(workRoot).entryList({QStringLiteral("zelvo_handoff_*")}, QDir::Files | QDir::Hidden);
}

// The work folders an installation left in the private folder.
QStringList workFolders(const QString& workRoot) {
  return QDir(workRoot).entryList({QStringLiteral("zelvo_update_*")},
                                  QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

TEST_F(UpdateInstallerTest, LeavesAPrefixSharedWithOtherProgramsAlone) {
  // `cmake --install --prefix ~/.local`: the application's files among every
  // other program's, and the user's keyring.
  const QString prefix = root_.path() + QStringLiteral("/home/.local");
  makeApplicationFolder(prefix, QStringLiteral("1.0"));
  const QMap<QString, QByteArray> theirs = {
      {QStringLiteral("bin/other-tool"), "#!/bin/sh\n"},
      {QStringLiteral("lib/python3/site-packages/module.py"), "x = 1\n"},
      {QStringLiteral("share/applications/other.desktop"), "[Desktop Entry]\nName=Other\n"},
      {QStringLiteral("share/keyrings/login.keyring"), "the user's secrets"}};
  for (auto it = theirs.begin(); it != theirs.end(); ++it) {
    writeFile(prefix + QLatin1Char('/') + it.key(), it.value());
  }
  const QString package = makeRelease(QStringLiteral("2.0"));
  QProcess running;
  running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(running.waitForStarted());

  InstallRequest r = request(package, running.processId());
  r.targetFolder = prefix;
  const InstallOutcome outcome = installAndHandOff(r);
  running.kill();
  ASSERT_TRUE(running.waitForFinished());

  EXPECT_FALSE(outcome.handedOff);
  EXPECT_TRUE(outcome.offerBrowser);
  EXPECT_EQ(outcome.message.toStdString(),
            "Auto-update failed: " + prefix.toStdString() +
                " holds other files besides Zelvo's (such as bin/other-tool), so Zelvo does not "
                "replace it. Download the update in the browser instead.");
  // No hand-off was started, so nothing can act on the prefix later.
  EXPECT_EQ(handOffScripts(work_), QStringList{});
  for (auto it = theirs.begin(); it != theirs.end(); ++it) {
    EXPECT_EQ(readFile(prefix + QLatin1Char('/') + it.key()), it.value()) << it.key().toStdString();
  }
  for (const QString& file : applicationFiles()) {
    EXPECT_TRUE(QFileInfo::exists(prefix + QLatin1Char('/') + file)) << file.toStdString();
  }
  EXPECT_EQ(readFile(prefix + QStringLiteral("/share/zelvo/release")), QByteArray("1.0\n"));
}

struct ForeignCase {
  const char* name;
  std::function<void(const QString& folder)> add;
  const char* entry;  // what the refusal names; empty for a folder without a manifest
};

TEST_F(UpdateInstallerTest, ReplacesOnlyAFolderThatHoldsNothingButItsOwnFiles) {
  const ForeignCase cases[] = {
      {"another program's file",
       [](const QString& f) { writeFile(f + QStringLiteral("/bin/other-tool"), "x"); },
       "bin/other-tool"},
      {"a hidden file at the top",
       [](const QString& f) { writeFile(f + QStringLiteral("/.profile"), "x"); }, ".profile"},
      {"a file in the application's own folder",
       [](const QString& f) { writeFile(f + QStringLiteral("/share/zelvo/notes.txt"), "x"); },
       "share/zelvo/notes.txt"},
      {"an empty folder",
       [](const QString& f) { QDir().mkpath(f + QStringLiteral("/share/keyrings")); },
       "share/keyrings"},
      {"a link",
       [](const QString& f) {
         QFile::link(QStringLiteral("/usr/bin/env"), f + QStringLiteral("/bin/env"));
       },
       "bin/env"},
      {"a link to a folder",
       [](const QString& f) {
         QFile::link(QStringLiteral("/usr/share"), f + QStringLiteral("/share/system"));
       },
       "share/system"},
      {"no manifest",
       [](const QString& f) { QFile::remove(f + QStringLiteral("/share/zelvo/manifest")); }, ""},
  };
  const QString package = makeRelease(QStringLiteral("2.0"));
  // A process that has ended: a hand-off started by mistake would not wait.
  QProcess ended;
  ended.start(QStringLiteral("/bin/true"), {});
  ASSERT_TRUE(ended.waitForFinished());
  const qint64 pid = ended.processId();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(target_).removeRecursively());
    makeApplicationFolder(target_, QStringLiteral("1.0"));
    c.add(target_);
    const InstallOutcome outcome = installAndHandOff(request(package, pid));
    EXPECT_FALSE(outcome.handedOff);
    EXPECT_TRUE(outcome.offerBrowser);
    const std::string entry = c.entry;
    EXPECT_EQ(outcome.message.toStdString(),
              entry.empty()
                  ? "Auto-update failed: " + target_.toStdString() +
                        " has no list of the files Zelvo installed there, so Zelvo does not "
                        "replace it. Download the update in the browser instead."
                  : "Auto-update failed: " + target_.toStdString() +
                        " holds other files besides Zelvo's (such as " + entry +
                        "), so Zelvo does not replace it. Download the update in the browser "
                        "instead.");
    if (!entry.empty()) {
      EXPECT_TRUE(QFileInfo(target_ + QLatin1Char('/') + QString::fromStdString(entry)).exists() ||
                  QFileInfo(target_ + QLatin1Char('/') + QString::fromStdString(entry)).isSymLink());
    }
    EXPECT_EQ(handOffScripts(work_), QStringList{});
    EXPECT_EQ(workFolders(work_), QStringList{});
    expectTargetIntact();
  }
}

TEST_F(UpdateInstallerTest, AFileThatAppearsWhileTheApplicationEndsKeepsTheOldFolder) {
  const struct {
    const char* name;
    QString added;  // the folder another program makes, relative
    QString file;   // the file it writes there, relative to the added folder
  } cases[] = {
      {"an ordinary name", QStringLiteral("share/keyrings"), QStringLiteral("login.keyring")},
      // Read by lines, the folder's name passes for two listed names
      // ("bin/zelvo" and "share/"), and the file's path for two listed files.
      {"a name with a line break", QStringLiteral("bin/zelvo\nshare"),
       QStringLiteral("zelvo/release")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString package = makeRelease(QStringLiteral("2.0"));
    QFile::remove(record_);
    QProcess running;
    running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(running.waitForStarted());
    const InstallOutcome outcome = installAndHandOff(request(package, running.processId()));
    ASSERT_TRUE(outcome.handedOff) << outcome.message.toStdString();

    // Another program writes into the folder after the check, before the swap.
    const QString theirs = target_ + QLatin1Char('/') + c.added + QLatin1Char('/') + c.file;
    ASSERT_TRUE(writeFile(theirs, "the user's secrets"));
    running.kill();
    ASSERT_TRUE(running.waitForFinished());

    // The relaunched application creates its record before it writes the line.
    ASSERT_TRUE(QTest::qWaitFor([&] { return readFile(record_).endsWith('\n'); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(work_); }, kWaitMs));
    EXPECT_EQ(readFile(record_), "1.0 " + QFile::encodeName(target_) + "/bin/zelvo\n");
    EXPECT_EQ(readFile(theirs), QByteArray("the user's secrets"));
    ASSERT_TRUE(QDir(target_ + QLatin1Char('/') + c.added).removeRecursively());
    expectTargetIntact();
  }
}

class UpdateInstallerRefusal : public UpdateInstallerTest {
 public:
  QString rewrite(const QString& good, const std::function<void(QList<Entry>&)>& change,
                  const QString& name = QStringLiteral("/zelvo_update_BAD.zip")) {
    QList<Entry> entries;
    const auto files = readZip(good);
    for (auto it = files.begin(); it != files.end(); ++it) entries.append({it.key(), it.value()});
    change(entries);
    const QString path = work_ + name;
    writeFile(path, makeArchive(true, entries));
    return path;
  }
  // A package whose payload is the given tar entries, correctly signed.
  QString signedPayload(const QList<Entry>& tarEntries) {
    const QByteArray tar = makeArchive(false, tarEntries);
    const QString path = work_ + QStringLiteral("/zelvo_update_TAR.zip");
    writeFile(path, makeArchive(true, {{QStringLiteral("zelvo.tar"), tar},
                                       {QStringLiteral("zelvo.tar.sig"), key_.sign(tar)}}));
    return path;
  }
  // A genuine release of `version`, made by the project's release command.
  QString release(const QString& version) {
    return makeRelease(version, QStringLiteral("zelvo_update_") + version + QStringLiteral(".zip"));
  }
  QString root() const { return root_.path(); }
  const SigningKey& other() const { return other_; }
};

struct RefusalCase {
  const char* name;
  // Turns a good package into the one under test; returns its path.
  std::function<QString(UpdateInstallerRefusal&, const QString& good, InstallRequest&)> build;
  const char* message;  // the outcome's message begins with this
  // Whether the refusal points to the browser download: only when the
  // installation, not the package, is what stands in the way.
  bool offerBrowser = false;
};

TEST_F(UpdateInstallerRefusal, InstallsNothingAndKeepsTheOldFolder) {
  const QString app = test::standInExecutable(QStringLiteral("6.6"));
  const QByteArray marker = "6.6\n";
  const RefusalCase cases[] = {
      {"wrong key",
       [](auto& t, const QString& good, InstallRequest& r) {
         r.publicKeyPem = t.other().publicPem();
         return good;
       },
       "Auto-update failed: the package is not signed with the key"},
      {"no key in the build",
       [](auto&, const QString& good, InstallRequest& r) {
         r.publicKeyPem.clear();
         return good;
       },
       "Auto-update failed: this build installs updates by browser download only.", true},
      {"tampered payload",
       [](auto& t, const QString& good, InstallRequest&) {
         return t.rewrite(good, [](QList<Entry>& entries) {
           for (Entry& e : entries) {
             if (e.path == QLatin1String("zelvo.tar")) e.data[e.data.size() / 2] ^= 1;
           }
         });
       },
       "Auto-update failed: the package is not signed with the key"},
      {"missing signature",
       [](auto& t, const QString& good, InstallRequest&) {
         return t.rewrite(good, [](QList<Entry>& entries) {
           entries.removeIf([](const Entry& e) { return e.path.endsWith(QLatin1String(".sig")); });
         });
       },
       "Auto-update failed: the package carries no signature."},
      {"dot-dot entry in the package",
       [](auto& t, const QString& good, InstallRequest&) {
         return t.rewrite(good, [](QList<Entry>& entries) {
           entries.prepend({QStringLiteral("../../escaped-zip"), "x"});
         });
       },
       "Auto-update failed: the package could not be unpacked: unsafe entry"},
      {"absolute entry in the package",
       [](auto& t, const QString& good, InstallRequest&) {
         const QString absolute = t.root() + QStringLiteral("/escaped-absolute");
         return t.rewrite(good, [absolute](QList<Entry>& entries) {
           entries.prepend({absolute, "x"});
         });
       },
       "Auto-update failed: the package could not be unpacked: unsafe entry"},
      {"dot-dot entry in the signed payload",
       [app, marker](auto& t, const QString&, InstallRequest&) {
         return t.signedPayload({{QStringLiteral("Zelvo/bin/zelvo"), app.toUtf8()},
                                 {QStringLiteral("Zelvo/share/zelvo/release"), marker},
                                 {QStringLiteral("Zelvo/../../../escaped-tar"), "x"}});
       },
       "Auto-update failed: the package could not be unpacked: unsafe entry"},
      {"link leaving the payload",
       [app, marker](auto& t, const QString&, InstallRequest&) {
         return t.signedPayload({{QStringLiteral("Zelvo/bin/zelvo"), app.toUtf8()},
                                 {QStringLiteral("Zelvo/share/zelvo/release"), marker},
                                 {QStringLiteral("Zelvo/lib"), {}, QStringLiteral("../../..")}});
       },
       "Auto-update failed: the package could not be unpacked: link"},
      {"payload without the application",
       [marker](auto& t, const QString&, InstallRequest&) {
         return t.signedPayload({{QStringLiteral("Other/share/zelvo/release"), marker}});
       },
       "Zelvo.app was not found"},
      {"package without a payload",
       [](auto& t, const QString& good, InstallRequest&) {
         return t.rewrite(good, [](QList<Entry>& entries) {
           entries.removeIf([](const Entry& e) { return e.path == QLatin1String("zelvo.tar"); });
         });
       },
       "Zelvo.app was not found"},
      {"disk image",
       [](auto& t, const QString& good, InstallRequest&) {
         const QString dmg = t.root() + QStringLiteral("/private/zelvo_update_X.dmg");
         QFile::copy(good, dmg);
         return dmg;
       },
       "Zelvo.app was not found"},
      // Genuine releases, but no newer than what runs: installing one would
      // bring back what the newer ones fixed.
      {"older release",
       [](auto& t, const QString&, InstallRequest&) { return t.release(QStringLiteral("0.9")); },
       "Auto-update failed: the package holds version 0.9, which is not newer than the running "
       "version 1.0."},
      {"the running release",
       [](auto& t, const QString&, InstallRequest&) { return t.release(QStringLiteral("1.0")); },
       "Auto-update failed: the package holds version 1.0, which is not newer than the running "
       "version 1.0."},
      {"the running release, written longer",
       [](auto& t, const QString&, InstallRequest&) { return t.release(QStringLiteral("1.0.0")); },
       "Auto-update failed: the package holds version 1.0.0, which is not newer than the running "
       "version 1.0."},
      {"older than the version the application runs",
       [](auto&, const QString& good, InstallRequest& r) {
         r.currentVersion = QStringLiteral("2.1");
         return good;
       },
       "Auto-update failed: the package holds version 2.0, which is not newer than the running "
       "version 2.1."},
      {"corrupt package",
       [](auto& t, const QString&, InstallRequest&) {
         const QString path = t.root() + QStringLiteral("/private/zelvo_update_C.zip");
         writeFile(path, "PK\x03\x04 this is not a zip archive at all");
         return path;
       },
       "Auto-update failed: the package could not be unpacked"},
  };
  const QString good = makeRelease(QStringLiteral("2.0"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRequest r = request({}, 1);
    r.packagePath = c.build(*this, good, r);
    const InstallOutcome outcome = installAndHandOff(r);
    EXPECT_FALSE(outcome.handedOff);
    EXPECT_EQ(outcome.offerBrowser, c.offerBrowser);
    EXPECT_TRUE(outcome.message.startsWith(QString::fromUtf8(c.message)))
        << outcome.message.toStdString();
    expectTargetIntact();
    for (const char* escaped : {"escaped-zip", "escaped-absolute", "escaped-tar"}) {
      EXPECT_FALSE(QFile::exists(root_.path() + QLatin1Char('/') + QLatin1String(escaped)));
      EXPECT_FALSE(QFile::exists(work_ + QLatin1Char('/') + QLatin1String(escaped)));
    }
    EXPECT_EQ(handOffScripts(work_), QStringList{});
    // Nothing the installer unpacked stays behind.
    EXPECT_EQ(workFolders(work_), QStringList{});
  }
}

// Raw deflate data that inflates to `size` zero bytes: one literal zero, then
// copies of the byte before it, 258 at a time (fixed codes, 13 bits each).
QByteArray deflatedZeros(qint64 size) {
  QByteArray out;
  out.reserve(static_cast<qsizetype>(size / 150 + 64));
  quint64 bits = 0;
  int count = 0;
  const auto put = [&](quint64 value, int n) {  // value's bits already in stream order
    bits |= value << count;
    count += n;
    while (count >= 8) {
      out.append(static_cast<char>(bits & 0xff));
      bits >>= 8;
      count -= 8;
    }
  };
  put(0b011, 3);  // last block, fixed codes
  put(0x0c, 8);   // literal 0 (code 00110000)
  qint64 left = size - 1;
  for (; left >= 258; left -= 258) put(0xa3, 13);  // length 258 (code 11000101), distance 1
  for (; left > 0; --left) put(0x0c, 8);
  put(0, 7);  // end of block
  if (count > 0) out.append(static_cast<char>(bits & 0xff));
  return out;
}

quint32 crc32(const QByteArray& data) {
  quint32 crc = 0xffffffff;
  for (const char c : data) {
    crc ^= static_cast<quint8>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A zip whose entries are stored as given: deflated data (method 8) or plain
// (method 0), each stating `statedSize` as its unpacked size. Deflated
// entries carry no checksum: they are refused before it is compared.
struct ZipEntry {
  QByteArray name;
  QByteArray data;
  bool deflated;
  quint32 statedSize;
};
QByteArray makeZip(const QList<ZipEntry>& entries) {
  const auto le = [](QByteArray& out, quint64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  QByteArray zip;
  QByteArray directory;
  for (const ZipEntry& e : entries) {
    const auto header = [&](QByteArray& out, bool central, quint64 offset) {
      le(out, central ? 0x02014b50 : 0x04034b50, 4);
      if (central) le(out, 20, 2);  // made by
      le(out, 20, 2);               // needed
      le(out, 0, 2);                // flags
      le(out, e.deflated ? 8 : 0, 2);
      le(out, 0, 2);     // time
      le(out, 0x21, 2);  // date: 1980-01-01
      le(out, e.deflated ? 0 : crc32(e.data), 4);
      le(out, static_cast<quint64>(e.data.size()), 4);
      le(out, e.statedSize, 4);
      le(out, static_cast<quint64>(e.name.size()), 2);
      le(out, 0, 2);  // extra
      if (central) {
        le(out, 0, 2);               // comment
        le(out, 0, 2);               // disk
        le(out, 0, 2);               // internal attributes
        le(out, 0100644u << 16, 4);  // external attributes
        le(out, offset, 4);
      }
      out.append(e.name);
    };
    header(directory, true, static_cast<quint64>(zip.size()));
    header(zip, false, 0);
    zip.append(e.data);
  }
  const quint64 directoryOffset = static_cast<quint64>(zip.size());
  zip.append(directory);
  le(zip, 0x06054b50, 4);
  le(zip, 0, 2);
  le(zip, 0, 2);
  le(zip, static_cast<quint64>(entries.size()), 2);
  le(zip, static_cast<quint64>(entries.size()), 2);
  le(zip, static_cast<quint64>(directory.size()), 4);
  le(zip, directoryOffset, 4);
  le(zip, 0, 2);
  return zip;
}

// No file the process writes may grow past `bytes` while it lives: a write
// beyond fails (EFBIG) instead of filling the disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST_F(UpdateInstallerTest, APackageThatInflatesHugelyIsRefusedBeforeItFillsTheDisk) {
  constexpr qint64 kHuge = qint64{3} << 29;  // 1.5 GiB, from about 10 MB
  const QByteArray bomb = deflatedZeros(kHuge);
  const QByteArray signature(64, '\x5a');
  const struct {
    const char* name;
    QList<ZipEntry> entries;
    const char* message;
  } cases[] = {
      {"content that states its size",
       {{"zelvo.tar", bomb, true, static_cast<quint32>(kHuge)},
        {"zelvo.tar.sig", signature, false, 64}},
       "Auto-update failed: the package could not be unpacked: its content would take more than "
       "1024 MB, more than any release holds."},
      {"content that states a small size",
       {{"zelvo.tar", bomb, true, 10240}, {"zelvo.tar.sig", signature, false, 64}},
       "Auto-update failed: the package could not be unpacked: the entry \"zelvo.tar\" holds more "
       "than it states."},
      {"a signature that states a small size",
       {{"zelvo.tar.sig", bomb, true, 64}, {"zelvo.tar", QByteArray(10240, 0), false, 10240}},
       "Auto-update failed: the package could not be unpacked: the entry \"zelvo.tar.sig\" holds "
       "more than it states."},
      {"an entry the package does not use",
       {{"filler", bomb, true, static_cast<quint32>(kHuge)},
        {"zelvo.tar", QByteArray(10240, 0), false, 10240},
        {"zelvo.tar.sig", signature, false, 64}},
       "Auto-update failed: the package is not signed with the key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString package = work_ + QStringLiteral("/zelvo_update_BOMB.zip");
    ASSERT_TRUE(writeFile(package, makeZip(c.entries)));
    InstallOutcome outcome;
    {
      // Far below what the bomb inflates to, far above what a refusal may write.
      FileSizeLimit limit(16 * 1024 * 1024);
      outcome = installAndHandOff(request(package, 1));
    }
    EXPECT_FALSE(outcome.handedOff);
    EXPECT_FALSE(outcome.offerBrowser);
    EXPECT_TRUE(outcome.message.startsWith(QString::fromUtf8(c.message)))
        << outcome.message.toStdString();
    EXPECT_EQ(workFolders(work_), QStringList{});
    EXPECT_EQ(handOffScripts(work_), QStringList{});
    expectTargetIntact();
  }
}

TEST_F(UpdateInstallerTest, RefusesAFolderThatIsNotAnInstalledApplication) {
  const QString package = makeRelease(QStringLiteral("2.0"));
  InstallRequest r = request(package, 1);
  r.targetFolder = root_.path() + QStringLiteral("/build-tree");
  makeApplicationFolder(r.targetFolder, QStringLiteral("1.0"));
  QFile::remove(r.targetFolder + QStringLiteral("/share/zelvo/release"));
  const InstallOutcome outcome = installAndHandOff(r);
  EXPECT_FALSE(outcome.handedOff);
  EXPECT_TRUE(outcome.offerBrowser);
  EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("Auto-update failed: ")));
}

TEST_F(UpdateInstallerTest, UnwritableParentFailsAndKeepsTheOldFolder) {
  const QString package = makeRelease(QStringLiteral("2.0"));
  const QByteArray parent = QFile::encodeName(parent_);
  bool mounted = false;
  if (::geteuid() == 0) {
    // Root writes to any folder of a writable file system; a read-only bind
    // mount in a mount namespace of this test process alone stops it.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount(parent.constData(), parent.constData(), nullptr, MS_BIND, nullptr), 0);
    mounted = true;
    ASSERT_EQ(::mount(nullptr, parent.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                      nullptr),
              0);
  } else {
    QFile::setPermissions(parent_, QFile::ReadOwner | QFile::ExeOwner);
  }
  const InstallOutcome outcome = installAndHandOff(request(package, 1));
  if (mounted) {
    ::umount2(parent.constData(), MNT_DETACH);
  } else {
    QFile::setPermissions(parent_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  EXPECT_FALSE(outcome.handedOff);
  EXPECT_TRUE(outcome.offerBrowser);
  EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("Auto-update failed: the folder ")))
      << outcome.message.toStdString();
  expectTargetIntact();
}

TEST(UpdateInstallerPaths, ReadsTheVersionTheFolderNames) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  EXPECT_EQ(installedVersion(dir.path()), QString());
  const struct {
    QByteArray marker;
    const char* version;
  } cases[] = {{"2.3.1\n", "2.3.1"}, {"  2.4 \nmore\n", "2.4"}, {"", ""},
               {QByteArray(100, '9'), ""}};
  for (const auto& c : cases) {
    writeFile(dir.path() + QStringLiteral("/share/zelvo/release"), c.marker);
    EXPECT_EQ(installedVersion(dir.path()).toStdString(), c.version) << c.marker.toStdString();
  }
}

TEST(UpdateInstallerPaths, FindsTheApplicationFolder) {
  QString relaunch;
  EXPECT_EQ(applicationFolder(QStringLiteral("/opt/Zelvo/bin/zelvo"), &relaunch),
            QStringLiteral("/opt/Zelvo"));
  EXPECT_EQ(relaunch, QStringLiteral("bin/zelvo"));
  EXPECT_EQ(applicationFolder(QStringLiteral("/opt/Zelvo/zelvo"), &relaunch),
            QStringLiteral("/opt/Zelvo"));
  EXPECT_EQ(relaunch, QStringLiteral("zelvo"));
}

}  // namespace
}  // namespace zelvo
