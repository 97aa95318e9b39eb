// Send items from files, folders and application folders; installed
// applications; QR codes; opening received files.
#include "files/file_helper.h"

#include "platform/bundle_archive.h"
#include "platform/desktop.h"
#include "platform/installed_apps.h"
#include "platform/private_temp.h"
#include "platform/qr_code.h"

#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::FileHelper {

namespace {

const QString kPackagesFolder = QStringLiteral("ZelvoAppPackages");
// Keeps a QR image within what a view can show.
constexpr double kLargestQrSide = 8192;

QString newItemId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool isAppFolderName(const QString& name) {
  return QFileInfo(name).suffix().compare(QLatin1String("app"), Qt::CaseInsensitive) == 0 &&
         name.contains(QLatin1Char('.'));
}

std::optional<QString> modificationText(const struct stat& info) {
  const qint64 ms = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  return isoTimeText(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
}

SelectedSendItem fileItem(const QString& fileName, const QString& absolutePath,
                          const struct stat* info) {
  const QString lastComponent = fileName.section(QLatin1Char('/'), -1);
  SelectedSendItem item;
  item.id = newItemId();
  item.fileName = fileName;
  item.size = info ? qint64(info->st_size) : 0;
  item.mimeType = mimeFromFileName(lastComponent);
  item.fileType = inferFileTypeCategory(lastComponent, item.mimeType);
  item.filePath = absolutePath;
  item.modifiedIso = info ? modificationText(*info) : std::nullopt;
  item.isTemporaryCopy = false;
  return item;
}

// Every regular file below `folder`, named "<folder name>/<path inside>".
// Hidden entries, with all they hold, and symbolic links are left out: a
// link inside a shared folder could point anywhere on the machine, and
// sharing the folder must not send what lies outside it.
void walkFolder(const QString& folder, const QString& relative, const QString& topName,
                QList<SelectedSendItem>& items) {
  const QDir dir(relative.isEmpty() ? folder : folder + QLatin1Char('/') + relative);
  const QStringList names =
      dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
  for (const QString& name : names) {
    if (name.startsWith(QLatin1Char('.'))) continue;
    const QString childRelative = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
    const QString childPath = folder + QLatin1Char('/') + childRelative;
    struct stat info {};
    if (::lstat(QFile::encodeName(childPath).constData(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      walkFolder(folder, childRelative, topName, items);
    } else if (S_ISREG(info.st_mode)) {
      items.append(fileItem(topName + QLatin1Char('/') + childRelative, childPath, &info));
    }
  }
}

}  // namespace

std::optional<SelectedSendItem> zipAppBundleToTemp(const QUrl& appUrl) {
  const QString bundle = QDir::cleanPath(appUrl.toLocalFile());
  const QString bundleName = QFileInfo(bundle).fileName();
  if (bundle.isEmpty() || bundleName.isEmpty()) return std::nullopt;
  // The private folder, not the shared temporary folder: there another user
  // could create the folder first or plant a link where the archive goes.
  const std::optional<QString> folder = platform::privateTempSubdirectory(kPackagesFolder);
  if (!folder) return std::nullopt;
  const QString archiveName = bundleName + QStringLiteral(".zip");
  const QString archivePath = *folder + QLatin1Char('/') + archiveName;
  ::unlink(QFile::encodeName(archivePath).constData());
  if (!platform::zipFolderKeepingParent(bundle, archivePath)) return std::nullopt;

  struct stat info {};
  if (::lstat(QFile::encodeName(archivePath).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  SelectedSendItem item;
  item.id = newItemId();
  item.fileName = archiveName;
  item.size = qint64(info.st_size);
  item.fileType = QStringLiteral("other");
  item.mimeType = QStringLiteral("application/zip");
  item.filePath = archivePath;
  item.modifiedIso = isoTimeText(QDateTime::currentDateTimeUtc());
  item.isTemporaryCopy = true;
  return item;
}

QList<SelectedSendItem> buildSendItems(const QList<QUrl>& from) {
  QList<SelectedSendItem> items;
  for (const QUrl& url : from) {
    if (!url.isLocalFile()) continue;
    const QString path = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    // What the user picked is taken as it is, a link included; only links
    // found inside a picked folder are passed over.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) continue;
    const QString name = QFileInfo(path).fileName();
    if (S_ISDIR(info.st_mode)) {
      if (isAppFolderName(name)) {
        if (auto item = zipAppBundleToTemp(QUrl::fromLocalFile(path))) items.append(*item);
      } else {
        walkFolder(path, QString(), name, items);
      }
      continue;
    }
    items.append(fileItem(name, path, &info));
  }
  return items;
}

QList<MacAppItem> listInstalledApplications() {
  return listInstalledApplications(platform::defaultApplicationRoots(),
                                   platform::defaultDesktopEntryRoots());
}

QList<MacAppItem> listInstalledApplications(const QStringList& applicationRoots,
                                            const QStringList& desktopEntryRoots) {
  QList<MacAppItem> apps;
  // By the path of what is sent: an application reached twice is listed once.
  QSet<QString> seenPaths;
  const auto add = [&](const platform::InstalledApplication& app) {
    if (seenPaths.contains(app.path)) return;
    seenPaths.insert(app.path);
    apps.append({app.name, app.identifier, app.version, app.path, app.iconName});
  };

  // Entries first: an AppImage that an entry launches takes the entry's name
  // and icon. An entry of an earlier data folder hides one of the same name
  // in a later one, hidden entries included: that is how a user removes or
  // replaces a system entry.
  QSet<QString> seenEntryIds;
  for (const QString& root : desktopEntryRoots) {
    const QFileInfoList entries = QDir(root).entryInfoList(
        {QStringLiteral("*.desktop")}, QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
      if (seenEntryIds.contains(entry.fileName())) continue;
      seenEntryIds.insert(entry.fileName());
      if (const auto app = platform::readDesktopEntry(entry.absoluteFilePath())) add(*app);
    }
  }

  for (const QString& root : applicationRoots) {
    const QFileInfoList entries =
        QDir(root).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
      const QString path = entry.absoluteFilePath();
      if (entry.isDir() && isAppFolderName(entry.fileName())) {
        if (!seenPaths.contains(path)) add(platform::readBundle(path));
      } else if (entry.isFile() && !seenPaths.contains(path) && platform::isAppImage(path)) {
        add(platform::readAppImage(path));
      }
    }
  }

  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::stable_sort(apps.begin(), apps.end(), [&](const MacAppItem& a, const MacAppItem& b) {
    return collator.compare(a.name, b.name) < 0;
  });
  return apps;
}

std::optional<QImage> generateQRCodeImage(const QString& from, double dimension) {
  const int modules = platform::qrCodeModuleCount(from);
  if (modules <= 0) return std::nullopt;
  double factor = 1;
  if (std::isfinite(dimension)) {
    factor = std::floor(std::min(dimension, kLargestQrSide) / double(std::max(modules, 1)));
  }
  return platform::qrCodeImage(from, int(std::max(1.0, factor)));
}

void openFileOrReveal(const QString& path) {
  openFileOrReveal(path, platform::systemDesktop());
}

void openFileOrReveal(const QString& path, platform::Desktop& desktop) {
  if (!desktop.openFile(path)) desktop.revealFile(path);
}

void revealInFileManager(const QString& path) {
  platform::systemDesktop().revealFile(path);
}

}  // namespace zelvo::FileHelper
