#include "platform/screen/linux/x11_segments.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace orvane::platform::x11 {

namespace {
// How long a free segment beyond the spares stays attached.
constexpr auto kLinger = std::chrono::seconds(2);
}  // namespace

// Where lent segments come back to, shared with the buffers that hold them. While the
// pool lives it only notes which came back (the pool's thread picks them up); once the
// pool is gone, the server has let go of every segment and a segment that comes back is
// unmapped at once.
class SegmentPool::Bank final : public pixels::BlockLender {
 public:
  void give_back(std::uint8_t* block, std::size_t /*capacity*/) noexcept override {
    std::lock_guard lock(mu_);
    if (open_) {
      returned_.push_back(block);
    } else {
      shmdt(block);
    }
  }

  std::vector<std::uint8_t*> take_returned() {
    std::lock_guard lock(mu_);
    return std::exchange(returned_, {});
  }

  // Closes the bank and answers what came back before it closed.
  std::vector<std::uint8_t*> close() {
    std::lock_guard lock(mu_);
    open_ = false;
    return std::exchange(returned_, {});
  }

 private:
  std::mutex mu_;
  bool open_ = true;
  std::vector<std::uint8_t*> returned_;
};

SegmentPool::SegmentPool(Connection& conn, std::size_t spares)
    : c_(conn), spares_(spares), usable_(conn.has_shm), bank_(std::make_shared<Bank>()) {}

SegmentPool::~SegmentPool() {
  for (std::uint8_t* block : bank_->close()) {
    for (auto& s : segments_) {
      if (reinterpret_cast<std::uint8_t*>(s->info.shmaddr) == block) s->lent = false;
    }
  }
  for (auto& s : segments_) release(*s);
  if (!segments_.empty() && !c_.dead()) XSync(c_.dpy(), False);
  // Lent segments are unmapped by the bank when their buffers drop them.
  for (auto& s : segments_) {
    if (!s->lent) shmdt(s->info.shmaddr);
  }
}

void SegmentPool::collect() {
  const auto now = std::chrono::steady_clock::now();
  for (std::uint8_t* block : bank_->take_returned()) {
    for (auto& s : segments_) {
      if (reinterpret_cast<std::uint8_t*>(s->info.shmaddr) == block) {
        s->lent = false;
        s->free_since = now;
      }
    }
  }
  // A receiver that held many frames at once leaves more free segments than are kept: the
  // ones it has not needed again for a while go.
  while (free_count() > spares_) {
    auto it = std::find_if(segments_.begin(), segments_.end(),
                           [&](auto& s) { return !s->lent && now - s->free_since >= kLinger; });
    if (it == segments_.end()) break;
    release(**it);
    shmdt((*it)->info.shmaddr);
    segments_.erase(it);
  }
}

void SegmentPool::let_go_of_unused(std::chrono::steady_clock::duration unused_for) {
  collect();
  const auto now = std::chrono::steady_clock::now();
  const auto unused = [&](const std::unique_ptr<Segment>& s) {
    return !s->lent && now - s->free_since >= unused_for;
  };
  bool any = false;
  for (auto& s : segments_) {
    if (!unused(s)) continue;
    release(*s);
    shmdt(s->info.shmaddr);
    any = true;
  }
  segments_.erase(std::remove_if(segments_.begin(), segments_.end(), unused), segments_.end());
  // The server lets go of its side once it has the detach.
  if (any && !c_.dead()) XFlush(c_.dpy());
}

void SegmentPool::drop_a_free_one(std::size_t bytes) {
  if (spares_ == 0 || free_count() < spares_) return;
  auto it = std::find_if(segments_.begin(), segments_.end(),
                         [&](auto& s) { return !s->lent && s->capacity < bytes; });
  if (it == segments_.end()) return;
  release(**it);
  shmdt((*it)->info.shmaddr);
  segments_.erase(it);
}

std::size_t SegmentPool::free_count() const {
  return static_cast<std::size_t>(
      std::count_if(segments_.begin(), segments_.end(), [](auto& s) { return !s->lent; }));
}

