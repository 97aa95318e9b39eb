// One whole update of the real application: installed with `cmake --install`
// into a folder whose path a shell could misread, pointed at a loopback site
// offering a newer package signed with this build's test key, it checks,
// downloads, installs and comes back as the newer version.
//
// The test runs in a network namespace of its own (see CMakeLists.txt): the
// application starts its receiving server and discovery there, with only
// loopback to reach.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>

#include "FixtureServer.hpp"
#include "UpdateChecker.hpp"
#include "UpdateInstaller.hpp"
#include "UpdateManager.hpp"

namespace zelvo {
namespace {

using test::FixtureResponse;
using test::FixtureServer;

constexpr int kWaitMs = 120000;
const QString kNewVersion = QStringLiteral("9.9.0");

QString readText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString{};
}

bool writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Runs a program to its end; its output when it succeeded.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments,
                              const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.start(program, arguments);
  if (!process.waitForFinished(kWaitMs) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    ADD_FAILURE() << program.toStdString() << " failed: "
                  << process.readAllStandardError().toStdString();
    return std::nullopt;
  }
  return process.readAllStandardOutput();
}

// The ids of this machine's processes running the executable at `path`.
QList<qint64> processesRunning(const QString& path) {
  QList<qint64> ids;
  const QString wanted = QFileInfo(path).canonicalFilePath();
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number) continue;
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (!exe.isEmpty() && exe == wanted) ids.append(pid);
  }
  return ids;
}

bool processExists(qint64 pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// Points the application's update checks at `site`, through the updater's
// settings file.
bool pointAtSite(const QString& configHome, const QUrl& site) {
  QSettings settings(configHome + QStringLiteral("/zelvo/updates.ini"), QSettings::IniFormat);
  settings.setValue(QString::fromLatin1(UpdateManager::kSitesKey), QStringList{site.toString()});
  settings.sync();
  return settings.status() == QSettings::NoError;
}

// Every file below `folder` with its content, by path relative to it.
QMap<QString, QByteArray> filesBelow(const QString& folder) {
  QMap<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    files.insert(QDir(folder).relativeFilePath(path),
                 file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
  }
  return files;
}

class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QString::fromUtf8(ZELVO_UPDATE_TEST_PRIVATE_KEY).isEmpty()) {
      GTEST_SKIP() << "this build has no test update key (ZELVO_UPDATE_TEST_KEY=OFF)";
    }
    ASSERT_TRUE(root_.isValid());
    parent_ = root_.path() + QStringLiteral("/apps 'q' \"dq\" $HOME");
    installed_ = parent_ + QStringLiteral("/Zelvo");
    home_ = root_.path() + QStringLiteral("/home");
    QDir().mkpath(home_);
  }

  void TearDown() override {
    // Whatever still runs from the temporary folder was started by this test.
    for (const QString& exe : {installed_ + QStringLiteral("/bin/zelvo")}) {
      for (const qint64 pid : processesRunning(exe)) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        (void)QTest::qWaitFor([pid] { return !processExists(pid); }, 10000);
        if (processExists(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
      }
    }
  }

  QProcessEnvironment appEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The application's own leaks are the business of its own tests; here
    // the leak check would only hold up its exit for the hand-off.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    env.insert(QStringLiteral("ZELVO_SCREENSHOT_PATH"),
               QStringLiteral(ZELVO_SCREENSHOT_DIR "/update-end-to-end-available.png"));
    env.insert(QStringLiteral("HOME"), home_);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home_ + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("TMPDIR"), root_.path() + QStringLiteral("/tmp"));
    // No session bus: nothing is started on demand for one, and the key store
    // keeps to its file.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + root_.path() + QStringLiteral("/no-bus"));
    QDir().mkpath(root_.path() + QStringLiteral("/tmp"));
    return env;
  }

  // The newer release: a fresh installation naming a later version, packed
  // and signed by the project's release command. Its path, or empty.
  QString makeNewerPackage() {
    const QString stage = root_.path() + QStringLiteral("/stage/Zelvo");
    if (!run(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(ZELVO_BINARY_DIR),
                                       QStringLiteral("--prefix"), stage}) ||
        !writeFile(stage + QLatin1Char('/') + QLatin1String(kReleaseMarker),
                   kNewVersion.toUtf8() + '\n')) {
      return {};
    }
    const QString package = root_.path() + QStringLiteral("/site/Zelvo-") + kNewVersion +
                            QStringLiteral(".zip");
    if (!run(QStringLiteral(ZELVO_SOURCE_DIR "/scripts/make-release.sh"),
             {QStringLiteral("--key"), QStringLiteral(ZELVO_UPDATE_TEST_PRIVATE_KEY),
              QStringLiteral("--output"), package, QStringLiteral("--folder"), stage})) {
      return {};
    }
    return package;
  }

  // Serves the page naming the newer release and the package itself, and
  // points the application's checks at the site.
  void offer(FixtureServer& site, const QString& package) {
    site.route(QStringLiteral("/downloads/README.md"),
               {200, "# Downloads\n\n- Zelvo-" + kNewVersion.toUtf8() + ".zip\n"});
    FixtureResponse packageResponse;
    packageResponse.filePath = package;
    site.route(packagePath(), packageResponse);
    ASSERT_TRUE(pointAtSite(home_ + QStringLiteral("/.config"), site.base()));
  }
  static QString packagePath() {
    return QStringLiteral("/downloads/Zelvo-") + kNewVersion + QStringLiteral(".zip");
  }

  // Waits for the automatic check after launch, then takes "Update
  // Automatically" until the package is asked for.
  void takeUpdate(FixtureServer& site, qint64 pid) {
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return site.requests.contains(QStringLiteral("/downloads/README.md")); }, kWaitMs))
        << "the application never checked";
    // The modal opens as the check's answer arrives; give it a moment to draw.
    QTest::qWait(3000);
    for (int attempt = 0; attempt < 20 && !site.requests.contains(packagePath()); ++attempt) {
      pressUpdate(pid);
      (void)QTest::qWaitFor([&] { return site.requests.contains(packagePath()); }, 1000);
    }
    ASSERT_TRUE(site.requests.contains(packagePath())) << "the download never started";
  }

  // The update's temporary folders the application left.
  QStringList updateFolders() const {
    return QDir(root_.path() + QStringLiteral("/tmp"))
        .entryList({QStringLiteral("zelvo-update-*")}, QDir::AllEntries | QDir::Hidden);
  }

  // Clicks "Update Automatically": the modal's card stands in the middle of
  // the window (940 x 640 at launch), its main action 98 points below the
  // middle for a two-line description.
  bool pressUpdate(qint64 pid) {
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                  QString::number(pid)});
    if (!search.waitForFinished(10000)) return false;
    const QList<QByteArray> windows = search.readAllStandardOutput().trimmed().split('\n');
    if (windows.isEmpty() || windows.first().isEmpty()) return false;
    const QString window = QString::fromLatin1(windows.last());
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                              QStringLiteral("470"), QStringLiteral("418"), QStringLiteral("click"),
                              QStringLiteral("1")}) == 0;
  }

  QTemporaryDir root_;
  QString parent_;
  QString installed_;
  QString home_;
};

