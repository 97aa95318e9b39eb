// Stateless helpers shared by the store, the preferences and the views: where
// received files go, how the device names itself, which addresses it reports,
// how files are classified, send items, installed applications, QR codes and
// opening files. Failures give an absent result, an empty list or a fixed
// fallback text, never an exception.
#pragma once

#include "model/models.h"

#include "platform/network_interfaces.h"

#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <optional>

namespace zelvo::platform {
class Desktop;
}

namespace zelvo::FileHelper {

extern const std::array<const char*, 16> adjectives;
extern const std::array<const char*, 16> nouns;

// ~/Downloads/Zelvo (the XDG download folder when the desktop names one). Not
// created here.
QString defaultReceiveDirectory();

// The save folder: `directoryPath` as an absolute, clean path, or the default
// folder when it is absent or empty.
QString saveFolder(const std::optional<QString>& directoryPath);

// Where a received file goes, as one walk below the save folder decided it.
struct SaveTarget {
  // The save folder, the folders the walk entered, and the file's name.
  QString path;
  // The same path with a "/./" step where the save folder ends: the form the
  // engine takes, so that it follows exactly these folders and no link.
  QString engineTarget;
};

// A path below the save folder (or the default folder when `directoryPath` is
// absent or empty) for a file a sender named `fileName` ("/" makes
// sub-folders, created here), that does not exist yet and is not among
// `reserved` (paths already handed out for files not yet written). Each part
// of the name is cleaned and shortened to fit the file system by the rules of
// received_name.hpp, and judged in that final form: a folder part that ends
// up "." or ".." is dropped, a name that does becomes "file". A taken name
// gets " (1)" ... " (9999)" before its extension; so does a folder whose name
// something other than a real folder has (a symbolic link is never followed
// below the save folder). nullopt, with nothing made below the save folder,
// when the name asks for more than 64 folders or for a path that, numbered,
// could reach PATH_MAX, or has more than 2 × PATH_MAX parts at all; nullopt
// also when the base folder cannot be created, a folder cannot be made, or
// all numbers are taken. No name leads outside the base folder. `refusal`,
// when given, is told why a name that asks for too deep or too long a path
// gets none (kPathTooDeep).
std::optional<SaveTarget> prepareSaveTarget(const std::optional<QString>& directoryPath,
                                            const QString& fileName,
                                            const QSet<QString>& reserved = {},
                                            QString* refusal = nullptr);
// Why a received file that asks for too deep or too long a path is not saved.
inline constexpr char kPathTooDeep[] =
    "Not saved: the path would be deeper than 64 folders or longer than 4095 bytes";
// The path of prepareSaveTarget.
std::optional<QString> prepareUniqueSavePath(const std::optional<QString>& directoryPath,
                                             const QString& fileName,
                                             const QSet<QString>& reserved = {});

// "Calm Otter": an adjective and a noun, each chosen at random.
QString generateFriendlyAlias();
// The machine's user-visible name, else its host name, else "Zelvo Mac".
QString defaultDeviceAlias();
// The hardware model, else "Mac".
QString deviceModelIdentifier();

// The local IPv4 addresses, best first, each once.
QStringList getLocalIpv4Addresses();
QStringList getLocalIpv4Addresses(const platform::InterfaceEnumerator& enumerate);
// The score that orders them (lower is better).
int addressScore(const QString& interfaceName, const QString& address);

// "image", "video", "apk", "pdf", "text" or "other".
QString inferFileTypeCategory(const QString& fileName, const std::optional<QString>& mimeType);
// The MIME type of the name's extension; "application/octet-stream" when
// unknown.
QString mimeFromFileName(const QString& fileName);

// ISO 8601 in UTC with milliseconds: 2025-01-31T08:15:30.250Z.
QString isoTimeText(const QDateTime& time);

// Packs an application folder into <private temp>/ZelvoAppPackages/<name>.zip.
std::optional<SelectedSendItem> zipAppBundleToTemp(const QUrl& appUrl);
// Files, folder entries ("Folder/rel/path"; hidden entries and symbolic links
// skipped) and packed application folders, in the order given.
QList<SelectedSendItem> buildSendItems(const QList<QUrl>& from);

// Installed applications that can be sent whole, sorted by name: application
// folders and AppImages in `applicationRoots`, and the AppImages and
// application folders that desktop entries launch (named and drawn as the
// entry says). A launcher of anything else is not an application to send.
QList<MacAppItem> listInstalledApplications();
QList<MacAppItem> listInstalledApplications(const QStringList& applicationRoots,
                                            const QStringList& desktopEntryRoots);

// The QR code of `from`, scaled by a whole factor to at most `dimension`
// pixels (at least factor 1).
std::optional<QImage> generateQRCodeImage(const QString& from, double dimension);

// Opens the file with its default application, else shows it in the file
// manager.
void openFileOrReveal(const QString& path);
void openFileOrReveal(const QString& path, platform::Desktop& desktop);
void revealInFileManager(const QString& path);

}  // namespace zelvo::FileHelper
