#include "orvane/base/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

Status write_file_atomic(const fs::path& path, std::string_view bytes, WriteOptions options) {
  fs::path dir = path.parent_path();
  std::string tmp_name =
      "." + path.filename().string() + "." + hex_lower(as_chars(random_bytes(6))) + ".tmp";
  fs::path tmp = dir.empty() ? fs::path(tmp_name) : dir / tmp_name;
  mode_t mode = options.private_mode ? 0600 : 0644;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    return fail("writing " + path.string() + ": " + os_error(errno));
  }
  if (options.private_mode) ::fchmod(fd, 0600);
  Status st = write_all(fd, bytes);
  if (st.ok() && options.sync && ::fsync(fd) != 0) st = fail(os_error(errno));
  if (::close(fd) != 0 && st.ok()) st = fail(os_error(errno));
  if (st.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) st = fail(os_error(errno));
  if (!st.ok()) {
    ::unlink(tmp.c_str());
    return st.error().context("writing " + path.string());
  }
  if (options.sync) sync_dir(dir);
  return {};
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

}  // namespace orvane::base
