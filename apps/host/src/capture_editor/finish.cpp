#include "capture_editor/finish.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <span>

#include "capture_editor/preview.hpp"
#include "capture_editor/save.hpp"
#include "captures/save.hpp"
#include "captures/sources.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/draw/frame_mosaic.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::capture_edit {

namespace {

constexpr std::string_view kFinishLog = "orvane::annot";

std::uint32_t finish_round_u32(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

std::int64_t finish_round_i64(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(std::round(v), -9.0e18, 9.0e18));
}

// The frame's BGRA rows as an RGBA picture of this package's kind.
RgbaImage finish_rgba(const capture_shot::ScreenFrame& frame) {
  auto rgba = capture_shot::bgra_to_rgba(frame);
  return RgbaImage{std::move(rgba.pixels), rgba.width, rgba.height};
}

bool layout_changes_picture(const capture_shot::FramingLayout& layout, std::uint32_t w,
                            std::uint32_t h) {
  return !capture_shot::framing_is_noop(layout, w, h);
}

}  // namespace

double grab_scene_scale(const CaptureGrab& grab) {
  if (!grab.is_window) return grab.frame ? grab.frame->width / 1000.0 : 1.0;
  return grab.has_rect ? 1.28 * grab.px_per_pt : 1.28;
}

std::optional<capture_shot::PixelRect> region_crop(const std::optional<Region>& region,
                                                   std::uint32_t W, std::uint32_t H) {
  if (!region) return std::nullopt;
  const auto c01 = [](double v) { return std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0); };
  const std::uint32_t left = finish_round_u32(c01(region->x) * W);
  const std::uint32_t right = finish_round_u32(c01(region->x + region->width) * W);
  const std::uint32_t top = finish_round_u32(c01(region->y) * H);
  const std::uint32_t bottom = finish_round_u32(c01(region->y + region->height) * H);
  if (!(left < right && top < bottom)) return std::nullopt;
  return capture_shot::PixelRect{left, top, right - left, bottom - top};
}

