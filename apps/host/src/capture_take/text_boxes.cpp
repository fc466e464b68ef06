#include "capture_take/text_boxes.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace orvane::capture_take {

json::Value to_json(const CropTextBox& box) {
  json::Value v = json::Value::object();
  v["id"] = box.id;
  v["text"] = box.text;
  v["rect"] = json::Value::array({box.rect[0], box.rect[1], box.rect[2], box.rect[3]});
  if (box.truncated) v["truncated"] = true;
  return v;
}

void collect_text_boxes(const capture_edit::UiNode& node, const std::string& window_id,
                        std::vector<CropTextBox>& out) {
  const bool has_text =
      node.value && node.value->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
  if (!node.covered && has_text) {
    out.push_back({window_id + "#" + node.id, *node.value,
                   {double(node.bbox[0]), double(node.bbox[1]), double(node.bbox[2]),
                    double(node.bbox[3])},
                   node.value_len.has_value()});
    return;
  }
  for (const auto& child : node.children) collect_text_boxes(child, window_id, out);
}

std::vector<CropTextBox> relative_text_boxes(std::vector<CropTextBox> boxes, std::uint32_t width,
                                             std::uint32_t height) {
  const double w = std::max<std::uint32_t>(1, width);
  const double h = std::max<std::uint32_t>(1, height);
  std::vector<CropTextBox> out;
  for (auto& b : boxes) {
    b.rect = {b.rect[0] / w, b.rect[1] / h, b.rect[2] / w, b.rect[3] / h};
    if (b.rect[2] > 0.002 && b.rect[3] > 0.002) out.push_back(std::move(b));
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> split_element_id(std::string_view id) {
  const auto hash = id.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view window = id.substr(0, hash);
  constexpr std::string_view kWindow = "window:";
  if (window.substr(0, kWindow.size()) != kWindow) return std::nullopt;
  std::string_view digits = window.substr(kWindow.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFull) return std::nullopt;
  return std::make_pair("window:" + std::to_string(n), std::string(id.substr(hash + 1)));
}

json::Value code_node_texts(
    const std::function<std::optional<std::string>(const std::string&, const std::string&)>& read,
    const std::vector<std::string>& ids) {
  json::Value out = json::Value::array();
  for (const auto& id : ids) {
    std::optional<std::string> text;
    if (auto parts = split_element_id(id); parts && read) text = read(parts->first, parts->second);
    if (text && text->empty()) text.reset();
    out.push_back(text ? json::Value(*text) : json::Value(nullptr));
  }
  return out;
}

}  // namespace orvane::capture_take
