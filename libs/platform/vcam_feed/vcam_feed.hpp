// The virtual camera's feed: the frame section that this program writes the camera picture
// into (1280×720 BGRA frames in a ring of slots) and the viewer section in which each
// application that has the virtual camera open holds a seat.
//
// The linux implementation keeps both sections in POSIX shared memory of this user
// ("/orvane-vcam-frames-<uid>" and "/orvane-vcam-seats-<uid>", 0600), which any reader of
// this user can open and take a seat in (`take_vcam_seat`). No camera device is made from
// them: that needs a loopback camera driver or a media server's camera node, which this
// program does not install. The memory implementation is for tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "orvane/base/result.hpp"

namespace orvane::platform {

inline constexpr std::uint32_t kVcamWidth = 1280;
inline constexpr std::uint32_t kVcamHeight = 720;
inline constexpr std::size_t kVcamFrameBytes = std::size_t(kVcamWidth) * kVcamHeight * 4;

// The open viewer section.
class VcamViewers {
 public:
  virtual ~VcamViewers() = default;
  // The applications that have the virtual camera open now.
  virtual std::int64_t count() = 0;
};

class VcamFeed {
 public:
  virtual ~VcamFeed() = default;
  // Whether the frame section exists. It is made on the first call, once per feed; a failed
  // creation stays failed.
  virtual bool present() = 0;
  // Writes one 1280×720 BGRA frame into the next slot of the frame section; a frame of
  // another length, or no section, writes nothing.
  virtual void publish(std::span<const std::uint8_t> bgra) = 0;
  // Opens the viewer section; the error says why it cannot be.
  virtual Result<std::unique_ptr<VcamViewers>> open_viewers() = 0;
};

// The viewer watch loop: opens the viewer section and, until `stop` is set, reports its count
// every 200 ms (the first at once); when the section cannot be opened it logs
// "vcam viewers: couldn't open the seat section: <error>", reports once that the count cannot
// be told (none) and returns. The section is closed when it ends.
void count_vcam_viewers(VcamFeed& feed, const std::atomic<bool>& stop,
                        const std::function<void(std::optional<std::int64_t>)>& report);

// The shared-memory feed of this user; `tag` replaces the user id in the section names
// (tests give their own).
std::shared_ptr<VcamFeed> shm_vcam_feed(std::optional<std::string> tag = std::nullopt);

// A reader's seat in a shared-memory viewer section: counted while the seat is held and its
// process lives. Fails when the section cannot be opened or every seat is taken.
class VcamSeat {
 public:
  virtual ~VcamSeat() = default;
};
Result<std::unique_ptr<VcamSeat>> take_vcam_seat(std::optional<std::string> tag = std::nullopt);
// The latest frame in a shared-memory frame section with its sequence number (0: none yet).
Result<std::pair<std::uint64_t, std::string>> read_vcam_frame(
    std::optional<std::string> tag = std::nullopt);

// Removes both shared-memory sections' names (mappings already open stay usable).
void remove_vcam_sections(std::optional<std::string> tag = std::nullopt);

// For tests: a feed whose section exists or not, whose viewer count is set by hand (none:
// the viewer section cannot be opened), and which counts what is published.
class MemoryVcamFeed final : public VcamFeed {
 public:
  void set_present(bool present);
  void set_viewers(std::optional<std::int64_t> viewers);
  std::uint64_t published() const;
  bool present() override;
  void publish(std::span<const std::uint8_t> bgra) override;
  Result<std::unique_ptr<VcamViewers>> open_viewers() override;

 private:
  mutable std::mutex mu_;
  bool present_ = true;
  std::optional<std::int64_t> viewers_ = 0;
  std::uint64_t published_ = 0;
  friend class MemoryVcamViewers;
};

}  // namespace orvane::platform
