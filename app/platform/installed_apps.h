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

// Reads an application folder's name and version: a `Contents/Info.plist`
// (XML) when there is one; the fields are empty when unknown.
InstalledApplication readBundle(const QString& bundlePath);
// Reads a desktop entry; nullopt-like empty name when the entry is hidden,
// not an application or unreadable.
InstalledApplication readDesktopEntry(const QString& entryPath);

}  // namespace zelvo::platform
