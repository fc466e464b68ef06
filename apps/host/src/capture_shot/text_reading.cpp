#include "capture_shot/text_reading.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture_shot/regions.hpp"
#include "capture_shot/visible_windows.hpp"
#include "captures/manifest.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"
#include "orvane/base/fs.hpp"
#include "captures/text.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/ax_tree/ax_service.hpp"

namespace orvane::capture_shot {
namespace {

constexpr std::size_t kMaxDisplayWindows = 12;
constexpr std::string_view kAxShotLog = "orvane::ax_shot";

std::optional<std::int64_t> int_of(const json::Value& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) return static_cast<std::int64_t>(v.get<double>());
  return std::nullopt;
}

std::optional<captures::Box> box_of(const json::Value& v) {
  captures::Box b{};
  if (v.is_array() && v.size() == 4) {
    for (std::size_t i = 0; i < 4; ++i) {
      auto n = int_of(v[i]);
      if (!n) return std::nullopt;
      b[i] = *n;
    }
    return b;
  }
  if (v.is_object()) {
    const char* keys[] = {"x", "y", "width", "height"};
    for (std::size_t i = 0; i < 4; ++i) {
      auto it = v.find(keys[i]);
      if (it == v.end()) return std::nullopt;
      auto n = int_of(*it);
      if (!n) return std::nullopt;
      b[i] = *n;
    }
    return b;
  }
  return std::nullopt;
}

bool flag(const json::Value& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

bool overlaps(const captures::Box& a, const captures::Box& b) {
  return b[0] < a[0] + a[2] && a[0] < b[0] + b[2] && b[1] < a[1] + a[3] && a[1] < b[1] + b[3];
}

std::optional<double> number_of(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

std::optional<TextPass> text_pass_from_json(const json::Value& v) {
  auto pass = json::decode_value<TextPass>(v);
  if (!pass.ok()) return std::nullopt;
  return std::move(pass).value();
}

std::optional<TextPass> drop_text_under_rects(const TextPass& pass,
                                              const std::vector<captures::Box>& boxes) {
  if (boxes.empty()) return pass;
  TextPass out;
  out.engine = pass.engine;
  for (const auto& line : pass.lines) {
    const auto& b = line.bbox;
    bool hidden = false;
    if (b[2] > 0 && b[3] > 0) {
      hidden = std::any_of(boxes.begin(), boxes.end(), [&](const captures::Box& r) {
        return r[2] > 0 && r[3] > 0 && overlaps(b, r);
      });
    }
    if (!hidden) out.lines.push_back(line);
  }
  if (out.lines.empty()) return std::nullopt;
  return out;
}

std::optional<TextPass> crop_text_lines(const TextPass& pass, const TextCrop& c) {
  const std::int64_t cx = c.crop.x, cy = c.crop.y, cw = c.crop.width, ch = c.crop.height;
  TextPass out;
  out.engine = pass.engine;
  for (const auto& line : pass.lines) {
    const auto [x, y, w, h] = line.bbox;
    if (!(w * h > 0)) continue;
    std::int64_t kw = std::min(cx + cw, x + w) - std::max(x, cx);
    std::int64_t kh = std::min(cy + ch, y + h) - std::max(y, cy);
    if (kw < 1) kw = 0;
    if (kh < 1) kh = 0;
    if (static_cast<double>(kw * kh) / static_cast<double>(w * h) < 0.5) continue;
    TextLine kept = line;
    kept.bbox = {std::max(x, cx) - cx + c.offset_x, std::max(y, cy) - cy + c.offset_y, kw, kh};
    kept.clipped = kw != w || kh != h;
    out.lines.push_back(std::move(kept));
  }
  if (out.lines.empty()) return std::nullopt;
  return out;
}

std::optional<TextPass> text_pass(const json::Value& record) {
  if (!record.is_object()) return std::nullopt;
  auto ocr = record.find("ocr");
  if (ocr == record.end() || ocr->is_null()) return std::nullopt;
  auto stored = text_pass_from_json(*ocr);
  if (!stored) return std::nullopt;

  std::vector<captures::Box> boxes;
  if (auto m = record.find("mosaics"); m != record.end() && m->is_array()) {
    for (const auto& b : *m) {
      if (auto box = box_of(b)) boxes.push_back(*box);
    }
  }
  auto pass = drop_text_under_rects(*stored, boxes);
  if (!pass) return std::nullopt;

  std::uint32_t fw = 0, fh = 0;
  if (auto f = record.find("frame"); f != record.end() && f->is_object()) {
    fw = static_cast<std::uint32_t>(number_of(*f, "width").value_or(0));
    fh = static_cast<std::uint32_t>(number_of(*f, "height").value_or(0));
  }
  PixelRect crop{0, 0, fw, fh};
  if (auto c = record.find("crop"); c != record.end() && c->is_object()) {
    Region r{number_of(*c, "x").value_or(0), number_of(*c, "y").value_or(0),
             number_of(*c, "width").value_or(0), number_of(*c, "height").value_or(0)};
    auto px = region_to_pixels(r, fw, fh);
    if (!px) return std::nullopt;
    crop.x = std::min(px->x, fw - 1);
    crop.y = std::min(px->y, fh - 1);
    crop.width = std::min(px->width, fw - crop.x);
    crop.height = std::min(px->height, fh - crop.y);
  }
  TextCrop text_crop;
  text_crop.crop = crop;
  if (auto f = record.find("framing"); f != record.end() && f->is_object()) {
    if (auto p = f->find("placement"); p != f->end() && p->is_object()) {
      if (number_of(*p, "width").value_or(0) != 0 && number_of(*p, "height").value_or(0) != 0) {
        text_crop.offset_x = static_cast<std::int64_t>(number_of(*p, "x").value_or(0));
        text_crop.offset_y = static_cast<std::int64_t>(number_of(*p, "y").value_or(0));
      }
    }
  }
  return crop_text_lines(*pass, text_crop);
}

Result<TextPass> capture_text(const captures::CaptureStore& store, std::string_view id_text,
                              const CaptureTextReader& read_capture_text) {
  ORVANE_ASSIGN(captures::CaptureId id, captures::CaptureId::parse(id_text));
  if (auto r = captures::read_edit_record(store, id); r && flag(*r, "readingOff")) {
    return fail("the operator has asked that nothing be read off capture " + id.str());
  }
  if (auto r = captures::read_edit_record(store, id); r && flag(*r, "textOff")) {
    return fail("the operator has left the text out of capture " + id.str());
  }
  if (!read_capture_text) return fail("capture " + id.str() + " is not editable");
  ORVANE_ASSIGN(TextPass read, read_capture_text(store, id));
  auto record = captures::read_edit_record(store, id);
  if (!record) return fail("capture " + id.str() + " is not editable");
  if (auto pass = text_pass(*record)) return *pass;
  return TextPass{read.engine, {}};
}

std::pair<double, std::string> scene_text_item(const json::Value& fields, std::string text) {
  double z = 0;
  if (fields.is_object()) {
    if (auto it = fields.find("z"); it != fields.end() && it->is_number()) z = it->get<double>();
  }
  return {z, std::move(text)};
}

void describe_screenshot(const captures::CaptureStore& store, std::string_view id_text) {
  if (!store.capture_reading()) return;
  auto id = captures::CaptureId::parse(id_text);
  if (!id.ok()) return;
  auto record = captures::read_edit_record(store, *id);
  if (!record || !record->is_object()) return;
  if (auto g = record->find("guess"); g != record->end() && !g->is_null()) return;

  // What a description model would be given.
  struct Inputs {
    std::string kind = "Screenshot";
    std::optional<std::string> app, window_title, url;
    std::vector<std::string> lines;
    std::vector<std::string> typed;
  } inputs;
  if (auto dir = captures::capture_dir_path(store, id->str()); dir.ok()) {
    if (auto m = captures::read_capture_manifest(*dir)) {
      inputs.app = m->app;
      inputs.window_title = m->window_title;
      inputs.url = m->url;
    }
  }
  if (auto pass = text_pass(*record)) {
    for (auto& l : pass->lines) inputs.lines.push_back(l.text);
  }
  if (auto scene = record->find("scene"); scene != record->end() && scene->is_object()) {
    std::vector<std::pair<double, std::string>> items;
    if (auto shapes = scene->find("shapes"); shapes != scene->end() && shapes->is_array()) {
      for (const auto& shape : *shapes) {
        if (!shape.is_object()) continue;
        auto fields = shape.find("fields");
        if (fields == shape.end() || !fields->is_object()) continue;
        if (fields->value("type", json::Value()) != "text") continue;
        if (fields->value("deleted", json::Value(false)) == true) continue;
        auto geometry = fields->find("geometry");
        if (geometry == fields->end()) continue;
        std::string text;
        if (geometry->is_object()) {
          if (auto t = geometry->find("text"); t != geometry->end() && t->is_string()) {
            text = t->get<std::string>();
          }
        }
        text = captures::text::trim_unicode_space(text);
        if (text.empty()) continue;
        items.push_back(scene_text_item(*fields, std::move(text)));
      }
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
      // Total order of reals: NaN sorts above everything.
      if (std::isnan(a.first) || std::isnan(b.first))
        return !std::isnan(a.first) && std::isnan(b.first);
      return a.first < b.first;
    });
    for (auto& [z, text] : items) inputs.typed.push_back(std::move(text));
  }
  (void)inputs;
  const Error err = Error("this build has no on-device model");
  log::info(kLogTarget, "capture {}: not described: {}", id->str(), err.text());
}

// ---- the window reading ----

std::vector<platform::ScreenRect> visible_rects(const platform::ScreenRect& rect,
                                                const std::vector<platform::ScreenRect>& covering) {
  std::vector<platform::ScreenRect> pieces = {rect};
  for (const auto& c : covering) {
    std::vector<platform::ScreenRect> next;
    for (const auto& p : pieces) {
      const std::int64_t px1 = std::int64_t(p.x) + p.width, py1 = std::int64_t(p.y) + p.height;
      const std::int64_t cx1 = std::int64_t(c.x) + c.width, cy1 = std::int64_t(c.y) + c.height;
      if (c.width <= 0 || c.height <= 0 || cx1 <= p.x || px1 <= c.x || cy1 <= p.y || py1 <= c.y) {
        next.push_back(p);
        continue;
      }
      const std::int32_t top = std::max(p.y, c.y),
                         bottom = static_cast<std::int32_t>(std::min(py1, cy1));
      if (c.y > p.y) next.push_back({p.x, p.y, p.width, c.y - p.y});
      if (cy1 < py1)
        next.push_back(
            {p.x, static_cast<std::int32_t>(cy1), p.width, static_cast<std::int32_t>(py1 - cy1)});
      if (c.x > p.x) next.push_back({p.x, top, c.x - p.x, bottom - top});
      if (cx1 < px1)
        next.push_back({static_cast<std::int32_t>(cx1), top, static_cast<std::int32_t>(px1 - cx1),
                        bottom - top});
    }
    pieces = std::move(next);
  }
  std::erase_if(pieces, [](const platform::ScreenRect& r) { return r.width < 2 || r.height < 2; });
  return pieces;
}

std::optional<std::vector<UiWindowEntry>> window_info_for_source(screen_capture::Displays& displays,
                                                                 std::string_view source_id) {
  auto bounds = displays.display_bounds_of_source(source_id);
  if (!bounds) return std::nullopt;
  const platform::ScreenRect display{
      static_cast<std::int32_t>(bounds->x), static_cast<std::int32_t>(bounds->y),
      static_cast<std::int32_t>(bounds->width), static_cast<std::int32_t>(bounds->height)};
  std::vector<UiWindowEntry> out;
  std::vector<platform::ScreenRect> in_front;
  auto listed = displays.screen().windows(kVisibleWindowLimit);
  std::vector<platform::TopLevelWindow> all =
      listed.ok() ? *listed : std::vector<platform::TopLevelWindow>{};
  for (const auto& v : windows_in_rect(*bounds, visible_window_list(displays.screen()))) {
    if (out.size() == kMaxDisplayWindows) break;
    platform::ScreenRect rect{static_cast<std::int32_t>(v.x), static_cast<std::int32_t>(v.y),
                              static_cast<std::int32_t>(v.width),
                              static_cast<std::int32_t>(v.height)};
    const auto uncovered = visible_rects(rect, in_front);
    std::vector<std::array<double, 4>> front;
    for (const auto& f : in_front) {
      front.push_back({double(f.x), double(f.y), double(f.width), double(f.height)});
    }
    in_front.push_back(rect);
    // Only what shows on this display counts.
    const bool shows = std::any_of(uncovered.begin(), uncovered.end(), [&](const auto& piece) {
      const std::int32_t x0 = std::max(piece.x, display.x), y0 = std::max(piece.y, display.y);
      const std::int32_t x1 = std::min(piece.x + piece.width, display.x + display.width);
      const std::int32_t y1 = std::min(piece.y + piece.height, display.y + display.height);
      return x1 - x0 >= 2 && y1 - y0 >= 2;
    });
    if (!shows) continue;
    UiWindowEntry w;
    w.id = "window:" + std::to_string(v.id);
    w.app = v.app.value_or(v.title.value_or("Window"));
    if (v.title && *v.title != w.app) w.title = v.title;
    w.window.window = v.id;
    for (const auto& t : all) {
      if (t.id == v.id) w.window.process_id = t.process_id;
    }
    w.window.title = v.title.value_or("");
    w.window.rect = base::IntRect{rect.x, rect.y, rect.width, rect.height};
    w.in_front = std::move(front);
    out.push_back(std::move(w));
  }
  return out;
}

namespace {

constexpr auto kAxShotWait = std::chrono::seconds(12);

// Owns the reading's thread: a handle let go of before the reading ends waits for it. The
// first wait lasts at most 12 seconds; what it got is kept for the waits after it.
class AxReaderHandle : public captures::WindowReaderHandle {
 public:
  AxReaderHandle(std::shared_future<std::optional<UiPass>> result, base::OwnedThread thread)
      : result_(std::move(result)), thread_(std::move(thread)) {}
  Result<UiPass> wait() override {
    std::call_once(once_, [&] {
      if (result_.wait_for(kAxShotWait) != std::future_status::ready) {
        log::warn(kAxShotLog, "AX shot: gave up waiting after {}", debug_duration(kAxShotWait));
        answer_ = fail("the window reading did not finish in time");
        return;
      }
      try {
        auto pass = result_.get();
        if (pass) {
          answer_ = std::move(*pass);
        } else {
          answer_ = fail("no window could be read");
        }
      } catch (const std::exception& e) {
        answer_ = fail(std::string("window reading ended abnormally: ") + e.what());
      }
    });
    return answer_;
  }

 private:
  std::shared_future<std::optional<UiPass>> result_;
  std::once_flag once_;
  Result<UiPass> answer_ = fail("not read");
  base::OwnedThread thread_;  // last: it goes first
};

}  // namespace

std::optional<UiPass> run_ax_shot(platform::ax::AxTreeReader& reader,
                                  platform::ax::AxTreeCache* cache,
                                  const std::vector<UiWindowEntry>& windows,
                                  const CaptureGeometry& geometry) {
  const auto started = std::chrono::steady_clock::now();
  // Each window on a thread of its own: an application that does not answer holds only its
  // own window. The windows keep their order whatever order the threads end in.
  std::vector<std::optional<UiWindow>> read(windows.size());
  {
    std::vector<std::thread> threads;
    threads.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      threads.emplace_back([&, i] {
        try {
          read[i] = read_window_ui(reader, cache, windows[i], geometry);
        } catch (const std::exception&) {
          read[i].reset();
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  UiPass pass;
  pass.engine = std::string(kUiEngine);
  for (auto& w : read) {
    if (w) pass.windows.push_back(std::move(*w));
  }
  log::info(kAxShotLog, "AX shot: {} of {} windows in {}", pass.windows.size(), windows.size(),
            debug_duration(std::chrono::steady_clock::now() - started));
  if (pass.windows.empty()) return std::nullopt;
  return pass;
}

std::shared_ptr<captures::WindowReaderHandle> spawn_capture_ax_reader(const WindowReading& reading,
                                                                      std::string source_id,
                                                                      std::uint32_t width,
                                                                      std::uint32_t height) {
  if (width == 0 || height == 0 || !reading.displays || !reading.trees) return nullptr;
  screen_capture::Displays& displays = *reading.displays;
  std::optional<screen_capture::SourceRect> area;
  std::vector<UiWindowEntry> windows;
  if (source_id.starts_with("window:")) {
    auto geometry = displays.window_bounds_of_source(source_id);
    if (!geometry) return nullptr;
    area = geometry->rect;
  } else {
    area = displays.display_bounds_of_source(source_id);
  }
  if (!area || !(area->width > 0) || !(area->height > 0)) return nullptr;
  if (source_id.starts_with("window:")) {
    UiWindowEntry w;
    w.id = source_id;
    auto number = parse_window_number(std::string_view(source_id).substr(7));
    w.window.window = number.value_or(0);
    std::optional<std::string> app;
    if (auto info = displays.screen().window(w.window.window)) {
      app = info->app;
      w.window.process_id = info->process_id;
      w.window.title = info->title;
      if (!info->title.empty()) w.title = info->title;
    }
    auto label = window_source_label(displays.screen(), source_id);
    w.app = app.value_or(label ? label->first : "Window");
    if (w.title == w.app) w.title.reset();
    w.window.rect = base::IntRect{static_cast<std::int32_t>(area->x), static_cast<std::int32_t>(area->y),
                                  static_cast<std::int32_t>(area->width),
                                  static_cast<std::int32_t>(area->height)};
    windows.push_back(std::move(w));
  } else {
    auto shown = window_info_for_source(displays, source_id);
    if (!shown || shown->empty()) return nullptr;
    windows = std::move(*shown);
  }

  const CaptureGeometry geometry{double(area->x), double(area->y), double(area->width),
                                 double(area->height), width, height};
  auto promise = std::make_shared<std::promise<std::optional<UiPass>>>();
  std::shared_future<std::optional<UiPass>> future = promise->get_future().share();
  auto trees = reading.trees;
  auto cache = reading.cache;
  base::OwnedThread thread;
  try {
    thread = base::OwnedThread("capture-ax", [promise, trees, cache, windows = std::move(windows),
                                              geometry](const base::CancelToken&) {
      try {
        promise->set_value(run_ax_shot(*trees, cache.get(), windows, geometry));
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
  } catch (const std::exception&) {
    return nullptr;
  }
  return std::make_shared<AxReaderHandle>(std::move(future), std::move(thread));
}

TextPass text_pass_of_lines(std::vector<platform::ocr::RecognizedLine> lines) {
  TextPass pass;
  pass.engine = std::string(platform::ocr::kEngine);
  for (auto& l : platform::ocr::in_reading_order(std::move(lines))) {
    TextLine line;
    line.id = std::move(l.id);
    line.text = std::move(l.text);
    line.bbox = {l.bbox[0], l.bbox[1], l.bbox[2], l.bbox[3]};
    line.confidence = l.confidence;
    pass.lines.push_back(std::move(line));
  }
  return pass;
}

void read_capture_text_into_record(const captures::CaptureStore& store, const captures::CaptureId& id) {
  constexpr std::string_view kTextTarget = "orvane::capture_shot::text";
  auto record = captures::read_edit_record_typed(store, id);
  if (!record) {
    log::info(kTextTarget, "capture {}: text not read: no edit record", id.str());
    return;
  }
  if (record->ocr) return;
  auto png = base::read_file(captures::source_frame_path(store, id));
  if (!png.ok()) {
    log::info(kTextTarget, "capture {}: text not read: {}", id.str(), png.error_text());
    return;
  }
  auto lines = platform::ocr::ocr_image_file(*png);
  if (!lines.ok()) {
    log::info(kTextTarget, "capture {}: text not read: {}", id.str(), lines.error_text());
    return;
  }
  const TextPass pass = text_pass_of_lines(std::move(*lines));
  // Stored under the capture's record lock, on the record as it is now: a change another
  // writer made while the text was being read is kept, and a reading stored meanwhile wins.
  bool stored = false;
  Status st = captures::update_edit_record(store, id, [&](capture_edit::EditRecord& now) {
    if (now.ocr) return false;
    now.ocr = pass;
    stored = true;
    return true;
  });
  if (!st.ok()) {
    log::info(kTextTarget, "capture {}: text not recorded: {}", id.str(), st.error_text());
    return;
  }
  if (stored)
    log::info(kTextTarget, "capture {}: read {} line(s) of text", id.str(), pass.lines.size());
}

}  // namespace orvane::capture_shot
