#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

#include "UpdateInstaller.hpp"

namespace zelvo {
namespace {

constexpr int kWaitMs = 30000;
const QString kNotFound = QStringLiteral("Zelvo.app was not found in the downloaded archive.");

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray{};
}

void writeFile(const QString& path, const QByteArray& data, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
  file.close();
  if (executable) file.setPermissions(file.permissions() | QFile::ExeOwner);
}

struct KeyPair {
  QString privatePath;
  QByteArray publicPem;
  EVP_PKEY* key = nullptr;
};

KeyPair makeKey(const QString& folder, const QString& name) {
  KeyPair pair;
  pair.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  BIO* priv = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(priv, pair.key, nullptr, nullptr, 0, nullptr, nullptr);
  BIO* pub = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(pub, pair.key);
  char* data = nullptr;
  long size = BIO_get_mem_data(priv, &data);
  pair.privatePath = folder + QLatin1Char('/') + name + QStringLiteral(".pem");
  writeFile(pair.privatePath, QByteArray(data, size));
  size = BIO_get_mem_data(pub, &data);
  pair.publicPem = QByteArray(data, size);
  BIO_free(priv);
  BIO_free(pub);
  return pair;
}

QByteArray sign(EVP_PKEY* key, const QByteArray& data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  QByteArray signature(64, 0);
  size_t length = signature.size();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(data.constData()), data.size());
  EVP_MD_CTX_free(ctx);
  return signature;
}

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

QByteArray standIn(const QString& version) {
  return "#!/bin/sh\nprintf '%s %s\\n' '" + version.toUtf8() +
         "' \"$0\" >> \"$ZELVO_TEST_RECORD\"\n";
}

void makeAppFolder(const QString& folder, const QString& version) {
  writeFile(folder + QStringLiteral("/bin/zelvo"), standIn(version), true);
  writeFile(folder + QStringLiteral("/share/zelvo/release"), version.toUtf8() + "\n");
  writeFile(folder + QStringLiteral("/lib/libzelvo.so"), "library " + version.toUtf8());
}

class UpdateInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    // Every character a shell could read differently sits in the path.
    parent_ = root_.path() + QStringLiteral("/apps dir 'q' \"dq\" $HOME `x` \\z");
    target_ = parent_ + QStringLiteral("/Zelvo");
    makeAppFolder(target_, QStringLiteral("1.0"));
    work_ = root_.path() + QStringLiteral("/private");
    QDir().mkpath(work_);
    record_ = root_.path() + QStringLiteral("/record.txt");
    qputenv("ZELVO_TEST_RECORD", QFile::encodeName(record_));
    key_ = makeKey(root_.path(), QStringLiteral("key"));
    other_ = makeKey(root_.path(), QStringLiteral("other"));
  }
  void TearDown() override {
    EVP_PKEY_free(key_.key);
    EVP_PKEY_free(other_.key);
  }

  // A release package made by the project's own command.
  QString makeRelease(const QString& version) {
    const QString folder = root_.path() + QStringLiteral("/new-") + version;
    makeAppFolder(folder, version);
    const QString output = work_ + QStringLiteral("/zelvo_update_DOWNLOAD.zip");
    QProcess script;
    script.start(QStringLiteral(ZELVO_SOURCE_DIR "/scripts/make-release.sh"),
                 {QStringLiteral("--key"), key_.privatePath, QStringLiteral("--output"), output,
                  QStringLiteral("--folder"), folder});
    EXPECT_TRUE(script.waitForFinished(kWaitMs));
    EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
    return output;
  }

  InstallRequest request(const QString& package, qint64 pid) {
    InstallRequest r;
    r.packagePath = package;
    r.workRoot = work_;
    r.targetFolder = target_;
    r.relaunchPath = QStringLiteral("bin/zelvo");
    r.pid = pid;
    r.publicKeyPem = key_.publicPem;
    return r;
  }

  // The old application is still in place, whole and runnable, and nothing
  // was staged beside it.
  void expectTargetIntact() {
    EXPECT_EQ(readAll(target_ + QStringLiteral("/share/zelvo/release")), QByteArray("1.0\n"));
    EXPECT_EQ(QDir(parent_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Zelvo")});
    QFile::remove(record_);
    QProcess run;
    run.start(target_ + QStringLiteral("/bin/zelvo"), {});
    ASSERT_TRUE(run.waitForFinished(kWaitMs));
    EXPECT_EQ(readAll(record_), "1.0 " + QFile::encodeName(target_) + "/bin/zelvo\n");
  }

  QTemporaryDir root_;
  QString parent_;
  QString target_;
  QString work_;
  QString record_;
  KeyPair key_;
  KeyPair other_;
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
  EXPECT_EQ(readAll(target_ + QStringLiteral("/share/zelvo/release")), QByteArray("1.0\n"));
  EXPECT_FALSE(QFile::exists(record_));

  running.kill();
  ASSERT_TRUE(running.waitForFinished());
  // The relaunched application creates its record before it writes the line.
  ASSERT_TRUE(QTest::qWaitFor([&] { return readAll(record_).endsWith('\n'); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(work_); }, kWaitMs));
  EXPECT_EQ(readAll(record_), "2.0 " + QFile::encodeName(target_) + "/bin/zelvo\n");
  EXPECT_EQ(readAll(target_ + QStringLiteral("/share/zelvo/release")), QByteArray("2.0\n"));
  EXPECT_EQ(readAll(target_ + QStringLiteral("/lib/libzelvo.so")), QByteArray("library 2.0"));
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return readAll(record_).endsWith('\n'); }, kWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(work_); }, kWaitMs));
  EXPECT_EQ(readAll(record_), "1.0 " + QFile::encodeName(target_) + "/bin/zelvo\n");
  expectTargetIntact();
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
                                       {QStringLiteral("zelvo.tar.sig"), sign(key_.key, tar)}}));
    return path;
  }
  QString root() const { return root_.path(); }
  const KeyPair& other() const { return other_; }
};

