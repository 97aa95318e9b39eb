#include <trevalin/storage/save/staged_file.hpp>

#include <trevalin/util/format.hpp>
#include <trevalin/util/log.hpp>
#include <trevalin/util/runtime.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace trevalin::storage::save {

namespace net = boost::asio;

namespace {

// The usual limit of a name's length, for a file system that names none.
constexpr std::size_t kDefaultNameMax = 255;
// The highest number a stored name gets beside a name that is taken.
constexpr int kHighestNumber = 9999;

// `name` with " ({number})" before its extension (the text after the last
// dot, unless that dot leads or ends the name), the rest of the name cut on
// a character boundary so that the whole takes at most `max_bytes` bytes.
std::string numbered_name(const std::string& name, int number, std::size_t max_bytes) {
  const std::string suffix = " (" + std::to_string(number) + ")";
  const auto dot = name.rfind('.');
  const bool split = dot != std::string::npos && dot > 0 && dot + 1 < name.size() &&
                     name.size() - dot <= max_bytes / 4;
  std::string stem = split ? name.substr(0, dot) : name;
  const std::string tail = split ? name.substr(dot) : std::string();
  const std::size_t used = suffix.size() + tail.size();
  const std::size_t budget = used < max_bytes ? max_bytes - used : 0;
  if (stem.size() > budget) {
    std::size_t cut = budget;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return stem + suffix + tail;
}

// Renames `from` to `to` in `dir_fd` unless something has that name there
// (a name equal to it but for letter case, on a file system that ignores
// case): 0, EEXIST, or another errno.
int move_into_place(int dir_fd, const char* from, const char* to) {
  if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system that cannot rename without replacing: a second link takes
  // the name only while it is free.
  if (::linkat(dir_fd, from, dir_fd, to, 0) == 0) {
    ::unlinkat(dir_fd, from, 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // Neither: a look just before the rename is what is left.
  struct stat existing {};
  if (::fstatat(dir_fd, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(dir_fd, from, dir_fd, to) == 0 ? 0 : errno;
}

}  // namespace

std::string system_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

StagedFile::StagedFile(int dir_fd, std::string temp_name, std::string target_name, std::string path,
                       int lock_fd, bool keep_existing)
    : dir_fd_(dir_fd),
      lock_fd_(lock_fd),
      keep_existing_(keep_existing),
      temp_name_(std::move(temp_name)),
      target_name_(std::move(target_name)),
      path_(std::move(path)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_fd_(std::exchange(other.dir_fd_, -1)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      keep_existing_(other.keep_existing_),
      temp_name_(std::move(other.temp_name_)),
      target_name_(std::move(other.target_name_)),
      path_(std::move(other.path_)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    remove_now();
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    keep_existing_ = other.keep_existing_;
    temp_name_ = std::move(other.temp_name_);
    target_name_ = std::move(other.target_name_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void StagedFile::unlock() noexcept {
  if (lock_fd_ >= 0) ::close(std::exchange(lock_fd_, -1));
}

StagedFile::~StagedFile() { remove_now(); }

void StagedFile::remove_now() noexcept {
  const int dir_fd = std::exchange(dir_fd_, -1);
  if (dir_fd >= 0) {
    if (::unlinkat(dir_fd, temp_name_.c_str(), 0) != 0 && errno != ENOENT) {
      log::warn("Could not remove incomplete file: {}", system_text(errno));
    }
    ::close(dir_fd);
  }
  unlock();
}

CommitResult StagedFile::commit_now() {
  const int dir_fd = std::exchange(dir_fd_, -1);
  // Held until the file has its name (or is gone), then let go.
  struct Unlock {
    StagedFile& staged;
    ~Unlock() { staged.unlock(); }
  } unlock_after{*this};
  if (dir_fd < 0) return util::unexpected(util::format("Failed to store {}", path_));
  const long name_limit = ::fpathconf(dir_fd, _PC_NAME_MAX);
  const std::size_t max_bytes =
      name_limit > 0 && static_cast<std::size_t>(name_limit) < kDefaultNameMax
          ? static_cast<std::size_t>(name_limit)
          : kDefaultNameMax;
  int failed = EEXIST;
  std::string stored = target_name_;
  if (!keep_existing_) {
    // The owner's own path: whatever has the name goes (a link itself, never
    // its target).
    failed = ::renameat(dir_fd, temp_name_.c_str(), dir_fd, stored.c_str()) == 0 ? 0 : errno;
  }
  for (int number = 0; number <= kHighestNumber && failed == EEXIST; ++number) {
    stored = number == 0 ? target_name_ : numbered_name(target_name_, number, max_bytes);
    failed = move_into_place(dir_fd, temp_name_.c_str(), stored.c_str());
  }
  if (failed != 0 && ::unlinkat(dir_fd, temp_name_.c_str(), 0) != 0 && errno != ENOENT) {
    log::warn("Could not remove incomplete file: {}", system_text(errno));
  }
  ::close(dir_fd);
  if (failed != 0) {
    return util::unexpected(util::format("Failed to store {}: {}", path_, system_text(failed)));
  }
  const auto slash = path_.rfind('/');
  return slash == std::string::npos ? stored : path_.substr(0, slash + 1) + stored;
}

net::awaitable<CommitResult> StagedFile::commit() {
  co_return co_await util::run_blocking([staged = std::move(*this)]() mutable {
    return staged.commit_now();
  });
}

net::awaitable<void> StagedFile::discard() {
  if (dir_fd_ < 0) {
    unlock();
    co_return;
  }
  const int dir_fd = std::exchange(dir_fd_, -1);
  const int lock_fd = std::exchange(lock_fd_, -1);
  co_await util::run_blocking([dir_fd, lock_fd, temp = temp_name_] {
    if (::unlinkat(dir_fd, temp.c_str(), 0) != 0 && errno != ENOENT) {
      log::warn("Could not remove incomplete file: {}", system_text(errno));
    }
    ::close(dir_fd);
    if (lock_fd >= 0) ::close(lock_fd);
  });
}

}  // namespace trevalin::storage::save
