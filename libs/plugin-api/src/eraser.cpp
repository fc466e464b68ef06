#include "orvane/plugin_api/eraser.hpp"

namespace orvane::plugin_api {

Result<std::string> erase_typescript(std::string_view text) { return std::string(text); }

}  // namespace orvane::plugin_api
