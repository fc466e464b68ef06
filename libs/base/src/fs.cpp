#include "orvane/base/fs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "orvane/base/encoding.hpp"

namespace orvane::base {
namespace fs = std::filesystem;

namespace {
std::string os_error(int err) {
  return std::strerror(err);
}

Status write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}
}  // namespace

std::string temporary_name_for(const fs::path& path) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One generator per thread, seeded from the system's entropy source.
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }();
  std::uniform_int_distribution<int> pick(0, 61);
  std::string suffix(8, 'x');
  for (char& c : suffix) c = kAlphabet[pick(gen)];
  std::string name = path.has_filename() && path.filename() != ".." ? path.filename().string() : "";
  return "." + name + ".tmp-" + suffix;
}

namespace {
// The file a chain of symbolic links ends at; the path itself when it is no link. A chain
// longer than 40 links is refused as the system would.
Result<fs::path> final_link_target(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path next = fs::read_symlink(path, ec);
    if (ec) return fail("reading the link " + path.string() + ": " + ec.message());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return fail(path.string() + ": " + os_error(ELOOP));
}
}  // namespace

Status write_file_atomic(const fs::path& given, std::string_view bytes, WriteOptions options) {
  fs::path path = given;
  if (options.through_links) {
    auto target = final_link_target(given);
    if (!target.ok()) return target.error();
    path = std::move(*target);
  }
  // A root or an empty path has no folder to write beside.
  if (path.empty() || (path.has_root_path() && !path.has_relative_path()))
    return fail("path has no parent");
  const fs::path dir = path.parent_path();
  mode_t mode = options.private_mode ? 0600 : 0644;
  bool exact_mode = options.private_mode;
  if (options.keep_mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      mode = st.st_mode & 07777;
      if (options.private_mode) mode &= 07700;
      exact_mode = true;
    }
  }
  int fd = -1;
  fs::path tmp;
  // A fresh name each try: never a file that is already there.
  for (int tries = 0; fd < 0 && tries < 16; ++tries) {
    const std::string tmp_name = temporary_name_for(path);
    tmp = dir.empty() ? fs::path(tmp_name) : dir / tmp_name;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail("writing " + tmp.string() + ": " + os_error(errno));
  // The creation mode went through the umask; a kept or private mode is set exactly.
  if (exact_mode) ::fchmod(fd, mode);
  Status st = write_all(fd, bytes);
  if (st.ok() && options.sync && ::fsync(fd) != 0) st = fail(os_error(errno));
  if (::close(fd) != 0 && st.ok()) st = fail(os_error(errno));
  if (!st.ok()) {
    ::unlink(tmp.c_str());
    return st.error().context("writing " + tmp.string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail("renaming into " + path.string() + ": " + os_error(err));
  }
  if (options.sync) sync_dir(dir);
  return {};
}

std::optional<fs::path> newest_folder_entry(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    const auto t = it->last_write_time(tec);
    if (tec) continue;
    if (!best || t >= best_time) {
      best = it->path();
      best_time = t;
    }
  }
  return best;
}

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("reading " + path.string() + ": " + os_error(errno));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    // A folder opens for reading but holds no bytes; say what it is.
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      return fail("reading " + path.string() + ": " + os_error(EISDIR));
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail("reading " + path.string() + ": " + os_error(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Status ensure_dir(const fs::path& path, bool private_mode) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail("creating " + path.string() + ": " + ec.message());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail("creating " + path.string() + ": " + os_error(errno));
  if (!S_ISDIR(st.st_mode)) return fail("creating " + path.string() + ": not a folder");
  // A folder that already has the mode is left alone, so one on a read-only file system
  // can still be used for reading.
  if (private_mode && (st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
    return fail("creating " + path.string() + ": " + os_error(errno));
  }
  return {};
}

Status restrict_file_mode(const fs::path& path, unsigned allowed) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(path.string() + ": " + os_error(errno));
  if (!S_ISREG(st.st_mode)) return {};
  const mode_t mode = st.st_mode & 07777;
  if ((mode & ~static_cast<mode_t>(allowed)) == 0) return {};
  if (::chmod(path.c_str(), mode & static_cast<mode_t>(allowed)) != 0) {
    return fail("making " + path.string() + " private: " + os_error(errno));
  }
  return {};
}

std::optional<std::string> read_fd_up_to(int fd, std::uint64_t limit) {
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > limit) return bytes;
  }
}

void close_on_exec_from_3() {
  if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
  const long max = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

std::vector<int> child_processes() {
  std::vector<int> out;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = read_file(it->path() / "stat");
    if (!stat.ok()) continue;
    // "pid (command) state ppid ...": the command may hold spaces and parentheses.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    const char* rest = stat->c_str() + close + 1;
    char state = 0;
    int parent = 0;
    if (std::sscanf(rest, " %c %d", &state, &parent) == 2 && parent == self)
      out.push_back(std::atoi(name.c_str()));
  }
  return out;
}

void end_child_processes(std::chrono::milliseconds grace) {
  const auto reap = [] {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  };
  const auto settle = [&](std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
      reap();
      if (child_processes().empty()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  reap();
  for (int pid : child_processes()) ::kill(pid, SIGTERM);
  if (settle(grace)) return;
  for (int pid : child_processes()) ::kill(pid, SIGKILL);
  (void)settle(std::chrono::seconds(2));
}

}  // namespace orvane::base
