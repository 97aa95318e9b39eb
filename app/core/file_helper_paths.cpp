// Where received files go, how the device names itself, which addresses it
// reports and how a file is classified.
#include "file_helper.h"

#include "platform/machine_info.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>

#include <sys/stat.h>

namespace zelvo::FileHelper {

const std::array<const char*, 16> adjectives{
    "Emerald", "Swift", "Fresh",  "Jade",    "Bright", "Calm", "Mint",   "Forest",
    "Nimble",  "Crisp", "Verdant", "Rapid", "Solar",  "Leaf", "Breeze", "Cedar"};
const std::array<const char*, 16> nouns{"Fox",  "Falcon", "Panda",  "Lynx",   "Otter", "Finch",
                                        "Pine", "River",  "Robin",  "Fern",   "Willow", "Koala",
                                        "Heron", "Sprout", "Hawk", "Orchid"};

namespace {

constexpr int kHighestDuplicateNumber = 9999;

const QString kFallbackName = QStringLiteral("file");

// Whether anything is at `path`, a dangling symbolic link included: a link
// that points nowhere would otherwise look free, and writing "into" it would
// create its target wherever it points.
bool somethingAt(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// One part of a received name made fit to be a file or folder name here.
QString cleanPart(const QString& part) {
  QString cleaned = part.trimmed();
  if (cleaned.isEmpty()) return kFallbackName;
  cleaned.replace(QLatin1Char(':'), QLatin1Char('_'));
  // The system's file functions end a name at a NUL character, so a name
  // carrying one would be checked under one name and written under another.
  cleaned.replace(QChar(u'\0'), QLatin1Char('_'));
  return cleaned;
}

bool isDotPart(const QString& part) {
  const QString trimmed = part.trimmed();
  return trimmed == QLatin1String(".") || trimmed == QLatin1String("..");
}

// Base name and extension by the usual rule: the text after the last dot,
// except for a leading dot (a hidden name) or a trailing one.
std::pair<QString, QString> splitExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot <= 0 || dot == name.size() - 1) return {name, QString()};
  return {name.left(dot), name.mid(dot + 1)};
}

bool isInside(const QString& path, const QString& folder) {
  const QString cleanFolder = QDir::cleanPath(folder);
  const QString prefix =
      cleanFolder.endsWith(QLatin1Char('/')) ? cleanFolder : cleanFolder + QLatin1Char('/');
  return QDir::cleanPath(path).startsWith(prefix);
}

bool startsWithAny(const QString& text, std::initializer_list<const char*> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* prefix) {
    return text.startsWith(QLatin1String(prefix));
  });
}

}  // namespace

QString defaultReceiveDirectory() {
  QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (downloads.isEmpty()) downloads = QDir::homePath() + QStringLiteral("/Downloads");
  return QDir::cleanPath(downloads + QStringLiteral("/Zelvo"));
}

std::optional<QString> prepareUniqueSavePath(const std::optional<QString>& directoryPath,
                                             const QString& fileName,
                                             const QSet<QString>& reserved) {
  const QString base = QDir::cleanPath(directoryPath && !directoryPath->isEmpty()
                                           ? QFileInfo(*directoryPath).absoluteFilePath()
                                           : defaultReceiveDirectory());
  if (!QDir().mkpath(base)) return std::nullopt;

  QStringList parts = fileName.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  parts.erase(std::remove_if(parts.begin(), parts.end(), isDotPart), parts.end());

  QString folder = base;
  QString name = kFallbackName;
  if (!parts.isEmpty()) {
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
      folder += QLatin1Char('/') + cleanPart(parts.at(i));
    }
    if (parts.size() > 1) QDir().mkpath(folder);
    name = cleanPart(parts.last());
  }

  const auto isFree = [&](const QString& path) {
    return !reserved.contains(path) && !somethingAt(path);
  };
  const auto accept = [&](const QString& path) -> std::optional<QString> {
    // The rules above keep every name below the base folder; this is the
    // last word on it.
    if (!isInside(path, base)) return std::nullopt;
    return path;
  };

  const QString candidate = folder + QLatin1Char('/') + name;
  if (isFree(candidate)) return accept(candidate);

  const auto [stem, extension] = splitExtension(name);
  for (int i = 1; i <= kHighestDuplicateNumber; ++i) {
    QString numbered = stem + QStringLiteral(" (") + QString::number(i) + QLatin1Char(')');
    if (!extension.isEmpty()) numbered += QLatin1Char('.') + extension;
    const QString path = folder + QLatin1Char('/') + numbered;
    if (isFree(path)) return accept(path);
  }
  return std::nullopt;
}

QString generateFriendlyAlias() {
  auto* random = QRandomGenerator::system();
  const auto adjective = adjectives[random->bounded(int(adjectives.size()))];
  const auto noun = nouns[random->bounded(int(nouns.size()))];
  return QString::fromLatin1(adjective) + QLatin1Char(' ') + QString::fromLatin1(noun);
}

