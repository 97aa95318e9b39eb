// Packs an application folder into a zip archive.
#pragma once

#include <QString>

namespace zelvo::platform {

// Writes a zip of `folderPath` to `archivePath`, the folder itself at the top
// (Notes.app/...), modes kept, symbolic links stored as links and never
// followed. The archive is created exclusively: an existing item at
// `archivePath` makes this fail. False on any failure; a partial archive is
// removed.
bool zipFolderKeepingParent(const QString& folderPath, const QString& archivePath);

}  // namespace zelvo::platform
