// Services the Hub holds for other modules. Each module that owns one extends its
// interface here and gives the Hub its implementation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The screen-capture backend (supported, permitted, sources, windows, start_stream,
// screenshot) is the screen-capture library's own interface.
#include "orvane/base/result.hpp"
#include "orvane/screen_capture/capture_backend.hpp"

namespace orvane::hub {

// Creates and removes virtual monitors: displays without a screen, each shared with one
// client. Displays are named by their display numbers.
class VirtualMonitorBackend {
 public:
  virtual ~VirtualMonitorBackend() = default;
  // Whether this computer can carry virtual monitors at all.
  virtual bool supported() const = 0;
  // Whether they need no further set-up (the answer is cached for a few seconds).
  virtual bool ready() const = 0;
  // A new display of that size for the client's serial, or the failure's code text
  // ("unsupported", "disabled", "invalid-dimensions", "limit-reached", "creation-failed").
  virtual Result<std::uint32_t> create(std::uint32_t width, std::uint32_t height,
                                       std::uint32_t serial) = 0;
  // False when the display mirrors another.
  virtual bool is_separate_display(std::uint32_t display) = 0;
  // Moves the display to the right of the others; false when it could not be placed.
  virtual bool place_after_others(std::uint32_t display) = 0;
  // Moves the display beside the others on a side (0 left, 1 right, 2 top, 3 bottom), or
  // at (dx, dy) from an anchor display's corner while that display exists.
  virtual bool place(std::uint32_t display, std::uint8_t side, std::optional<std::uint32_t> anchor,
                     std::int32_t dx, std::int32_t dy) = 0;
  // Every display with its bounds (x, y, width, height).
  virtual std::vector<std::pair<std::uint32_t, std::array<double, 4>>> display_rects() = 0;
  // Removes a display this process made; others are left alone.
  virtual void destroy(std::uint32_t display) = 0;
  virtual std::vector<std::uint32_t> created_displays() = 0;
  // Sets up, or removes, what virtual monitors need on this computer.
  virtual Status set_up() = 0;
  virtual Status remove() = 0;
};

// The capture library, as far as the settings change it.
class CaptureStoreLink {
 public:
  virtual ~CaptureStoreLink() = default;
  virtual void set_naming_template(std::string_view text) = 0;
  virtual void set_retention_days(std::uint32_t archived_days, std::uint32_t backup_days) = 0;
  // Whether captures are read (text recognition) after they are taken.
  virtual void set_reading(bool on) = 0;
};

// The blob store, as far as the settings and the Hub's commands reach it.
class BlobStoreLink {
 public:
  virtual ~BlobStoreLink() = default;
  virtual void set_retention(std::uint64_t cap_bytes, std::uint32_t grace_days) = 0;
  // Drops every reference of kind "file" to the blob with this content hash, so that the
  // blob can be swept once nothing else holds it.
  virtual Status release_file(std::string_view hash) = 0;

  // One stored blob.
  struct Blob {
    std::string hash;
    std::uint64_t size = 0;
    std::int64_t completed_at_ms = 0;
  };
  // Every stored blob, in the store's order; a failed read is an error.
  virtual Result<std::vector<Blob>> list_blobs() const = 0;
  // The (consumer, key) pairs holding a blob, oldest first; a failed read is an error.
  virtual Result<std::vector<std::pair<std::string, std::string>>> referrers(
      std::string_view hash) const = 0;
};

}  // namespace orvane::hub
