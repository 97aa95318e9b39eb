#include "installed_apps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <optional>

namespace zelvo::platform {

namespace {

// The string values of the top-level dictionary of an XML property list.
QHash<QString, QString> readPropertyListStrings(const QString& path) {
  QHash<QString, QString> strings;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return strings;
  // An information file is small; a huge one is not worth reading.
  if (file.size() > 4 * 1024 * 1024) return strings;
  QXmlStreamReader xml(&file);
  int depth = 0;
  QString pendingKey;
  bool inTopDictionary = false;
  while (!xml.atEnd()) {
    const auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      ++depth;
      const auto name = xml.name();
      if (depth == 2 && name == QLatin1String("dict")) {
        inTopDictionary = true;
      } else if (inTopDictionary && depth == 3 && name == QLatin1String("key")) {
        pendingKey = xml.readElementText();
        --depth;
      } else if (inTopDictionary && depth == 3 && name == QLatin1String("string")) {
        const QString value = xml.readElementText();
        --depth;
        if (!pendingKey.isNull() && !strings.contains(pendingKey)) strings.insert(pendingKey, value);
        pendingKey = QString();
      } else if (depth == 3) {
        pendingKey = QString();  // a value of another kind
      }
    } else if (token == QXmlStreamReader::EndElement) {
      if (depth == 2) inTopDictionary = false;
      --depth;
    }
  }
  return strings;
}

QString unescapeDesktopValue(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value.at(i);
    if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
      out.append(c);
      continue;
    }
    const QChar next = value.at(++i);
    switch (next.unicode()) {
      case 's':
        out.append(QLatin1Char(' '));
        break;
      case 'n':
        out.append(QLatin1Char('\n'));
        break;
      case 't':
        out.append(QLatin1Char('\t'));
        break;
      case 'r':
        out.append(QLatin1Char('\r'));
        break;
      default:
        out.append(next);
    }
  }
  return out;
}

}  // namespace

QStringList defaultBundleRoots() {
  return {QStringLiteral("/Applications"), QStringLiteral("/System/Applications"),
          QDir::homePath() + QStringLiteral("/Applications")};
}

QStringList defaultDesktopEntryRoots() {
  return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

InstalledApplication readBundle(const QString& bundlePath) {
  const QFileInfo info(bundlePath);
  const auto strings =
      readPropertyListStrings(bundlePath + QStringLiteral("/Contents/Info.plist"));
  InstalledApplication app;
  if (const auto it = strings.find(QStringLiteral("CFBundleDisplayName")); it != strings.end()) {
    app.name = *it;
  } else if (const auto name = strings.find(QStringLiteral("CFBundleName"));
             name != strings.end()) {
    app.name = *name;
  } else {
    app.name = info.completeBaseName();
  }
  const QString identifier = strings.value(QStringLiteral("CFBundleIdentifier"));
  app.identifier = identifier.isEmpty() ? info.fileName() : identifier;
  app.version = strings.value(QStringLiteral("CFBundleShortVersionString"));
  app.path = info.absoluteFilePath();
  return app;
}

InstalledApplication readDesktopEntry(const QString& entryPath) {
  InstalledApplication app;
  const QFileInfo info(entryPath);
  app.identifier = info.fileName();
  app.path = info.absoluteFilePath();
  QFile file(entryPath);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text) || file.size() > 1024 * 1024) return app;

  bool inMainGroup = false;
  QString name;
  QString type;
  bool hidden = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      inMainGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inMainGroup) continue;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0) continue;
    const QString key = line.left(equals).trimmed();
    const QString value = unescapeDesktopValue(line.mid(equals + 1).trimmed());
    if (key == QLatin1String("Name") && name.isNull()) {
      name = value;
    } else if (key == QLatin1String("Type")) {
      type = value;
    } else if ((key == QLatin1String("NoDisplay") || key == QLatin1String("Hidden")) &&
               value == QLatin1String("true")) {
      hidden = true;
    }
  }
  if (type == QLatin1String("Application") && !hidden) app.name = name;
  return app;
}

}  // namespace zelvo::platform
