#include "app/capture_window_state.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "orvane/base/fs.hpp"

namespace orvane::app {

std::optional<WindowRect> read_capture_window_rect(std::string_view text) {
  // The reader allows blanks after the value and nothing else.
  Result<json::Value> doc = json::parse(text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  auto it = doc->find("rect");
  if (it == doc->end() || !it->is_object()) return std::nullopt;
  WindowRect r;
  const std::pair<const char*, double*> fields[] = {
      {"x", &r.x}, {"y", &r.y}, {"width", &r.width}, {"height", &r.height}};
  for (const auto& [key, out] : fields) {
    auto f = it->find(key);
    if (f == it->end() || !f->is_number()) return std::nullopt;
    *out = f->get<double>();
  }
  return r;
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

}  // namespace orvane::app
