/*
 * Turns what is on disk into InstalledApplication records: application folders through their
 * Info.plist, AppImages through their ELF header and file name, and desktop entries through the
 * program their Exec line starts. A desktop entry is followed to its real target, which must be an
 * AppImage or lie inside an application folder; the entry then supplies the name, identifier and
 * icon. The functions share no state, and a desktop entry that leads to neither kind gives no
 * record.
 */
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
  // Depth counts open elements: the plist element is 1, its dictionary 2, and keys and values 3.
  // Strings inside a nested array or dictionary sit deeper and are passed over. Malformed XML ends
  // the loop, and the pairs read so far are returned.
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
        // readElementText() has already consumed the end tag, so the loop never sees it and the
        // depth is lowered by hand.
        --depth;
      } else if (inTopDictionary && depth == 3 && name == QLatin1String("string")) {
        const QString value = xml.readElementText();
        --depth;
        // A string counts only straight after its key, and the first of duplicate keys wins.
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

// Undoes the backslash escapes of a desktop entry value in one pass, so an escaped backslash
// followed by "s" stays a backslash and an "s" instead of becoming a space. An unknown escape
// yields its second character, and a lone backslash at the end is kept.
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

QStringList defaultApplicationRoots() {
  const QString home = QDir::homePath();
  // The folders of application folders, then the folders where people and
  // AppImage tools keep AppImages.
  return {QStringLiteral("/Applications"), QStringLiteral("/System/Applications"),
          home + QStringLiteral("/Applications"), home + QStringLiteral("/AppImages"),
          home + QStringLiteral("/.local/bin"), home + QStringLiteral("/bin"),
          QStringLiteral("/opt")};
}

QStringList defaultDesktopEntryRoots() {
  return QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
}

// Does not fail: without a readable Info.plist, /Applications/Notes.app gets the name "Notes", the
// identifier "Notes.app" and an empty version.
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

namespace {

bool hasAppImageSuffix(const QString& path) {
  return path.endsWith(QLatin1String(".appimage"), Qt::CaseInsensitive);
}

bool isAppFolderName(const QString& name) {
  // The length check rules out a folder named just ".app".
  return name.size() > 4 && name.endsWith(QLatin1String(".app"), Qt::CaseInsensitive);
}

// The application folder (*.app) that holds `path`, or `path` itself.
std::optional<QString> enclosingAppFolder(const QString& path) {
  // Climbs from the path towards the root and stops at the first match, so the innermost
  // application folder wins: /Applications/Tool.app/Contents/MacOS/tool gives
  // /Applications/Tool.app. A plain file with such a name does not count.
  QString at = QDir::cleanPath(path);
  while (!at.isEmpty() && at != QLatin1String("/")) {
    const QFileInfo info(at);
    if (isAppFolderName(info.fileName()) && info.isDir()) return info.absoluteFilePath();
    at = info.absolutePath();
    if (at == info.absoluteFilePath()) break;
  }
  return std::nullopt;
}

}  // namespace

bool isAppImage(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return false;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Eleven bytes reach just past the mark, which takes offsets 8 to 10. A shorter read fails the
  // size check below before those offsets are touched.
  const QByteArray head = file.read(11);
  if (!head.startsWith("\x7f" "ELF")) return false;
  // The AppImage mark: "AI" and the type at offset 8 of the ELF header.
  const bool marked = head.size() == 11 && head[8] == 'A' && head[9] == 'I' &&
                      (head[10] == 1 || head[10] == 2);
  // Some ELF files lack the mark, so the suffix is enough for them; the suffix without an ELF
  // header is not.
  return marked || hasAppImageSuffix(path);
}

InstalledApplication readAppImage(const QString& path) {
  const QFileInfo info(path);
  InstalledApplication app;
  const QString fileName = info.fileName();
  // Nine is the length of ".appimage": "Tool-1.2.AppImage" becomes "Tool-1.2". The version stays
  // empty, as it is not guessed from the name.
  app.name = hasAppImageSuffix(fileName) ? fileName.left(fileName.size() - 9) : fileName;
  app.identifier = fileName;
  app.path = info.absoluteFilePath();
  return app;
}

// Splits the command line into arguments, then steps over a leading env. For example, env -u LANG
// A=1 "/opt/My App/run" %U skips four arguments and returns /opt/My App/run. The result is empty
// when no program is left.
QString desktopExecProgram(const QString& exec) {
  // Arguments are separated by spaces; a quoted argument keeps its spaces and
  // takes `\"`, `\``, `\$` and `\\` as the characters they escape.
  QStringList arguments;
  QString current;
  // Kept apart from the text in `current`, so that a quoted empty argument still counts as one.
  bool inArgument = false;
  bool quoted = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec.at(i);
    if (quoted) {
      if (c == QLatin1Char('"')) {
        quoted = false;
      } else if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
        current.append(exec.at(++i));
      } else {
        current.append(c);
      }
      continue;
    }
    if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
      if (inArgument) arguments.append(current);
      current.clear();
      inArgument = false;
      continue;
    }
    inArgument = true;
    if (c == QLatin1Char('"')) {
      quoted = true;
    } else {
      current.append(c);
    }
  }
  // An argument whose closing quote is missing is dropped.
  if (inArgument && !quoted) arguments.append(current);

  qsizetype at = 0;
  if (at < arguments.size() && QFileInfo(arguments[at]).fileName() == QLatin1String("env")) {
    ++at;
    // Options of env (those that take a value take the next argument) and
    // variable assignments come before the program.
    while (at < arguments.size()) {
      const QString& argument = arguments[at];
      if (argument == QLatin1String("-u") || argument == QLatin1String("--unset") ||
          argument == QLatin1String("-C") || argument == QLatin1String("--chdir")) {
        // This may step past the end when the option's value is missing; the loop condition and
        // the final return both check for that.
        at += 2;
      } else if (argument.startsWith(QLatin1Char('-')) ||
                 (argument.contains(QLatin1Char('=')) && !argument.startsWith(QLatin1Char('/')))) {
        ++at;
      } else {
        break;
      }
    }
  }
  return at < arguments.size() ? arguments[at] : QString();
}

