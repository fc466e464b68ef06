// The folder watch on inotify: one watch for each folder down to the depth asked for, or one
// on the nearest existing parent while the folder is not there, read on a thread of its own
// that sleeps in poll() until the kernel or the stop wakes it.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/folder_watch/folder_watch.hpp"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "platform::folder_watch";

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

// What the watch's thread works with. The thread holds it too: a `changed` that lets go of
// the last owner of the watch (and so stops it from its own thread) leaves it in place
// until the thread has returned.
class WatchCore {
 public:
  WatchCore(fs::path folder, std::function<void()> changed, FolderWatchOptions options, int inotify,
            int wake)
      : folder_(std::move(folder)),
        changed_(std::move(changed)),
        options_(options),
        inotify_(inotify),
        wake_(wake) {
    watch_all();
  }
  ~WatchCore() {
    ::close(inotify_);
    ::close(wake_);
  }
  WatchCore(const WatchCore&) = delete;
  WatchCore& operator=(const WatchCore&) = delete;

  void wake() const {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  void run(const base::CancelToken& stop);

 private:
  // Watches the folder and the folders below it, or the nearest parent that is there.
  void watch_all() {
    for (const auto& [wd, path] : watched_) ::inotify_rm_watch(inotify_, wd);
    watched_.clear();
    std::error_code ec;
    present_ = fs::is_directory(folder_, ec);
    if (present_) {
      watch_below(folder_, 1);
      return;
    }
    for (fs::path up = folder_.parent_path(); !up.empty(); up = up.parent_path()) {
      if (fs::is_directory(up, ec)) {
        const int wd = ::inotify_add_watch(inotify_, up.c_str(), kParentMask);
        if (wd >= 0) watched_.emplace(wd, up);
        return;
      }
      if (up == up.root_path()) return;
    }
  }
  void watch_below(const fs::path& dir, int level) {
    if (level > options_.depth) return;
    const int wd = ::inotify_add_watch(inotify_, dir.c_str(), kFolderMask);
    if (wd < 0) {
      if (errno == ENOSPC) {
        log::emit(log::Level::warn, kTarget, "the system's limit of watched folders is reached",
                  {{"folder", dir.string()}});
      }
      return;
    }
    watched_.emplace(wd, dir);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (it->is_directory(kind) && !it->is_symlink(kind)) watch_below(it->path(), level + 1);
    }
  }

  // Reads what the kernel has; answers whether the folders watched must be found again (a
  // folder came or went) and whether anything happened.
  std::pair<bool, bool> drain() {
    bool again = false, any = false;
    alignas(inotify_event) std::array<char, 8192> buf{};
    for (;;) {
      const ssize_t n = ::read(inotify_, buf.data(), buf.size());
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf.data() + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        // What the kernel says of a watch let go of when the folders were found again.
        if (e->wd >= 0 && watched_.count(e->wd) == 0) continue;
        any = true;
        if (!present_ || (e->mask & (IN_ISDIR | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_Q_OVERFLOW)) != 0) {
          again = true;
        }
      }
    }
    return {again, any};
  }

  fs::path folder_;
  std::function<void()> changed_;
  FolderWatchOptions options_;
  int inotify_;
  int wake_;
  bool present_ = false;
  std::unordered_map<int, fs::path> watched_;  // on the watch's thread after the start
};

void WatchCore::run(const base::CancelToken& stop) {
  bool pending = false, rewatch = false;
  auto deadline = std::chrono::steady_clock::now();
  while (!stop.cancelled()) {
    int timeout = -1;
    if (pending) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    std::array<pollfd, 2> fds{pollfd{inotify_, POLLIN, 0}, pollfd{wake_, POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) return;
    if (stop.cancelled() || (fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) != 0) {
      const auto [again, any] = drain();
      rewatch = rewatch || again;
      if (any) {
        pending = true;
        deadline = std::chrono::steady_clock::now() + options_.settle;
      }
      continue;
    }
    if (pending && std::chrono::steady_clock::now() >= deadline) {
      pending = false;
      const bool was_present = present_;
      if (std::exchange(rewatch, false)) watch_all();
      // While only a parent is watched, what happens beside the folder is no change of it.
      if (!was_present && !present_) continue;
      if (changed_) base::run_contained([&] { changed_(); });
    }
  }
}

class InotifyFolderWatch final : public FolderWatch {
 public:
  explicit InotifyFolderWatch(std::shared_ptr<WatchCore> core) : core_(std::move(core)) {
    thread_ = base::OwnedThread("folder-watch",
                                [core = core_](const base::CancelToken& stop) { core->run(stop); });
  }
  ~InotifyFolderWatch() override {
    core_->wake();
    thread_.stop();
  }

 private:
  std::shared_ptr<WatchCore> core_;
  base::OwnedThread thread_;
};

}  // namespace

Result<std::unique_ptr<FolderWatch>> watch_folder(fs::path folder, std::function<void()> changed,
                                                  FolderWatchOptions options) {
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) return fail(std::string("could not watch the folder: ") + std::strerror(errno));
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    ::close(inotify);
    return fail(std::string("could not watch the folder: ") + std::strerror(errno));
  }
  return std::unique_ptr<FolderWatch>(std::make_unique<InotifyFolderWatch>(
      std::make_shared<WatchCore>(std::move(folder), std::move(changed), options, inotify, wake)));
}

}  // namespace orvane::platform
