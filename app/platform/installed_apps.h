// Applications installed on this machine: application folders (*.app) and
// the desktop's application entries.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace zelvo::platform {

struct InstalledApplication {
  QString name;
  QString identifier;
  QString version;
  QString path;
};

// Folders searched for *.app folders, in order.
QStringList defaultBundleRoots();
// Folders searched for *.desktop entries, in order (the XDG data folders
// followed by "applications").
QStringList defaultDesktopEntryRoots();

// Reads an application folder: from its `Contents/Info.plist` (XML) the
// display name, else the bundle name, else the folder name without ".app";
// the identifier, else the folder name; the short version, else empty.
InstalledApplication readBundle(const QString& bundlePath);
// Reads a desktop entry: its Name, the desktop file name as identifier, no
// version (an entry's Version key is the version of the entry format, not of
// the application). The name is empty when the entry is hidden, is not an
// application or cannot be read.
InstalledApplication readDesktopEntry(const QString& entryPath);

}  // namespace zelvo::platform
