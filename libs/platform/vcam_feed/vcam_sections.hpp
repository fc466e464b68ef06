// The two shared-memory sections through which this program feeds the virtual camera, byte
// by byte, and the rules by which both sides use them. Header-only on purpose: the camera
// plug-in (apps/vcam) is loaded into other programs and links nothing of ours, yet it must
// read exactly what the feed writes.
//
// Frame section "/orvane-vcam-frames-<uid>", 11,059,456 bytes: a 64-byte header, then three
// slots of 3,686,464 bytes.
//   header  0 magic "ORV1" | 4 version u32 1 | 8 width 1280 | 12 height 720 | 16 stride 5120
//           20 slot_count 3 | 24 latest_slot u32 | 32 frame_counter u64 (0: no frame yet)
//   slot s at 64 + s * 3,686,464: 0 sequence u32 (odd while a frame is copied in), 64 the
//           pixels: 720 rows of 5120 bytes BGRA, stored bottom-up (first stored row = bottom).
// Viewer section "/orvane-vcam-viewers-<uid>", 576 bytes: a 64-byte header, then 8 seats of 64.
//   header  0 magic "ORVW" | 4 version u32 1 | 8 seat_count 8 | 16 next_token u64
//   seat i at 64 + 64 * i: 0 token u64 (0 = free) | 8 heartbeat_ms u64 (CLOCK_BOOTTIME ms).
//
// Integers are little-endian and naturally aligned; shared words are reached through
// std::atomic_ref. The sections are created 0600 by this user and are never unlinked, so a
// program started again feeds the same camera; a section owned by another user, open to
// others or of another size is refused before it is mapped.
//
// ORVANE_VCAM_TAG (letters, digits, '-' and '_', at most 32) replaces the user id in both
// names, so that tests use sections of their own.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::platform::vcam {

inline constexpr std::uint32_t kWidth = 1280;
inline constexpr std::uint32_t kHeight = 720;
inline constexpr std::uint32_t kStride = 5120;
inline constexpr std::uint32_t kSlotCount = 3;
inline constexpr std::uint32_t kSeatCount = 8;
inline constexpr std::size_t kFrameBytes = std::size_t(kStride) * kHeight;  // 3,686,400
inline constexpr std::size_t kHeaderBytes = 64;
inline constexpr std::size_t kSlotBytes = 64 + kFrameBytes;                          // 3,686,464
inline constexpr std::size_t kFramesBytes = kHeaderBytes + kSlotCount * kSlotBytes;  // 11,059,456
inline constexpr std::size_t kViewersBytes = kHeaderBytes + kSeatCount * 64;         // 576
static_assert(kFramesBytes == 0xA8C100);

// Frame header fields.
inline constexpr std::size_t kMagicAt = 0;
inline constexpr std::size_t kVersionAt = 4;
inline constexpr std::size_t kWidthAt = 8;
inline constexpr std::size_t kHeightAt = 12;
inline constexpr std::size_t kStrideAt = 16;
inline constexpr std::size_t kSlotCountAt = 20;
inline constexpr std::size_t kLatestSlotAt = 24;
inline constexpr std::size_t kFrameCounterAt = 32;
// Viewer header fields.
inline constexpr std::size_t kSeatCountAt = 8;
inline constexpr std::size_t kNextTokenAt = 16;

constexpr std::size_t slot_at(std::uint32_t slot) {
  return kHeaderBytes + slot * kSlotBytes;
}
constexpr std::size_t pixels_at(std::uint32_t slot) {
  return slot_at(slot) + 64;
}
constexpr std::size_t seat_at(std::uint32_t seat) {
  return kHeaderBytes + 64 * std::size_t(seat);
}

// The placeholder a camera shows while there is no fresh frame: opaque dark charcoal.
inline constexpr std::uint32_t kPlaceholderPixel = 0xFF181A1C;
// A seat whose heartbeat is older than this is freed by the counter.
inline constexpr std::uint64_t kSeatStaleMs = 1000;

template <class T>
std::atomic_ref<T> word(std::uint8_t* base, std::size_t at) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + at));
}

// Milliseconds since boot, suspended time included: the one clock of every heartbeat.
inline std::uint64_t boot_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::uint64_t(ts.tv_sec) * 1000 + std::uint64_t(ts.tv_nsec) / 1000000;
}

// "/orvane-vcam-<what>-<uid>", or ORVANE_VCAM_TAG in place of the uid.
inline std::string section_name(std::string_view what) {
  std::string tail = std::to_string(::getuid());
  if (const char* tag = std::getenv("ORVANE_VCAM_TAG")) {
    std::string_view t(tag);
    bool ok = !t.empty() && t.size() <= 32;
    for (char c : t)
      ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_');
    if (ok) tail = std::string(t);
  }
  return "/orvane-vcam-" + std::string(what) + "-" + tail;
}
inline std::string frames_name() {
  return section_name("frames");
}
inline std::string viewers_name() {
  return section_name("viewers");
}

