#pragma once

#include <string>

// The target of a received file: its folder, opened so that nothing below
// the owner's save folder can lead the file elsewhere, and the partial file
// created beside the target's name.
namespace trevalin::storage::save {

// The target's folder opened and a new temporary file created in it: the
// descriptor of each, the names, and the path for messages; an errno on
// failure.
struct Created {
  int dir_fd = -1;
  int fd = -1;
  std::string temp_name;
  std::string target_name;
  std::string shown_path;
  bool in_save_folder = false;
  int error = 0;
};

// Opens the folder of `path` and creates a new partial file in it, locked
// while it is staged. A "/./" step in `path` marks the end of the owner's
// save folder: the folders below it are opened without following symbolic
// links (a link among them: ELOOP); `shown_path` is the path without the
// step. Refused: a target name that is empty, "." or ".." or names a folder
// (EISDIR), one of the partial files' names (EINVAL), a path of PATH_MAX
// bytes or more (ENAMETOOLONG). Blocks on the disk.
Created create_staged(const std::string& path);

}  // namespace trevalin::storage::save
