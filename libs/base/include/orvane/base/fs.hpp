// Files written whole: a temporary name beside the target, flushed, then renamed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"

namespace orvane::base {

struct WriteOptions {
  bool private_mode = false;  // create the file 0600 (secrets, the store)
  bool sync = true;           // fsync the file and its folder
};

// Writes `bytes` to `path` so that a reader sees either the old file or the new one,
// never a part. On failure the temporary file is removed and the target is untouched.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         WriteOptions options = {});

// The whole file. A folder is refused ("reading <path>: Is a directory").
Result<std::string> read_file(const std::filesystem::path& path);

// Creates the folder and its missing parents; with `private_mode` the folder itself
// is made 0700 (one that already is stays untouched, read-only file system or not).
// Errors read "creating <path>: <cause>".
Status ensure_dir(const std::filesystem::path& path, bool private_mode = false);

// Takes every permission bit outside `allowed` (for example 0600) off an existing
// regular file; other files and ones already inside `allowed` are left alone.
Status restrict_file_mode(const std::filesystem::path& path, unsigned allowed);

}  // namespace orvane::base
