/*
 * Exercises the update flow of UpdateManager: finding a release on the configured sites,
 * downloading its package, handing that over for installation and remembering a skipped version.
 * Most tests route pages on a FixtureServer, store its address with sites(), create the object
 * under test with manager(), then drive it and wait on the Qt event loop. The fixture records the
 * published states with their times, so tests can judge the path taken as well as the result.
 * Settings, TMPDIR and packages live in a per-test folder, which lets leftovers() show what was
 * not cleaned up. Two plain tests at the end cover the user's stored preferences and the byte
 * formatting.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "FixtureServer.hpp"
#include "ReleaseFixture.hpp"
#include "UpdateManager.hpp"
#include "platform/user_defaults.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The test is nested because a compiler without
// __has_feature could not parse the call, even behind a defined() on the same line.
#define ZELVO_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro instead.
#define ZELVO_TEST_ASAN 1
#endif
#ifdef ZELVO_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace zelvo {
namespace {

using test::FixtureResponse;
using test::FixtureServer;
using Kind = UpdateState::Kind;

// Upper limit in milliseconds for one wait. The waits return as soon as their condition holds, so
// a generous value costs time only when a test fails.
constexpr int kWaitMs = 20000;

// Heap bytes in use across the whole process, not just by the manager. AddressSanitizer replaces
// malloc with its own allocator, whose blocks glibc's mallinfo2 would not count, so that build has
// to ask the sanitizer.
std::size_t liveHeapBytes() {
#ifdef ZELVO_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

class UpdateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    settings_ = std::make_unique<QSettings>(dir_.filePath(QStringLiteral("settings.ini")),
                                            QSettings::IniFormat);
    // The manager's temporary folders go where the test can see all of them.
    savedTmp_ = qgetenv("TMPDIR");
    tmp_ = dir_.filePath(QStringLiteral("tmp"));
    // The folder must exist before TMPDIR names it, because temporary files and folders are
    // created inside it and it is not made on demand.
    ASSERT_TRUE(QDir().mkpath(tmp_));
    qputenv("TMPDIR", QFile::encodeName(tmp_));
  }
  void TearDown() override {
    // Destroy the manager while the redirected TMPDIR and the lists its stateChanged slot writes
    // to still exist. Those lists are declared after manager_, so member destruction alone would
    // remove them first.
    manager_.reset();
    // A null array means the variable was not set at all. It is then removed again, since
    // restoring it as an empty value would be a different environment.
    if (savedTmp_.isNull()) {
      qunsetenv("TMPDIR");
    } else {
      qputenv("TMPDIR", savedTmp_);
    }
  }

  // What the manager left in the temporary folder.
  QStringList leftovers() const {
    // Hidden and System widen the listing to dot files and to entries such as broken links, so a
    // leftover of that sort also fails the check.
    return QDir(tmp_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                QDir::System);
  }

  // Replaces the current manager, so a reference from an earlier call dangles afterwards. The
  // recording slot is connected once the constructor has run and therefore misses anything emitted
  // during construction. The clock restarts here, but states_ and stateTimes_ are not cleared and
  // go on growing across managers within one test.
  UpdateManager& manager(const QString& version = QStringLiteral("1.2.0")) {
    manager_ = std::make_unique<UpdateManager>(settings_.get(), version);
    QObject::connect(manager_.get(), &UpdateManager::stateChanged, [this] {
      states_.append(manager_->state());
      stateTimes_.append(clock_.elapsed());
    });
    clock_.start();
    return *manager_;
  }

  // Writes the site list into the same QSettings object that manager() passes on. The order of the
  // bases matters, as it sets the order in which addresses are tried.
  void sites(const QList<QUrl>& bases) {
    QStringList list;
    for (const QUrl& base : bases) list.append(base.toString());
    settings_->setValue(UpdateManager::kSitesKey, list);
  }

  // Runs one check to its end. QSignalSpy::wait counts only signals emitted after it starts, so
  // this relies on checkFinished arriving from the event loop and not from inside checkForUpdates.
  // The ASSERT leaves this helper only; the calling test carries on after a timeout.
  void check(bool manual) {
    QSignalSpy finished(manager_.get(), &UpdateManager::checkFinished);
    manager_->checkForUpdates(manual);
    ASSERT_TRUE(finished.wait(kWaitMs));
  }

  // Tests the condition before waiting, so it returns at once if the manager is already in that
  // kind. When waiting for the same kind twice, the action in between must leave it before
  // returning.
  bool waitForKind(Kind kind) {
    return QTest::qWaitFor([&] { return manager_->state().kind == kind; }, kWaitMs);
  }

  QTemporaryDir dir_;
  QString tmp_;
  QByteArray savedTmp_;
  std::unique_ptr<QSettings> settings_;
  // Holds a raw pointer to settings_, so it is declared after it and destroyed before it.
  std::unique_ptr<UpdateManager> manager_;
  QList<UpdateState> states_;
  // Milliseconds since the last manager() call; entry i belongs to states_[i].
  QList<qint64> stateTimes_;
  QElapsedTimer clock_;
};

TEST_F(UpdateManagerTest, TriesTheFourAddressesInOrder) {
  FixtureServer first;
  FixtureServer second;
  QStringList order;
  // Both servers append to one list, which is what makes the order across them visible.
  first.shared = &order;
  second.shared = &order;
  sites({first.base(), second.base()});
  auto& m = manager();
  check(true);
  const QStringList expected = {
      first.base().toString() + QStringLiteral("downloads/README.md"),
      second.base().toString() + QStringLiteral("downloads/README.md"),
      first.base().toString() + QStringLiteral("downloads/"),
      second.base().toString() + QStringLiteral("downloads/"),
  };
  // The page name is the outer loop and the site the inner one: README.md is asked of both sites
  // before the folder listing is asked of either.
  EXPECT_EQ(order, expected);
  // All four answered 404 and none failed in transport.
  EXPECT_EQ(m.state(), UpdateState::failed(QStringLiteral("Could not connect to update server.")));
  EXPECT_TRUE(m.showModal());
  EXPECT_TRUE(first.lastUserAgent.endsWith("Zelvo/1.2.0"));
}

TEST_F(UpdateManagerTest, RemembersTheTransportErrorAcross404s) {
  FixtureServer site;
  sites({QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(test::refusingPort())), site.base()});
  auto& m = manager();
  check(true);
  // Two sites give four attempts: refused, 404, refused, 404. The live site sees two of them, and
  // although the last answer is a 404, the message is still the transport error.
  EXPECT_EQ(site.requests.size(), 2);
  EXPECT_EQ(m.state().kind, Kind::Failed);
  EXPECT_EQ(m.message(), QStringLiteral("Connection refused"));
}

TEST_F(UpdateManagerTest, FirstReadablePageDecides) {
  FixtureServer site;
  // 1.1.0 is older than the running 1.2.0, so this page settles the check as up to date. The
  // folder page offers 9.0, which would change the result if it were read.
  site.route(QStringLiteral("/downloads/README.md"), {200, "Latest: Zelvo-1.1.0.zip\n"});
  site.route(QStringLiteral("/downloads/"), {200, "<a href=\"Zelvo-9.0.zip\">9.0</a>"});
  sites({site.base()});
  auto& m = manager();
  check(true);
  EXPECT_EQ(m.state(), UpdateState::upToDate());
  // The views read the state as the enumeration the meta-object declares.
  EXPECT_EQ(m.property("state").value<UpdateManager::State>(), UpdateManager::State::UpToDate);
  EXPECT_EQ(site.requests, QStringList{QStringLiteral("/downloads/README.md")});
}

TEST_F(UpdateManagerTest, RelativeLinksOnTheFolderPageStayInTheFolder) {
  FixtureServer site;
  // README.md has no route and answers 404, which moves the check on to this page. The bare file
  // name must resolve against /downloads/, not against the site root.
  site.route(QStringLiteral("/downloads/"), {200, "<a href=\"Zelvo-2.0.zip\">2.0</a>"});
  sites({site.base()});
  auto& m = manager();
  check(true);
  ASSERT_EQ(m.state().kind, Kind::Available);
  EXPECT_EQ(m.updateVersion(), QStringLiteral("2.0"));
  EXPECT_EQ(m.downloadUrl(), site.base().resolved(QUrl(QStringLiteral("downloads/Zelvo-2.0.zip"))));
}

TEST_F(UpdateManagerTest, ManualCheckLastsAtLeastTheMinimum) {
  FixtureServer site;
  site.route(QStringLiteral("/downloads/README.md"), {200, "nothing here"});
  sites({site.base()});
  auto& m = manager();
  QElapsedTimer timer;
  timer.start();
  m.checkForUpdates(true);
  // The checking state is set before checkForUpdates returns, so a view can react without waiting
  // for the network.
  EXPECT_EQ(m.state(), UpdateState::checking());
  EXPECT_TRUE(m.showModal());
  ASSERT_TRUE(waitForKind(Kind::UpToDate));
  // The timer starts before the check, so an answer published as soon as the small page arrived
  // would fall short of this bound.
  EXPECT_GE(timer.elapsed(), 450);
}

TEST_F(UpdateManagerTest, SecondCheckWhileOneRunsIsDropped) {
  FixtureServer site;
  site.route(QStringLiteral("/downloads/README.md"), {200, "Zelvo-1.3.0.zip"});
  sites({site.base()});
  auto& m = manager();
  QSignalSpy finished(&m, &UpdateManager::checkFinished);
  m.checkForUpdates(false);
  m.checkForUpdates(true);
  // The manual call is dropped entirely. It does not turn the running automatic check into one
  // that shows the modal while it works.
  EXPECT_FALSE(m.showModal());
  ASSERT_TRUE(finished.wait(kWaitMs));
  // Gives a wrongly queued second check time to send its request or emit its signal before the
  // counts are read.
  QTest::qWait(50);
  EXPECT_EQ(finished.size(), 1);
  EXPECT_EQ(site.requests.size(), 1);
  EXPECT_EQ(m.state().kind, Kind::Available);
}

TEST_F(UpdateManagerTest, SkippedVersionSilencesOnlyAutomaticChecksOfThatVersion) {
  FixtureServer site;
  site.route(QStringLiteral("/downloads/README.md"), {200, "Zelvo-1.3.0.zip"});
  sites({site.base()});
  settings_->setValue(UpdateManager::kIgnoredVersionKey, QStringLiteral("1.3.0"));
  auto& m = manager();
  check(false);
  EXPECT_EQ(m.state(), UpdateState::idle());
  EXPECT_FALSE(m.showModal());
  // Asking by hand overrides the skipped version, so the same 1.3.0 page now yields an available
  // update.
  check(true);
  EXPECT_EQ(m.state().kind, Kind::Available);
  EXPECT_TRUE(m.showModal());
  m.dismiss();
  EXPECT_EQ(m.state(), UpdateState::idle());
  EXPECT_FALSE(m.showModal());

  // The stored version is compared for the exact release: 1.3.0 is still skipped, yet 1.3.1 is
  // announced by an automatic check.
  site.route(QStringLiteral("/downloads/README.md"), {200, "Zelvo-1.3.1.zip"});
  check(false);
  EXPECT_EQ(m.updateVersion(), QStringLiteral("1.3.1"));
  EXPECT_TRUE(m.showModal());

  m.skipVersion(QStringLiteral("1.3.1"));
  EXPECT_FALSE(m.showModal());
  EXPECT_EQ(m.state(), UpdateState::idle());
  // The setting holds a single version, so skipping 1.3.1 replaces the earlier 1.3.0.
  EXPECT_EQ(settings_->value(UpdateManager::kIgnoredVersionKey).toString(),
            QStringLiteral("1.3.1"));
}

TEST_F(UpdateManagerTest, AutomaticCheckNeverShowsFailureOrUpToDate) {
  FixtureServer site;
  sites({site.base(), QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(test::refusingPort()))});
  auto& m = manager();
  check(false);
  EXPECT_EQ(m.state(), UpdateState::idle());
  site.route(QStringLiteral("/downloads/README.md"), {200, "no release"});
  check(false);
  EXPECT_EQ(m.state(), UpdateState::idle());
  EXPECT_FALSE(m.showModal());
  // Stronger than looking at the final state: neither automatic check published a change on the
  // way, not even a brief checking state.
  EXPECT_TRUE(states_.isEmpty());
}

TEST_F(UpdateManagerTest, ChecksOverHttpsWithTheTrustedAuthorityOnly) {
  FixtureServer site(true);
  site.route(QStringLiteral("/downloads/README.md"), {200, "Zelvo-2.1.zip"});
  sites({site.base()});
  {
    // The block ends the life of this reference before the next manager() call destroys the object
    // behind it.
    auto& m = manager();
    check(true);
    EXPECT_EQ(m.state().kind, Kind::Failed) << m.message().toStdString();
  }
  auto& m = manager();
  // Authorities are added per manager. The first one had none for this server and failed; this one
  // gets the server's certificate and then reads the same page.
  m.addCaCertificates({site.certificate()});
  check(true);
  ASSERT_EQ(m.state().kind, Kind::Available) << m.message().toStdString();
  EXPECT_EQ(m.downloadUrl(), site.base().resolved(QUrl(QStringLiteral("downloads/Zelvo-2.1.zip"))));
}

TEST_F(UpdateManagerTest, DownloadsALargePackageWithFlatMemoryAndThrottledProgress) {
  constexpr qint64 kSize = 100LL * 1024 * 1024;
  FixtureServer site;
  site.route(QStringLiteral("/Zelvo-2.0.zip"), {200, {}, kSize});
  auto& m = manager();
  QString downloaded;
  QObject::connect(&m, &UpdateManager::packageDownloaded,
                   [&](const QString& path) { downloaded = path; });
  const std::size_t before = liveHeapBytes();
  std::size_t peak = before;
  // Memory is sampled at each state change, so the peak is taken while the transfer is under way
  // and not just after it.
  QObject::connect(&m, &UpdateManager::stateChanged,
                   [&] { peak = std::max(peak, liveHeapBytes()); });

  m.startAutoUpdate(UpdateInfo{QStringLiteral("2.0"),
                               site.base().resolved(QUrl(QStringLiteral("Zelvo-2.0.zip")))});
  ASSERT_FALSE(states_.isEmpty());
  // The first state is published inside startAutoUpdate, before any reply, which is why the total
  // is still open.
  EXPECT_EQ(states_.first(),
            UpdateState::downloading(0, QStringLiteral("..."), QStringLiteral("0 B")));
  ASSERT_TRUE(waitForKind(Kind::Installing)) << m.message().toStdString();

  // Progress moved forward, never faster than every 100 ms, with the size known.
  int progressStates = 0;
  // Starts at 1 because each entry is compared with the one before it; entry 0 is the initial
  // state checked above.
  for (int i = 1; i < states_.size(); ++i) {
    if (states_[i].kind != Kind::Downloading) continue;
    ++progressStates;
    // Sizes use decimal units: 104,857,600 bytes divided by 1,000,000 is 104.86, shown as 104.9.
    EXPECT_EQ(states_[i].totalBytes, QStringLiteral("104.9 MB"));
    EXPECT_GE(states_[i].progress, states_[i - 1].progress);
    // The 5 ms below the 100 ms interval absorb rounding and jitter, as the times are whole
    // milliseconds taken when the slot runs.
    EXPECT_GE(stateTimes_[i] - stateTimes_[i - 1], 95);
  }
  EXPECT_GT(progressStates, 0);
  // Holding the 100 MiB body in memory would go far past 24 MiB, so passing means the package is
  // written out as it arrives.
  EXPECT_LT(peak - before, std::size_t{24} * 1024 * 1024) << "peak growth " << (peak - before);

  ASSERT_FALSE(downloaded.isEmpty());
  EXPECT_TRUE(downloaded.startsWith(m.privateFolder() + QStringLiteral("/zelvo_update_")));
  EXPECT_TRUE(downloaded.endsWith(QStringLiteral(".zip")));
  QFile file(downloaded);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.size(), kSize);
  // Probes the start, offset 34,952,533 and the last byte. The expected value depends on the
  // offset, so shifted or misplaced blocks can show up even when the file size is right.
  for (const qint64 offset : {qint64{0}, kSize / 3, kSize - 1}) {
    file.seek(offset);
    EXPECT_EQ(file.read(1).at(0), test::generatedByte(offset));
  }
  // In Qt's permission flags these bits are group and other access, so the folder must be open to
  // its owner alone.
  EXPECT_EQ(QFile(m.privateFolder()).permissions() & 0x0077, 0);
}

TEST_F(UpdateManagerTest, DownloadsTheReleaseTheCheckFound) {
  FixtureServer site;
  site.route(QStringLiteral("/downloads/README.md"), {200, "# Downloads\n\n- Zelvo-9.9.0.zip\n"});
  site.route(QStringLiteral("/downloads/Zelvo-9.9.0.zip"), {200, "PK-release"});
  sites({site.base()});
  auto& m = manager();
  check(false);
  ASSERT_EQ(m.state().kind, Kind::Available);
  // Without an argument the manager uses the release held in its available state, so a check has
  // to have found one first.
  m.startAutoUpdate();
  ASSERT_TRUE(waitForKind(Kind::Installing)) << m.message().toStdString();
  EXPECT_EQ(site.requests.last(), QStringLiteral("/downloads/Zelvo-9.9.0.zip"));
}

TEST_F(UpdateManagerTest, UnknownSizeKeepsTheTotalOpen) {
  FixtureServer site;
  site.route(QStringLiteral("/pkg"), {200, {}, 6 * 1024 * 1024, true});
  auto& m = manager();
  m.startAutoUpdate(UpdateInfo{QStringLiteral("2.0"), site.base().resolved(QUrl("pkg"))});
  ASSERT_TRUE(waitForKind(Kind::Installing)) << m.message().toStdString();
  for (const auto& state : states_) {
    if (state.kind != Kind::Downloading) continue;
    EXPECT_EQ(state.totalBytes, QStringLiteral("..."));
    // With no total there is nothing to divide by, so progress stays at 0 while the received bytes
    // may still grow.
    EXPECT_EQ(state.progress, 0);
  }
}

// The server stops after sent bytes with 1,200,000 still owed, so the download never completes.
// For sent = 150,000 the total is 1,350,000 and progress settles at 1/9. If a report held back by
// throttling were dropped, no later byte would trigger another and the shown figure would stay
// short.
TEST_F(UpdateManagerTest, APausedDownloadShowsWhereItStands) {
  // Every byte the server sent before it paused is counted, however quickly
  // the last ones followed the previous report.
  for (const qint64 sent : {qint64{1'199'000}, qint64{3'000'000}, qint64{150'000}}) {
    SCOPED_TRACE(sent);
    FixtureServer site;
    FixtureResponse package(200, {}, 1'200'000 + sent);
    package.stallAfter = sent;
    site.route(QStringLiteral("/p.zip"), package);
    auto& m = manager();
    m.startAutoUpdate(UpdateInfo{QStringLiteral("2.0"), site.base().resolved(QUrl("p.zip"))});
    const UpdateState expected = UpdateState::downloading(
        static_cast<double>(sent) / static_cast<double>(1'200'000 + sent),
        formatByteCount(1'200'000 + sent), formatByteCount(sent));
    EXPECT_TRUE(QTest::qWaitFor([&] { return m.state() == expected; }, kWaitMs))
        << m.receivedBytes().toStdString() << " of " << m.totalBytes().toStdString();
  }
}

TEST_F(UpdateManagerTest, ErrorStatusIsADownloadErrorNotAPackage) {
  FixtureServer site;
  site.route(QStringLiteral("/Zelvo-2.0.zip"), {500, "<h1>oops</h1>"});
  auto& m = manager();
  QSignalSpy downloaded(&m, &UpdateManager::packageDownloaded);
  m.startAutoUpdate(UpdateInfo{QStringLiteral("2.0"),
                               site.base().resolved(QUrl(QStringLiteral("Zelvo-2.0.zip")))});
  ASSERT_TRUE(waitForKind(Kind::Failed));
  EXPECT_EQ(m.message(),
            QStringLiteral("Download error: the server answered 500 Internal Server Error."));
  EXPECT_EQ(downloaded.size(), 0);
  // The error body must not remain on disk as if it were a package.
  EXPECT_EQ(leftovers(), QStringList{});

  m.startAutoUpdate(UpdateInfo{QStringLiteral("2.0"), site.base().resolved(QUrl("missing.zip"))});
  // The state was already failed before this second start. The wait works because startAutoUpdate
  // switches to downloading before it returns; otherwise the old 500 message would be compared
  // below.
  ASSERT_TRUE(waitForKind(Kind::Failed));
  EXPECT_EQ(m.message(), QStringLiteral("Download error: the server answered 404 Not Found."));
}

TEST_F(UpdateManagerTest, RefusesAnInsecurePackageAddress) {
  auto& m = manager();
  m.startAutoUpdate(UpdateInfo{QStringLiteral("2.0"), QUrl(QStringLiteral("file:///etc/passwd"))});
  // Checked without waiting, because the address is refused inside startAutoUpdate before any
  // transfer begins.
  EXPECT_EQ(m.state().kind, Kind::Failed);
  EXPECT_TRUE(m.message().startsWith(QStringLiteral("Download error: ")));
}

TEST_F(UpdateManagerTest, CancelStopsAtOnceAndItsLateCompletionIsIgnored) {
  FixtureServer site;
  site.route(QStringLiteral("/big.zip"), {200, {}, 200LL * 1024 * 1024});
  site.route(QStringLiteral("/small.zip"), {200, "PK-small"});
  FixtureServer pages;
  pages.route(QStringLiteral("/downloads/README.md"), {200, "Zelvo-2.0.zip"});
  sites({pages.base()});
  auto& m = manager();
  check(true);
  ASSERT_EQ(m.state().kind, Kind::Available);

  m.startAutoUpdate(UpdateInfo{QStringLiteral("2.0"), site.base().resolved(QUrl("big.zip"))});
  // Waits until data has really arrived, so the cancel hits a running transfer. The 200 MiB body
  // keeps it from finishing first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return m.receivedBytes() != QStringLiteral("0 B"); }, kWaitMs));
  // A manual check now would replace the download's panel; it is ignored.
  m.checkForUpdates(true);
  EXPECT_EQ(m.state().kind, Kind::Downloading);
  EXPECT_FALSE(m.isChecking());

  m.cancelDownload();
  EXPECT_EQ(m.state(), UpdateState::idle());
  EXPECT_FALSE(m.showModal());
  const int seen = states_.size();
  // Lets the event loop deliver whatever the aborted transfer still has queued; none of it may
  // publish a state.
  QTest::qWait(300);
  EXPECT_EQ(states_.size(), seen);
  EXPECT_EQ(leftovers(), QStringList{});

  // Starting again is a fresh download.
  QString path;
  // Connected only now, so the path can come from the second download alone.
  QObject::connect(&m, &UpdateManager::packageDownloaded, [&](const QString& p) { path = p; });
  m.startAutoUpdate(UpdateInfo{QStringLiteral("2.0"), site.base().resolved(QUrl("small.zip"))});
  ASSERT_TRUE(waitForKind(Kind::Installing));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("PK-small"));
}

TEST_F(UpdateManagerTest, InstallFailureIsShownAndTheModalCannotBeClosedWhileInstalling) {
  FixtureServer site;
  site.route(QStringLiteral("/p.zip"), {200, "PK"});
  auto& m = manager();
  QString handed;
  // The handler just stores the path and reports nothing back, which leaves the manager in the
  // installing state for the calls below.
  m.setInstallHandler([&](const QString& path) { handed = path; });
  m.startAutoUpdate(UpdateInfo{QStringLiteral("2.0"), site.base().resolved(QUrl("p.zip"))});
  ASSERT_TRUE(waitForKind(Kind::Installing));
  EXPECT_FALSE(handed.isEmpty());
  m.dismiss();
  m.checkForUpdates(true);
  EXPECT_EQ(m.state(), UpdateState::installing());
  m.reportInstallFailure(QStringLiteral("Auto-update failed: test"));
  EXPECT_EQ(m.state(), UpdateState::failed(QStringLiteral("Auto-update failed: test")));
}

TEST_F(UpdateManagerTest, ABuildWithoutAKeyNeverDownloadsThePackage) {
  FixtureServer site;
  site.route(QStringLiteral("/downloads/README.md"), {200, "Zelvo-9.9.0.zip"});
  site.route(QStringLiteral("/downloads/Zelvo-9.9.0.zip"), {200, "PK-release"});
  sites({site.base()});
  auto& m = manager();
  QSignalSpy keyChanged(&m, &UpdateManager::canInstallUpdatesChanged);
  ASSERT_TRUE(m.canInstallUpdates()) << "test builds carry a key";
  m.setPublicKey({});
  EXPECT_FALSE(m.canInstallUpdates());
  EXPECT_EQ(keyChanged.size(), 1);
  QList<QUrl> opened;
  // Records the address instead of opening a browser; returning true reports that opening worked.
  m.setBrowserOpener([&](const QUrl& url) {
    opened.append(url);
    return true;
  });
  check(true);
  ASSERT_EQ(m.state().kind, Kind::Available);
  // Copied now because startAutoUpdate replaces the state. The failed state is expected to carry
  // the same release, which is what keeps the browser download possible.
  const UpdateInfo release = m.state().update;

  m.startAutoUpdate();
  // Refused at once, before any download, with the browser download offered.
  EXPECT_EQ(m.state(), UpdateState::failed(
                           QStringLiteral("This build installs updates by browser download only."),
                           release));
  EXPECT_TRUE(m.canDownloadInBrowser());
  EXPECT_TRUE(m.showModal());
  check(true);
  // Covers both the refused start and the later check: the package was never requested, although
  // the server would have delivered it.
  EXPECT_FALSE(site.requests.contains(QStringLiteral("/downloads/Zelvo-9.9.0.zip")));
  EXPECT_EQ(leftovers(), QStringList{});

  m.downloadInBrowser();
  EXPECT_EQ(opened, QList<QUrl>{release.downloadUrl});
  EXPECT_EQ(m.state(), UpdateState::idle());
  EXPECT_FALSE(m.showModal());
  EXPECT_FALSE(m.canDownloadInBrowser());
}

// A release that the real installer takes: signed with the key the manager
// checks against, for an application folder in the test's own space.
class UpdateManagerInstallTest : public UpdateManagerTest {
 protected:
  void SetUp() override {
    UpdateManagerTest::SetUp();
    // An installed 1.2.0 is the target, and the package is built from a separate 2.0 folder and
    // signed with key_.
    target_ = dir_.filePath(QStringLiteral("home/.local"));
    test::makeApplicationFolder(target_, QStringLiteral("1.2.0"));
    const QString release = dir_.filePath(QStringLiteral("release/Zelvo"));
    test::makeApplicationFolder(release, QStringLiteral("2.0"));
    package_ = test::makeReleasePackage(release, key_, dir_.filePath(QStringLiteral("Zelvo-2.0.zip")));
    ASSERT_FALSE(package_.isEmpty());
  }

  UpdateManager& installingManager() {
    auto& m = manager();
    m.setInstallTarget(target_, QStringLiteral("bin/zelvo"));
    // Must be the counterpart of the key that signed package_, or that package would be rejected
    // before the target folder is considered.
    m.setPublicKey(key_.publicPem());
    m.setQuitOnHandOff(false);
    return m;
  }

 public:
  // These are public for the case functions below. TEST_F derives a class from this one, and C++
  // does not let it reach protected members through a plain UpdateManagerInstallTest reference.
  bool waitFor(Kind kind) { return waitForKind(kind); }
  const QString& target() const { return target_; }
  const QString& package() const { return package_; }

 protected:
  QString target_;
  QString package_;
  // Can use dir_ in its initializer because base class members are constructed before those of the
  // derived class.
  test::SigningKey key_{dir_.filePath(QStringLiteral("key.pem"))};
};

// One way a download can end. The function returns void since ASSERT macros need that, and a
// failed ASSERT leaves only the function, so the folder checks after it still run.
struct OutcomeCase {
  const char* name;
  // Serves what the case needs and starts the download; returns once the
  // manager has reached the outcome.
  std::function<void(UpdateManagerInstallTest&, UpdateManager&, FixtureServer&)> run;
};

TEST_F(UpdateManagerInstallTest, NoTemporaryFolderOutlivesAnOutcome) {
  const OutcomeCase cases[] = {
      {"download fails",
       [](auto& t, UpdateManager& m, FixtureServer& site) {
         site.route(QStringLiteral("/p.zip"), {500, "<h1>oops</h1>"});
         m.startAutoUpdate(UpdateInfo{QStringLiteral("2.0"), site.base().resolved(QUrl("p.zip"))});
         ASSERT_TRUE(t.waitFor(Kind::Failed));
       }},
      {"download cancelled",
       [](auto&, UpdateManager& m, FixtureServer& site) {
         site.route(QStringLiteral("/p.zip"), {200, {}, 200LL * 1024 * 1024});
         m.startAutoUpdate(UpdateInfo{QStringLiteral("2.0"), site.base().resolved(QUrl("p.zip"))});
         ASSERT_TRUE(QTest::qWaitFor([&] { return m.receivedBytes() != QStringLiteral("0 B"); },
                                     kWaitMs));
         m.cancelDownload();
       }},
      {"package cannot be installed",
       [](auto& t, UpdateManager& m, FixtureServer& site) {
         // Begins like a zip file but is not one the installer can use, so the download succeeds
         // and the failure comes from the install step.
         site.route(QStringLiteral("/p.zip"), {200, "PK\x03\x04 not a package"});
         m.startAutoUpdate(UpdateInfo{QStringLiteral("2.0"), site.base().resolved(QUrl("p.zip"))});
         ASSERT_TRUE(t.waitFor(Kind::Failed));
         EXPECT_TRUE(m.message().startsWith(QStringLiteral("Auto-update failed: ")));
         // A package that cannot be installed is not one to fetch again.
         EXPECT_FALSE(m.canDownloadInBrowser());
       }},
      {"folder refused",
       [](auto& t, UpdateManager& m, FixtureServer& site) {
         // Plants a file that does not belong to the application. It stays in the target folder
         // shared by all cases, so a case added after this one would find it too.
         test::writeFile(t.target() + QStringLiteral("/share/keyrings/login.keyring"), "secret");
         FixtureResponse package;
         package.filePath = t.package();
         site.route(QStringLiteral("/p.zip"), package);
         m.startAutoUpdate(UpdateInfo{QStringLiteral("2.0"), site.base().resolved(QUrl("p.zip"))});
         ASSERT_TRUE(t.waitFor(Kind::Failed));
         EXPECT_TRUE(m.message().contains(QStringLiteral("holds other files besides Zelvo's")))
             << m.message().toStdString();
         // Here the package is fine and only the folder is the obstacle, so unlike in the case
         // above the browser download stays on offer.
         EXPECT_TRUE(m.canDownloadInBrowser());
         EXPECT_EQ(m.downloadUrl(), site.base().resolved(QUrl("p.zip")));
         EXPECT_EQ(test::readFile(t.target() + QStringLiteral("/share/keyrings/login.keyring")),
                   QByteArray("secret"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureServer site;
    auto& m = installingManager();
    c.run(*this, m, site);
    // Looked at twice: first to see that reaching the outcome cleans up by itself, then that
    // destroying the manager leaves nothing behind either.
    EXPECT_EQ(leftovers(), QStringList{});
    manager_.reset();
    EXPECT_EQ(leftovers(), QStringList{});
  }
}

TEST(UpdateManagerPreferences, TheApplicationsManagerUsesTheUsersPreferences) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  // Set before any preferences object exists, so the stores below are created in the test's folder
  // and not in the user's real configuration.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
  {
    platform::UserDefaults defaults;
    defaults.setText(QString::fromLatin1(UpdateManager::kSitesKey),
                     QStringLiteral(" http://127.0.0.1:7001/\n https://localhost:7002 "));
    ASSERT_TRUE(defaults.sync());
  }
  {
    UpdateManager manager;
    EXPECT_EQ(manager.candidateUrls(),
              (QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:7001/downloads/README.md")),
                           QUrl(QStringLiteral("https://localhost:7002/downloads/README.md")),
                           QUrl(QStringLiteral("http://127.0.0.1:7001/downloads/")),
                           QUrl(QStringLiteral("https://localhost:7002/downloads/"))}));
    // Written by a manager that is gone before the value is read back through a new store, so it
    // must have been saved and not merely kept in memory.
    manager.skipVersion(QStringLiteral("3.0.1"));
  }
  platform::UserDefaults defaults;
  EXPECT_EQ(defaults.text(QString::fromLatin1(UpdateManager::kIgnoredVersionKey)),
            std::optional<QString>(QStringLiteral("3.0.1")));
  if (saved.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", saved);
  }
}

struct ByteCase {
  qint64 bytes;
  const char* text;
};

// Units step by 1000. In these cases KB is shown whole, MB with one decimal and GB with two:
// 12,345 becomes 12 KB and 1,230,000,000 becomes 1.23 GB. A negative count reads as 0 B.
TEST(UpdateByteCount, FormatsDecimalUnits) {
  const ByteCase cases[] = {{-5, "0 B"},
                            {0, "0 B"},
                            {999, "999 B"},
                            {12345, "12 KB"},
                            {12'300'000, "12.3 MB"},
                            {45'600'000, "45.6 MB"},
                            {1'230'000'000, "1.23 GB"},
                            {104'857'600, "104.9 MB"}};
  for (const auto& c : cases) {
    EXPECT_EQ(formatByteCount(c.bytes).toStdString(), c.text) << c.bytes;
  }
}

}  // namespace
}  // namespace zelvo