Result<captures::FinishedCapture> finish_capture(CaptureGrab grab,
                                                 const std::optional<Region>& region,
                                                 const std::optional<FinishFraming>& framing) {
  if (!grab.frame) return fail("capture failed: no frame");
  const capture_shot::ScreenFrame& frame = *grab.frame;
  const auto W = static_cast<std::uint32_t>(frame.width),
             H = static_cast<std::uint32_t>(frame.height);
  // 1.
  const std::optional<capture_shot::PixelRect> chosen = region_crop(region, W, H);
  const bool cropped = chosen.has_value();
  const auto started = std::chrono::steady_clock::now();
  const double unit = grab_scene_scale(grab);

  // 3. The ink.
  std::optional<RgbaImage> ink;
  if (grab.ink_png) {
    if (auto png = pixels::decode_png(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(grab.ink_png->data()), grab.ink_png->size()));
        png && png->width == W && png->height == H) {
      ink = RgbaImage{std::move(png->pixels), png->width, png->height};
    }
  }
  // 4. Mosaics, baked into a copy of the frame.
  std::vector<LogicalAnnotation> annotations;
  std::uint32_t next = 1;
  std::optional<RgbaImage> baked;
  std::vector<draw::LogicalMosaic> mosaics;
  if (grab.scene && grab.scene->is_object()) {
    if (auto it = grab.scene->find("annotations"); it != grab.scene->end() && it->is_array()) {
      // As with the mosaics, one mark that cannot be read fails the finish rather than
      // go missing from the capture.
      for (const auto& v : *it) {
        auto a = read_logical_annotation(v);
        if (!a.ok()) return fail("the capture's annotations could not be read: " + a.error_text());
        annotations.push_back(std::move(*a));
      }
    }
    if (auto it = grab.scene->find("next"); it != grab.scene->end() && it->is_number_unsigned()) {
      next = it->get<std::uint32_t>();
    }
    // A redaction the user asked for never goes missing: mosaics that cannot be read fail
    // the finish, and the caller keeps what it holds.
    if (auto it = grab.scene->find("mosaics"); it != grab.scene->end() && !it->is_null()) {
      auto list = json::decode_value<std::vector<draw::LogicalMosaic>>(*it);
      if (!list.ok()) return fail("the capture's mosaics could not be read: " + list.error_text());
      mosaics = std::move(*list);
    }
    const auto regions = mosaic_regions(mosaics, unit);
    if (!regions.empty()) {
      if (frame.layout != capture_shot::ScreenFrame::Layout::Bgra)
        return fail("screenshot frame is not BGRA");
      baked = finish_rgba(frame);
      draw::apply_mosaic(baked->pixels, W, H, regions);
      log::info(kFinishLog, "capture finish: baked {} mosaic(s) into the frame", regions.size());
    }
  }
  // 5. The pointer's picture. It reads the whole frame as RGBA, which the flattened
  // picture then starts from.
  std::optional<RgbaImage> whole;
  std::optional<PointerSprite> sprite;
  const double picture_scale = grab.pixel_ratio.value_or(grab.has_rect ? grab.px_per_pt : 1.0);
  if (grab.pointer && !grab.pointer->style.off) {
    if (const PointerPictureFn picture = slots::pointer_picture.get()) {
      CursorMark mark = grab.pointer->style;
      mark.at = grab.pointer->at;
      mark.cursor = grab.pointer->shape_id;
      mark.shape_name = grab.pointer->name;
      mark.shape_scale = grab.pointer->scale;
      if (!baked) whole = finish_rgba(frame);
      const RgbaImage& under = baked ? *baked : *whole;
      if (auto p = picture(mark, grab.pointer->at, picture_scale, under); p && p->picture) {
        sprite = PointerSprite{p->picture, finish_round_i64(grab.pointer->at[0] - p->hotspot[0]),
                               finish_round_i64(grab.pointer->at[1] - p->hotspot[1])};
      }
    }
  }
  // 6.
  const capture_shot::PixelRect crop =
      capture_shot::clamp_crop_rect(chosen.value_or(capture_shot::PixelRect{0, 0, W, H}), W, H);
  const capture_shot::FramingLayout* layout = nullptr;
  bool framed = false;
  if (framing && layout_changes_picture(framing->layout, crop.width, crop.height)) {
    layout = &framing->layout;
    framed = true;
  }

  // 7-9. The pictures. Without mosaics or a framing the base is encoded from the frame's
  // rows where they lie, and only a picture something is laid on is copied out of it.
  const bool whole_frame = crop.x == 0 && crop.y == 0 && crop.width == W && crop.height == H;
  const bool overlaid = ink.has_value() || sprite.has_value();
  const auto crop_of_frame = [&] {
    auto c = capture_shot::crop_bgra_frame(
        W, H, std::span<const std::uint8_t>(frame.data.data(), frame.data.size()), crop);
    return RgbaImage{std::move(c.pixels), c.width, c.height};
  };
  // A frame shorter than its size says is cut with zeros where it ends, as a copy.
  const bool base_in_place =
      !baked && !framed && frame.data.size() >= std::size_t(W) * H * 4;
  RgbaImage base;
  if (baked) {
    base = cut_picture(*baked, crop.x, crop.y, crop.width, crop.height);
  } else if (!base_in_place) {
    base = crop_of_frame();
  }
  RgbaImage flat;
  RgbaImage drawing;  // the marks, for a framing's drawing hole
  if (overlaid) {
    if (!base_in_place) {
      flat = base;
    } else if (whole && whole_frame) {
      flat = std::move(*whole);
    } else if (whole) {
      flat = cut_picture(*whole, crop.x, crop.y, crop.width, crop.height);
    } else {
      flat = crop_of_frame();
    }
    // The ink and the pointer on a layer of their own: a framing places it in its drawing
    // hole, over what its effects make of the picture; without one it lies on the picture.
    RgbaImage& marks = framed ? drawing : flat;
    if (framed) drawing = marks_layer(flat);
    if (ink) {
      lay_picture_at(marks, cut_picture(*ink, crop.x, crop.y, crop.width, crop.height), 0, 0);
    }
    if (sprite) {
      lay_picture_at(marks, *sprite->picture, sprite->left - std::int64_t(crop.x),
                     sprite->top - std::int64_t(crop.y));
    }
  }
  whole.reset();
  // The flattened picture: framed with the marks in the framing's drawing hole.
  const auto encode_flat = [&]() -> Result<std::string> {
    if (!framed) return capture_shot::encode_framed_png(flat.pixels, flat.width, flat.height, layout);
    const RgbaImage composed = frame_with_marks(layout, std::move(flat), &drawing);
    return pixels::encode_png(composed.pixels, composed.width, composed.height);
  };
  const auto encode_base = [&]() -> Result<std::string> {
    if (base_in_place) return capture_shot::screenshot_to_png(frame, crop);
    return capture_shot::encode_framed_png(base.pixels, base.width, base.height, layout);
  };
  captures::FinishedCapture out;
  const bool keep_source = baked.has_value() || cropped || framed;
  std::optional<std::string> source_png;
  std::string base_png;
  if (baked) {
    // With mosaics everything is encoded here; the source is kept whatever it costs, since
    // base and flattened destroyed pixels.
    ORVANE_ASSIGN(base_png, encode_base());
    if (overlaid) {
      ORVANE_ASSIGN(out.png, encode_flat());
    } else {
      out.png = base_png;
    }
    // The source is optional: without it the capture is saved all the same.
    if (auto source = capture_shot::screenshot_to_png(frame); source.ok()) {
      source_png = std::move(*source);
    } else {
      log::warn(kFinishLog, "capture finish: source frame not retained: {}", source.error_text());
    }
  } else {
    // The base (and the source, when kept) on threads of their own while this one encodes
    // the flattened picture; all of them only read the frame and the pictures.
    std::optional<Result<std::string>> base_out, source_out;
    bool base_whole = true, source_whole = true;
    {
      base::OwnedThread base_thread("capture-finish-base", [&](const base::CancelToken&) {
        base_whole = base::run_contained([&] {
          base_out = encode_base();
        });
      });
      base::OwnedThread source_thread;
      if (keep_source) {
        source_thread = base::OwnedThread("capture-finish-source", [&](const base::CancelToken&) {
          source_whole =
              base::run_contained([&] { source_out = capture_shot::screenshot_to_png(frame); });
        });
      }
      if (overlaid) {
        auto flat_png = encode_flat();
        base_thread.stop();
        source_thread.stop();
        if (!flat_png.ok()) return flat_png.error();
        out.png = std::move(*flat_png);
      }
    }
    if (!base_whole || !base_out) return fail("base PNG encode panicked");
    if (!base_out->ok()) return base_out->error();
    base_png = std::move(**base_out);
    if (!overlaid) out.png = base_png;  // nothing lies over the picture
    if (keep_source) {
      if (!source_whole || !source_out) {
        log::warn(kFinishLog, "capture finish: source PNG encode panicked; not retained");
      } else if (!source_out->ok()) {
        log::warn(kFinishLog, "capture finish: source frame not retained: {}",
                  source_out->error_text());
      } else {
        source_png = std::move(**source_out);
      }
    }
  }
  log::info(kFinishLog, "capture finish: encoded base + flattened{} in {}",
            cropped ? " + source" : "",
            capture_shot::debug_duration(std::chrono::steady_clock::now() - started));

  // The artifact's size and the picture's place in it.
  std::uint32_t aw = crop.width, ah = crop.height;
  std::int64_t px = 0, py = 0;
  if (framed && layout->artifact_width > 0 && layout->artifact_height > 0) {
    aw = layout->artifact_width;
    ah = layout->artifact_height;
    if (layout->has_placement) px = layout->x, py = layout->y;
  }
  // 12, 13. The annotations, then the pointer's.
  const IntBox crop_box{crop.x, crop.y, crop.width, crop.height};
  out.sidecar.annotations = artifact_annotations(annotations, unit, crop_box, px, py);
  if (grab.pointer && !grab.pointer->style.off) {
    const double x = grab.pointer->at[0] - crop.x, y = grab.pointer->at[1] - crop.y;
    if (x >= 0 && y >= 0 && x < crop.width && y < crop.height) {
      captures::annotation::Cursor c;
      c.id = "a" + std::to_string(next);
      c.at = {finish_round_i64(x) + px, finish_round_i64(y) + py};
      c.cursor = grab.pointer->shape_id;
      c.name = grab.pointer->name;
      out.sidecar.annotations.push_back(std::move(c));
    }
  }
  // 14.
  const double scale = grab.has_rect ? grab.px_per_pt : 1.0;
  std::optional<double> points_scale;
  if (grab.pixel_ratio && std::isfinite(*grab.pixel_ratio) && *grab.pixel_ratio > 0 &&
      std::fabs(*grab.pixel_ratio - scale) > 1e-9) {
    points_scale = grab.pixel_ratio;
  }
  out.sidecar.frame = captures::SidecarFrame{aw, ah, scale, points_scale};
  out.sidecar.context.captured_at = rfc3339_time(grab.captured_at);
  out.sidecar.context.app = grab.app;
  out.sidecar.context.window_title = grab.window_title;
  out.sidecar.context.url = grab.url;
  out.sidecar.context.crop_origin_px = {crop.x, crop.y};
  if (framed) {
    // The placement states the artifact's size; the photograph keeps the crop's.
    out.sidecar.framing = Framing{framing->spec, Placement{aw, ah, px, py}};
  }
  // A capture that changed nothing of the frame (whole, unframed, nothing baked) is edited
  // from its base picture, which is that frame as it was grabbed.
  if (!keep_source) source_png = base_png;
  out.sidecar.base_png = std::move(base_png);
  out.capture_time = grab.captured_at;
  out.window_reader = grab.ui_reader;
  if (source_png) {
    captures::EditingSources s;
    s.points_scale = points_scale;
    s.scale = scale;
    s.width = W;
    s.height = H;
    s.window_source = grab.is_window;
    s.frame_png = std::move(*source_png);
    s.source_id = grab.source_id;
    if (cropped && region)
      s.crop = captures::NormRect{region->x, region->y, region->width, region->height};
    if (grab.pointer) {
      CursorMark m = grab.pointer->style;
      m.at = grab.pointer->at;
      m.cursor = grab.pointer->shape_id;
      m.shape_name = grab.pointer->name;
      m.shape_scale = grab.pointer->scale;
      s.cursor = to_json(m);
    }
    if (baked) {
      EditSubmission redacted;
      redacted.mosaics = mosaics;
      for (const auto& box : redaction_rects(redacted, unit, W, H)) s.mosaics.push_back(box);
    }
    if (framed) s.framing = to_json(*out.sidecar.framing);
    out.sources = std::move(s);
  }
  return out;
}

std::optional<std::string> http_url_host(std::string_view url) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!url.empty() && blank(url.front())) url.remove_prefix(1);
  while (!url.empty() && blank(url.back())) url.remove_suffix(1);
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme(url.substr(0, sep));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
    rest = rest.substr(0, cut);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  const std::string_view path =
      slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (auto at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  if (authority.empty()) return std::nullopt;
  std::string out(authority);
  if (!path.empty()) out += "/" + std::string(path);
  return out;
}

std::string rfc3339_time(base::SystemTime time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time);
  const auto secs = floor<seconds>(ms);
  const std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return std::string();
  char buf[40];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm) == 0) return std::string();
  std::string out = buf;
  int frac = static_cast<int>((ms - secs).count());
  if (frac != 0) {
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out + "Z";
}

}  // namespace orvane::capture_edit