TEST_F(UpdateEndToEnd, InstalledApplicationUpdatesItselfAndComesBackNewer) {
  // The application as `cmake --install` lays it out.
  ASSERT_TRUE(run(QStringLiteral("cmake"), {QStringLiteral("--install"),
                                            QStringLiteral(ZELVO_BINARY_DIR), QStringLiteral("--prefix"),
                                            installed_}));
  const QString exe = installed_ + QStringLiteral("/bin/zelvo");
  ASSERT_TRUE(QFileInfo(exe).isExecutable());
  const QString oldVersion = installedVersion(installed_);
  ASSERT_FALSE(oldVersion.isEmpty());
  ASSERT_TRUE(UpdateChecker::isVersionNewer(kNewVersion, oldVersion));

  const QString package = makeNewerPackage();
  ASSERT_FALSE(package.isEmpty());
  FixtureServer site;
  offer(site, package);

  QProcess app;
  app.setProcessEnvironment(appEnvironment());
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.start(exe, {});
  ASSERT_TRUE(app.waitForStarted());
  const qint64 firstPid = app.processId();

  // The automatic check after launch finds the newer release and opens the
  // modal, where the user takes "Update Automatically".
  const QString packagePath = UpdateEndToEnd::packagePath();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return site.requests.contains(QStringLiteral("/downloads/README.md")); }, kWaitMs))
      << "the application never checked";
  EXPECT_TRUE(site.userAgents.first().endsWith("Zelvo/" + oldVersion.toUtf8()));
  // A picture of the window with the modal, for whoever looks at the run.
  const QString picture = QStringLiteral(ZELVO_SCREENSHOT_DIR "/update-end-to-end-available.png");
  QDir().mkpath(QStringLiteral(ZELVO_SCREENSHOT_DIR));
  QFile::remove(picture);
  // The modal opens as the check's answer arrives; give it a moment to draw.
  QTest::qWait(3000);
  ::kill(static_cast<pid_t>(firstPid), SIGUSR1);
  (void)QTest::qWaitFor([&] { return QFile::exists(picture); }, 20000);
  for (int attempt = 0; attempt < 20 && !site.requests.contains(packagePath); ++attempt) {
    pressUpdate(firstPid);
    (void)QTest::qWaitFor([&] { return site.requests.contains(packagePath); }, 1000);
  }
  if (!site.requests.contains(packagePath)) {
    QFile::rename(picture, QStringLiteral(ZELVO_SCREENSHOT_DIR "/update-end-to-end-first.png"));
    ::kill(static_cast<pid_t>(firstPid), SIGUSR1);
    (void)QTest::qWaitFor([&] { return QFile::exists(picture); }, 20000);
  }
  ASSERT_TRUE(site.requests.contains(packagePath)) << "the download never started";

  // The old process ends for the hand-off; the new one checks in its turn,
  // and its own request names its version.
  // The fixture site serves from this thread's event loop: wait with it running.
  if (!QTest::qWaitFor([&] { return app.state() == QProcess::NotRunning; }, kWaitMs)) {
    QFile::remove(picture);
    ::kill(static_cast<pid_t>(firstPid), SIGUSR1);
    (void)QTest::qWaitFor([&] { return QFile::exists(picture); }, 20000);
    FAIL() << "the application did not end for the hand-off: "
           << readText(QStringLiteral("/proc/%1/wchan").arg(firstPid)).toStdString() << " "
           << readText(QStringLiteral("/proc/%1/status").arg(firstPid)).left(200).toStdString();
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return site.userAgents.last().endsWith("Zelvo/" + kNewVersion.toUtf8());
      },
      kWaitMs))
      << "no check from the relaunched application";
  const QList<qint64> running = processesRunning(exe);
  ASSERT_EQ(running.size(), 1);
  EXPECT_NE(running.first(), firstPid);

  EXPECT_EQ(installedVersion(installed_), kNewVersion);
  // The download, the unpacked package and the hand-off script are gone.
  ASSERT_TRUE(QTest::qWaitFor([&] { return updateFolders().isEmpty(); }, kWaitMs));
  EXPECT_EQ(QDir(parent_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("Zelvo")});
}

