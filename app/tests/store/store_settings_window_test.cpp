// The settings and the window as parts of their own, over a store context
// with real preferences in a temporary folder: settings written against a
// disk that stalls, the window's colour scheme, texts and desktop.
#include "scripted_store_fixture.hpp"

#include "texts/localization.h"
#include "settings/settings_state.hpp"
#include "store/store_context.hpp"
#include "window/window_state.hpp"

#include <QSignalSpy>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace zelvo;
using namespace store_test;

namespace {

// The settings file's syncs, stalled: each waits until `release` (bounded
// against hanging), or sleeps a fixed time.
class StallingDisk {
 public:
  std::function<void()> untilReleased() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++started_;
      released_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
      ++finished_;
    };
  }
  std::function<void()> sleeping(std::chrono::milliseconds stall) {
    return [this, stall] {
      std::this_thread::sleep_for(stall);
      std::lock_guard lock(mutex_);
      ++started_;
      ++finished_;
    };
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  int finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
  int started_ = 0;
  int finished_ = 0;
};

ZelvoStoreEnvironment quietEnvironment(std::shared_ptr<AppPreferences> preferences,
                                       platform::Desktop* desktop = nullptr) {
  ZelvoStoreEnvironment environment;
  environment.preferences = std::move(preferences);
  environment.followSystemColorScheme = false;
  environment.desktop = desktop;
  return environment;
}

}  // namespace

// A burst of changes while the disk holds the first write: every change is
// published and told at once, and once the disk moves the file holds the
// newest record, written once more rather than once per change.
TEST(SettingsPart, ABurstReturnsWhileTheDiskStallsAndTheNewestIsStored) {
  Installation installation;
  auto preferences = installation.preferences();
  preferences->saveSettings(settingsWith("Desk", 41000));
  StallingDisk disk;
  preferences->setBeforeSettingsSync(disk.untilReleased());
  StoreContext context(quietEnvironment(preferences));
  struct Release {
    StallingDisk& disk;
    ~Release() { disk.release(); }
  } release{disk};
  SettingsState settings(context, nullptr);
  settings.publish(preferences->loadSettings());

  QSignalSpy written(&settings, &SettingsState::written);
  ASSERT_TRUE(written.isValid());
  settings.setAlias(QStringLiteral("First"));
  ASSERT_TRUE(waitUntil([&] { return disk.started() == 1; }));
  for (int i = 0; i < 20; ++i) {
    settings.setAlias(QStringLiteral("Desk %1").arg(i));
    settings.setThemeMode(i % 2 == 0 ? ThemeModeSetting::dark : ThemeModeSetting::light);
  }
  EXPECT_EQ(settings.alias(), QStringLiteral("Desk 19"));
  EXPECT_EQ(settings.themeMode(), ThemeModeSetting::light);
  EXPECT_EQ(written.count(), 41);
  EXPECT_EQ(disk.finished(), 0) << "the changes waited for the disk";

  disk.release();
  const AppSettings newest = settings.record();
  EXPECT_TRUE(waitUntil([&] { return preferences->loadSettings() == newest; }));
  context.lanes().waitForIdle();
  EXPECT_EQ(disk.finished(), 2) << "the first record, then only the newest";
  EXPECT_EQ(preferences->loadSettings(), newest);
}

// A record handed over when the lanes no longer run is stored by the flush
// at shutdown.
TEST(SettingsPart, TheFlushStoresWhatTheClosedLanesDidNot) {
  Installation installation;
  auto preferences = installation.preferences();
  preferences->saveSettings(settingsWith("Desk", 41000));
  StoreContext context(quietEnvironment(preferences));
  SettingsState settings(context, nullptr);
  settings.publish(preferences->loadSettings());

  context.lanes().close();
  settings.setPort(41999);
  EXPECT_EQ(preferences->loadSettings().port, 41000);
  settings.flushWrites();
  EXPECT_EQ(preferences->loadSettings().port, 41999);
}

