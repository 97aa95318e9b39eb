// Where received files go, how the device names itself, which addresses it
// reports and how a file is classified.
#include "files/file_helper.h"

#include "platform/machine_info.h"
#include "receiving/received_name.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::FileHelper {

const std::array<const char*, 16> adjectives{
    "Emerald", "Swift", "Fresh",  "Jade",    "Bright", "Calm", "Mint",   "Forest",
    "Nimble",  "Crisp", "Verdant", "Rapid", "Solar",  "Leaf", "Breeze", "Cedar"};
const std::array<const char*, 16> nouns{"Fox",  "Falcon", "Panda",  "Lynx",   "Otter", "Finch",
                                        "Pine", "River",  "Robin",  "Fern",   "Willow", "Koala",
                                        "Heron", "Sprout", "Hawk", "Orchid"};

namespace {

constexpr int kHighestDuplicateNumber = 9999;
// Received folders nest no deeper below the save folder: far deeper than any
// real tree, and as deep as the sweep of partial files left by an earlier run
// looks.
constexpr int kMaxReceivedFolders = 64;
// Parts a sent name may have at all, dropped ones included ("a/./b").
constexpr qsizetype kMaxNameSegments = 2 * PATH_MAX;
// The usual limit of a name's length, for a file system that names none.
constexpr int kDefaultNameMax = 255;

using received_name::splitExtension;

// An open folder; closed when it goes.
class Folder {
 public:
  explicit Folder(int fd = -1) : fd_(fd) {}
  Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Folder& operator=(Folder&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { close(); }

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Whether anything is at `name` in this folder, a dangling symbolic link
  // included: a link that points nowhere would otherwise look free, and
  // writing "into" it would create its target wherever it points.
  bool has(const QString& name) const {
    struct stat info {};
    return ::fstatat(fd_, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  }

  // The longest name this folder's file system takes, in bytes.
  int nameLimit() const {
    const long limit = ::fpathconf(fd_, _PC_NAME_MAX);
    return limit > 0 && limit < kDefaultNameMax ? static_cast<int>(limit) : kDefaultNameMax;
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  int fd_;
};

enum class Entry { entered, taken, failed };

// Enters the sub-folder `name` of `folder`, making it when it is missing:
// only a real folder is entered, never a symbolic link (whatever it points
// to), so that nothing below the save folder leads outside it; a name that
// something else already has is taken.
Entry enterFolder(Folder& folder, const QString& name) {
  const QByteArray native = QFile::encodeName(name);
  if (::mkdirat(folder.fd(), native.constData(), 0777) != 0 && errno != EEXIST) {
    return Entry::failed;
  }
  const int fd =
      ::openat(folder.fd(), native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOTDIR || errno == ELOOP ? Entry::taken : Entry::failed;
  folder = Folder(fd);
  return Entry::entered;
}

QString numberSuffix(int number) {
  return number == 0 ? QString() : QStringLiteral(" (%1)").arg(number);
}

bool isDotName(const QString& name) {
  return name == QLatin1String(".") || name == QLatin1String("..");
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

QString saveFolder(const std::optional<QString>& directoryPath) {
  return QDir::cleanPath(directoryPath && !directoryPath->isEmpty()
                             ? QFileInfo(*directoryPath).absoluteFilePath()
                             : defaultReceiveDirectory());
}

std::optional<SaveTarget> prepareSaveTarget(const std::optional<QString>& directoryPath,
                                            const QString& fileName, const QSet<QString>& reserved,
                                            QString* refusal) {
  const auto tooDeep = [refusal]() -> std::optional<SaveTarget> {
    if (refusal != nullptr) *refusal = QString::fromLatin1(kPathTooDeep);
    return std::nullopt;
  };
  const QString base = saveFolder(directoryPath);
  if (!QDir().mkpath(base)) return std::nullopt;
  // The save folder is taken as its user made it, a link included; below it
  // every folder is walked without following links.
  Folder folder(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.isOpen()) return std::nullopt;
  const int nameLimit = folder.nameLimit();

  // A name of millions of parts is not even split: no stored path holds a
  // fraction of them.
  qsizetype segments = 0;
  for (qsizetype at = 0; at < fileName.size();) {
    const qsizetype slash = fileName.indexOf(QLatin1Char('/'), at);
    const qsizetype end = slash < 0 ? fileName.size() : slash;
    if (end > at && ++segments > kMaxNameSegments) return tooDeep();
    at = end + 1;
  }

  // Each part is judged in the form it is stored in: shortening can leave a
  // part that was more than dots (".." and 300 blanks and "x") as "..".
  QStringList folders;
  QString name;
  {
    QStringList parts = received_name::parts(fileName);
    name = parts.takeLast();
    for (const QString& part : std::as_const(parts)) {
      if (!isDotName(received_name::fitted(part, QString(), nameLimit, false))) {
        folders.append(part);
      }
      // Bounded before anything is made.
      if (folders.size() > kMaxReceivedFolders) return tooDeep();
    }
    if (isDotName(received_name::fitted(name, QString(), nameLimit, true))) {
      name = QString::fromUtf16(received_name::kFallbackName);
    }
  }
  // The deepest stored form, with the longest number any part may get,
  // stays a path that programs can open.
  qsizetype longest = QFile::encodeName(base).size();
  const auto room = [&](const QString& part, bool withExtension) {
    const qsizetype bytes =
        QFile::encodeName(received_name::fitted(part, QString(), nameLimit, withExtension)).size() +
        QFile::encodeName(numberSuffix(kHighestDuplicateNumber)).size();
    return 1 + std::min<qsizetype>(bytes, nameLimit);
  };
  for (const QString& part : std::as_const(folders)) longest += room(part, false);
  longest += room(name, true);
  if (longest >= PATH_MAX) return tooDeep();

  // The path is made of the folders the walk entered, and of nothing else.
  QString below;
  for (const QString& part : std::as_const(folders)) {
    std::optional<QString> entered;
    for (int number = 0; number <= kHighestDuplicateNumber && !entered; ++number) {
      const QString candidate = received_name::fitted(part, numberSuffix(number), nameLimit, false);
      switch (enterFolder(folder, candidate)) {
        case Entry::entered:
          entered = candidate;
          break;
        case Entry::failed:
          return std::nullopt;
        case Entry::taken:
          break;
      }
    }
    if (!entered) return std::nullopt;
    below += *entered + QLatin1Char('/');
  }

  // The base is clean: it ends with "/" only when it is the root.
  const QString root = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
  for (int number = 0; number <= kHighestDuplicateNumber; ++number) {
    const QString candidate = received_name::fitted(name, numberSuffix(number), nameLimit, true);
    const QString full = root + below + candidate;
    if (reserved.contains(full) || folder.has(candidate)) continue;
    // The rules above keep every name below the base folder; this is the
    // last word on it.
    if (!isInside(full, base)) return std::nullopt;
    return SaveTarget{full, root + QStringLiteral("./") + below + candidate};
  }
  return std::nullopt;
}

std::optional<QString> prepareUniqueSavePath(const std::optional<QString>& directoryPath,
                                             const QString& fileName,
                                             const QSet<QString>& reserved) {
  auto target = prepareSaveTarget(directoryPath, fileName, reserved);
  if (!target) return std::nullopt;
  return std::move(target->path);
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
