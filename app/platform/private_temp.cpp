#include "private_temp.h"

#include "owner_only.h"

#include <QDir>
#include <QStandardPaths>

namespace zelvo::platform {

std::optional<QString> privateTempDirectory() {
  // The runtime folder is the user's own by definition (0700, removed at
  // log-out); without one, the cache folder in the home folder, never the
  // shared /tmp where another user could take the name first.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  QString folder;
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isOwnerOnlyFolder(runtime)) {
    folder = QDir::cleanPath(runtime + QStringLiteral("/zelvo"));
  } else {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty()) return std::nullopt;
    if (!makeOwnerOnlyFolder(cache + QStringLiteral("/zelvo"))) return std::nullopt;
    folder = QDir::cleanPath(cache + QStringLiteral("/zelvo/tmp"));
  }
  if (!makeOwnerOnlyFolder(folder) || !isOwnerOnlyFolder(folder)) return std::nullopt;
  return folder;
}

std::optional<QString> privateTempSubdirectory(const QString& name) {
  if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") ||
      name == QLatin1String("..")) {
    return std::nullopt;
  }
  const std::optional<QString> parent = privateTempDirectory();
  if (!parent) return std::nullopt;
  const QString folder = *parent + QLatin1Char('/') + name;
  if (!makeOwnerOnlyFolder(folder) || !isOwnerOnlyFolder(folder)) return std::nullopt;
  return folder;
}

bool isPrivateDirectory(const QString& path) {
  return isOwnerOnlyFolder(path);
}

}  // namespace zelvo::platform