// One mapped section; unmapped when dropped.
class Mapping {
 public:
  Mapping() = default;
  Mapping(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  Mapping(Mapping&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Mapping& operator=(Mapping&& o) noexcept {
    if (this != &o) {
      reset();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { reset(); }
  void reset() {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  explicit operator bool() const { return data_ != nullptr; }
  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

enum class Access {
  create,  // create when missing (0600), then map for writing
  write,   // open an existing section for writing
  read,    // open an existing section for reading
};

// Opens (or creates) a section of `size` bytes and maps it whole. Refused, before mapping:
// a section owned by another user, one that others may open (any group or other mode bit),
// one of another size. A new, still empty section is sized only by its creator. `error`
// holds the reason on failure.
inline Mapping open_section(const std::string& name, std::size_t size, Access access,
                            std::string& error) {
  const int flags = (access == Access::read ? O_RDONLY : O_RDWR) |
                    (access == Access::create ? O_CREAT : 0) | O_CLOEXEC | O_NOFOLLOW;
  const int fd = ::shm_open(name.c_str(), flags, 0600);
  if (fd < 0) {
    error = "couldn't open " + name + ": " + std::strerror(errno);
    return {};
  }
  struct stat st {};
  auto refuse = [&](std::string why) {
    error = name + ": " + std::move(why);
    ::close(fd);
    return Mapping{};
  };
  if (::fstat(fd, &st) != 0) return refuse(std::strerror(errno));
  if (st.st_uid != ::geteuid()) return refuse("belongs to another user");
  if ((st.st_mode & 077) != 0) return refuse("is open to other users");
  if (st.st_size == 0 && access == Access::create) {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return refuse(std::strerror(errno));
  } else if (st.st_size != static_cast<off_t>(size)) {
    return refuse("holds " + std::to_string(st.st_size) + " bytes, not " + std::to_string(size));
  }
  const int prot = access == Access::read ? PROT_READ : PROT_READ | PROT_WRITE;
  void* p = ::mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
  const int map_errno = errno;
  ::close(fd);
  if (p == MAP_FAILED) {
    error = "couldn't map " + name + ": " + std::strerror(map_errno);
    return {};
  }
  return Mapping(static_cast<std::uint8_t*>(p), size);
}

inline void put_u32(std::uint8_t* base, std::size_t at, std::uint32_t v) {
  word<std::uint32_t>(base, at).store(v, std::memory_order_relaxed);
}
inline std::uint32_t get_u32(const std::uint8_t* base, std::size_t at) {
  return word<std::uint32_t>(const_cast<std::uint8_t*>(base), at).load(std::memory_order_acquire);
}
inline std::uint64_t get_u64(const std::uint8_t* base, std::size_t at) {
  return word<std::uint64_t>(const_cast<std::uint8_t*>(base), at).load(std::memory_order_acquire);
}

// The frame header, written whole by every program that creates or opens the section;
// slots keep what they hold.
inline void write_frames_header(std::uint8_t* base) {
  std::memcpy(base + kMagicAt, "ORV1", 4);
  put_u32(base, kVersionAt, 1);
  put_u32(base, kWidthAt, kWidth);
  put_u32(base, kHeightAt, kHeight);
  put_u32(base, kStrideAt, kStride);
  put_u32(base, kSlotCountAt, kSlotCount);
  put_u32(base, kLatestSlotAt, 0);
  word<std::uint64_t>(base, kFrameCounterAt).store(0, std::memory_order_seq_cst);
}
// The viewer header; seats and next_token keep what they hold.
inline void write_viewers_header(std::uint8_t* base) {
  std::memcpy(base + kMagicAt, "ORVW", 4);
  put_u32(base, kVersionAt, 1);
  put_u32(base, kSeatCountAt, kSeatCount);
}
inline bool frames_header_valid(const std::uint8_t* base) {
  return std::memcmp(base + kMagicAt, "ORV1", 4) == 0 && get_u32(base, kVersionAt) == 1;
}
inline bool viewers_header_valid(const std::uint8_t* base) {
  return std::memcmp(base + kMagicAt, "ORVW", 4) == 0 && get_u32(base, kVersionAt) == 1;
}

// Copies one frame into the next slot; the only writer's protocol (callers serialise their
// publishes). The frame is 720 equal rows, top row first, each at least 5120 bytes of which
// the first 5120 are taken; any other length is ignored. Rows are stored bottom-up.
// Answers whether the frame was taken.
inline bool publish_frame(std::uint8_t* base, std::span<const std::uint8_t> frame) {
  const std::size_t n = frame.size();
  if (n < kFrameBytes || n % kHeight != 0) return false;
  const std::size_t pitch = n / kHeight;
  const std::uint64_t counter = get_u64(base, kFrameCounterAt);
  const auto slot = static_cast<std::uint32_t>(counter % kSlotCount);
  auto sequence = word<std::uint32_t>(base, slot_at(slot));
  // Odd while copying. A writer killed mid-frame leaves the word odd: step over it by two so
  // that it stays odd now and readers never take this slot until the copy is complete.
  if (sequence.load() % 2 != 0)
    sequence.fetch_add(2);
  else
    sequence.fetch_add(1);
  std::atomic_thread_fence(std::memory_order_release);
  std::uint8_t* pixels = base + pixels_at(slot);
  for (std::size_t r = 0; r < kHeight; ++r)
    std::memcpy(pixels + (kHeight - 1 - r) * kStride, frame.data() + r * pitch, kStride);
  sequence.fetch_add(1);
  word<std::uint32_t>(base, kLatestSlotAt).store(slot, std::memory_order_seq_cst);
  word<std::uint64_t>(base, kFrameCounterAt).fetch_add(1);
  return true;
}

enum class FrameRead {
  copied,  // `out` holds one whole frame
  none,    // nothing published yet, or an unusable slot index
  busy,    // the writer kept the slot busy through every attempt; `out` may be partly written
};

// Reads the newest whole frame into `out` (3,686,400 bytes), turning the stored bottom-up
// rows upright in that one copy. `counter` receives the frame counter read with it.
inline FrameRead read_newest_frame(const std::uint8_t* base, std::uint8_t* out,
                                   std::uint64_t& counter, int attempts = 4) {
  counter = get_u64(base, kFrameCounterAt);
  if (counter == 0) return FrameRead::none;
  auto* shared = const_cast<std::uint8_t*>(base);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const std::uint32_t slot = get_u32(base, kLatestSlotAt);
    if (slot >= kSlotCount) return FrameRead::none;
    auto sequence = word<std::uint32_t>(shared, slot_at(slot));
    const std::uint32_t before = sequence.load(std::memory_order_acquire);
    if (before % 2 != 0) continue;
    const std::uint8_t* pixels = base + pixels_at(slot);
    for (std::size_t r = 0; r < kHeight; ++r)
      std::memcpy(out + r * kStride, pixels + (kHeight - 1 - r) * kStride, kStride);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence.load(std::memory_order_relaxed) == before) return FrameRead::copied;
  }
  return FrameRead::busy;
}

// A viewer's seat, kept by the one thread that streams.
struct Seat {
  bool held = false;
  std::uint32_t index = 0;
  std::uint64_t token = 0;
  std::uint64_t next_attempt_ms = 0;
};

// Claims the first free seat with a new token; answers whether one was had.
inline bool claim_seat(std::uint8_t* base, Seat& seat, std::uint64_t now) {
  const std::uint64_t token = word<std::uint64_t>(base, kNextTokenAt).fetch_add(1) + 1;
  for (std::uint32_t i = 0; i < kSeatCount; ++i) {
    auto owner = word<std::uint64_t>(base, seat_at(i));
    if (owner.load() != 0) continue;
    word<std::uint64_t>(base, seat_at(i) + 8).store(now);
    std::uint64_t expected = 0;
    if (owner.compare_exchange_strong(expected, token)) {
      seat = Seat{true, i, token, seat.next_attempt_ms};
      return true;
    }
  }
  seat.held = false;
  return false;
}

// The heartbeat of a held seat; a seat lost meanwhile (cleared as stale or taken) is
// claimed again with a new token, at most once per 500 ms.
inline void keep_seat(std::uint8_t* base, Seat& seat, std::uint64_t now) {
  if (seat.held) {
    if (word<std::uint64_t>(base, seat_at(seat.index)).load() == seat.token) {
      word<std::uint64_t>(base, seat_at(seat.index) + 8).store(now);
      return;
    }
    seat.held = false;
  }
  if (now < seat.next_attempt_ms) return;
  seat.next_attempt_ms = now + 500;
  claim_seat(base, seat, now);
}

// Gives a held seat back, unless it meanwhile belongs to someone else.
inline void release_seat(std::uint8_t* base, Seat& seat) {
  if (!seat.held) return;
  std::uint64_t expected = seat.token;
  word<std::uint64_t>(base, seat_at(seat.index)).compare_exchange_strong(expected, 0);
  seat.held = false;
}

// The live seats; a seat silent for more than 1000 ms is freed and not counted. A heartbeat
// later than `now` counts as age 0.
inline std::uint32_t count_live_seats(std::uint8_t* base, std::uint64_t now) {
  std::uint32_t live = 0;
  for (std::uint32_t i = 0; i < kSeatCount; ++i) {
    auto owner = word<std::uint64_t>(base, seat_at(i));
    std::uint64_t token = owner.load();
    if (token == 0) continue;
    const std::uint64_t beat = word<std::uint64_t>(base, seat_at(i) + 8).load();
    const std::uint64_t age = beat > now ? 0 : now - beat;
    if (age <= kSeatStaleMs)
      ++live;
    else
      owner.compare_exchange_strong(token, 0);
  }
  return live;
}

}  // namespace orvane::platform::vcam
