#pragma once
// Paths into the build folder and the source tree, found when the test runs.
//
// Tests and benchmarks name the programs and data files they need through definitions
// the build gives them (orvane_tree_path_definitions in cmake/orvane.cmake). Those carry
// paths relative to the build folder or the source tree rather than absolute ones, so
// the same unit compiles to the same flags in every checkout and a fresh clone in
// another folder reuses what the compiler cache holds from an earlier one. These
// functions turn them back into absolute paths: the build folder is the nearest folder
// above the running executable that holds CMakeCache.txt, and the source tree is the one
// that cache names.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace orvane::testkit {

namespace tree_paths_detail {

inline std::filesystem::path find_build_root() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "tree paths: cannot read /proc/self/exe: %s\n", ec.message().c_str());
    std::abort();
  }
  for (auto dir = exe.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) {
      return dir;
    }
    if (dir == dir.root_path()) {
      break;
    }
  }
  std::fprintf(stderr, "tree paths: no CMakeCache.txt above %s\n", exe.c_str());
  std::abort();
}

inline std::filesystem::path find_source_root(const std::filesystem::path& build_root) {
  std::ifstream cache(build_root / "CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);) {
    if (line.rfind(key, 0) == 0) {
      return line.substr(key.size());
    }
  }
  std::fprintf(stderr, "tree paths: %s names no source tree\n",
               (build_root / "CMakeCache.txt").c_str());
  std::abort();
}

struct Roots {
  std::filesystem::path build;
  std::filesystem::path source;
};

inline const Roots& roots() {
  static const Roots found = [] {
    Roots r;
    r.build = find_build_root();
    r.source = find_source_root(r.build);
    return r;
  }();
  return found;
}

// Joined paths live as long as the program, so callers may keep the pointer.
inline const char* keep(const std::filesystem::path& root, const char* relative) {
  static std::mutex lock;
  static std::map<std::string, std::string> kept;
  std::string joined = (root / relative).lexically_normal().string();
  std::lock_guard<std::mutex> hold(lock);
  return kept.emplace(joined, joined).first->second.c_str();
}

}  // namespace tree_paths_detail

// `relative` inside the build folder the running executable belongs to.
inline const char* built_path(const char* relative) {
  return tree_paths_detail::keep(tree_paths_detail::roots().build, relative);
}

// `relative` inside the source tree that build folder was configured from.
inline const char* source_path(const char* relative) {
  return tree_paths_detail::keep(tree_paths_detail::roots().source, relative);
}

}  // namespace orvane::testkit
