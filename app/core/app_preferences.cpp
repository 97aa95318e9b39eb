/*
 * Loads and saves the settings, favourites, receive history and device identity through a
 * UserDefaults object, with the private key kept in a KeyStore. Loading replaces absent or
 * unrecognised values with defaults, so a caller gets a complete AppSettings, while saving writes
 * values as given and ends with a sync. The identity is split between both stores and is reused
 * only when all four parts are present. Otherwise the generator's JSON is turned into a new one,
 * and its public parts are stored after the key store has accepted the private key.
 */
#include "app_preferences.h"

#include "file_helper.h"
#include "platform/key_store.h"
#include "platform/user_defaults.h"

#include <zelvo.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zelvo {

namespace {

namespace key {
// These strings are the names under which values already lie in a user's settings. Renaming one
// makes the saved value read as absent, so the default takes its place.
const QString alias = QStringLiteral("alias");
const QString port = QStringLiteral("port");
// Records that loadSettings has run its port migration. saveSettings leaves it alone, so saving
// does not trigger the migration again.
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
const QString publicKey = QStringLiteral("sec_public_key");
const QString certificate = QStringLiteral("sec_cert");
const QString fingerprint = QStringLiteral("sec_fingerprint");
// Read and removed by loadPrivateKey, never written here: new private keys go to the key store.
const QString legacyPrivateKey = QStringLiteral("sec_private_key");
}  // namespace key

constexpr qint64 kMigratedFromPort = 3355;
// Both bounds are applied on load: a stored 80 is returned as 1024 and 70000 as 65535.
constexpr qint64 kLowestPort = 1024;
constexpr qint64 kHighestPort = 65535;
const QString kDefaultMulticastGroup = QStringLiteral("224.0.0.167");
const QString kErrorDomain = QStringLiteral("Zelvo");

// A missing member or one of another type gives a null string. The type check comes first because
// get<std::string>() throws on a value that is not a string.
QString textMember(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

// The engine allocates the text, so it is copied into a QByteArray before zelvo_free_string
// releases it. The caller owns the copy.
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
                     std::shared_ptr<platform::KeyStore>(platform::makeSystemKeyStore())) {}

AppPreferences::AppPreferences(std::shared_ptr<platform::UserDefaults> defaults,
                               std::shared_ptr<platform::KeyStore> keyStore,
                               IdentityGenerator generateIdentity)
    : defaults_(std::move(defaults)),
      keyStore_(std::move(keyStore)),
      generateIdentity_(std::move(generateIdentity)) {}

AppPreferences::~AppPreferences() = default;

AppSettings AppPreferences::loadSettings() {
  auto& d = *defaults_;
  AppSettings settings;

  const std::optional<QString> alias = d.text(key::alias);
  // Trimming serves only the emptiness test: an alias of spaces gives the default, but " Desk " is
  // returned with its spaces.
  settings.alias = alias && !alias->trimmed().isEmpty() ? *alias : FileHelper::defaultDeviceAlias();

  qint64 port = d.integer(key::port).value_or(defaultPort);
  // An absent flag differs from true, so the first load migrates. The flag is set whatever the
  // port was: a stored 3355 becomes 3333 once, but a user who picks 3355 afterwards keeps it.
  if (d.flag(key::portMigrated) != true) {
    d.setFlag(key::portMigrated, true);
    if (port == kMigratedFromPort) {
      port = defaultPort;
      d.setInteger(key::port, port);
    }
    d.sync();
  }
  // The clamp changes only the returned value. The stored port stays as it is until the settings
  // are saved.
  settings.port = std::clamp(port, kLowestPort, kHighestPort);

  // Unlike the alias, the group is returned trimmed, so stray spaces do not become part of the
  // address.
  const QString group = d.text(key::multicastGroup).value_or(QString()).trimmed();
  settings.multicastGroup = group.isEmpty() ? kDefaultMulticastGroup : group;

  settings.useHttps = d.flag(key::useHttps).value_or(false);

  const std::optional<QString> quickSave = d.text(key::quickSave);
  // An empty optional equals no string, so an absent value and an unknown one both end in the last
  // branch, which is on.
  if (quickSave == QStringLiteral("off")) {
    settings.quickSave = QuickSaveMode::off;
  } else if (quickSave == QStringLiteral("favorites")) {
    settings.quickSave = QuickSaveMode::favorites;
  } else {
    settings.quickSave = QuickSaveMode::on;
  }

  settings.receivePin = d.text(key::receivePin).value_or(QString());

  const std::optional<QString> saveDir = d.text(key::saveDirPath);
  // An empty path counts as no choice, so callers see either a non-empty path or nullopt.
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

  // Two fallbacks meet here: absent text becomes a null string, and text that appLanguageFromText
  // does not recognise becomes the system language.
  settings.language =
      appLanguageFromText(d.text(key::language).value_or(QString())).value_or(AppLanguage::system);
  settings.useLiquidGlass = d.flag(key::useLiquidGlass).value_or(true);
  settings.animations = d.flag(key::animations).value_or(true);
  settings.sendMode = d.text(key::sendMode) == QStringLiteral("multiple") ? SendMode::multiple
                                                                          : SendMode::single;
  return settings;
}

// Values are not checked here. loadSettings applies the port range and the defaults for blank text
// when they are read back.
void AppPreferences::saveSettings(const AppSettings& settings) {
  auto& d = *defaults_;
  d.setText(key::alias, settings.alias);
  d.setInteger(key::port, settings.port);
  d.setText(key::multicastGroup, settings.multicastGroup);
  d.setFlag(key::useHttps, settings.useHttps);
  d.setText(key::quickSave, toText(settings.quickSave));
  d.setText(key::receivePin, settings.receivePin);
  if (settings.saveDirectoryPath) {
    d.setText(key::saveDirPath, *settings.saveDirectoryPath);
  } else {
    // Without the removal, a directory chosen earlier would come back on the next load after the
    // user had cleared it.
    d.remove(key::saveDirPath);
  }
  d.setFlag(key::verifyChecksums, settings.verifyChecksums);
  d.setText(key::theme, toText(settings.themeMode));
  d.setText(key::language, toText(settings.language));
  d.setFlag(key::useLiquidGlass, settings.useLiquidGlass);
  d.setFlag(key::animations, settings.animations);
  d.setText(key::sendMode, toText(settings.sendMode));
  d.sync();
}

QList<FavoriteDevice> AppPreferences::loadFavorites() {
  const auto data = defaults_->data(key::favorites);
  if (!data) return {};
  // Data that cannot be decoded gives an empty list, the same result as no data at all.
  return decodeFavorites(*data).value_or(QList<FavoriteDevice>());
}

void AppPreferences::saveFavorites(const QList<FavoriteDevice>& favorites) {
  defaults_->setData(key::favorites, encodeFavorites(favorites));
  defaults_->sync();
}

QList<ReceiveHistoryEntry> AppPreferences::loadHistory() {
  const auto data = defaults_->data(key::history);
  if (!data) return {};
  return decodeHistory(*data).value_or(QList<ReceiveHistoryEntry>());
}

void AppPreferences::saveHistory(const QList<ReceiveHistoryEntry>& history) {
  writeHistory(*defaults_, history);
}

// Uses nothing but its arguments, which lets it run without an AppPreferences. mid() returns a
// short list whole; of 60 entries the first 50 are written and the last 10 dropped.
void AppPreferences::writeHistory(platform::UserDefaults& defaults,
                                  const QList<ReceiveHistoryEntry>& history) {
  defaults.setData(key::history, encodeHistory(history.mid(0, maxHistoryEntries)));
  defaults.sync();
}

// Looks in the key store first and then in the old settings entry, moving a key found there. The
// key is returned even when the move fails, and since the old entry then remains, the next load
// tries again.
std::optional<QString> AppPreferences::loadPrivateKey() {
  auto& d = *defaults_;
  const platform::KeyStore::ReadResult stored = keyStore_->read();
  std::optional<QString> privateKey;
  bool inKeyStore = false;
  // An empty secret is treated like a missing one, so the old entry still gets its chance.
  if (stored.status == platform::KeyStore::ReadStatus::found && !stored.secret.isEmpty()) {
    privateKey = QString::fromUtf8(stored.secret);
    inKeyStore = true;
  } else {
    const QString legacy = d.text(key::legacyPrivateKey).value_or(QString());
    if (!legacy.isEmpty()) {
      privateKey = legacy;
      // The old location is given up only once the key store has confirmed
      // that it holds the key: a failed move keeps the only copy.
      inKeyStore = keyStore_->write(legacy.toUtf8());
    }
  }
  // This also covers a key that was in the key store from the start: an old copy left in the
  // settings is removed then too.
  if (inKeyStore && d.contains(key::legacyPrivateKey)) {
    d.remove(key::legacyPrivateKey);
    d.sync();
  }
  return privateKey;
}

SecurityContextResult AppPreferences::getOrCreateSecurityContext() {
  auto& d = *defaults_;
  const std::optional<QString> privateKey = loadPrivateKey();
  const QString publicKey = d.text(key::publicKey).value_or(QString());
  const QString certificate = d.text(key::certificate).value_or(QString());
  const QString fingerprint = d.text(key::fingerprint).value_or(QString());
  // One empty part is enough to generate a new identity, because the parts belong together and
  // cannot be replaced singly.
  if (privateKey && !privateKey->isEmpty() && !publicKey.isEmpty() && !certificate.isEmpty() &&
      !fingerprint.isEmpty()) {
    return {SecurityContext{*privateKey, publicKey, certificate, fingerprint}, {}};
  }

  // Without a generator the text is empty. Parsing it throws a parse_error, so the caller gets a
  // "JSON" error carrying the parser's id and message.
  const QByteArray text = generateIdentity_ ? generateIdentity_() : QByteArray();
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text.constData(), text.constData() + text.size());
  } catch (const nlohmann::json::parse_error& error) {
    return {std::nullopt, AppError{QStringLiteral("JSON"), error.id, QString::fromUtf8(error.what())}};
  }
  // Valid JSON such as an array or a number gets past the parser but has no members to read.
  if (!json.is_object()) {
    return {std::nullopt,
            AppError{kErrorDomain, 1, QStringLiteral("Invalid certificate response")}};
  }
  // An error text from the generator wins over other members, so nothing is stored in that case.
  if (const auto it = json.find("error"); it != json.end() && it->is_string()) {
    return {std::nullopt,
            AppError{kErrorDomain, 2, QString::fromStdString(it->get<std::string>())}};
  }

  SecurityContext context{textMember(json, "privateKey"), textMember(json, "publicKey"),
                          textMember(json, "certificate"), textMember(json, "fingerprint")};
  // The public parts are stored only beside a private key that was stored
  // too: a certificate without its key would be an identity that cannot be
  // used. The identity still serves this run, and the next launch makes a
  // new one.
  if (keyStore_->write(context.privateKey.toUtf8())) {
    d.setText(key::publicKey, context.publicKey);
    d.setText(key::certificate, context.certificate);
    d.setText(key::fingerprint, context.fingerprint);
    d.sync();
  }
  return {context, {}};
}

}  // namespace zelvo
