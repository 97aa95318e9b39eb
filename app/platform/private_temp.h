// A private per-user temporary folder for files the application makes
// (packed bundles): never a predictable name in the shared /tmp.
#pragma once

#include <QString>

#include <optional>

namespace zelvo::platform {

// $XDG_RUNTIME_DIR/zelvo when there is a runtime folder, else
// $XDG_CACHE_HOME/zelvo/tmp. Created 0700; ownership and mode are checked,
// and a link, a folder of another user or one others can enter is refused.
std::optional<QString> privateTempDirectory();

// A sub-folder of the private folder, created 0700 and checked the same way.
std::optional<QString> privateTempSubdirectory(const QString& name);

// Checks that `path` is a real folder (not a link) owned by this user with no
// access for others.
bool isPrivateDirectory(const QString& path);

}  // namespace zelvo::platform
