#include "commands/builtin.hpp"

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "camera_ext/vcam_server.hpp"
#include "commands/invoke.hpp"
#include "commands/mcp_tools.hpp"
#include "commands/port_status.hpp"
#include "commands/record_reader.hpp"
#include "commands/updater.hpp"
#include "hub/backends.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/commands.hpp"
#include "hub/hub.hpp"
#include "hub/server_info.hpp"
#include "hub/settings/settings.hpp"
#include "logging/logging.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "version.hpp"

namespace orvane::commands {

namespace {

using hub::Hub;

Hub& hub_of(const Args& a) {
  return a.shared<Hub>("hub");
}
hub::Settings settings_of(const Args& a) {
  return hub_of(a).settings();
}

json::Value text(std::string_view s) {
  return json::Value(std::string(s));
}

// The enumeration argument as the Hub's own value; the word was checked while decoding.
template <class E>
E as(const Args& a, std::string_view key, std::optional<E> (*parse)(std::string_view)) {
  auto v = parse(a.get<Variant>(key).name);
  if (!v) throw std::logic_error("enumeration word not known to the Hub");
  return *v;
}

void install_preferences(Bodies& b) {
  b.sync("get_attach_auto", [](const Args& a) -> Answer { return settings_of(a).attach_auto(); });
  b.sync("set_attach_auto", [](const Args& a) {
    return hub::commands::set_attach_auto(hub_of(a), a.get<bool>("on"));
  });
  b.sync("get_developer_mode",
         [](const Args& a) -> Answer { return settings_of(a).developer_mode(); });
  b.sync("set_developer_mode", [](const Args& a) {
    return hub::commands::set_developer_mode(hub_of(a), a.get<bool>("on"));
  });
  b.sync("get_capturable_windows",
         [](const Args& a) -> Answer { return settings_of(a).capturable_windows(); });
  b.sync("set_capturable_windows", [](const Args& a) {
    return hub::commands::set_capturable_windows(hub_of(a), a.get<bool>("on"));
  });
  b.sync("get_cloud_broker_enabled",
         [](const Args& a) -> Answer { return hub_of(a).cloud().broker_enabled(); });
  b.sync("set_cloud_broker_enabled", [](const Args& a) {
    return hub::commands::set_cloud_broker_enabled(hub_of(a), a.get<bool>("enabled"));
  });
  b.sync("get_cursor_capture",
         [](const Args& a) -> Answer { return hub::to_json(settings_of(a).cursor_capture()); });
  b.sync("set_cursor_capture", [](const Args& a) {
    return hub::commands::set_cursor_capture(hub_of(a), a.get<hub::CursorStyle>("cursor"));
  });
  b.sync("set_capture_reading", [](const Args& a) {
    return hub::commands::set_capture_reading(hub_of(a), a.get<bool>("enabled"));
  });
  b.sync("get_capture_retention",
         [](const Args& a) -> Answer { return hub::to_json(settings_of(a).capture_retention()); });
  b.sync("set_capture_retention", [](const Args& a) {
    return hub::commands::set_capture_retention(hub_of(a),
                                                a.get<hub::CaptureRetention>("retention"));
  });
  b.sync("get_code_theme", [](const Args& a) -> Answer { return settings_of(a).code_theme(); });
  b.sync("set_code_theme", [](const Args& a) {
    return hub::commands::set_code_theme(hub_of(a), a.get<std::string>("theme"));
  });
  b.sync("set_theme", [](const Args& a) {
    return hub::commands::set_theme(hub_of(a), as(a, "theme", &hub::parse_theme));
  });
  b.sync("get_camera_surface",
         [](const Args& a) -> Answer { return settings_of(a).camera_surface(); });
  b.sync("set_camera_surface", [](const Args& a) {
    return hub::commands::set_camera_surface(hub_of(a), a.get<std::string>("spec"));
  });
  b.sync("set_framing", [](const Args& a) {
    return hub::commands::set_framing(hub_of(a), a.get<std::string>("spec"));
  });
  b.sync("get_quality_state", [](const Args& a) -> Answer {
    return hub::commands::quality_state(settings_of(a).quality_preset());
  });
  b.sync("set_quality_preset", [](const Args& a) {
    return hub::commands::set_quality_preset(hub_of(a),
                                             as(a, "preset", &hub::parse_quality_preset));
  });
  b.sync("get_experiments",
         [](const Args& a) -> Answer { return hub::to_json(settings_of(a).experiments()); });
  b.sync("set_experiment_enabled", [](const Args& a) {
    return hub::commands::set_experiment_enabled(hub_of(a), a.get<std::string>("feature"),
                                                 a.get<bool>("enabled"));
  });
  b.sync("set_capture_naming", [](const Args& a) {
    return hub::commands::set_capture_naming(hub_of(a), a.get<std::string>("template"));
  });
  b.sync("set_blob_retention", [](const Args& a) {
    return hub::commands::set_blob_retention(hub_of(a), a.get<hub::BlobRetention>("retention"));
  });
  b.sync("release_stored_file", [](const Args& a) {
    return hub::commands::release_stored_file(hub_of(a), a.get<std::string>("hash"));
  });
  b.sync("set_roam_crossing", [](const Args& a) {
    return hub::commands::set_roam_crossing(hub_of(a), a.get<bool>("enabled"));
  });
  b.sync("get_shortcuts", [](const Args& a) -> Answer { return settings_of(a).keychord(); });
  b.sync("plugins_values", [](const Args& a) -> Answer { return settings_of(a).plugin_values(); });
}

void install_log_levels(Bodies& b) {
  b.sync("get_log_level",
         [](const Args& a) -> Answer { return text(hub::wire_name(settings_of(a).log_level())); });
  b.sync("set_log_level", [](const Args& a) {
    return hub::commands::set_log_level(hub_of(a), as(a, "level", &hub::parse_log_level),
                                        a.shared<logging::LogFilterHandle>("reload"));
  });
  b.sync("get_client_log_level", [](const Args& a) -> Answer {
    return text(hub::wire_name(settings_of(a).client_log_level()));
  });
  b.sync("set_client_log_level", [](const Args& a) {
    return hub::commands::set_client_log_level(hub_of(a),
                                               as(a, "level", &hub::parse_client_log_level));
  });
}

void install_constants(Bodies& b) {
  b.sync("relocate_status", [](const Args&) -> Answer {
    json::Value v = json::Value::object();
    v["supported"] = false;
    v["installed"] = true;
    v["needsMove"] = false;
    v["reason"] = "none";
    v["target"] = "";
    return v;
  });
  b.sync("relocate_to_applications",
         [](const Args&) -> Answer { return fail("Relocating is only supported on macOS."); });
  b.sync("positional_key_labels", [](const Args&) -> Answer { return json::Value::object(); });
}

void install_network(Bodies& b) {
  b.sync("get_server_info", [](const Args& a) -> Answer {
    return hub::server_info(hub_of(a), kVersion, to_json(a.shared<PortStatus>("portStatus")));
  });
  b.sync("list_network_interfaces",
         [](const Args& a) { return hub::commands::list_network_interfaces(hub_of(a)); });
  b.sync("get_selected_interface",
         [](const Args& a) { return hub::commands::get_selected_interface(hub_of(a)); });
  b.sync("set_interface_enabled", [](const Args& a) {
    return hub::commands::set_interface_enabled(hub_of(a), a.get<std::string>("id"),
                                                a.get<bool>("enabled"));
  });
  b.sync("set_selected_interface", [](const Args& a) {
    return hub::commands::set_selected_interface(hub_of(a), a.get<std::string>("id"));
  });
  b.sync("create_pairing_code", [](const Args& a) -> Answer {
    auto cloud = a.app().get<hub::CloudLink>("CloudLink");
    const hub::CloudLink none;
    return hub::to_json(hub::create_pairing_code(
        hub_of(a), a.get<std::optional<std::string>>("interfaceId"), cloud ? *cloud : none));
  });
}

void install_inline(Bodies& b) {
  b.sync("get_theme",
         [](const Args& a) -> Answer { return text(hub::wire_name(settings_of(a).theme())); });
  b.sync("get_framing", [](const Args& a) -> Answer { return settings_of(a).framing(); });
  b.sync("plugins_disabled",
         [](const Args& a) -> Answer { return settings_of(a).plugins_disabled(); });
  b.sync("get_blob_retention",
         [](const Args& a) -> Answer { return hub::to_json(settings_of(a).blob_retention()); });
  b.sync("request_accessibility_permission", [](const Args&) -> Answer { return true; });
  b.sync("request_capture_permission", [](const Args& a) -> Answer {
    const auto& backend = hub_of(a).capture_backend();
    return backend != nullptr && backend->permitted();
  });
}

void install_hub_reads(Bodies& b) {
  b.sync("get_cursor_grid", [](const Args& a) -> Answer { return settings_of(a).cursor_grid(); });
  b.sync("get_mic_flow",
         [](const Args& a) -> Answer { return hub::commands::mic_flow(hub_of(a)); });
  // The connected device's camera as received so far, and whether this build ships the
  // virtual camera it feeds.
  b.sync("get_camera_inflow", [](const Args& a) -> Answer {
    auto& c = hub_of(a).camera_inflow();
    json::Value v = json::Value::object();
    v["arrived"] = c.arrived.load();
    v["lost"] = c.lost.load();
    v["depayed"] = c.depayed.load();
    v["framed"] = c.framed.load();
    v["decoded"] = c.decoded.load();
    v["fed"] = c.fed.load();
    v["blocked"] = c.blocked.load();
    v["feedAvailable"] = camera_ext::vcam_server_shipped();
    return v;
  });
  b.sync("list_stored_files",
         [](const Args& a) -> Answer { return hub_of(a).list_stored_files(); });
  b.sync("get_capture_permission", [](const Args& a) -> Answer {
    const auto& backend = hub_of(a).capture_backend();
    json::Value v = json::Value::object();
    v["supported"] = backend != nullptr && backend->supported();
    v["granted"] = backend != nullptr && backend->permitted();
    return v;
  });
}

// In-progress frames of the overlay pages go to the client sessions as session messages.
void install_drawing_frames(Bodies& b) {
  auto frame_command = [](std::string_view type) {
    return [type](const Args& a) -> Answer {
      json::Value message = json::Value::object();
      message["type"] = std::string(type);
      message["frame"] = a.get<json::Value>("frame");
      hub_of(a).send_draw_frame(a.get<std::string>("source"), std::move(message));
      return json::Value();
    };
  };
  b.sync("draw_emit_provisional", frame_command("draw-provisional"));
  b.sync("draw_emit_transform", frame_command("draw-transform"));
}

void install_mcp_tools(Bodies& b) {
  auto view = [](hub::Settings settings) -> Answer {
    return mcp_tools_view(settings.mcp_tool_overrides(), settings.experiments());
  };
  b.sync("get_mcp_tools", [view](const Args& a) { return view(settings_of(a)); });
  b.sync("set_mcp_tool_enabled", [view](const Args& a) -> Answer {
    hub::Settings settings = settings_of(a);
    ORVANE_TRY(settings.set_mcp_tool_enabled(a.get<std::string>("name"), a.get<bool>("enabled")));
    return view(settings);
  });
  b.sync("set_mcp_group_enabled", [view](const Args& a) -> Answer {
    const std::string& key = a.get<std::string>("group");
    const McpToolGroup* group = find_mcp_tool_group(key);
    if (group == nullptr) return fail("unknown tool group: " + key);
    std::vector<std::string> names(group->tools.begin(), group->tools.end());
    hub::Settings settings = settings_of(a);
    ORVANE_TRY(settings.set_mcp_tools_enabled(names, a.get<bool>("enabled")));
    return view(settings);
  });
}

// Pictures the pages put on their drawing canvases, read into data URLs.
constexpr std::uintmax_t kMaxPictureBytes = 64ull * 1024 * 1024;

json::Value image_file_to_data_url(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return json::Value();
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view mime;
  if (ext == "png") {
    mime = "image/png";
  } else if (ext == "jpg" || ext == "jpeg") {
    mime = "image/jpeg";
  } else if (ext == "gif") {
    mime = "image/gif";
  } else if (ext == "bmp") {
    mime = "image/bmp";
  } else if (ext == "webp") {
    mime = "image/webp";
  } else {
    return json::Value();
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return json::Value();
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxPictureBytes) return json::Value();
  auto bytes = base::read_file(path);
  if (!bytes.ok() || bytes->size() > kMaxPictureBytes) return json::Value();
  return "data:" + std::string(mime) + ";base64," + base::base64_encode(*bytes);
}

void install_pictures(Bodies& b) {
  b.sync("image_file_to_data_url", [](const Args& a) -> Answer {
    return image_file_to_data_url(a.get<std::string>("path"));
  });
}

// The updater's entry of the plugin settings (the built-in one without it), pointed at the
// feed of ORVANE_UPDATE_FEED when that is set.
UpdaterSettings updater_settings(const Args& a) {
  auto configured = a.app().get<UpdaterSettings>("UpdaterSettings");
  return updater_settings_in_use(configured ? *configured : UpdaterSettings{});
}

}  // namespace

namespace slots {
wiring::Slot<std::function<void()>> restart_program{"commands.restart_program"};
}  // namespace slots

namespace {

void install_updater(Bodies& b) {
  b.async("check_for_update", [](Args a, Finish done) {
    done(check_for_update(updater_settings(a), default_update_check_options()));
  });
  b.async("install_update", [](Args a, Finish done) {
    Status st = install_update(updater_settings(a), default_update_check_options());
    if (!st.ok()) return done(Answer(st.error()));
    // Installed: the new version starts in place of this one.
    if (auto restart = slots::restart_program.get()) {
      restart();
      return done(Answer(json::Value()));
    }
    done(Answer(fail("the update is installed; restart Orvane to use it")));
  });
}

}  // namespace

void install_text_run_body(Bodies& b, TextRunFinder find) {
  b.async("text_run_at", [find = std::move(find)](Args a, Finish done) {
    done(find(a.get<std::string>("source"), a.get<std::array<double, 2>>("from"),
              a.get<std::array<double, 2>>("to")));
  });
}

void install_builtin_bodies(Bodies& b) {
  b.record<hub::BlobRetention>("BlobRetention");
  b.record<hub::CaptureRetention>("CaptureRetention");
  b.record<hub::CursorStyle>("CursorStyle");
  install_preferences(b);
  install_log_levels(b);
  install_constants(b);
  install_network(b);
  install_inline(b);
  install_updater(b);
  install_hub_reads(b);
  install_drawing_frames(b);
  install_mcp_tools(b);
  install_pictures(b);
}

}  // namespace orvane::commands
