// Applications installed on this machine that can be sent whole: application
// folders (*.app) and AppImages, the single-file applications of Linux. A
// desktop entry is only a launcher: it names an application (its name, its
// icon) but is not one, so an entry counts only through the AppImage or the
// application folder it launches.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zelvo::platform {

struct InstalledApplication {
  QString name;
  QString identifier;
  QString version;
  // What is sent: the application folder or the AppImage file.
  QString path;
  // An icon theme name or an absolute icon path; "" when none is known.
  QString iconName;
};

// Folders searched for *.app folders and AppImage files, in order.
QStringList defaultApplicationRoots();
// Folders searched for *.desktop entries, in order (the XDG data folders
// followed by "applications").
QStringList defaultDesktopEntryRoots();

// Reads an application folder: from its `Contents/Info.plist` (XML) the
// display name, else the bundle name, else the folder name without ".app";
// the identifier, else the folder name; the short version, else empty.
InstalledApplication readBundle(const QString& bundlePath);

// Whether the file is an AppImage: an ELF executable that carries the
// AppImage mark (type 1 or 2), or one named *.AppImage.
bool isAppImage(const QString& path);
// An AppImage found on its own: named by its file name without ".AppImage".
InstalledApplication readAppImage(const QString& path);

// What a desktop entry launches, when that can be sent whole: the AppImage
// its Exec line starts (directly, through `env`, or through a link), or the
// application folder that holds the program. Name and icon come from the
// entry, the version from X-AppImage-Version. Nothing for an entry that is
// hidden, not an application, unreadable, or launches anything else.
std::optional<InstalledApplication> readDesktopEntry(const QString& entryPath);

// The program of an Exec line (its first argument once `env` and variable
// assignments are passed over), unquoted as desktop entries quote it; ""
// when there is none.
QString desktopExecProgram(const QString& exec);

}  // namespace zelvo::platform
