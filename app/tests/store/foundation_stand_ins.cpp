// Small stand-ins for the preferences, user defaults, key store, file helpers
// and desktop, used by the store's tests only while the real ones are not in
// this tree yet (app/tests/store/CMakeLists.txt leaves this file out as soon
// as they are). They keep everything in memory per settings-file path, so two
// preference objects over one path see the same values, as with the real file.
#include "app_preferences.h"
#include "file_helper.h"
#include "platform/desktop.h"
#include "platform/key_store.h"
#include "platform/user_defaults.h"
#include "zelvo_bridge.hpp"

#include <QDataStream>
#include <QDir>
#include <QSettings>
#include <QHash>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <mutex>

namespace zelvo::platform {

namespace {
// One lock for all paths, since different UserDefaults objects may share an entry.
std::mutex standInMutex;
// The outer key is the settings path and the inner key the setting name. The map is built on first
// use, so it is ready even during static initialisation. Callers must hold standInMutex for as
// long as they use the reference.
QHash<QString, QVariantMap>& files() {
  static QHash<QString, QVariantMap> all;
  return all;
}
}  // namespace

// The path serves only as a key into the shared map; no file is opened there.
QString UserDefaults::defaultFilePath() {
  return QDir::tempPath() + QStringLiteral("/zelvo-stand-in-settings");
}
UserDefaults::UserDefaults(const QString& filePath) : filePath_(filePath) {}
UserDefaults::~UserDefaults() = default;
bool UserDefaults::contains(const QString& key) const {
  std::lock_guard lock(standInMutex);
  return files()[filePath_].contains(key);
}
// The getters check the stored type exactly and do not convert: a value written with
// setInteger(key, 5) gives nullopt here, not "5". A missing key gives an invalid variant, which
// fails the same check.
std::optional<QString> UserDefaults::text(const QString& key) const {
  std::lock_guard lock(standInMutex);
  const QVariant v = files()[filePath_].value(key);
  if (v.typeId() != QMetaType::QString) return std::nullopt;
  return v.toString();
}
std::optional<qint64> UserDefaults::integer(const QString& key) const {
  std::lock_guard lock(standInMutex);
  const QVariant v = files()[filePath_].value(key);
  // setInteger stores a qint64, which a variant holds as LongLong, so a plain int put in by other
  // means would not match.
  if (v.typeId() != QMetaType::LongLong) return std::nullopt;
  return v.toLongLong();
}
std::optional<bool> UserDefaults::flag(const QString& key) const {
  std::lock_guard lock(standInMutex);
  const QVariant v = files()[filePath_].value(key);
  if (v.typeId() != QMetaType::Bool) return std::nullopt;
  return v.toBool();
}
std::optional<QByteArray> UserDefaults::data(const QString& key) const {
  std::lock_guard lock(standInMutex);
  const QVariant v = files()[filePath_].value(key);
  if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
  return v.toByteArray();
}
// A setter replaces the value together with its type, so after setFlag on the same key this text
// can no longer be read.
void UserDefaults::setText(const QString& key, const QString& value) {
  std::lock_guard lock(standInMutex);
  files()[filePath_][key] = value;
}
void UserDefaults::setInteger(const QString& key, qint64 value) {
  std::lock_guard lock(standInMutex);
  files()[filePath_][key] = value;
}
void UserDefaults::setFlag(const QString& key, bool value) {
  std::lock_guard lock(standInMutex);
  files()[filePath_][key] = value;
}
void UserDefaults::setData(const QString& key, const QByteArray& value) {
  std::lock_guard lock(standInMutex);
  files()[filePath_][key] = value;
}
void UserDefaults::remove(const QString& key) {
  std::lock_guard lock(standInMutex);
  files()[filePath_].remove(key);
}
// Writes take effect in the map at once, so there is nothing to flush and nothing that can fail.
bool UserDefaults::sync() {
  return true;
}

namespace {
// The secret belongs to the object, unlike the settings above, so two stores do not see each
// other's secret.
class MemoryKeyStore : public KeyStore {
 public:
  ReadResult read() override {
    // Presence is decided by the optional, not by the length, so an empty secret that was written
    // still reads as found.
    return secret_ ? ReadResult{ReadStatus::found, *secret_} : ReadResult{ReadStatus::notFound, {}};
  }
  bool write(const QByteArray& secret) override {
    secret_ = secret;
    return true;
  }
  // Also succeeds when nothing was stored.
  bool remove() override {
    secret_.reset();
    return true;
  }

 private:
  std::optional<QByteArray> secret_;
};

// Reports success without opening anything, so openFileOrReveal stops after its first call when
// given this desktop.
class SilentDesktop : public Desktop {
 public:
  bool openFile(const QString&) override { return true; }
  bool revealFile(const QString&) override { return true; }
  void copyText(const QString&) override {}
};
}  // namespace

// Ignores the path and returns a new, empty store on each call.
std::unique_ptr<KeyStore> makeFileKeyStore(const QString&) {
  return std::make_unique<MemoryKeyStore>();
}

Desktop& systemDesktop() {
  static SilentDesktop desktop;
  return desktop;
}

}  // namespace zelvo::platform

