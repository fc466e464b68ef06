// The reading functions every replay reader shares: a track's inline events in time order,
// number and text-list fields of an event, the press and scroll times of a mouse-event list,
// one operation of the scene track, and the pictures of replayed image shapes.
//
// The event readers never fail and never copy: an event list holds pointers into the
// document it was read from and must not outlive it. Numbers are read in any JSON form
// (unsigned, signed, float) as 64-bit floats.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/draw/scene_model.hpp"
#include "orvane/draw/scene_store.hpp"
#include "orvane/json/content.hpp"
#include "orvane/json/value.hpp"

namespace orvane::recording {

namespace fs = std::filesystem;

using EventList = std::vector<const json::Value*>;

// The member `key` of an object; null when `v` is null, no object or has no such member.
const json::Value* find_member(const json::Value* v, std::string_view key);

// The objects of `tracks[name].events` whose `at_secs` is a finite number, stably sorted by
// it (IEEE 754 total order: -0 before +0). Empty for an absent block, entry or array.
EventList sorted_track_events(const json::Value* tracks, std::string_view name);
// `at_secs` when it is a finite number.
std::optional<double> event_at_secs(const json::Value& event);
// The value under `key` when it is a number of any form.
std::optional<double> number_field(const json::Value& object, std::string_view key);
// The string elements of the array under `key`, in order; empty for anything else.
std::vector<std::string> text_list_field(const json::Value& object, std::string_view key);
// The `at_secs` of the events whose `kind` is exactly "down" or "scroll", in list order.
std::vector<double> press_and_scroll_times(const EventList& events);

// One operation of a scene batch: an object by key ("kind", "id", "stamp", "fields"; others
// ignored) or an array of exactly those four. `kind` is a string or null, `id` a string,
// `stamp` {c: number, a: string} or [c, a], `fields` an object. A key given twice refuses
// the operation (read from text or Content, where a repeat can still be seen).
Result<draw::PutOp> read_put_op(const json::Value& value);
Result<draw::PutOp> read_put_op(const json::Content& content);
Result<draw::PutOp> read_put_op_text(std::string_view text);

// Where picture files may be read from: a relative path is taken against `base` (the
// capture's folder); a file is read only when, with every link resolved, it lies inside one
// of `allowed` (the capture's assets folder and the picture store).
struct PictureRoots {
  std::optional<fs::path> base;
  std::vector<fs::path> allowed;
};

// Decodes an encoded picture (the format is recognised from the bytes); none when the bytes
// do not decode. The one place where replay pictures are decoded.
std::optional<canvas::Image> decode_picture(std::span<const std::uint8_t> bytes);

// A source text as a picture: a "data:" URL (";base64" payloads in canonical standard Base64,
// others taken byte for byte), or a file path allowed by `roots`. None for anything that
// cannot be had.
std::optional<canvas::Image> load_picture(std::string_view source, const PictureRoots& roots);

// The pictures of replayed image shapes: the shape's picture id (its blob hash) through the
// resolver, then the shape's own source text; every source text is loaded at most once,
// failures included. Used by one painter's thread.
class ScenePictureSource {
 public:
  using Resolver = std::function<std::optional<std::string>(std::string_view picture_id)>;
  ScenePictureSource() = default;
  ScenePictureSource(Resolver resolver, PictureRoots roots);

  std::optional<canvas::Image> picture_for(const draw::Shape& shape);
  // Loads through the cache.
  std::optional<canvas::Image> load_cached(const std::string& source);
  std::size_t cached() const { return cache_.size(); }

 private:
  Resolver resolver_;
  PictureRoots roots_;
  std::unordered_map<std::string, std::optional<canvas::Image>> cache_;
};

}  // namespace orvane::recording
