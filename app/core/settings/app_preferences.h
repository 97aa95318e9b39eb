// Everything the application remembers between launches: the settings, the
// favourite devices, the receive history and the device identity. Nothing is
// cached: every load reads the preferences again, every save writes them.
#pragma once

#include "identity/device_identity.h"
#include "model/models.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zelvo::platform {
class KeyFile;
class KeyStore;
class UserDefaults;
}  // namespace zelvo::platform

namespace zelvo {

struct SecurityContextResult {
  std::optional<SecurityContext> context;
  AppError error;  // meaningful when there is no context
  // The identity is the stored one (found, or made and kept); false for an
  // identity of this run only.
  bool stored = false;
};

class AppPreferences {
 public:
  using IdentityGenerator = zelvo::IdentityGenerator;

  static constexpr qint64 defaultPort = 3333;
  static constexpr qsizetype maxHistoryEntries = 50;

  // The engine's generator (zelvo_generate_security_context).
  static IdentityGenerator engineIdentityGenerator();

  // The user's own settings file, key file and Secret Service.
  AppPreferences();
  // `secretService` may be null: no Secret Service.
  AppPreferences(std::shared_ptr<platform::UserDefaults> defaults,
                 std::shared_ptr<platform::KeyFile> keyFile,
                 std::shared_ptr<platform::KeyStore> secretService,
                 IdentityGenerator generateIdentity = engineIdentityGenerator());
  ~AppPreferences();

  AppSettings loadSettings();
  // Writes and syncs on the calling thread, through these preferences' own
  // settings object (the GUI thread's).
  void saveSettings(const AppSettings& settings);
  // Stores a record in the settings file from any thread, one call at a time:
  // each call opens the file with a settings object of its own, so the GUI
  // thread's object is never touched off its thread.
  using SettingsFileWriter = std::function<void(const AppSettings&)>;
  SettingsFileWriter settingsFileWriter() const;
  // Runs on the writing thread just before the settings file is synced by a
  // settingsFileWriter made after it is set (tests stand in a slow disk).
  void setBeforeSettingsSync(std::function<void()> hook) { beforeSettingsSync_ = std::move(hook); }

  QList<FavoriteDevice> loadFavorites();
  void saveFavorites(const QList<FavoriteDevice>& favorites);
  // The same, into a settings object of the caller's (another thread's).
  static void writeFavorites(platform::UserDefaults& defaults,
                             const QList<FavoriteDevice>& favorites);

  QList<ReceiveHistoryEntry> loadHistory();
  // Keeps the first 50 entries (the list is newest first).
  void saveHistory(const QList<ReceiveHistoryEntry>& history);
  // The same, into a settings object of the caller's (another thread's).
  static void writeHistory(platform::UserDefaults& defaults,
                           const QList<ReceiveHistoryEntry>& history);

  // The identity over these preferences' stores (see DeviceIdentity), for a
  // caller that lets its event loop run while the Secret Service answers.
  std::unique_ptr<DeviceIdentity> makeIdentity(QObject* parent = nullptr) const;

  // The stored identity, or a new one made by the engine and stored (a
  // partial stored identity is replaced whole, once the stores have said that
  // its key is nowhere), as far as it can be had without waiting: a Secret
  // Service that has not answered by the time the key file and the settings
  // are read counts as one that cannot answer, and the result is then an
  // identity for this run only. Fails only when the engine makes no identity.
  SecurityContextResult getOrCreateSecurityContext();

  // The settings file was found damaged at this launch and moved here.
  const std::optional<QString>& damagedSettingsKeptAs() const;

  platform::UserDefaults& defaults() { return *defaults_; }

 private:
  // Sets every settings key, without syncing.
  static void putSettings(platform::UserDefaults& defaults, const AppSettings& settings);

  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::KeyFile> keyFile_;
  std::shared_ptr<platform::KeyStore> secretService_;
  IdentityGenerator generateIdentity_;
  std::function<void()> beforeSettingsSync_;
};

}  // namespace zelvo
