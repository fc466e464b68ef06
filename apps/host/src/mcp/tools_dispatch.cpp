// tools/call: the name table, the argument readers, the answer forms and the tools that
// read this computer's screens (list_sources, capture_screenshot, window_ax_tree).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "capture_editor/finish.hpp"
#include "captures/listing.hpp"
#include "captures/save.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"
#include "access/gates.hpp"
#include "hub/hub.hpp"
#include "mcp/agent_router.hpp"
#include "mcp/tool_bodies.hpp"
#include "mcp/tools.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/messages.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "platform/ax_tree/ax_node_json.hpp"
#include "platform/ax_tree/ax_service.hpp"

namespace orvane::mcp {

namespace slots {
wiring::Slot<PrimaryDisplay> primary_display{"mcp.primary_display"};
wiring::Slot<GrabSource> grab_source{"mcp.grab_source"};
wiring::Slot<ReadAxTree> read_ax_tree{"mcp.read_ax_tree"};
wiring::Slot<ExplainAxTree> explain_ax_tree{"mcp.explain_ax_tree"};
wiring::Slot<std::function<void()>> poke_arrangement_watcher{"mcp.poke_arrangement_watcher"};
}  // namespace slots

namespace {

const json::Value* arg_at(const json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  if (it == args.end()) return nullptr;
  return &*it;
}

constexpr std::string_view kCouldNotReadTree = "could not read the accessibility tree";

// The could-not-read text with the one cause that is known, or every cause there may be.
std::string could_not_read_tree(const std::string& source, platform::ax::Unread why) {
  using U = platform::ax::Unread;
  const std::string head = std::string(kCouldNotReadTree) + ": ";
  switch (why) {
    case U::window_gone:
      return head + source + " is no longer on the screen";
    case U::display_gone:
      return head + source + " is no display of this computer";
    case U::empty_screen:
      return head + "no window is shown on " + source;
    case U::no_bus:
      return head + "the desktop's accessibility bus (AT-SPI) does not answer";
    case U::no_element:
      return head + (source.rfind("window:", 0) == 0
                         ? source + " has no element on the accessibility bus"
                         : "no window on " + source + " has an element on the accessibility bus");
    case U::unknown:
      break;
  }
  return std::string(kCouldNotReadTree) +
         " (window or display gone, accessibility bus not answering, no matching window "
         "element, or an empty screen)";
}

}  // namespace

// ---- answer forms ----

json::Value text_content(std::string text) {
  json::Value v = json::Value::object();
  v["type"] = "text";
  v["text"] = std::move(text);
  return v;
}

json::Value json_text_result(const json::Value& value) {
  json::Value out = json::Value::object();
  out["content"] = json::Value::array({text_content(json::write_pretty(value))});
  return out;
}

// ---- readers ----

Result<std::optional<std::string>> read_optional_string(const json::Value& args,
                                                        std::string_view key) {
  const json::Value* v = arg_at(args, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail(ErrorKind::invalid_input, "`" + std::string(key) + "` must be a string");
  return std::optional<std::string>(v->get<std::string>());
}

Result<double> read_timeout_ms(const json::Value& args) {
  const json::Value* v = arg_at(args, "timeout_ms");
  if (v == nullptr || v->is_null()) return 120000.0;
  if (v->is_number()) {
    const double ms = v->get<double>();
    if (ms > 600000.0) {
      return fail(ErrorKind::invalid_input,
                  "`timeout_ms` is capped at 600000 (ten minutes); run something longer in the "
                  "background and poll it");
    }
    if (ms >= 1000.0) return ms;
  }
  return fail(ErrorKind::invalid_input, "`timeout_ms` must be a number of milliseconds, at least 1000");
}

Result<std::optional<double>> read_duration_secs(const json::Value& args) {
  const json::Value* v = arg_at(args, "duration_secs");
  if (v == nullptr || v->is_null()) return std::optional<double>();
  if (v->is_number()) {
    const double s = v->get<double>();
    if (std::isfinite(s) && s >= 1.0) {
      if (s > 3600.0) {
        return fail(ErrorKind::invalid_input,
                    "`duration_secs` is capped at 3600 (an hour); record without it and call "
                    "stop_recording for longer sessions");
      }
      return std::optional<double>(s);
    }
  }
  return fail(ErrorKind::invalid_input, "`duration_secs` must be a number of seconds, at least 1");
}

std::optional<NormRegion> read_region(const json::Value& args) {
  const json::Value* v = arg_at(args, "region");
  if (v == nullptr) return std::nullopt;
  NormRegion r;
  double* fields[] = {&r.x, &r.y, &r.width, &r.height};
  if (v->is_object()) {
    const char* names[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      auto it = v->find(names[i]);
      if (it == v->end() || !it->is_number()) return std::nullopt;
      *fields[i] = it->get<double>();
    }
    return r;
  }
  if (v->is_array() && v->size() == 4) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (!(*v)[i].is_number()) return std::nullopt;
      *fields[i] = (*v)[i].get<double>();
    }
    return r;
  }
  return std::nullopt;
}

