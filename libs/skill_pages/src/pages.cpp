#include "orvane/skill_pages/pages.hpp"

#include <cstddef>

namespace orvane::skill_pages {

extern const char kOrvaneSkill[];
extern const std::size_t kOrvaneSkill_size;
extern const char kOrvaneFormats[];
extern const std::size_t kOrvaneFormats_size;
extern const char kPluginSkill[];
extern const std::size_t kPluginSkill_size;
extern const char kPluginManifest[];
extern const std::size_t kPluginManifest_size;
extern const char kPluginLayers[];
extern const std::size_t kPluginLayers_size;
extern const char kPluginShaders[];
extern const std::size_t kPluginShaders_size;

std::span<const Page> orvane_pages() {
  static const Page pages[] = {
      {"SKILL.md", std::string_view(kOrvaneSkill, kOrvaneSkill_size)},
      {"FORMATS.md", std::string_view(kOrvaneFormats, kOrvaneFormats_size)},
  };
  return pages;
}

std::span<const Page> plugin_pages() {
  static const Page pages[] = {
      {"SKILL.md", std::string_view(kPluginSkill, kPluginSkill_size)},
      {"MANIFEST.md", std::string_view(kPluginManifest, kPluginManifest_size)},
      {"LAYERS.md", std::string_view(kPluginLayers, kPluginLayers_size)},
      {"SHADERS.md", std::string_view(kPluginShaders, kPluginShaders_size)},
  };
  return pages;
}

}  // namespace orvane::skill_pages
