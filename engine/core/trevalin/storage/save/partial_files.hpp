#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The partial files of the writers: a file is received under a temporary
// name of this form beside its target, and a run that ended mid-receive
// leaves it behind.
namespace trevalin::storage::save {

// A name no sender chooses, so it never meets a received file of the folder.
std::string temporary_name();

// Whether `name` has the form of the names temporary_name() gives.
bool is_partial_name(std::string_view name);

// Removes the partial files that writers of an earlier run left behind in
// `folder` and below it (a process that ended mid-receive): the temporary
// files of this writer whose lock nobody holds. Never follows a link below
// `folder`, never enters a folder on another file system (a mount point
// below it), nor removes anything else. Blocks on the disk; returns how many
// it removed (0 also when `folder` cannot be opened).
std::size_t remove_stale_partial_files(const std::string& folder);

}  // namespace trevalin::storage::save
