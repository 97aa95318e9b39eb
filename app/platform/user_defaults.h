// The user's preferences: typed values in one owner-only settings file.
//
// Values keep their type on disk (the file is CBOR through QSettings), so a
// flag reads back as a flag and an integer as an integer; a value of another
// type reads as absent, as the preferences expect.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

namespace zelvo::platform {

class UserDefaults {
 public:
  // The settings file of this user: $XDG_CONFIG_HOME/zelvo/settings.cbor.
  static QString defaultFilePath();

  // Opens (and, on first write, creates) the file at `filePath`. Its folder is
  // created owner-only; the file is kept at mode 0600.
  explicit UserDefaults(const QString& filePath = defaultFilePath());
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const QString& filePath() const { return filePath_; }

  bool contains(const QString& key) const;
  std::optional<QString> text(const QString& key) const;
  std::optional<qint64> integer(const QString& key) const;
  std::optional<bool> flag(const QString& key) const;
  std::optional<QByteArray> data(const QString& key) const;

  void setText(const QString& key, const QString& value);
  void setInteger(const QString& key, qint64 value);
  void setFlag(const QString& key, bool value);
  void setData(const QString& key, const QByteArray& value);
  void remove(const QString& key);

  // Writes pending changes to disk; false when the file could not be written.
  bool sync();

 private:
  void prepareFile();

  QString filePath_;
  std::unique_ptr<QSettings> settings_;
};

}  // namespace zelvo::platform
