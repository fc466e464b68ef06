// Services the Hub holds for other modules. Each module that owns one extends its
// interface here and gives the Hub its implementation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The screen-capture backend (supported, permitted, sources, windows, start_stream,
// screenshot) is the screen-capture library's own interface.
#include "orvane/base/result.hpp"
#include "orvane/screen_capture/capture_backend.hpp"

namespace orvane::hub {

// Creates and removes virtual monitors.
class VirtualMonitorBackend {
 public:
  virtual ~VirtualMonitorBackend() = default;
  virtual bool supported() const = 0;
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
