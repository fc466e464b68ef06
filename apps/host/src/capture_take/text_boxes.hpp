// The selectable text of the windows on a frozen display: each interface element whose value
// holds text becomes one box for the crop page ("crop:ui"), in fractions of the picture.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "capture_editor/records/records.hpp"
#include "orvane/json/value.hpp"

namespace orvane::capture_take {

struct CropTextBox {
  std::string id;  // the window's source id, "#" and the element's path
  std::string text;
  std::array<double, 4> rect{};  // x, y, width, height
  bool truncated = false;
};
// {"id", "text", "rect", "truncated"?}
json::Value to_json(const CropTextBox& box);

// Depth first: an uncovered element whose value is not blank becomes one box (in picture
// pixels) and hides its children; any other element passes its children on.
void collect_text_boxes(const capture_edit::UiNode& node, const std::string& window_id,
                        std::vector<CropTextBox>& out);

// The boxes in fractions of a W × H picture (each side taken as at least 1), keeping those
// wider and taller than 0.002 of it.
std::vector<CropTextBox> relative_text_boxes(std::vector<CropTextBox> boxes, std::uint32_t width,
                                             std::uint32_t height);

// Splits an element id ("window:" + an unsigned 32-bit number, an optional "+" before it,
// "#" and the path): the window source ("window:N") and the path; none for any other form.
std::optional<std::pair<std::string, std::string>> split_element_id(std::string_view id);

// The full texts of the elements, one entry per id in order: the text, or null (a malformed
// id, an element gone, a password field, an empty text).
json::Value code_node_texts(
    const std::function<std::optional<std::string>(const std::string&, const std::string&)>& read,
    const std::vector<std::string>& ids);

}  // namespace orvane::capture_take
