// The agent skills' pages as shipped: UTF-8 Markdown with CR LF line ends. The main page
// of each skill comes first and carries the version marker in its front matter.
#pragma once

#include <span>
#include <string_view>

namespace orvane::skill_pages {

struct Page {
  std::string_view name;  // the file name, such as "SKILL.md"
  std::string_view text;
};

// The skill "orvane": SKILL.md, FORMATS.md.
std::span<const Page> orvane_pages();
// The skill "orvane-plugin": SKILL.md, MANIFEST.md, LAYERS.md, SHADERS.md.
std::span<const Page> plugin_pages();

}  // namespace orvane::skill_pages
