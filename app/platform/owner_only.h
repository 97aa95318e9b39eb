// Folders and files that only this user may read: the settings, the key file
// and the private temporary folder.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zelvo::platform {

// Creates `path` (and missing parents) with the last folder at mode 0700. An
// existing last folder must be a real folder owned by this user; its mode is
// narrowed to 0700. False when the folder cannot be had that way.
bool makeOwnerOnlyFolder(const QString& path);

// True when `path` is a real folder (not a link) owned by this user that
// neither group nor others can read, write or enter.
bool isOwnerOnlyFolder(const QString& path);

// Writes `bytes` to `path` through a new owner-only file in the same folder
// that replaces the old one by a rename, so a reader never sees half a file
// and the file is never readable by others, not even for a moment.
bool writeOwnerOnlyFile(const QString& path, const QByteArray& bytes);

// Renames `path` to `path` + "." + `why` + "-" + the local date and time
// (e.g. settings.cbor.damaged-20250301-141502), adding "-2", "-3", ... when
// that name is taken: a file set aside never replaces another one. The new
// path, or nullopt when the file could not be moved.
std::optional<QString> moveAside(const QString& path, const QString& why);

}  // namespace zelvo::platform