TEST_F(UpdateEndToEnd, AnInstallationInASharedPrefixIsNeverReplaced) {
  // `cmake --install --prefix ~/.local`: the application among every other
  // program's files and the user's keyring.
  const QString prefix = home_ + QStringLiteral("/.local");
  installed_ = prefix;
  ASSERT_TRUE(run(QStringLiteral("cmake"), {QStringLiteral("--install"),
                                            QStringLiteral(ZELVO_BINARY_DIR), QStringLiteral("--prefix"),
                                            prefix}));
  ASSERT_TRUE(writeFile(prefix + QStringLiteral("/bin/other-tool"), "#!/bin/sh\necho other\n"));
  ASSERT_TRUE(writeFile(prefix + QStringLiteral("/lib/python3/dist-packages/module.py"), "x = 1\n"));
  ASSERT_TRUE(writeFile(prefix + QStringLiteral("/share/applications/other.desktop"),
                        "[Desktop Entry]\nName=Other\n"));
  ASSERT_TRUE(writeFile(prefix + QStringLiteral("/share/keyrings/login.keyring"), "the user's secrets"));
  const QMap<QString, QByteArray> before = filesBelow(prefix);
  const QString oldVersion = installedVersion(prefix);
  const QString package = makeNewerPackage();
  ASSERT_FALSE(package.isEmpty());

  FixtureServer site;
  offer(site, package);
  // A picture of the modal with the refusal, for whoever looks at the run.
  const QString picture = QStringLiteral(ZELVO_SCREENSHOT_DIR "/update-end-to-end-refused.png");
  QDir().mkpath(QStringLiteral(ZELVO_SCREENSHOT_DIR));
  QFile::remove(picture);
  QProcessEnvironment env = appEnvironment();
  env.insert(QStringLiteral("ZELVO_SCREENSHOT_PATH"), picture);
  QProcess app;
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.start(prefix + QStringLiteral("/bin/zelvo"), {});
  ASSERT_TRUE(app.waitForStarted());
  takeUpdate(site, app.processId());

  // The installer refuses: the download and everything made for it go, and
  // the application stays as it is, running.
  ASSERT_TRUE(QTest::qWaitFor([&] { return updateFolders().isEmpty(); }, kWaitMs))
      << "the update's temporary folder stays";
  QTest::qWait(1000);  // the failure panel fades in
  ::kill(static_cast<pid_t>(app.processId()), SIGUSR1);
  (void)QTest::qWaitFor([&] { return QFile::exists(picture); }, 20000);
  EXPECT_EQ(app.state(), QProcess::Running);
  EXPECT_EQ(processesRunning(prefix + QStringLiteral("/bin/zelvo")),
            QList<qint64>{app.processId()});
  EXPECT_EQ(installedVersion(prefix), oldVersion);
  // Nothing that was in the prefix is gone or changed (the application may
  // have added its own data under share/ meanwhile).
  const QMap<QString, QByteArray> after = filesBelow(prefix);
  for (auto it = before.begin(); it != before.end(); ++it) {
    EXPECT_EQ(after.value(it.key(), "<gone>"), it.value()) << it.key().toStdString();
  }
  EXPECT_EQ(QDir(home_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                .filter(QStringLiteral(".local")),
            QStringList{QStringLiteral(".local")});
}

}  // namespace
}  // namespace zelvo
