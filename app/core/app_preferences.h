// Everything the application remembers between launches: the settings, the
// favourite devices, the receive history and the device identity. Nothing is
// cached: every load reads the preferences again, every save writes them.
#pragma once

#include "models.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zelvo::platform {
class KeyStore;
class UserDefaults;
}  // namespace zelvo::platform

namespace zelvo {

// An error as the caller shows or logs it: a domain ("Zelvo" for our own), a
// code and a description.
struct AppError {
  QString domain;
  int code = 0;
  QString description;
};

struct SecurityContextResult {
  std::optional<SecurityContext> context;
  AppError error;  // meaningful when there is no context
};

class AppPreferences {
 public:
  // Makes a new identity and returns the engine's JSON text for it.
  using IdentityGenerator = std::function<QByteArray()>;

  static constexpr qint64 defaultPort = 3333;
  static constexpr qsizetype maxHistoryEntries = 50;

  // The engine's generator (zelvo_generate_security_context).
  static IdentityGenerator engineIdentityGenerator();

  // The user's own settings file and key store.
  AppPreferences();
  AppPreferences(std::shared_ptr<platform::UserDefaults> defaults,
                 std::shared_ptr<platform::KeyStore> keyStore,
                 IdentityGenerator generateIdentity = engineIdentityGenerator());
  ~AppPreferences();

  AppSettings loadSettings();
  void saveSettings(const AppSettings& settings);

  QList<FavoriteDevice> loadFavorites();
  void saveFavorites(const QList<FavoriteDevice>& favorites);

  QList<ReceiveHistoryEntry> loadHistory();
  // Keeps the first 50 entries (the list is newest first).
  void saveHistory(const QList<ReceiveHistoryEntry>& history);
  // The same, into a settings object of the caller's (another thread's).
  static void writeHistory(platform::UserDefaults& defaults,
                           const QList<ReceiveHistoryEntry>& history);

  // The stored identity, or a new one made by the engine and stored. A
  // partial stored identity is replaced whole.
  SecurityContextResult getOrCreateSecurityContext();

  platform::UserDefaults& defaults() { return *defaults_; }

 private:
  std::optional<QString> loadPrivateKey();

  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::KeyStore> keyStore_;
  IdentityGenerator generateIdentity_;
};

}  // namespace zelvo
