#include "user_defaults.h"

#include "owner_only.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::platform {

namespace {

// The file holds one CBOR map from key to value. CBOR keeps a value's kind
// (text, integer, flag, bytes) where an INI file would turn everything into
// text, and the preferences depend on telling a flag from a text.
std::optional<QCborMap> parseSettings(const QByteArray& bytes) {
  if (bytes.isEmpty()) return QCborMap();  // a file created but not written yet
  QCborParserError error;
  const QCborValue root = QCborValue::fromCbor(bytes, &error);
  if (error.error != QCborError::NoError || !root.isMap()) return std::nullopt;
  return root.toMap();
}

bool readCbor(QIODevice& device, QSettings::SettingsMap& map) {
  const std::optional<QCborMap> parsed = parseSettings(device.readAll());
  if (!parsed) return false;
  const QCborMap& cbor = *parsed;
  for (auto it = cbor.begin(); it != cbor.end(); ++it) {
    if (!it.key().isString()) continue;
    const QCborValue& value = it.value();
    QVariant variant;
    if (value.isString()) {
      variant = value.toString();
    } else if (value.isInteger()) {
      variant = qlonglong(value.toInteger());
    } else if (value.isBool()) {
      variant = value.toBool();
    } else if (value.isByteArray()) {
      variant = value.toByteArray();
    } else {
      // A kind the preferences never write: kept so that a rewrite of the
      // file loses nothing, but no typed getter will accept it.
      variant = value.toVariant();
    }
    map.insert(it.key().toString(), variant);
  }
  return true;
}

bool writeCbor(QIODevice& device, const QSettings::SettingsMap& map) {
  QCborMap cbor;
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    cbor.insert(it.key(), QCborValue::fromVariant(it.value()));
  }
  return device.write(cbor.toCborValue().toCbor()) >= 0;
}

QSettings::Format cborFormat() {
  static const QSettings::Format format =
      QSettings::registerFormat(QStringLiteral("cbor"), readCbor, writeCbor, Qt::CaseSensitive);
  return format;
}

}  // namespace

QString UserDefaults::defaultFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/zelvo/settings.cbor");
}

UserDefaults::UserDefaults(const QString& filePath) : filePath_(filePath) {
  setAsideIfDamaged();
  prepareFile();
  settings_ = std::make_unique<QSettings>(filePath_, cborFormat());
  settings_->setFallbacksEnabled(false);
}

UserDefaults::~UserDefaults() {
  sync();
}

void UserDefaults::setAsideIfDamaged() {
  // Checked before the settings object opens the file: it would read a
  // damaged file as no settings at all and write the defaults over it.
  const QByteArray path = QFile::encodeName(filePath_);
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return;
  bool readable = fd >= 0;
  QByteArray bytes;
  if (readable) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) readable = false;
      if (n <= 0) break;
      bytes.append(buffer, n);
    }
    ::close(fd);
  }
  if (readable && parseSettings(bytes)) return;
  damagedFileKeptAs_ = moveAside(filePath_, QStringLiteral("damaged")).value_or(filePath_);
}

void UserDefaults::prepareFile() {
  // The folder is ours alone, so nobody else can see the file even while the
  // settings writer replaces it; the file itself is created owner-only before
  // anything is written into it.
  const QString folder = QFileInfo(filePath_).absolutePath();
  makeOwnerOnlyFolder(folder);
  const QByteArray path = QFile::encodeName(filePath_);
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
}

bool UserDefaults::contains(const QString& key) const {
  return settings_->contains(key);
}

std::optional<QString> UserDefaults::text(const QString& key) const {
  const QVariant value = settings_->value(key);
  if (value.metaType().id() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

std::optional<qint64> UserDefaults::integer(const QString& key) const {
  const QVariant value = settings_->value(key);
  switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
      return value.toLongLong();
    case QMetaType::ULongLong: {
      bool fits = false;
      const qint64 number = value.toLongLong(&fits);
      if (!fits || value.toULongLong() > quint64(std::numeric_limits<qint64>::max())) {
        return std::nullopt;
      }
      return number;
    }
    default:
      return std::nullopt;
  }
}

std::optional<bool> UserDefaults::flag(const QString& key) const {
  const QVariant value = settings_->value(key);
  if (value.metaType().id() != QMetaType::Bool) return std::nullopt;
  return value.toBool();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
  const QVariant value = settings_->value(key);
  if (value.metaType().id() != QMetaType::QByteArray) return std::nullopt;
  return value.toByteArray();
}

void UserDefaults::setText(const QString& key, const QString& value) {
  settings_->setValue(key, value);
}

void UserDefaults::setInteger(const QString& key, qint64 value) {
  settings_->setValue(key, qlonglong(value));
}

void UserDefaults::setFlag(const QString& key, bool value) {
  settings_->setValue(key, value);
}

void UserDefaults::setData(const QString& key, const QByteArray& value) {
  settings_->setValue(key, value);
}

void UserDefaults::remove(const QString& key) {
  settings_->remove(key);
}

bool UserDefaults::sync() {
  settings_->sync();
  // The writer replaces the file by a new one; keep the new one owner-only.
  ::chmod(QFile::encodeName(filePath_).constData(), 0600);
  return settings_->status() == QSettings::NoError;
}

}  // namespace zelvo::platform