// What a published record tells the others: every record, its texts, and a
// theme that changed.
TEST(SettingsPart, APublishedRecordTellsWhatFollowsIt) {
  Installation installation;
  auto preferences = installation.preferences();
  StoreContext context(quietEnvironment(preferences));
  SettingsState settings(context, nullptr);
  QSignalSpy published(&settings, &SettingsState::published);
  QSignalSpy strings(&settings, &SettingsState::stringsResolved);
  QSignalSpy theme(&settings, &SettingsState::themeModeChanged);
  QSignalSpy written(&settings, &SettingsState::written);

  AppSettings record = settingsWith("Desk", 41000);
  record.language = AppLanguage::de;
  settings.publish(record);
  settings.publish(record);
  record.themeMode = ThemeModeSetting::dark;
  settings.publish(record);

  EXPECT_EQ(published.count(), 3);
  ASSERT_EQ(strings.count(), 3);
  EXPECT_EQ(strings.last().first().value<AppStrings>().tabReceive, QStringLiteral("Empfangen"));
  EXPECT_EQ(settings.languageLabel(), QStringLiteral("Deutsch"));
  EXPECT_EQ(theme.count(), 1);
  EXPECT_EQ(written.count(), 0) << "publishing stores and restarts nothing";
  context.lanes().waitForIdle();
  EXPECT_NE(preferences->loadSettings().language, AppLanguage::de);
}

// The store over a disk whose every settings sync takes half a second: the
// burst is published at once, and quitting right after it leaves the newest
// record in the file.
TEST_F(StoreScripted, SettingsChangedAgainstASlowDiskAreStoredByTheQuit) {
  StallingDisk disk;
  prefs_->setBeforeSettingsSync(disk.sleeping(std::chrono::milliseconds(500)));
  ZelvoStore& store = start();
  for (int i = 0; i < 10; ++i) {
    store.appSettings()->setReceivePin(QStringLiteral("%1").arg(1000 + i));
    store.appSettings()->setLanguage(i % 2 == 0 ? AppLanguage::de : AppLanguage::en);
  }
  EXPECT_EQ(store.settings().receivePin, QStringLiteral("1009"));
  EXPECT_EQ(store.settings().language, AppLanguage::en);
  EXPECT_EQ(store.appStrings().tabReceive,
            Localization::resolveStrings(AppLanguage::en).tabReceive);
  const AppSettings newest = store.settings();

  store.shutdown();
  store_.reset();
  EXPECT_EQ(installation_.preferences()->loadSettings(), newest);
}

// The colour scheme the window resolves from the theme setting (the
// desktop's own look here is light: no portal, no palette).
TEST(WindowPart, TheThemeSettingResolvesTheColourScheme) {
  Installation installation;
  StoreContext context(quietEnvironment(installation.preferences()));
  WindowState window(context, nullptr);
  window.applyThemeAppearance();
  struct Case {
    ThemeModeSetting mode;
    ColorScheme scheme;
  };
  const Case cases[] = {{ThemeModeSetting::dark, ColorScheme::dark},
                        {ThemeModeSetting::system, ColorScheme::light},
                        {ThemeModeSetting::light, ColorScheme::light},
                        {ThemeModeSetting::dark, ColorScheme::dark}};
  for (const Case& c : cases) {
    SCOPED_TRACE(toText(c.mode).toStdString());
    window.setThemeMode(c.mode);
    EXPECT_EQ(window.resolvedColorScheme(), c.scheme);
    EXPECT_EQ(window.dark(), c.scheme == ColorScheme::dark);
    EXPECT_FALSE(window.systemIsDark());
  }
}

// Copying says so in the language set; a file that does not open is shown in
// the file manager instead.
TEST(WindowPart, TheDesktopsCopyOpenAndReveal) {
  struct Desktop : RecordingDesktop {
    bool openFile(const QString& path) override {
      RecordingDesktop::openFile(path);
      return !path.endsWith(QStringLiteral(".unknown"));
    }
  } desktop;
  Installation installation;
  StoreContext context(quietEnvironment(installation.preferences(), &desktop));
  WindowState window(context, nullptr);
  window.setStrings(Localization::resolveStrings(AppLanguage::de));

  window.copyText(QStringLiteral("192.168.1.20"));
  EXPECT_EQ(desktop.copied, QStringList{QStringLiteral("192.168.1.20")});
  EXPECT_EQ(window.toastMessage(), Localization::resolveStrings(AppLanguage::de).copied);
  EXPECT_TRUE(window.toastClearTimer().isActive());

  window.openFileOrReveal(QStringLiteral("/tmp/a.txt"));
  window.openFileOrReveal(QStringLiteral("/tmp/b.unknown"));
  EXPECT_EQ(desktop.opened,
            (QStringList{QStringLiteral("/tmp/a.txt"), QStringLiteral("/tmp/b.unknown")}));
  EXPECT_EQ(desktop.revealed, QStringList{QStringLiteral("/tmp/b.unknown")});
}