Result<std::string> read_window_or_display(const json::Value& args) {
  const json::Value* v = arg_at(args, "source_id");
  if (v != nullptr && v->is_string()) {
    const std::string id = v->get<std::string>();
    if (id.rfind("window:", 0) == 0 || id.rfind("display:", 0) == 0) return id;
  }
  return fail(ErrorKind::invalid_input,
              "source_id must be a window (\"window:\xE2\x80\xA6\") or a display "
              "(\"display:\xE2\x80\xA6\")");
}

Result<Detail> parse_detail(const json::Value& args) {
  const json::Value* v = arg_at(args, "detail");
  if (v == nullptr || !v->is_string()) return Detail::automatic;
  const std::string text = v->get<std::string>();
  if (text == "auto") return Detail::automatic;
  if (text == "high") return Detail::high;
  return fail(ErrorKind::invalid_input, "detail is \"auto\" or \"high\", not " + json::debug_quoted(text));
}

Result<std::string> read_source_or_primary(const json::Value& args, hub::Hub& hub) {
  const json::Value* v = arg_at(args, "source_id");
  if (v != nullptr && v->is_string()) return v->get<std::string>();
  std::optional<std::string> primary;
  if (auto find = slots::primary_display.get()) {
    primary = find();
  } else if (const auto& backend = hub.capture_backend()) {
    for (const auto& s : backend->sources()) {
      if (s.kind == screen_capture::MediaSourceKind::display && s.origin && s.origin->x == 0 &&
          s.origin->y == 0) {
        primary = s.id;
        break;
      }
    }
  }
  if (!primary) {
    return fail(ErrorKind::unavailable,
                "no source_id given and no primary display available on this platform");
  }
  return *primary;
}

// ---- records ----

json::Value media_source_to_json(const screen_capture::MediaSource& s) {
  json::Value v = json::Value::object();
  v["id"] = s.id;
  v["kind"] = s.kind == screen_capture::MediaSourceKind::window ? "window" : "display";
  v["title"] = s.title;
  v["width"] = s.width;
  v["height"] = s.height;
  if (s.app) v["app"] = *s.app;
  if (s.content_width) v["contentWidth"] = static_cast<std::uint64_t>(std::llround(std::max(0.0, *s.content_width)));
  if (s.content_height) v["contentHeight"] = static_cast<std::uint64_t>(std::llround(std::max(0.0, *s.content_height)));
  if (s.origin) {
    json::Value o = json::Value::object();
    o["x"] = static_cast<std::int64_t>(std::llround(s.origin->x));
    o["y"] = static_cast<std::int64_t>(std::llround(s.origin->y));
    v["origin"] = std::move(o);
  }
  return v;
}

json::Value media_sources_to_json(const std::vector<screen_capture::MediaSource>& list) {
  json::Value out = json::Value::array();
  for (const auto& s : list) out.push_back(media_source_to_json(s));
  return out;
}

json::Value capture_permission_to_json(bool supported, bool granted) {
  json::Value v = json::Value::object();
  v["supported"] = supported;
  v["granted"] = granted;
  return v;
}

namespace {

// The body of a worker, its escape turned into "<kind> task failed: <what>".
template <class F>
auto on_worker(std::string_view kind, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(std::string(kind) + " task failed: " + e.what());
  } catch (...) {
    return fail(std::string(kind) + " task failed: the work ended abnormally");
  }
}

