#include <trevalin/storage/save/target.hpp>

#include <trevalin/storage/save/partial_files.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace trevalin::storage::save {

namespace {

// The folder of a target and the name in it. A "/./" step in the path marks
// where the owner's save folder ends: the save folder is opened as it is (it
// may be a link its user made), but every folder below it must be a real
// folder, never a symbolic link, so that a link inside the save folder
// cannot take a received file elsewhere. Without the step, the folder is
// opened as the path names it.
struct OpenedFolder {
  int fd = -1;
  std::string name;
  std::string shown_path;
  bool in_save_folder = false;  // the path has the step
  int error = 0;
};

OpenedFolder open_target_folder(const std::string& path) {
  OpenedFolder opened;
  const auto marker = path.find("/./");
  if (marker == std::string::npos) {
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    opened.name = slash == std::string::npos ? path : path.substr(slash + 1);
    opened.shown_path = path;
    opened.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened.fd < 0) opened.error = errno;
    return opened;
  }
  const std::string root = marker == 0 ? "/" : path.substr(0, marker);
  const std::string below = path.substr(marker + 3);
  opened.in_save_folder = true;
  opened.shown_path = (root == "/" ? root : root + "/") + below;
  opened.fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened.fd < 0) {
    opened.error = errno;
    return opened;
  }
  std::size_t start = 0;
  for (;;) {
    const auto slash = below.find('/', start);
    const std::string part = below.substr(start, slash == std::string::npos ? slash : slash - start);
    if (slash == std::string::npos) {
      opened.name = part;
      return opened;
    }
    start = slash + 1;
    if (part.empty()) continue;
    int next = -1;
    if (part == "." || part == "..") {
      errno = EINVAL;
    } else {
      next = ::openat(opened.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      // A link is refused for being a link, whatever it points to.
      struct stat info {};
      if (next < 0 && errno == ENOTDIR &&
          ::fstatat(opened.fd, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode)) {
        errno = ELOOP;
      }
    }
    const int failure = errno;
    ::close(opened.fd);
    opened.fd = next;
    if (next < 0) {
      opened.error = failure;
      return opened;
    }
  }
}

}  // namespace

Created create_staged(const std::string& path) {
  Created created;
  OpenedFolder folder = open_target_folder(path);
  created.shown_path = std::move(folder.shown_path);
  created.target_name = std::move(folder.name);
  created.in_save_folder = folder.in_save_folder;
  created.dir_fd = folder.fd;
  if (created.dir_fd < 0) {
    created.error = folder.error;
    return created;
  }
  const auto fail = [&](int error) {
    created.error = error;
    ::close(created.dir_fd);
    created.dir_fd = -1;
    return created;
  };
  if (created.target_name.empty() || created.target_name == "." || created.target_name == "..") {
    return fail(EISDIR);
  }
  // A file by the name of a partial file would be taken for one that an
  // earlier run left behind, and removed at the next start.
  if (is_partial_name(created.target_name)) return fail(EINVAL);
  // Made through the folders one by one, a longer path could still be
  // created, but no program could open it by its path.
  if (created.shown_path.size() >= PATH_MAX) return fail(ENAMETOOLONG);
  // A folder under the target's name cannot be replaced: refused before any
  // byte is taken.
  struct stat existing {};
  if (::fstatat(created.dir_fd, created.target_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(existing.st_mode)) {
    return fail(EISDIR);
  }
  // A clash with another temporary name is all but impossible; a few tries
  // settle it. O_EXCL never follows a link, and O_NOFOLLOW says so twice.
  // The file stays locked while it is staged: a server starting meanwhile
  // (this process or another) leaves it alone, while the file of a writer
  // that died, whose lock died with it, counts as stale (see
  // remove_stale_partial_files). Should a cleaner take the lock first, the
  // file is its to remove, and another name is tried.
  for (int attempt = 0; attempt < 8; ++attempt) {
    created.temp_name = temporary_name();
    created.fd = ::openat(created.dir_fd, created.temp_name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (created.fd < 0) {
      if (errno != EEXIST) break;
      continue;
    }
    if (::flock(created.fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) break;
    ::close(created.fd);
    created.fd = -1;
    errno = EEXIST;
  }
  if (created.fd < 0) return fail(errno);
  return created;
}

}  // namespace trevalin::storage::save
