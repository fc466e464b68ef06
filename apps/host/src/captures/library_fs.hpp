// File-system steps of the capture library. Nothing here follows a symbolic link: a link
// planted inside the library never leads a read, a write or a removal out of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/base/time.hpp"

namespace orvane::captures::files {

namespace fs = std::filesystem;

enum class Kind { missing, dir, file, link, other };

// What is at the path itself (the last component is not followed).
Kind kind_of(const fs::path& path);
inline bool is_real_dir(const fs::path& p) {
  return kind_of(p) == Kind::dir;
}
inline bool is_real_file(const fs::path& p) {
  return kind_of(p) == Kind::file;
}
inline bool exists(const fs::path& p) {
  return kind_of(p) != Kind::missing;
}

// Reads a regular file whole; a link in its place is refused.
Result<std::string> read(const fs::path& path);

// Creates one folder when missing; an existing folder is fine, a link or a file in its
// place is refused.
Status ensure_dir(const fs::path& path);
// Creates a folder that must not exist yet. `existed` is set when something was already there.
Status create_new_dir(const fs::path& path, bool* existed = nullptr);

// rename(2) that refuses to replace anything at the target ("<target> already exists").
Status rename_no_replace(const fs::path& from, const fs::path& to);
// Swaps two paths in one step where the file system can; answers false when it cannot.
Result<bool> rename_exchange(const fs::path& a, const fs::path& b);
// rename(2) replacing a file at the target.
Status rename_replace(const fs::path& from, const fs::path& to);

// A second name for a file inside the library: a hard link when the file system allows one,
// else a whole copy; either is written beside the target and renamed over it.
Status link_or_copy(const fs::path& from, const fs::path& to);

// Removes a folder and everything in it; links inside are removed, never followed.
Status remove_tree(const fs::path& path);
// Flushes a folder's entries to disk.
void sync_dir(const fs::path& path);

// Last-write time of the entry itself in milliseconds since 1970, none before 1970 or when
// it cannot be read.
std::optional<std::uint64_t> mtime_ms(const fs::path& path);
// Birth time of the entry, where the file system keeps one.
std::optional<base::SystemTime> creation_time(const fs::path& path);

// Text of a path, with ill-formed UTF-8 replaced by U+FFFD.
std::string path_text(const fs::path& path);

// Test-only stops inside multi-step operations. Without a hook these do nothing; with one,
// each named step calls it, and a crash test can kill the process there. At a
// `failure_point` the hook may also answer true to make the step fail.
void fault_point(std::string_view step);
Status failure_point(std::string_view step);

}  // namespace orvane::captures::files

namespace orvane::captures::testing {
// Answers true to make the step fail (where the step can fail).
using FaultHook = bool (*)(std::string_view step);
void set_fault_hook(FaultHook hook);
}  // namespace orvane::captures::testing
