// Where the program keeps its files, for the desktop program and orvane_cli alike.
#pragma once

#include <filesystem>
#include <optional>

#include "orvane/base/result.hpp"

namespace orvane::platform {

struct Folders {
  std::filesystem::path home;
  std::filesystem::path data;       // the application data folder
  std::filesystem::path logs;       // the log folder
  std::filesystem::path downloads;  // the user's Downloads folder
  std::filesystem::path pictures;   // the user's Pictures folder
};

// The folders of this user, read from HOME, the XDG base-directory variables and the
// XDG user directories. Fails only when no home folder can be found.
Result<Folders> user_folders();

// The user's Downloads folder as the desktop finds it (the XDG user directory, else
// "Downloads" at home), made with its parents when it is missing.
Result<std::filesystem::path> downloads_folder();

// Every folder below one root, for tests and for runs that must not touch the user's.
Folders folders_under(const std::filesystem::path& root);

// The program's resource folder, where the files it ships with lie: the folder of the
// running executable. None when the executable's path cannot be read.
std::optional<std::filesystem::path> resource_dir();

}  // namespace orvane::platform
