#include "captures/library_fs.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "captures/text.hpp"
#include "orvane/base/encoding.hpp"

namespace orvane::captures::files {

namespace {
std::string os_error(int err) {
  return std::strerror(err);
}

std::string temp_sibling(const fs::path& target) {
  return "." + target.filename().string() + "." +
         base::hex_lower(base::as_chars(base::random_bytes(6))) + ".tmp";
}
}  // namespace

Kind kind_of(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Kind::missing;
  if (S_ISLNK(st.st_mode)) return Kind::link;
  if (S_ISDIR(st.st_mode)) return Kind::dir;
  if (S_ISREG(st.st_mode)) return Kind::file;
  return Kind::other;
}

Result<std::string> read(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP) return fail(path.string() + " is a link; links are not followed");
    return fail(os_error(err));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(path.string() + " is not a file");
  }
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() + 4096);
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

Status ensure_dir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return {};
  int err = errno;
  if (err == EEXIST) {
    Kind k = kind_of(path);
    if (k == Kind::dir) return {};
    if (k == Kind::link) return fail(path.string() + " is a link; links are not followed");
    return fail(path.string() + " is not a folder");
  }
  return fail(os_error(err));
}

Status create_new_dir(const fs::path& path, bool* existed) {
  if (existed) *existed = false;
  if (::mkdir(path.c_str(), 0755) == 0) return {};
  int err = errno;
  if (err == EEXIST && existed) *existed = true;
  return fail(os_error(err));
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EEXIST) return fail(to.string() + " already exists");
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the flag: check, then rename (nothing else renames into a
    // fresh capture name).
    if (kind_of(to) != Kind::missing) return fail(to.string() + " already exists");
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    err = errno;
  }
  return fail(os_error(err));
}

Result<bool> rename_exchange(const fs::path& a, const fs::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) return false;
  return fail(os_error(err));
}

Status rename_replace(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return fail(os_error(errno));
}

Status link_or_copy(const fs::path& from, const fs::path& to) {
  if (kind_of(from) != Kind::file) return fail(from.string() + " is not a file");
  fs::path tmp = to.parent_path() / temp_sibling(to);
  if (::link(from.c_str(), tmp.c_str()) != 0) {
    std::error_code ec;
    fs::copy_file(from, tmp, fs::copy_options::none, ec);
    if (ec) {
      fs::remove(tmp, ec);
      return fail(ec.message());
    }
    int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  }
  return {};
}

Status remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return fail(ec.message());
  return {};
}

void sync_dir(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::optional<std::uint64_t> mtime_ms(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec / 1000000);
}

std::optional<base::SystemTime> creation_time(const fs::path& path) {
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) {
    return std::nullopt;
  }
  if (!(sx.stx_mask & STATX_BTIME)) return std::nullopt;
  auto d =
      std::chrono::seconds(sx.stx_btime.tv_sec) + std::chrono::nanoseconds(sx.stx_btime.tv_nsec);
  return base::SystemTime(std::chrono::duration_cast<base::SystemTime::duration>(d));
}

std::string path_text(const fs::path& path) {
  return text::lossy_utf8(path.native());
}

namespace {
std::atomic<testing::FaultHook> g_fault_hook{nullptr};
}

void fault_point(std::string_view step) {
  if (auto hook = g_fault_hook.load(std::memory_order_acquire)) (void)hook(step);
}

Status failure_point(std::string_view step) {
  auto hook = g_fault_hook.load(std::memory_order_acquire);
  if (hook && hook(step)) return fail("failure injected at " + std::string(step));
  return {};
}

}  // namespace orvane::captures::files

namespace orvane::captures::testing {
void set_fault_hook(FaultHook hook) {
  files::g_fault_hook.store(hook, std::memory_order_release);
}
}  // namespace orvane::captures::testing