// Gathers the keys first and judges them after the loop, since they may come in any order. The
// program is then resolved to a real file, and the kind of that file decides where the path and
// version come from.
std::optional<InstalledApplication> readDesktopEntry(const QString& entryPath) {
  QFile file(entryPath);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text) || file.size() > 1024 * 1024) {
    return std::nullopt;
  }

  bool inMainGroup = false;
  QString name;
  QString type;
  QString exec;
  QString icon;
  QString version;
  bool hidden = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    if (line.startsWith(QLatin1Char('['))) {
      // Other groups, such as those for extra actions, can have their own Name and Exec, which
      // must not replace the main ones.
      inMainGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inMainGroup) continue;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0) continue;
    const QString key = line.left(equals).trimmed();
    // Trimming comes before unescaping, so a space written as an escape at either end survives.
    const QString value = unescapeDesktopValue(line.mid(equals + 1).trimmed());
    // Translated names have keys such as Name[de] and do not match, so the untranslated name is
    // used.
    if (key == QLatin1String("Name") && name.isNull()) {
      name = value;
    } else if (key == QLatin1String("Type")) {
      type = value;
    } else if (key == QLatin1String("Exec")) {
      exec = value;
    } else if (key == QLatin1String("Icon")) {
      icon = value;
    } else if (key == QLatin1String("X-AppImage-Version")) {
      version = value;
    } else if ((key == QLatin1String("NoDisplay") || key == QLatin1String("Hidden")) &&
               value == QLatin1String("true")) {
      hidden = true;
    }
  }
  if (type != QLatin1String("Application") || hidden || name.isEmpty()) return std::nullopt;

  QString program = desktopExecProgram(exec);
  if (program.isEmpty()) return std::nullopt;
  // A bare name is looked up in PATH; a relative path with a slash is refused below, as there is
  // no folder to resolve it against.
  if (!program.contains(QLatin1Char('/'))) program = QStandardPaths::findExecutable(program);
  if (program.isEmpty() || !QFileInfo(program).isAbsolute()) return std::nullopt;
  // A link (~/.local/bin/tool -> ~/Applications/Tool.AppImage) stands for
  // the file it names: that is what gets sent.
  const QString target = QFileInfo(program).canonicalFilePath();
  // The canonical path is empty when the file does not exist, as with an entry left behind by a
  // removed application.
  if (target.isEmpty()) return std::nullopt;

  InstalledApplication app;
  app.name = name;
  app.identifier = QFileInfo(entryPath).fileName();
  app.iconName = icon;
  // Tested before the enclosing folder, so an AppImage kept inside an application folder is
  // reported as the file itself.
  if (isAppImage(target)) {
    app.path = target;
    app.version = version;
    return app;
  }
  if (const auto folder = enclosingAppFolder(target)) {
    app.path = *folder;
    // Only the version comes from the bundle; name and identifier stay those of the entry.
    app.version = readBundle(*folder).version;
    return app;
  }
  // A program such as /usr/bin/tool, neither an AppImage nor inside an application folder, gives
  // no record.
  return std::nullopt;
}

}  // namespace zelvo::platform
