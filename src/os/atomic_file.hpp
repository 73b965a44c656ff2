// Whole-file writes that readers and other writers only ever see complete, and the temporary
// files they go through: named with the writing process's id, so that a later run can tell
// the leftovers of a process that was killed and remove them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "os/unique_fd.hpp"
#include "util/result.hpp"

namespace cv::os {

// Writes every byte to the file, again after an interruption. Error: the system's description.
Status write_all(int fd, std::string_view data);

// How the temporary files of one kind are named in a folder: "<prefix><pid>-<random><suffix>".
struct TempNaming {
  std::string prefix;
  std::string suffix;
};

// The naming of the temporaries that replace `target`: ".<name>.tmp-<pid>-<random>".
TempNaming replacement_naming(const std::filesystem::path& target);

// The process id a name of this naming carries; 0 when the name is not of it.
pid_t temp_file_owner(std::string_view name, const TempNaming& naming);

// Removes the files of the folder named by `naming` whose process no longer runs; those of
// running processes (this one included) stay, as do links, folders and files of other users.
// Nothing is reported.
void remove_stale_temp_files(const std::filesystem::path& folder, const TempNaming& naming);
// The same for names of several namings: `owner` answers a name's process id, 0 for a name
// that is none of them.
using TempOwnerFn = std::function<pid_t(std::string_view name)>;
void remove_stale_temp_files(const std::filesystem::path& folder, const TempOwnerFn& owner);
// The same, done once per folder in the life of the process: leftovers are of earlier runs.
void remove_stale_temp_files_once(const std::filesystem::path& folder, const TempNaming& naming);

// A new empty file in the folder under a fresh name of the naming, open for writing.
Result<std::pair<UniqueFd, std::filesystem::path>> create_temp_file(
    const std::filesystem::path& folder, const TempNaming& naming, mode_t mode);

// How a move onto a name that must be free ended.
enum class MoveOutcome { Moved, Taken, Failed };

// Moves the file `from` to `to` unless an entry (a dangling link included) is there: by
// renameat2 with RENAME_NOREPLACE, else by link and unlink where the file system has no such
// rename. `error` holds the system's description on Failed.
MoveOutcome move_without_replacing(const std::filesystem::path& from,
                                   const std::filesystem::path& to, std::string* error);

// Replaces the file's content with `contents`: a fresh temporary file in the same folder is
// written, flushed to disk and renamed over the target, then the folder is flushed. Of two
// overlapping writers the later rename wins; a failure leaves the old file as it was and
// removes the temporary one. Error: the system's description.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents,
                               mode_t mode = 0600);

// Writes `contents` to a new file at `target`, which must not exist yet; the file appears
// complete or not at all. Error text: the system's description; `*exists` tells EEXIST apart.
Status create_file_exclusively(const std::filesystem::path& target, std::string_view contents,
                               bool* exists, mode_t mode = 0600);

}  // namespace cv::os