Result<json::Value> list_sources(hub::Hub& hub, const json::Value& args) {
  const json::Value* include = arg_at(args, "include");
  const std::string which =
      include != nullptr && include->is_string() ? include->get<std::string>() : "displays";
  const bool displays = which != "windows";
  const bool windows = which == "windows" || which == "all";
  const auto& backend = hub.capture_backend();
  std::vector<screen_capture::MediaSource> sources;
  if (backend && displays) {
    const auto started = std::chrono::steady_clock::now();
    for (auto& s : backend->sources()) {
      if (s.kind == screen_capture::MediaSourceKind::display) sources.push_back(std::move(s));
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    if (ms >= 50) {
      log::emit(log::Level::debug, "orvane::mcp::tools", "listing this machine's displays was slow",
                {{"ms", std::to_string(ms)}});
    }
  }
  if (backend && windows) {
    for (auto& s : backend->windows()) sources.push_back(std::move(s));
  }
  const bool supported = backend && backend->supported();
  std::vector<std::string> shared;
  if (auto list = access::slots::shared_sources.get()) {
    for (const auto& s : list()) {
      if (s.is_object() && s.contains("id") && s["id"].is_string()) {
        shared.push_back(s["id"].get<std::string>());
      }
    }
  }
  std::sort(shared.begin(), shared.end());
  json::Value v = json::Value::object();
  v["permission"] = capture_permission_to_json(supported, supported);
  v["sources"] = media_sources_to_json(sources);
  v["shared"] = json::Value(shared);
  return json_text_result(v);
}

Result<json::Value> capture_screenshot(hub::Hub& hub, const json::Value& args,
                                       const ToolCaller& caller) {
  ORVANE_ASSIGN(std::string source, read_source_or_primary(args, hub));
  const std::optional<NormRegion> region = read_region(args);
  ORVANE_ASSIGN(Detail detail, parse_detail(args));
  const std::string name = caller_label(hub, caller.client_id);
  struct Shot {
    captures::CaptureRecord record;
    std::optional<ShotSize> size;
  };
  auto shot = on_worker("capture", [&]() -> Result<Shot> {
    const captures::CaptureStore* store = captures::library_of(hub);
    if (store == nullptr) return fail("the capture store isn't open yet");
    auto grab_fn = slots::grab_source.get();
    if (!grab_fn) return fail("screen grabs aren't available in this build");
    ORVANE_ASSIGN(capture_edit::CaptureGrab grab, grab_fn(source));
    std::optional<capture_edit::Region> crop;
    if (region) crop = capture_edit::Region{region->x, region->y, region->width, region->height};
    ORVANE_ASSIGN(captures::FinishedCapture finished,
                  capture_edit::finish_capture(std::move(grab), crop, std::nullopt));
    captures::CapturedBy by{captures::CapturerKind::agent, name};
    ORVANE_ASSIGN(captures::CaptureRecord saved, captures::save_new_capture(*store, finished, by));
    ORVANE_ASSIGN(captures::CaptureRecord record, captures::get_capture(*store, saved.id));
    Shot out{std::move(record), std::nullopt};
    out.size = recorded_shot_size(*store, out.record.id);
    return out;
  });
  if (!shot.ok()) {
    const std::string& why = shot.error().text();
    if (why.find(" task failed: ") != std::string::npos && why.rfind("capture task", 0) == 0) {
      return shot.error();
    }
    return fail("capture failed: " + why);
  }
  return capture_tool_result(shot->record, shot->size, detail == Detail::high);
}

Result<json::Value> window_ax_tree(const json::Value& args) {
  ORVANE_ASSIGN(std::string source, read_window_or_display(args));
  struct Read {
    std::optional<json::Value> root;
    platform::ax::AxRead stamp;
  };
  auto read = on_worker("ax-tree", [&]() -> Result<Read> {
    Read out;
    // A tree nobody watches is walked anew on the next read once its windows change: the
    // arrangement watcher, kept awake by these reads, makes it stale.
    if (auto poke = slots::poke_arrangement_watcher.get()) poke();
    auto reader = slots::read_ax_tree.get();
    auto entry = reader ? reader(source) : nullptr;
    if (entry && entry->tree) {
      out.root = platform::ax::ax_node_to_value(*entry->tree);
      out.stamp = entry->read();
      return out;
    }
    // Nothing read: the one cause that is known, asked on this worker too.
    const auto explain = slots::explain_ax_tree.get();
    return fail(could_not_read_tree(source, explain ? explain(source) : platform::ax::Unread::unknown));
  });
  if (!read.ok()) return read.error();
  json::Value v = json::Value::object();
  v["root"] = std::move(*read->root);
  json::Value stamp = json::Value::object();
  stamp["generation"] = read->stamp.generation;
  stamp["ageMs"] = read->stamp.age_ms;
  v["read"] = std::move(stamp);
  return json_text_result(v);
}

}  // namespace

Result<json::Value> call_tool(const std::shared_ptr<hub::Hub>& hub_ref, const std::string& name,
                              const json::Value& args, const ToolCaller& caller) {
  hub::Hub& hub = *hub_ref;
  if (name == "list_sources") return list_sources(hub, args);
  if (name == "capture_screenshot") return capture_screenshot(hub, args, caller);
  if (name == "window_ax_tree") return window_ax_tree(args);
  if (name == "list_client_connection_options") return list_client_connection_options(hub, caller);
  if (name == "request_client_connection") {
    // Nothing waits here for the operator (the endpoint does): an asked request is withdrawn
    // unanswered.
    ORVANE_ASSIGN(PlannedConnection planned, plan_client_connection(hub, args, caller));
    return finish_client_connection(hub, *planned.plan, std::nullopt);
  }
  if (name == "start_recording") return start_recording(hub, args, caller);
  if (name == "stop_recording") return stop_recording(hub);
  if (name == "pause_recording") return pause_recording(hub);
  if (name == "resume_recording") return resume_recording(hub);
  if (name == "recording_status") return recording_status(hub);
  if (name == "list_recordings") return list_recordings(hub);
  if (name == "run_command") return run_command(hub, args, caller);
  if (name == "upload_file") return upload_file(hub, args, caller);
  if (name == "list_uploads") return list_uploads(hub);
  if (name == "list_computers") return list_computers(hub);
  if (name == "connect_to_computer") return connect_to_computer(hub, args, caller);
  return fail(ErrorKind::not_found, "unknown tool: " + name);
}

}  // namespace orvane::mcp
