#include "hud/layout.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::hud {
namespace {

constexpr std::string_view kLayoutLog = "orvane::hud_shell";
constexpr std::string_view kFollowWords[] = {"off", "drawing", "always"};

// The follow field: a legacy boolean or a mode word, null for none.
struct FollowField {
  std::optional<FollowMode> mode;
};

Status read_json(json::Reader& r, FollowField& out) {
  json::Value v;
  ORVANE_TRY(r.read_value(v));
  if (v.is_null()) {
    out.mode.reset();
    return {};
  }
  if (v.is_boolean()) {
    out.mode = v.get<bool>() ? FollowMode::drawing : FollowMode::off;
    return {};
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    for (std::size_t i = 0; i < std::size(kFollowWords); ++i) {
      if (s == kFollowWords[i]) {
        out.mode = static_cast<FollowMode>(i);
        return {};
      }
    }
  }
  return fail(ErrorKind::invalid_input,
              "data did not match any variant of untagged enum LegacyOrMode");
}

struct LayoutMap {
  HudLayouts* target = nullptr;
};

Status read_json(json::Reader& r, LayoutMap& out) {
  return r.read_map("a map", [&](std::string_view key, json::Reader& v) -> Status {
    HudLayout layout;
    ORVANE_TRY(read_json(v, layout));
    (*out.target)[std::string(key)] = std::move(layout);
    return {};
  });
}

}  // namespace

std::string_view follow_mode_name(FollowMode mode) {
  return kFollowWords[static_cast<std::size_t>(mode)];
}

Status read_json(json::Reader& r, HudLayout& out) {
  std::optional<FollowField> follow;
  HudLayout layout;
  ORVANE_TRY(r.read_record(
      "struct HudLayout",
      {json::required("edge", layout.edge), json::required("offset", layout.offset),
       json::required("collapsed", layout.collapsed), json::defaulted("locked", layout.locked),
       json::required("hidden", layout.hidden), json::optional("display", layout.display),
       json::optional("follow", follow)}));
  if (follow) layout.follow = follow->mode;
  out = std::move(layout);
  return {};
}

Result<HudLayout> read_hud_layout(const json::Value& value) {
  HudLayout layout;
  ORVANE_TRY(json::decode_value(value, [&](json::Reader& r) { return read_json(r, layout); }));
  return layout;
}

json::Value hud_layout_value(const HudLayout& layout) {
  json::Value v = json::Value::object();
  v["edge"] = layout.edge;
  v["offset"] = layout.offset;
  v["collapsed"] = layout.collapsed;
  v["locked"] = layout.locked;
  v["hidden"] = layout.hidden;
  v["display"] = layout.display ? json::Value(*layout.display) : json::Value(nullptr);
  v["follow"] = layout.follow ? json::Value(std::string(follow_mode_name(*layout.follow)))
                              : json::Value(nullptr);
  return v;
}

Result<StoredLayouts> parse_layouts_file(std::string_view text) {
  StoredLayouts stored;
  std::uint32_t version = 0;
  HudLayouts current;
  LayoutMap map{&current};
  auto as_stored = json::decode_text(text, [&](json::Reader& r) {
    return r.read_record("struct Stored",
                         {json::required("version", version), json::required("layouts", map)});
  });
  if (as_stored.ok()) {
    stored.version = version;
    stored.layouts = std::move(current);
    return stored;
  }
  HudLayouts legacy;
  LayoutMap legacy_map{&legacy};
  auto as_legacy =
      json::decode_text(text, [&](json::Reader& r) { return read_json(r, legacy_map); });
  if (as_legacy.ok()) {
    stored.version = 1;
    stored.layouts = std::move(legacy);
    return stored;
  }
  return fail(ErrorKind::invalid_input,
              "data did not match any variant of untagged enum StoredFile");
}

HudLayouts migrate_hud_layouts(HudLayouts layouts, std::uint32_t version) {
  if (version >= kLayoutFileVersion) return layouts;
  for (auto& [key, layout] : layouts) {
    if ((key == "hud" || key == "controls-hud") && layout.follow == FollowMode::off) {
      layout.follow.reset();
      log::emit(log::Level::info, kLayoutLog,
                "hud-shell: " + key + "'s follow was a default, not a choice");
    }
  }
  return layouts;
}

std::string layouts_file_text(const HudLayouts& layouts) {
  json::Value doc = json::Value::object();
  doc["version"] = kLayoutFileVersion;
  json::Value map = json::Value::object();
  for (const auto& [key, layout] : layouts) map[key] = hud_layout_value(layout);
  doc["layouts"] = std::move(map);
  return json::write_pretty(doc);
}

HudLayouts load_layouts_file(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kLayoutFileName, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  auto stored = parse_layouts_file(text);
  if (!stored.ok()) return {};
  return migrate_hud_layouts(std::move(stored->layouts), stored->version);
}

Status persist_hud_layouts(const std::filesystem::path& path, const HudLayouts& layouts) {
  auto written = base::write_file_atomic(path, layouts_file_text(layouts));
  if (!written.ok()) {
    log::emit(log::Level::warn, kLayoutLog,
              "hud-shell: persisting layouts failed: " + written.error_text());
  }
  return written;
}

}  // namespace orvane::hud
