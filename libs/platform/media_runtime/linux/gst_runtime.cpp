#include <gst/gst.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>

#include "orvane/base/log.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "platform/pty/pty.hpp"

namespace orvane::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLog = "orvane::gst_runtime";
constexpr std::string_view kOwnCamera = "Orvane Camera";
constexpr std::string_view kInitFailed =
    "install the GStreamer packages (gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, "
    "gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly)";

std::optional<fs::path> exe_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

bool ends_with_so(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".so";
}

// $XDG_CACHE_HOME/com.orvane.desktop/gstreamer-registry.bin (~/.cache by default), the
// folder made when missing; none without a home or when it cannot be made.
std::optional<fs::path> gstreamer_registry_path() {
  fs::path base;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = fs::path(h) / ".cache";
  } else {
    return std::nullopt;
  }
  const fs::path dir = base / "com.orvane.desktop";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::nullopt;
  return dir / "gstreamer-registry.bin";
}

void configure_gstreamer_env() {
  const auto root = locate_gstreamer_root();
  if (!root) return;
  const fs::path bin = *root / "bin";
  std::error_code ec;
  if (fs::is_directory(bin, ec)) {
    const char* old = std::getenv("PATH");
    std::string path = bin.string();
    if (old) path += ":" + std::string(old);
    ::setenv("PATH", path.c_str(), 1);
  }
  const std::string plugins = (*root / "lib/gstreamer-1.0").string();
  for (const char* name : {"GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SYSTEM_PATH_1_0",
                           "GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0"})
    ::setenv(name, plugins.c_str(), 1);
  const fs::path scanner = *root / "libexec/gstreamer-1.0/gst-plugin-scanner";
  if (fs::is_regular_file(scanner, ec)) {
    ::setenv("GST_PLUGIN_SCANNER", scanner.c_str(), 1);
    ::setenv("GST_PLUGIN_SCANNER_1_0", scanner.c_str(), 1);
  }
  if (const auto registry = gstreamer_registry_path())
    ::setenv("GST_REGISTRY", registry->c_str(), 1);
  log::info(kLog, "using bundled GStreamer runtime at {}", root->string());
}

// GStreamer brings its plugin registry up to date as it initialises, in a scanner process it
// starts through GLib, which waits on a pipe that is not closed on exec until the scanner has
// started. A process that another thread of the program starts meanwhile and that inherits
// the program's open descriptors (the web engine's page processes do) holds that pipe open, and
// the initialisation then waits for as long as that process lives: every recording command
// after it waited too. So the registry is first brought up to date by gst-inspect, in a
// process of its own that inherits no descriptor of the program's; the program's own
// initialisation then finds it current and starts no scanner. Without gst-inspect, or when it
// fails, the initialisation scans as it always did.
void update_registry_apart() {
  if (gst_is_initialized()) return;
  pty::Command inspect;
  inspect.program = "gst-inspect-1.0";
  inspect.arg("-b");  // the plugins that failed to load: little to print, after a full start
  const auto ran =
      pty::run_captured(inspect, std::chrono::steady_clock::now() + std::chrono::minutes(2));
  if (!ran.ok()) {
    log::debug(kLog, "the plugin registry is brought up to date here: {}", ran.error_text());
  } else if (!ran->success()) {
    log::warn(kLog, "gst-inspect did not bring the plugin registry up to date ({}): {}",
              ran->past_deadline ? std::string("it ran past two minutes")
                                 : "exit " + std::to_string(ran->code),
              ran->err.substr(0, 500));
  }
}

void prepare_gstreamer() {
  configure_gstreamer_env();
  update_registry_apart();
}

// The devices of one class, in the monitor's order (each a reference the caller drops).
std::vector<GstDevice*> monitor_devices(const char* klass) {
  std::vector<GstDevice*> out;
  if (!ensure_gstreamer().ok()) return out;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, klass, nullptr);
  if (!gst_device_monitor_start(monitor)) {
    gst_object_unref(monitor);
    return out;
  }
  GList* devices = gst_device_monitor_get_devices(monitor);
  gst_device_monitor_stop(monitor);
  for (GList* l = devices; l; l = l->next) out.push_back(GST_DEVICE(l->data));
  g_list_free(devices);
  gst_object_unref(monitor);
  return out;
}

std::string device_name(GstDevice* device) {
  gchar* name = gst_device_get_display_name(device);
  std::string text = name ? name : "";
  g_free(name);
  return text;
}