QString defaultDeviceAlias() {
  const QString pretty = platform::prettyHostName().trimmed();
  if (!pretty.isEmpty()) return pretty;
  QString host = platform::hostName();
  host.remove(QStringLiteral(".local"));
  host = host.trimmed();
  if (!host.isEmpty()) return host;
  return QStringLiteral("Zelvo Mac");
}

QString deviceModelIdentifier() {
  const QString model = platform::hardwareModel();
  return model.isEmpty() ? QStringLiteral("Mac") : model;
}

int addressScore(const QString& interfaceName, const QString& address) {
  int score = 0;
  // Wired and wireless adapters: "en" as the system names them, and the
  // usual Linux names.
  if (startsWithAny(interfaceName, {"en", "eth", "wl"})) score -= 100;
  if (address.startsWith(QLatin1String("192.168."))) {
    score -= 30;
  } else if (address.startsWith(QLatin1String("10."))) {
    score -= 20;
  } else if (address.startsWith(QLatin1String("172."))) {
    score -= 10;
  }
  // Tunnels, bridges and container links rarely reach the peers on the LAN.
  if (startsWithAny(interfaceName, {"utun", "bridge", "awdl", "docker", "br-", "virbr", "veth",
                                    "tun", "tap", "wg"})) {
    score += 50;
  }
  return score;
}

QStringList getLocalIpv4Addresses() {
  return getLocalIpv4Addresses(platform::systemInterfaceAddresses);
}

QStringList getLocalIpv4Addresses(const platform::InterfaceEnumerator& enumerate) {
  const std::optional<QList<platform::InterfaceAddress>> entries =
      enumerate ? enumerate() : std::nullopt;
  if (!entries || entries->isEmpty()) return {};

  struct Candidate {
    QString address;
    int score;
  };
  QList<Candidate> candidates;
  for (const auto& entry : *entries) {
    if (!entry.up || entry.loopback || !entry.ipv4 || entry.address.isEmpty()) continue;
    if (entry.address.startsWith(QLatin1String("169.254."))) continue;
    candidates.append({entry.address, addressScore(entry.name, entry.address)});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
  QStringList addresses;
  for (const auto& candidate : candidates) {
    if (!addresses.contains(candidate.address)) addresses.append(candidate.address);
  }
  return addresses;
}

QString inferFileTypeCategory(const QString& fileName, const std::optional<QString>& mimeType) {
  static const QStringList imageExtensions{QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                           QStringLiteral("png"),  QStringLiteral("gif"),
                                           QStringLiteral("webp"), QStringLiteral("heic"),
                                           QStringLiteral("heif"), QStringLiteral("bmp"),
                                           QStringLiteral("svg"),  QStringLiteral("tiff")};
  static const QStringList videoExtensions{QStringLiteral("mp4"),  QStringLiteral("mkv"),
                                           QStringLiteral("mov"),  QStringLiteral("avi"),
                                           QStringLiteral("webm"), QStringLiteral("m4v")};
  static const QStringList textExtensions{
      QStringLiteral("txt"), QStringLiteral("md"),  QStringLiteral("json"),
      QStringLiteral("xml"), QStringLiteral("csv"), QStringLiteral("log"),
      QStringLiteral("swift"), QStringLiteral("rs"), QStringLiteral("kt")};

  const QString mime = mimeType.value_or(QString()).toLower();
  const QString extension = splitExtension(fileName.section(QLatin1Char('/'), -1)).second.toLower();
  if (mime.startsWith(QLatin1String("image/")) || imageExtensions.contains(extension)) {
    return QStringLiteral("image");
  }
  if (mime.startsWith(QLatin1String("video/")) || videoExtensions.contains(extension)) {
    return QStringLiteral("video");
  }
  if (extension == QLatin1String("apk") ||
      mime == QLatin1String("application/vnd.android.package-archive")) {
    return QStringLiteral("apk");
  }
  if (extension == QLatin1String("pdf") || mime == QLatin1String("application/pdf")) {
    return QStringLiteral("pdf");
  }
  if (mime.startsWith(QLatin1String("text/")) || textExtensions.contains(extension)) {
    return QStringLiteral("text");
  }
  return QStringLiteral("other");
}

QString mimeFromFileName(const QString& fileName) {
  const QString extension = splitExtension(fileName.section(QLatin1Char('/'), -1)).second;
  const QString fallback = QStringLiteral("application/octet-stream");
  if (extension.isEmpty()) return fallback;
  static const QMimeDatabase database;
  // Only the extension counts: a stand-in stem keeps patterns that match
  // whole names (such as "Makefile") out of the look-up.
  const QMimeType type =
      database.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) return fallback;
  return type.name();
}

QString isoTimeText(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

}  // namespace zelvo::FileHelper
