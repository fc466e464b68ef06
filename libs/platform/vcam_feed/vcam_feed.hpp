// The virtual camera's feed: the frame section that this program writes the camera picture
// into (1280×720 BGRA frames in a ring of three slots) and the viewer section in which each
// camera that streams holds a seat.
//
// The linux implementation keeps both sections in this user's POSIX shared memory
// ("/orvane-vcam-frames-<uid>" and "/orvane-vcam-viewers-<uid>", 0600, never unlinked), laid
// out as vcam_sections.hpp says; the camera plug-in (apps/vcam) reads them. The memory
// implementation is for tests.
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
#include "platform/vcam_feed/vcam_sections.hpp"

namespace orvane::platform {

inline constexpr std::uint32_t kVcamWidth = vcam::kWidth;
inline constexpr std::uint32_t kVcamHeight = vcam::kHeight;
inline constexpr std::size_t kVcamFrameBytes = vcam::kFrameBytes;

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
void watch_vcam_viewers(VcamFeed& feed, const std::atomic<bool>& stop,
                        const std::function<void(std::optional<std::int64_t>)>& report);

// The shared-memory feed of this user: the frame section is created (or opened) and its
// header written on the first `present` or `publish`; publishes are serialised.
std::shared_ptr<VcamFeed> shm_vcam_feed();
// A feed that is never present: for a build that ships no camera.
std::shared_ptr<VcamFeed> no_vcam_feed();

// Creates or opens one of the sections, 0600, refusing one owned by another user, open to
// others or of another size, and maps it for writing.
Result<vcam::Mapping> open_vcam_section(const std::string& name, std::size_t size);

// For tests only: removes both sections' names (ORVANE_VCAM_TAG names a test's own). The
// program itself never removes them.
void remove_vcam_sections();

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