struct RefusalCase {
  const char* name;
  // Turns a good package into the one under test; returns its path.
  std::function<QString(UpdateInstallerRefusal&, const QString& good, InstallRequest&)> build;
  const char* message;  // the outcome's message begins with this
};

TEST_F(UpdateInstallerRefusal, InstallsNothingAndKeepsTheOldFolder) {
  const QString app = standIn(QStringLiteral("6.6"));
  const QByteArray marker = "6.6\n";
  const RefusalCase cases[] = {
      {"wrong key",
       [](auto& t, const QString& good, InstallRequest& r) {
         r.publicKeyPem = t.other().publicPem;
         return good;
       },
       "Auto-update failed: the package is not signed with the key"},
      {"no key in the build",
       [](auto&, const QString& good, InstallRequest& r) {
         r.publicKeyPem.clear();
         return good;
       },
       "Auto-update failed: this build has no update key"},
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
    EXPECT_TRUE(outcome.message.startsWith(QString::fromUtf8(c.message)))
        << outcome.message.toStdString();
    expectTargetIntact();
    for (const char* escaped : {"escaped-zip", "escaped-absolute", "escaped-tar"}) {
      EXPECT_FALSE(QFile::exists(root_.path() + QLatin1Char('/') + QLatin1String(escaped)));
      EXPECT_FALSE(QFile::exists(work_ + QLatin1Char('/') + QLatin1String(escaped)));
    }
    QDir(work_).entryList(QStringList{QStringLiteral("zelvo_handoff_*")}).isEmpty()
        ? void()
        : ADD_FAILURE() << "a hand-off script was written";
  }
}

TEST_F(UpdateInstallerTest, RefusesAFolderThatIsNotAnInstalledApplication) {
  const QString package = makeRelease(QStringLiteral("2.0"));
  InstallRequest r = request(package, 1);
  r.targetFolder = root_.path() + QStringLiteral("/build-tree");
  makeAppFolder(r.targetFolder, QStringLiteral("1.0"));
  QFile::remove(r.targetFolder + QStringLiteral("/share/zelvo/release"));
  const InstallOutcome outcome = installAndHandOff(r);
  EXPECT_FALSE(outcome.handedOff);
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
