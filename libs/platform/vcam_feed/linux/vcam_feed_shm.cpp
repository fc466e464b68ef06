#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/vcam_feed/vcam_feed.hpp"

namespace orvane::platform {

namespace {

constexpr std::uint32_t kSlots = 3;
constexpr std::uint32_t kSeats = 16;
constexpr char kFramesMagic[8] = {'O', 'R', 'V', 'C', 'A', 'M', '1', '\0'};
constexpr char kSeatsMagic[8] = {'O', 'R', 'V', 'S', 'E', 'A', 'T', '\0'};

// The frame section: this head, then kSlots frames of kVcamFrameBytes.
struct FramesHead {
  char magic[8];
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t slots;
  std::uint32_t latest;                 // the slot written last
  std::atomic<std::uint64_t> sequence;  // frames written; 0: none yet
  std::uint8_t pad[32];
};
static_assert(sizeof(FramesHead) == 64);

struct Seat {
  std::atomic<std::int32_t> pid;  // 0: free
};
struct SeatsHead {
  char magic[8];
  Seat seats[kSeats];
};

std::string section_name(std::string_view what, const std::optional<std::string>& tag) {
  return "/orvane-vcam-" + std::string(what) + "-" + (tag ? *tag : std::to_string(::getuid()));
}

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A mapped shared-memory section of `size` bytes, created (0600) when `create` and missing.
class Mapping {
 public:
  static Result<std::unique_ptr<Mapping>> open(const std::string& name, std::size_t size,
                                               bool create) {
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return fail(errno_text("opening " + name));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(size) &&
                                  (!create || ::ftruncate(fd, static_cast<off_t>(size)) != 0))) {
      auto error = fail(errno_text("sizing " + name));
      ::close(fd);
      return error;
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return fail(errno_text("mapping " + name));
    auto m = std::unique_ptr<Mapping>(new Mapping);
    m->data_ = static_cast<std::uint8_t*>(p);
    m->size_ = size;
    return m;
  }
  ~Mapping() { ::munmap(data_, size_); }
  std::uint8_t* data() const { return data_; }

 private:
  Mapping() = default;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

Result<std::unique_ptr<Mapping>> open_seats(const std::optional<std::string>& tag) {
  auto m = Mapping::open(section_name("seats", tag), sizeof(SeatsHead), true);
  if (!m.ok()) return m;
  auto* head = reinterpret_cast<SeatsHead*>((*m)->data());
  // A fresh section is zero-filled: its seats are free.
  std::memcpy(head->magic, kSeatsMagic, sizeof kSeatsMagic);
  return m;
}

bool process_lives(std::int32_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

class ShmViewers final : public VcamViewers {
 public:
  explicit ShmViewers(std::unique_ptr<Mapping> m) : m_(std::move(m)) {}
  std::int64_t count() override {
    auto* head = reinterpret_cast<SeatsHead*>(m_->data());
    std::int64_t n = 0;
    for (auto& seat : head->seats) {
      const std::int32_t pid = seat.pid.load();
      if (pid == 0) continue;
      if (process_lives(pid)) {
        ++n;
      } else {
        // A reader that ended without giving its seat back.
        std::int32_t expected = pid;
        seat.pid.compare_exchange_strong(expected, 0);
      }
    }
    return n;
  }

 private:
  std::unique_ptr<Mapping> m_;
};

class ShmSeat final : public VcamSeat {
 public:
  ShmSeat(std::unique_ptr<Mapping> m, Seat* seat) : m_(std::move(m)), seat_(seat) {}
  ~ShmSeat() override { seat_->pid.store(0); }

 private:
  std::unique_ptr<Mapping> m_;
  Seat* seat_;
};

class ShmVcamFeed final : public VcamFeed {
 public:
  explicit ShmVcamFeed(std::optional<std::string> tag) : tag_(std::move(tag)) {}

  bool present() override {
    std::lock_guard lock(mu_);
    return ensure();
  }

  void publish(std::span<const std::uint8_t> bgra) override {
    if (bgra.size() != kVcamFrameBytes) return;
    std::lock_guard lock(mu_);
    if (!ensure()) return;
    auto* head = reinterpret_cast<FramesHead*>(frames_->data());
    const std::uint32_t slot = (head->latest + 1) % kSlots;
    std::memcpy(frames_->data() + sizeof(FramesHead) + std::size_t(slot) * kVcamFrameBytes,
                bgra.data(), bgra.size());
    head->latest = slot;
    head->sequence.fetch_add(1);
  }

  Result<std::unique_ptr<VcamViewers>> open_viewers() override {
    auto m = open_seats(tag_);
    if (!m.ok()) return m.error();
    return std::unique_ptr<VcamViewers>(new ShmViewers(std::move(*m)));
  }

 private:
  // Under mu_: makes the frame section on first use.
  bool ensure() {
    if (tried_) return frames_ != nullptr;
    tried_ = true;
    auto m = Mapping::open(section_name("frames", tag_),
                           sizeof(FramesHead) + kSlots * kVcamFrameBytes, true);
    if (!m.ok()) return false;
    frames_ = std::move(*m);
    auto* head = reinterpret_cast<FramesHead*>(frames_->data());
    std::memcpy(head->magic, kFramesMagic, sizeof kFramesMagic);
    head->width = kVcamWidth;
    head->height = kVcamHeight;
    head->slots = kSlots;
    return true;
  }

  std::optional<std::string> tag_;
  std::mutex mu_;
  bool tried_ = false;
  std::unique_ptr<Mapping> frames_;
};

}  // namespace

void remove_vcam_sections(std::optional<std::string> tag) {
  ::shm_unlink(section_name("frames", tag).c_str());
  ::shm_unlink(section_name("seats", tag).c_str());
}

std::shared_ptr<VcamFeed> shm_vcam_feed(std::optional<std::string> tag) {
  return std::make_shared<ShmVcamFeed>(std::move(tag));
}

Result<std::unique_ptr<VcamSeat>> take_vcam_seat(std::optional<std::string> tag) {
  auto m = open_seats(tag);
  if (!m.ok()) return m.error();
  auto* head = reinterpret_cast<SeatsHead*>((*m)->data());
  const auto self = static_cast<std::int32_t>(::getpid());
  for (auto& seat : head->seats) {
    std::int32_t free_seat = 0;
    if (seat.pid.compare_exchange_strong(free_seat, self))
      return std::unique_ptr<VcamSeat>(new ShmSeat(std::move(*m), &seat));
  }
  return fail("every seat of the virtual camera is taken");
}

Result<std::pair<std::uint64_t, std::string>> read_vcam_frame(std::optional<std::string> tag) {
  auto m = Mapping::open(section_name("frames", tag), sizeof(FramesHead) + kSlots * kVcamFrameBytes,
                         false);
  if (!m.ok()) return m.error();
  auto* head = reinterpret_cast<FramesHead*>((*m)->data());
  if (std::memcmp(head->magic, kFramesMagic, sizeof kFramesMagic) != 0)
    return fail("not a virtual camera frame section");
  const std::uint64_t sequence = head->sequence.load();
  const std::uint32_t slot = head->latest % kSlots;
  std::string bytes(reinterpret_cast<const char*>((*m)->data() + sizeof(FramesHead) +
                                                  std::size_t(slot) * kVcamFrameBytes),
                    kVcamFrameBytes);
  return std::pair{sequence, std::move(bytes)};
}

}  // namespace orvane::platform
