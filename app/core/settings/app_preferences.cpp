/*
 * Keeps settings, favorites and receive history as keyed values in one defaults store, and builds
 * the device identity from that store, a key file and a secret service. Loading replaces missing
 * or unknown values with defaults, and a list that cannot be decoded becomes an empty one. The
 * write helpers take the store as an argument, so this object and the writer from
 * settingsFileWriter() put down the same keys in the same form. Values are set first and sync()
 * follows, so one save is one sync.
 */
#include "settings/app_preferences.h"

#include "files/file_helper.h"
#include "platform/key_store.h"
#include "platform/user_defaults.h"

#include <zelvo.h>

#include <algorithm>

namespace zelvo {

namespace {

namespace key {
const QString alias = QStringLiteral("alias");
const QString port = QStringLiteral("port");
const QString portMigrated = QStringLiteral("port_migrated_3333");
const QString multicastGroup = QStringLiteral("multicast_group");
const QString useHttps = QStringLiteral("use_https");
const QString quickSave = QStringLiteral("quick_save");
const QString receivePin = QStringLiteral("receive_pin");
const QString saveDirPath = QStringLiteral("save_dir_path");
const QString verifyChecksums = QStringLiteral("verify_checksums");
const QString theme = QStringLiteral("theme");
const QString language = QStringLiteral("language");
const QString useLiquidGlass = QStringLiteral("use_liquid_glass");
const QString animations = QStringLiteral("animations");
const QString sendMode = QStringLiteral("send_mode");
const QString favorites = QStringLiteral("favorites");
const QString history = QStringLiteral("history");
}  // namespace key

// A stored port with this value is replaced by the default once. After the migration flag is set,
// a user who picks 3355 keeps it.
constexpr qint64 kMigratedFromPort = 3355;
constexpr qint64 kLowestPort = 1024;
constexpr qint64 kHighestPort = 65535;
const QString kDefaultMulticastGroup = QStringLiteral("224.0.0.167");

}  // namespace

// The engine owns the returned text, so it is copied into the byte array before being handed back
// to be freed.
AppPreferences::IdentityGenerator AppPreferences::engineIdentityGenerator() {
  return [] {
    char* text = zelvo_generate_security_context();
    QByteArray copy(text);
    zelvo_free_string(text);
    return copy;
  };
}

AppPreferences::AppPreferences()
    : AppPreferences(std::make_shared<platform::UserDefaults>(),
                     std::make_shared<platform::KeyFile>(platform::defaultKeyFilePath()),
                     std::shared_ptr<platform::KeyStore>(platform::makeSystemSecretService())) {}

AppPreferences::AppPreferences(std::shared_ptr<platform::UserDefaults> defaults,
                               std::shared_ptr<platform::KeyFile> keyFile,
                               std::shared_ptr<platform::KeyStore> secretService,
                               IdentityGenerator generateIdentity)
    : defaults_(std::move(defaults)),
      keyFile_(std::move(keyFile)),
      secretService_(std::move(secretService)),
      generateIdentity_(std::move(generateIdentity)) {}

AppPreferences::~AppPreferences() = default;

AppSettings AppPreferences::loadSettings() {
  auto& d = *defaults_;
  AppSettings settings;

  const std::optional<QString> alias = d.text(key::alias);
  // Trimming is only for the test: a name of blanks gives the default alias, while spaces around a
  // real name are kept.
  settings.alias = alias && !alias->trimmed().isEmpty() ? *alias : FileHelper::defaultDeviceAlias();

  qint64 port = d.integer(key::port).value_or(defaultPort);
  // A missing flag and a false one both count as not yet migrated. The flag is set whatever the
  // port is, so this block runs once per store.
  if (d.flag(key::portMigrated) != true) {
    d.setFlag(key::portMigrated, true);
    if (port == kMigratedFromPort) {
      port = defaultPort;
      d.setInteger(key::port, port);
    }
    d.sync();
  }
  // Only the loaded value is limited, not the stored one: 80 loads as 1024 and 70000 as 65535.
  settings.port = std::clamp(port, kLowestPort, kHighestPort);

  const QString group = d.text(key::multicastGroup).value_or(QString()).trimmed();
  settings.multicastGroup = group.isEmpty() ? kDefaultMulticastGroup : group;

  settings.useHttps = d.flag(key::useHttps).value_or(false);

  // Missing or unknown text ends up as on, so only the two exact words turn it off or limit it.
  const std::optional<QString> quickSave = d.text(key::quickSave);
  if (quickSave == QStringLiteral("off")) {
    settings.quickSave = QuickSaveMode::off;
  } else if (quickSave == QStringLiteral("favorites")) {
    settings.quickSave = QuickSaveMode::favorites;
  } else {
    settings.quickSave = QuickSaveMode::on;
  }

  settings.receivePin = d.text(key::receivePin).value_or(QString());

  const std::optional<QString> saveDir = d.text(key::saveDirPath);
  // An empty path counts as none chosen, the same as a missing key.
  settings.saveDirectoryPath =
      saveDir && !saveDir->isEmpty() ? std::optional<QString>(*saveDir) : std::nullopt;

  settings.verifyChecksums = d.flag(key::verifyChecksums).value_or(true);

  const std::optional<QString> theme = d.text(key::theme);
  if (theme == QStringLiteral("light")) {
    settings.themeMode = ThemeModeSetting::light;
  } else if (theme == QStringLiteral("dark")) {
    settings.themeMode = ThemeModeSetting::dark;
  } else {
    settings.themeMode = ThemeModeSetting::system;
  }

  // Missing text is looked up as an empty string; whatever the lookup does not recognize becomes
  // the system language.
  settings.language =
      appLanguageFromText(d.text(key::language).value_or(QString())).value_or(AppLanguage::system);
  settings.useLiquidGlass = d.flag(key::useLiquidGlass).value_or(true);
  settings.animations = d.flag(key::animations).value_or(true);
  // Anything but the exact word, a missing key included, means single.
  settings.sendMode = d.text(key::sendMode) == QStringLiteral("multiple") ? SendMode::multiple
                                                                          : SendMode::single;
  return settings;
}

void AppPreferences::saveSettings(const AppSettings& settings) {
  putSettings(*defaults_, settings);
  defaults_->sync();
}

// Sets values without syncing, which is left to the caller. The texts written for the modes must
// stay those loadSettings() compares with, since a changed word would quietly load as the default.
void AppPreferences::putSettings(platform::UserDefaults& d, const AppSettings& settings) {
  d.setText(key::alias, settings.alias);
  d.setInteger(key::port, settings.port);
  d.setText(key::multicastGroup, settings.multicastGroup);
  d.setFlag(key::useHttps, settings.useHttps);
  d.setText(key::quickSave, toText(settings.quickSave));
  d.setText(key::receivePin, settings.receivePin);
  if (settings.saveDirectoryPath) {
    d.setText(key::saveDirPath, *settings.saveDirectoryPath);
  } else {
    // Without the removal, a folder chosen earlier would come back at the next load.
    d.remove(key::saveDirPath);
  }
  d.setFlag(key::verifyChecksums, settings.verifyChecksums);
  d.setText(key::theme, toText(settings.themeMode));
  d.setText(key::language, toText(settings.language));
  d.setFlag(key::useLiquidGlass, settings.useLiquidGlass);
  d.setFlag(key::animations, settings.animations);
  d.setText(key::sendMode, toText(settings.sendMode));
}

// The returned function holds copies of the path and the hook and nothing of this object, so it
// can run on another thread or after this object is gone.
AppPreferences::SettingsFileWriter AppPreferences::settingsFileWriter() const {
  return [path = defaults_->filePath(),
          beforeSync = beforeSettingsSync_](const AppSettings& settings) {
    // Objects of one file share their state within the process: the GUI
    // thread's reads see this write at once.
    platform::UserDefaults defaults(path);
    putSettings(defaults, settings);
    // Called when the values are set but not yet synced; an empty hook is skipped.
    if (beforeSync) beforeSync();
    defaults.sync();
  };
}

QList<FavoriteDevice> AppPreferences::loadFavorites() {
  const auto data = defaults_->data(key::favorites);
  if (!data) return {};
  // Undecodable data looks the same as no favorites, and the next save replaces it.
  return decodeFavorites(*data).value_or(QList<FavoriteDevice>());
}

void AppPreferences::saveFavorites(const QList<FavoriteDevice>& favorites) {
  writeFavorites(*defaults_, favorites);
}

void AppPreferences::writeFavorites(platform::UserDefaults& defaults,
                                    const QList<FavoriteDevice>& favorites) {
  defaults.setData(key::favorites, encodeFavorites(favorites));
  defaults.sync();
}

QList<ReceiveHistoryEntry> AppPreferences::loadHistory() {
  const auto data = defaults_->data(key::history);
  if (!data) return {};
  QList<ReceiveHistoryEntry> history = decodeHistory(*data).value_or(QList<ReceiveHistoryEntry>());
  // Every entry is passed through withHistoryText() on loading, so callers get that form whatever
  // was stored.
  for (auto& entry : history) entry = entry.withHistoryText();
  return history;
}

void AppPreferences::saveHistory(const QList<ReceiveHistoryEntry>& history) {
  writeHistory(*defaults_, history);
}

void AppPreferences::writeHistory(platform::UserDefaults& defaults,
                                  const QList<ReceiveHistoryEntry>& history) {
  // Keeps the front of the list and drops the rest, so callers must put the entries worth keeping
  // first.
  defaults.setData(key::history, encodeHistory(history.mid(0, maxHistoryEntries)));
  defaults.sync();
}

// The identity shares the stores with this object by shared pointer, so it may outlive it.
std::unique_ptr<DeviceIdentity> AppPreferences::makeIdentity(QObject* parent) const {
  return std::make_unique<DeviceIdentity>(defaults_, keyFile_, secretService_, generateIdentity_,
                                          parent);
}

// Runs a short-lived identity through load, temporary run and close before reading its result. A
// generation error gives no context and the error text; otherwise the last value is true only if
// the identity ended up stored.
SecurityContextResult AppPreferences::getOrCreateSecurityContext() {
  DeviceIdentity identity(defaults_, keyFile_, secretService_, generateIdentity_);
  identity.load();
  identity.runTemporarily();
  identity.close();
  if (identity.generationError()) return {std::nullopt, *identity.generationError(), false};
  return {identity.context(), {}, identity.state() == DeviceIdentity::State::stored};
}

const std::optional<QString>& AppPreferences::damagedSettingsKeptAs() const {
  return defaults_->damagedFileKeptAs();
}

}  // namespace zelvo