namespace zelvo {

AppPreferences::IdentityGenerator AppPreferences::engineIdentityGenerator() {
  // The engine is looked up when the generator runs, not when it is made, so a table set with
  // setEngine in between is the one used.
  return [] { return ZelvoBridge::takeText(ZelvoBridge::engine().generate_security_context()); };
}

AppPreferences::AppPreferences()
    : AppPreferences(std::make_shared<platform::UserDefaults>(),
                     std::shared_ptr<platform::KeyStore>(platform::makeFileKeyStore({}))) {}

AppPreferences::AppPreferences(std::shared_ptr<platform::UserDefaults> defaults,
                               std::shared_ptr<platform::KeyStore> keyStore,
                               IdentityGenerator generateIdentity)
    : defaults_(std::move(defaults)),
      keyStore_(std::move(keyStore)),
      generateIdentity_(std::move(generateIdentity)) {}

AppPreferences::~AppPreferences() = default;

AppSettings AppPreferences::loadSettings() {
  AppSettings settings;
  settings.alias = QStringLiteral("Stand-in Device");
  if (auto data = defaults_->data(QStringLiteral("stand_in_settings"))) {
    QVariantMap map;
    QDataStream in(*data);
    in >> map;
    if (auto read = AppSettings::fromVariantMap(map)) settings = *read;
  }
  return settings;
}

void AppPreferences::saveSettings(const AppSettings& settings) {
  QByteArray data;
  QDataStream out(&data, QIODevice::WriteOnly);
  // Written as a variant map through QDataStream, and loadSettings must read it back in the same
  // form.
  out << settings.toVariantMap();
  defaults_->setData(QStringLiteral("stand_in_settings"), data);
}

QList<FavoriteDevice> AppPreferences::loadFavorites() {
  auto data = defaults_->data(QStringLiteral("favorites"));
  if (!data) return {};
  // Data that cannot be decoded counts as no favorites, so the caller cannot tell it from a first
  // start.
  return decodeFavorites(*data).value_or(QList<FavoriteDevice>{});
}

void AppPreferences::saveFavorites(const QList<FavoriteDevice>& favorites) {
  defaults_->setData(QStringLiteral("favorites"), encodeFavorites(favorites));
}

QList<ReceiveHistoryEntry> AppPreferences::loadHistory() {
  auto data = defaults_->data(QStringLiteral("history"));
  if (!data) return {};
  return decodeHistory(*data).value_or(QList<ReceiveHistoryEntry>{});
}

void AppPreferences::saveHistory(const QList<ReceiveHistoryEntry>& history) {
  // Keeps the first maxHistoryEntries entries and drops the rest; a shorter list is stored whole.
  // The cut is made on saving, not on loading.
  defaults_->setData(QStringLiteral("history"), encodeHistory(history.mid(0, maxHistoryEntries)));
}

// Keeps the identity in the user defaults, not in the key store, so a second object over the same
// path gets the same identity although each MemoryKeyStore is separate.
SecurityContextResult AppPreferences::getOrCreateSecurityContext() {
  if (auto stored = defaults_->data(QStringLiteral("stand_in_identity"))) {
    // With exceptions switched off, malformed text gives a discarded value instead of a throw. If
    // no context can be read from it, control falls through and a new identity overwrites the
    // stored one.
    auto json = nlohmann::json::parse(stored->toStdString(), nullptr, false);
    if (auto context = SecurityContext::fromJson(json)) return {context, {}};
  }
  const QByteArray made = generateIdentity_();
  auto json = nlohmann::json::parse(made.toStdString(), nullptr, false);
  auto context = SecurityContext::fromJson(json);
  // Returns before anything is stored, so a failed generation leaves no bad identity behind and
  // the next call tries again.
  if (!context) return {std::nullopt, AppError{QStringLiteral("Zelvo"), 1, QStringLiteral("no identity")}};
  defaults_->setData(QStringLiteral("stand_in_identity"),
                     QByteArray::fromStdString(context->toJson().dump()));
  return {context, {}};
}

namespace FileHelper {

QString defaultReceiveDirectory() {
  return QDir::homePath() + QStringLiteral("/Downloads/Zelvo");
}
// No addresses are reported, so results do not depend on the machine's network.
QStringList getLocalIpv4Addresses() {
  return {};
}
QString deviceModelIdentifier() {
  return QStringLiteral("Stand-in Model");
}
// Reveals the file only when opening it failed, and ignores whether revealing worked.
void openFileOrReveal(const QString& path, platform::Desktop& desktop) {
  if (!desktop.openFile(path)) desktop.revealFile(path);
}
QString generateFriendlyAlias() {
  return QStringLiteral("Calm Otter");
}
// Gives no image for any text, so callers run their path for a missing code.
std::optional<QImage> generateQRCodeImage(const QString&, double) {
  return std::nullopt;
}

}  // namespace FileHelper

}  // namespace zelvo
