// Services the Hub holds for other modules. Each module that owns one extends its
// interface here and gives the Hub its implementation.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The screen-capture backend (supported, permitted, sources, windows, start_stream,
// screenshot) is the screen-capture library's own interface.
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "server/net/offered_blob.hpp"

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

  // ---- content by hash (drawing pictures) ----
  // The folder of the blobs' files, named by their SHA-256 in lower-case hex; none while
  // the store is not open.
  virtual std::optional<std::filesystem::path> folder() const { return std::nullopt; }
  // The blob's row when the store has one for the hash and its file is present.
  virtual std::optional<Blob> stored_blob(std::string_view /*hash*/) const { return std::nullopt; }
  // The byte ranges [from, to) of the blob still missing: none when it is stored, the
  // whole (0, size) when no part of it is here, else the gaps of its partial file.
  virtual std::vector<std::pair<std::uint64_t, std::uint64_t>> missing_ranges(
      std::string_view /*hash*/, std::uint64_t size) const {
    return {{0, size}};
  }
  // Where the bytes of a blob being fetched go: chunks at offsets, then one finish.
  class PartSink {
   public:
    virtual ~PartSink() = default;
    virtual Status write(std::uint64_t offset, std::string_view bytes) = 0;
    // Ends the fetch. A complete end stores the blob only when every byte is present and
    // the bytes hash to the blob's name; otherwise it fails and nothing is stored.
    virtual Status finish(bool complete) = 0;
  };
  // Opens the blob's partial file for writing from `from`. Errors: "not a blob hash", "the
  // blob is already stored", "a fetch of this blob is in progress", or the open's error.
  virtual Result<std::shared_ptr<PartSink>> fetch_blob(std::string_view /*hash*/,
                                                       std::uint64_t /*size*/,
                                                       std::uint64_t /*from*/) {
    return fail(ErrorKind::unavailable, "the blob store is not open");
  }
  // Claims a blob for (consumer, key); a repeated claim changes nothing.
  virtual Status add_referrer(std::string_view /*hash*/, std::string_view /*consumer*/,
                              std::string_view /*key*/) {
    return fail(ErrorKind::unavailable, "the blob store is not open");
  }
  // Drops that consumer's claims under that key; an unclaimed blob is swept later.
  virtual void release_referrer(std::string_view /*consumer*/, std::string_view /*key*/) {}
};

using OfferedBlob = net::OfferedBlob;
// An offer of blobs this host makes to its peers (or a peer makes to it).
struct TransferOffer {
  std::string id;
  std::string consumer;
  std::string name;
  std::uint64_t size = 0;
  std::vector<OfferedBlob> blobs;
  std::optional<json::Value> meta;  // an object: what the consumer says about the offer
  std::optional<net::Preview> preview;
  bool operator==(const TransferOffer&) const = default;
};
// Serves the ranges a peer fetches of an offered blob.
class BlobSource {
 public:
  virtual ~BlobSource() = default;
  virtual Result<std::string> read_range(std::string_view hash, std::uint64_t from,
                                         std::uint64_t to) = 0;
};
// The receiving end of a fetch from a peer.
class FetchTarget {
 public:
  virtual ~FetchTarget() = default;
  virtual Status write(std::uint64_t offset, std::string_view bytes) = 0;
  // `complete`: every byte of the range arrived.
  virtual void finish(bool complete) = 0;
};
// A connected peer's transfer engine.
class TransferEngine {
 public:
  virtual ~TransferEngine() = default;
  // Holds the offer for the peer and announces it.
  virtual Status offer(const TransferOffer& offer, std::shared_ptr<BlobSource> source) = 0;
  // Withdraws the offer and ends the fetches still served for it.
  virtual void retract_offer(std::string_view offer_id) = 0;
  // Asks the peer for [from, to) of a blob it offered; the bytes go to the target.
  virtual Result<std::uint64_t> fetch(std::string_view hash, std::uint64_t from, std::uint64_t to,
                                      std::shared_ptr<FetchTarget> target) = 0;
};

// The host's standing offers to its peers, each with the source that serves it: every
// connected peer's engine holds them and a peer that connects later is given them.
// Reached as `hub.area<StandingOffers>()`; one lock, held only to copy or change the list.
class StandingOffers {
 public:
  struct Entry {
    TransferOffer offer;
    std::shared_ptr<BlobSource> source;
  };
  // Replaces a standing offer with the same id, else appends.
  void add(TransferOffer offer, std::shared_ptr<BlobSource> source) {
    std::lock_guard lock(mu_);
    remove_locked(offer.id);
    entries_.push_back({std::move(offer), std::move(source)});
  }
  void remove(std::string_view id) {
    std::lock_guard lock(mu_);
    remove_locked(id);
  }
  std::vector<Entry> list() const {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  void remove_locked(std::string_view id) {
    std::erase_if(entries_, [&](const Entry& e) { return e.offer.id == id; });
  }
  mutable std::mutex mu_;
  std::vector<Entry> entries_;
};

}  // namespace orvane::hub
