#include <trevalin/storage/save/partial_files.hpp>

#include <trevalin/util/log.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace trevalin::storage::save {

namespace {

constexpr std::string_view kPartialPrefix = ".zelvo-receiving-";
constexpr std::string_view kPartialSuffix = ".part";
constexpr std::size_t kPartialDigits = 16;

// Removes the partial file `name` in `dir_fd` unless its writer still holds
// it; true when removed.
bool remove_if_stale(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat opened {};
  struct stat named {};
  // A lock that cannot be taken means a live writer; a file system without
  // locks cannot tell, so its files are left alone.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
      ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    removed = ::unlinkat(dir_fd, name, 0) == 0;
  }
  ::close(fd);
  return removed;
}

// Received folders nest; far deeper than any of them, a tree is not walked
// further (each level holds a descriptor while its folders are walked).
constexpr int kMaxStaleWalkDepth = 64;

std::size_t remove_stale_in(int dir_fd, dev_t device, int depth) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (is_partial_name(name)) {
      if (remove_if_stale(::dirfd(dir), entry->d_name)) ++removed;
      continue;
    }
    if (depth >= kMaxStaleWalkDepth) continue;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      folder = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(info.st_mode);
    }
    if (!folder) continue;
    // Never through a link: only what lies in the folder itself is ours.
    const int sub =
        ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    // Nor onto another file system mounted below: what lies there is not
    // the save folder's.
    struct stat info {};
    if (::fstat(sub, &info) != 0 || info.st_dev != device) {
      ::close(sub);
      continue;
    }
    removed += remove_stale_in(sub, device, depth + 1);
  }
  ::closedir(dir);
  return removed;
}

}  // namespace

std::string temporary_name() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  char text[48];
  std::snprintf(text, sizeof text, ".zelvo-receiving-%016llx.part",
                static_cast<unsigned long long>(random()));
  return text;
}

bool is_partial_name(std::string_view name) {
  if (name.size() != kPartialPrefix.size() + kPartialDigits + kPartialSuffix.size() ||
      !name.starts_with(kPartialPrefix) || !name.ends_with(kPartialSuffix)) {
    return false;
  }
  const std::string_view digits = name.substr(kPartialPrefix.size(), kPartialDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::size_t remove_stale_partial_files(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return 0;
  }
  const std::size_t removed = remove_stale_in(fd, info.st_dev, 0);
  if (removed > 0) log::info("Removed {} incomplete received files", removed);
  return removed;
}

}  // namespace trevalin::storage::save