SegmentPool::Segment* SegmentPool::take(std::size_t bytes) {
  if (!usable_ || c_.dead()) return nullptr;
  collect();
  Segment* best = nullptr;
  for (auto& s : segments_) {
    if (!s->lent && s->capacity >= bytes && (best == nullptr || s->capacity < best->capacity)) {
      best = s.get();
    }
  }
  if (best != nullptr) return best;
  // Every free one is too small for what is asked now: make room.
  drop_a_free_one(bytes);
  return create(bytes);
}

SegmentPool::Segment* SegmentPool::take_freshest(std::size_t bytes) {
  if (!usable_ || c_.dead()) return nullptr;
  collect();
  Segment* best = nullptr;
  for (auto& s : segments_) {
    if (s->lent || s->capacity < bytes) continue;
    if (best == nullptr || (s->written && !best->written) ||
        (s->written == best->written && s->stale.rows() < best->stale.rows())) {
      best = s.get();
    }
  }
  if (best != nullptr) return best;
  drop_a_free_one(bytes);
  return create(bytes);
}

SegmentPool::Segment* SegmentPool::create(std::size_t bytes) {
  int id = shmget(IPC_PRIVATE, std::max<std::size_t>(bytes, 1), IPC_CREAT | 0600);
  if (id < 0) {
    usable_ = false;
    return nullptr;
  }
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    usable_ = false;
    return nullptr;
  }
  auto s = std::make_unique<Segment>();
  s->info.shmid = id;
  s->info.shmaddr = static_cast<char*>(addr);
  s->info.readOnly = False;
  s->capacity = bytes;
  // The errors of requests sent before are in once the server has answered: a segment is not
  // given up for any of them.
  (void)c_.sync_errors();
  bool attached = XShmAttach(c_.dpy(), &s->info) && c_.sync_errors() == 0;
  // Marked for removal now: it goes once both sides have detached.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(addr);
    usable_ = false;  // a server on another machine, or another user's
    return nullptr;
  }
  segments_.push_back(std::move(s));
  return segments_.back().get();
}

pixels::PixelBuffer SegmentPool::lend(Segment& segment, std::size_t size) {
  segment.lent = true;
  return pixels::PixelBuffer::lent(bank_, reinterpret_cast<std::uint8_t*>(segment.info.shmaddr),
                                   segment.capacity, size);
}

bool SegmentPool::ensure_pixmap(Segment& segment, int width, int height,
                                XRenderPictFormat* format) {
  if (segment.pixmap != 0 && segment.width == width && segment.height == height) return true;
  release_pixmap(segment);
  if (std::size_t(width) * std::size_t(height) * 4 > segment.capacity) return false;
  Display* dpy = c_.dpy();
  (void)c_.sync_errors();  // what came before is not this pixmap's
  segment.pixmap =
      XShmCreatePixmap(dpy, c_.root(), segment.info.shmaddr, &segment.info,
                       static_cast<unsigned>(width), static_cast<unsigned>(height), 32);
  segment.picture = XRenderCreatePicture(dpy, segment.pixmap, format, 0, nullptr);
  segment.width = width;
  segment.height = height;
  // Once per size: the server says now whether it takes pixmaps over shared memory.
  if (c_.sync_errors() != 0) {
    release_pixmap(segment);
    return false;
  }
  return true;
}

void SegmentPool::release_pixmap(Segment& segment) {
  if (segment.pixmap != 0 && !c_.dead()) {
    if (segment.picture != 0) XRenderFreePicture(c_.dpy(), segment.picture);
    XFreePixmap(c_.dpy(), segment.pixmap);
  }
  segment.picture = 0;
  segment.pixmap = 0;
  segment.width = segment.height = 0;
}

void SegmentPool::release(Segment& segment) {
  release_pixmap(segment);
  if (!c_.dead()) XShmDetach(c_.dpy(), &segment.info);
}

}  // namespace orvane::platform::x11
