#pragma once

#include <trevalin/util/expected.hpp>

#include <boost/asio/awaitable.hpp>

#include <string>

// A received file between its writing and its name: staged under a
// temporary name, then committed into place (beside a file already there,
// under a clash number) or removed.
namespace trevalin::storage::save {

// The path a committed file was stored at, or the text of the failure.
using CommitResult = util::Expected<std::string, std::string>;

// A received file written in full under a temporary name in its target's
// folder. It takes the target's name only when committed, so the file the
// owner named never exists half-written and a file already there survives a
// failed upload. Dropping it uncommitted removes it. Move-only.
class StagedFile {
 public:
  StagedFile() = default;
  // `dir_fd`: the folder, owned from now on; `temp_name` and `target_name`:
  // names in it; `path`: the target, for messages; `lock_fd`: a descriptor
  // of the file that holds its lock (-1: none), owned from now on and closed
  // once the file is committed or removed; `keep_existing`: the target lies
  // below a save folder, where nothing that has its name is replaced.
  StagedFile(int dir_fd, std::string temp_name, std::string target_name, std::string path,
             int lock_fd = -1, bool keep_existing = false);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Gives the file its target's name. Below a save folder never in place of
  // anything: when something has that name (put there during the upload, or
  // a name equal to it on a file system that ignores letter case), the file
  // takes the first free of "{name} (1).{ext}" ... "{name} (9999).{ext}"
  // beside it. A path the owner named outright is its own: whatever has the
  // name is replaced (a link itself, never its target). Answers the path the
  // file was stored at, in the form messages show.
  // Failure: "Failed to store {path}: {error}", and the file is removed.
  boost::asio::awaitable<CommitResult> commit();
  // The same, here and now: for a thread that may block on the disk.
  CommitResult commit_now();
  // Removes the file.
  boost::asio::awaitable<void> discard();

  // The temporary name in the target's folder.
  const std::string& temp_name() const { return temp_name_; }

 private:
  void remove_now() noexcept;
  void unlock() noexcept;

  int dir_fd_ = -1;
  int lock_fd_ = -1;
  bool keep_existing_ = false;
  std::string temp_name_;
  std::string target_name_;
  std::string path_;
};

// The text of an errno, as the failures and warnings of every step show it.
std::string system_text(int code);

}  // namespace trevalin::storage::save
