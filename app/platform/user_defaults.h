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
  // created owner-only; the file is kept at mode 0600. A file that cannot be
  // read, or holds no settings map (truncated, garbled), is not written
  // over: it is moved aside first (moveAside, "damaged"), and the settings
  // start empty.
  explicit UserDefaults(const QString& filePath = defaultFilePath());
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const QString& filePath() const { return filePath_; }
  // Where a damaged file found on opening was moved; nullopt when there was
  // none. A damaged file that could not be moved is left where it was (and
  // written over by the next save): its path is given all the same.
  const std::optional<QString>& damagedFileKeptAs() const { return damagedFileKeptAs_; }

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
  void setAsideIfDamaged();

  QString filePath_;
  std::optional<QString> damagedFileKeptAs_;
  std::unique_ptr<QSettings> settings_;
};

}  // namespace zelvo::platform
