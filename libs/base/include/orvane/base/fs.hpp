// Files written whole: a temporary name beside the target, flushed, then renamed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::base {

struct WriteOptions {
  bool private_mode = false;  // create the file 0600 (secrets, the store)
  bool sync = true;           // fsync the file and its folder
  // Keep the permission bits of the file being replaced (a new file gets 0644, or 0600
  // with `private_mode`); `private_mode` still takes group and other bits off.
  bool keep_mode = false;
  // When the target is a symbolic link, write the file it finally points to (beside that
  // file, relative links resolved from the link's folder), so the link stays a link.
  bool through_links = false;
};

// Writes `bytes` to `path` so that a reader sees either the old file or the new one,
// never a part. The bytes go to "." + the target's name + ".tmp-" + eight random letters and
// digits in the target's folder first (made only when no such file exists), which is then
// renamed over the target. Failures read
// "path has no parent" (a root or empty path), "writing <temporary path>: <cause>" or
// "renaming into <path>: <cause>"; the temporary file is removed and the target is untouched.
// No folder is created.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         WriteOptions options = {});
// The same, by its other name.
inline Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_atomic(path, bytes);
}

// The name of the temporary file beside `path` that a write goes through: "." + name +
// ".tmp-" + eight characters drawn uniformly from A-Z, a-z and 0-9.
std::string temporary_name_for(const std::filesystem::path& path);

// A failure of reading, writing or parsing a file, named by its path: "reading <path>: ",
// "writing <path>: " or "parsing <path>: " before the cause. Success passes through.
template <class T>
Result<T> with_reading_context(Result<T> outcome, const std::filesystem::path& path) {
  return std::move(outcome).context("reading " + path.string());
}
inline Status with_writing_context(Status outcome, const std::filesystem::path& path) {
  return std::move(outcome).context("writing " + path.string());
}
template <class T>
Result<T> with_parsing_context(Result<T> outcome, const std::filesystem::path& path) {
  return std::move(outcome).context("parsing " + path.string());
}

// The entry of a folder (file or sub-folder) written last; on equal times the one listed
// later. None when the folder cannot be listed or is empty.
std::optional<std::filesystem::path> newest_folder_entry(const std::filesystem::path& dir);

// The whole file. A folder is refused ("reading <path>: Is a directory").
Result<std::string> read_file(const std::filesystem::path& path);

// Creates the folder and its missing parents; with `private_mode` the folder itself
// is made 0700 (one that already is stays untouched, read-only file system or not).
// Errors read "creating <path>: <cause>".
Status ensure_dir(const std::filesystem::path& path, bool private_mode = false);

// Takes every permission bit outside `allowed` (for example 0600) off an existing
// regular file; other files and ones already inside `allowed` are left alone.
Status restrict_file_mode(const std::filesystem::path& path, unsigned allowed);

// Reads an open file to its end, retrying reads a signal broke: its bytes, or none when a
// read fails. Reading stops once more than `limit` bytes came, so a result longer than
// `limit` says the file is larger. The descriptor is left open.
std::optional<std::string> read_fd_up_to(int fd, std::uint64_t limit);

// Marks every descriptor of the process from 3 on close-on-exec, before an exec that must
// hand nothing on but the standard streams (a child's program, the program started again).
void close_on_exec_from_3();

// The child processes of this process, as /proc lists them (those already ended and not yet
// waited for among them).
std::vector<int> child_processes();
// Before the program starts itself again in place: every child of the old run is reaped, so
// that none lingers under the new one, which never knew it, as a defunct entry. Children that
// still run are asked to end (SIGTERM) and given `grace`, then killed and reaped.
void end_child_processes(std::chrono::milliseconds grace);

}  // namespace orvane::base
