#include "capture_window/capture_window_state.hpp"

#include <nlohmann/json.hpp>

#include "orvane/base/fs.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::capture_window {

// Found by argument-dependent lookup, so beside WindowRect.
Status read_json(json::Reader& r, WindowRect& out) {
  return r.read_record("struct WindowRect",
                       {json::required("x", out.x), json::required("y", out.y),
                        json::required("width", out.width), json::required("height", out.height)});
}

namespace {

struct GeometryFile {
  std::optional<WindowRect> rect;
};

Status read_json(json::Reader& r, GeometryFile& out) {
  return r.read_record("struct CaptureWindowGeometry", {json::optional("rect", out.rect)});
}

}  // namespace

std::optional<WindowRect> read_capture_window_rect(std::string_view text) {
  GeometryFile file;
  if (!json::decode_text(text, [&](json::Reader& r) { return read_json(r, file); }).ok()) {
    return std::nullopt;
  }
  return file.rect;
}

std::string capture_window_file_text(const WindowRect& rect) {
  json::Value r = json::Value::object();
  r["x"] = rect.x;
  r["y"] = rect.y;
  r["width"] = rect.width;
  r["height"] = rect.height;
  json::Value file = json::Value::object();
  file["rect"] = std::move(r);
  return json::write_pretty(file);
}

std::shared_ptr<CaptureWindowState> load_capture_window_state(
    const std::filesystem::path& data_dir) {
  auto state = std::make_shared<CaptureWindowState>();
  state->path = data_dir / kCaptureWindowFile;
  if (Result<std::string> text = base::read_file(state->path); text.ok()) {
    state->rect = read_capture_window_rect(*text);
  }
  return state;
}

}  // namespace orvane::capture_window
