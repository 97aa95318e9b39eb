#include "machine_info.h"

#include <QFile>
#include <QSysInfo>

namespace zelvo::platform {

namespace {

// The text of a small system file up to its first NUL (device-tree strings
// end in one), trimmed.
QString readSmallText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray bytes = file.read(4096);
  const qsizetype nul = bytes.indexOf('\0');
  if (nul >= 0) bytes.truncate(nul);
  return QString::fromUtf8(bytes).trimmed();
}

// Unquotes a value of an environment-style file (KEY="value" or KEY=value).
QString unquote(QString value) {
  value = value.trimmed();
  if (value.size() >= 2 &&
      (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
      value.back() == value.front()) {
    value = value.mid(1, value.size() - 2);
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
      if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size()) ++i;
      out.append(value.at(i));
    }
    return out;
  }
  return value;
}

}  // namespace

QString hardwareModel(const QString& dmiProductNamePath, const QString& deviceTreeModelPath) {
  QString model = readSmallText(dmiProductNamePath);
  if (model.isEmpty()) model = readSmallText(deviceTreeModelPath);
  return model;
}

QString prettyHostName(const QString& machineInfoPath) {
  QFile file(machineInfoPath);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine(64 * 1024)).trimmed();
    if (line.startsWith(QLatin1String("PRETTY_HOSTNAME="))) {
      return unquote(line.mid(int(qstrlen("PRETTY_HOSTNAME="))));
    }
  }
  return {};
}

QString hostName() {
  return QSysInfo::machineHostName();
}

}  // namespace zelvo::platform