std::vector<std::string> monitor_device_names(const char* klass, bool skip_monitors) {
  std::vector<std::string> names;
  for (GstDevice* device : monitor_devices(klass)) {
    bool skip = false;
    if (skip_monitors) {
      // An output's monitor is listed as an audio source; it is not a microphone.
      if (GstStructure* props = gst_device_get_properties(device)) {
        const gchar* cls = gst_structure_get_string(props, "device.class");
        skip = cls && std::string_view(cls) == "monitor";
        gst_structure_free(props);
      }
    }
    if (!skip) names.push_back(device_name(device));
    gst_object_unref(device);
  }
  return names;
}

}  // namespace

std::optional<fs::path> locate_gstreamer_root(const std::optional<fs::path>& exe_dir) {
  const auto dir = exe_dir ? exe_dir : exe_folder();
  if (!dir) return std::nullopt;
  const fs::path root = *dir / "gstreamer";
  std::error_code ec;
  fs::directory_iterator it(root / "lib/gstreamer-1.0", ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (ends_with_so(it->path())) return root;
  }
  return std::nullopt;
}

Status ensure_gstreamer() {
  static std::once_flag once;
  std::call_once(once, prepare_gstreamer);
  GError* err = nullptr;
  if (gst_init_check(nullptr, nullptr, &err)) return {};
  std::string cause = err && err->message ? err->message : "GStreamer could not be initialised";
  if (err) g_error_free(err);
  std::string text(kInitFailed);
  text += ": ";
  text += cause;
  return fail(std::move(text));
}

json::Value to_json(const MediaDeviceEntry& entry) {
  json::Value v = json::Value::object();
  v["id"] = entry.id;
  v["name"] = entry.name;
  return v;
}

json::Value to_json(const std::vector<MediaDeviceEntry>& entries) {
  json::Value v = json::Value::array();
  for (const auto& e : entries) v.push_back(to_json(e));
  return v;
}

std::vector<MediaDeviceEntry> device_entries(const std::vector<std::string>& names) {
  std::vector<MediaDeviceEntry> out;
  std::set<std::string> seen;
  for (const auto& n : names) {
    if (n.empty() || !seen.insert(n).second) continue;
    out.push_back({n, n});
  }
  return out;
}

std::vector<MediaDeviceEntry> list_camera_devices() {
  if (auto test = test_camera_name()) return device_entries({*test});
  return device_entries(monitor_device_names("Video/Source", false));
}

std::optional<std::string> test_camera_name() {
  const char* v = std::getenv(kCameraTestVariable);
  if (v == nullptr) return std::nullopt;
  return *v ? std::string(v) : std::string("Test Camera");
}

std::vector<GstDevice*> monitor_video_devices() {
  return monitor_devices("Video/Source");
}

std::string media_device_name(GstDevice* device) {
  return device_name(device);
}

Result<GstElement*> test_camera_element() {
  if (auto st = ensure_gstreamer(); !st.ok()) return st.error();
  GError* err = nullptr;
  GstElement* bin = gst_parse_bin_from_description(
      "videotestsrc is-live=true pattern=ball ! "
      "capsfilter caps=video/x-raw,width=1280,height=720,framerate=30/1",
      TRUE, &err);
  if (err || !bin) {
    std::string why = err && err->message ? err->message : "no element";
    if (err) g_error_free(err);
    if (bin) gst_object_unref(gst_object_ref_sink(bin));
    return fail("test camera: " + why);
  }
  return bin;
}

std::vector<MediaDeviceEntry> list_microphone_devices() {
  return device_entries(monitor_device_names("Audio/Source", true));
}

std::vector<MediaDeviceEntry> exclude_own_virtual_camera(std::vector<MediaDeviceEntry> list) {
  std::erase_if(list, [](const MediaDeviceEntry& e) { return e.name == kOwnCamera; });
  return list;
}

namespace {
bool has_property(GObject* object, const char* name) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) != nullptr;
}

// The ICE agent inside a WebRTC element (libnice's, whose headers are not needed: it is
// reached by property names); a reference the caller drops, or none.
GObject* ice_agent_of(GstElement* webrtc) {
  if (webrtc == nullptr || !has_property(G_OBJECT(webrtc), "ice-agent")) return nullptr;
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  GObject* agent = nullptr;
  if (ice != nullptr && has_property(ice, "agent")) g_object_get(ice, "agent", &agent, nullptr);
  if (ice != nullptr) g_object_unref(ice);
  return agent;
}
}  // namespace

bool turn_off_ice_port_mapping(GstElement* webrtc) {
  GObject* agent = ice_agent_of(webrtc);
  gboolean upnp = TRUE;
  if (agent != nullptr && has_property(agent, "upnp")) {
    g_object_set(agent, "upnp", FALSE, nullptr);
    g_object_get(agent, "upnp", &upnp, nullptr);
  }
  if (agent != nullptr) g_object_unref(agent);
  if (upnp) log::debug(kLog, "the ICE agent's port mapping could not be turned off");
  return !upnp;
}

}  // namespace orvane::platform
