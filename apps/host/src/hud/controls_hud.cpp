#include "hud/controls_hud.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "drawings/oplog.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hud/hud_shell.hpp"
#include "recording/armed.hpp"
#include "recording/audio_settings.hpp"
#include "recording/hub_recording.hpp"
#include "recording/webcam_overlay.hpp"
#include "scroll_shot/scroll_shot.hpp"
#include "surface/drawing_notes.hpp"
#include "surface/host.hpp"
#include "surface/host_drawing.hpp"

namespace orvane::hud {

namespace {

std::optional<std::string> primary_of(const ControlsSources& from) {
  return from.host ? from.host->primary_display_id() : std::nullopt;
}

bool host_drawing_on(const ControlsSources& from) {
  return from.hub && from.hub->area<surface::HostDrawing>().state() != surface::HostDrawState::off;
}

}  // namespace

std::optional<std::string> controls_hud_viewed_source(const ControlsSources& from) {
  std::optional<std::string> candidate;
  if (from.hub) candidate = from.hub->area<surface::HostDrawing>().source();
  if (!candidate && from.host) candidate = from.host->viewed_source();
  if (!candidate) candidate = primary_of(from);
  if (!candidate) return std::nullopt;
  if (candidate->starts_with("window:") || !from.shell) return candidate;
  const bool drawing = host_drawing_on(from);
  const auto states = from.shell->window_states();
  const bool follows = std::any_of(states.begin(), states.end(), [&](const auto& s) {
    return s.first == "controls-hud" &&
           (s.second == FollowMode::always || (s.second == FollowMode::drawing && drawing));
  });
  if (!follows) return candidate;
  const auto sits = from.shell->display_of("controls-hud");
  if (!sits) return candidate;
  if (*sits) return **sits;
  return primary_of(from).value_or(*candidate);
}

std::optional<std::string> controls_hud_claimed_display(const ControlsSources& from) {
  if (!from.hub) return std::nullopt;
  auto area = recording::recording_area(*from.hub);
  if (!area && from.armed) area = from.armed->current();
  if (!area || !area->first.starts_with("display:")) return std::nullopt;
  const auto drawn = from.hub->area<surface::HostDrawing>().source();
  if (drawn && *drawn != area->first) return std::nullopt;
  return area->first;
}

json::Value controls_hud_state(const ControlsSources& from) {
  const std::string key = controls_hud_viewed_source(from).value_or("");
  surface::SourceDrawingEntry notes;
  bool has_ink = false;
  std::string tool = "none";
  std::string pointer = "os";
  bool drawing_enabled = false;
  if (from.hub) {
    const auto& drawings = from.hub->area<surface::SourceDrawingNotes>();
    notes = drawings.record(key);
    // Ink is what the drawings hold now, whatever their pages last reported.
    has_ink = from.hub->area<::orvane::drawings::DrawOpLogs>().any_live_shape();
    tool = from.hub->area<surface::HostDrawing>().tool();
    pointer = from.hub->area<surface::HostDrawing>().pointer_style();
    drawing_enabled = from.hub->settings().host_switch(hub::HostSwitch::drawing);
  }
  const bool host_drawing = host_drawing_on(from);
  const auto viewed = from.host ? from.host->viewed_source() : std::nullopt;
  const auto primary = primary_of(from);
  const auto text_or_null = [](const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value(nullptr);
  };
  json::Value v = json::Value::object();
  v["viewedSource"] = text_or_null(viewed);
  v["fallbackSource"] = text_or_null(primary);
  v["drawingEnabled"] = drawing_enabled;
  v["recording"] = from.hub ? recording::is_recording(*from.hub) : false;
  const auto countdown = from.armed ? from.armed->is_armed() : std::nullopt;
  v["countdown"] = countdown ? json::Value(*countdown) : json::Value(nullptr);
  const auto lapse = from.hub ? recording::recording_timelapse(*from.hub) : std::nullopt;
  v["timelapse"] = lapse ? json::Value(*lapse) : json::Value(nullptr);
  v["hostDrawing"] = host_drawing;
  v["tool"] = tool;
  v["pointer"] = pointer;
  v["drawingPanel"] = host_drawing || pointer != "os";
  v["nextCounter"] = notes.next_counter;
  v["selectionStyle"] = notes.selection_style ? *notes.selection_style : json::Value(nullptr);
  v["canUndo"] = notes.can_undo;
  v["canRedo"] = notes.can_redo;
  v["isEmpty"] = notes.is_empty;
  v["hasInk"] = has_ink;
  v["orphans"] = notes.orphans;
  v["orphansShown"] = notes.orphans_shown;
  v["coveredMarks"] = notes.covered;
  v["webcam"] = recording::to_json(from.hub ? recording::webcam_overlay_effective(*from.hub)
                                            : recording::WebcamOverlayConfig{});
  v["recordingAudio"] =
      from.hub ? recording::to_json(recording::recording_audio(*from.hub)) : json::Value::object();
  v["recordingKeys"] =
      json::Value{{"enabled", from.hub ? recording::recording_keys(*from.hub) : false}};
  // The running recording's area, else the armed one's. Its crop is shown only on the
  // display the controls HUD was last fitted to.
  auto area = from.hub ? recording::recording_area(*from.hub) : std::nullopt;
  if (!area && from.armed) area = from.armed->current();
  const bool cropped = area && area->second.has_value();
  std::optional<std::string> fitted;
  if (cropped && from.shell) {
    if (const auto sits = from.shell->display_of("controls-hud")) fitted = *sits ? **sits : primary_of(from);
  }
  if (cropped && fitted && *fitted == area->first) {
    const auto& r = *area->second;
    v["recordingArea"] = json::Value{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
  } else {
    v["recordingArea"] = nullptr;
  }
  v["recordingCropped"] = cropped;
  std::optional<scroll_shot::Progress> progress;
  if (from.scrolling) progress = from.scrolling->snapshot();
  v["scrolling"] = progress ? scroll_shot::to_json(*progress) : json::Value(nullptr);
  return v;
}

bool controls_hud_shows(const json::Value& state) {
  const auto flag = [&](const char* k) {
    return state.contains(k) && state[k].is_boolean() && state[k].get<bool>();
  };
  const auto set = [&](const char* k) { return state.contains(k) && !state[k].is_null(); };
  return flag("drawingPanel") || flag("recording") || set("countdown") || set("scrolling");
}

bool SentControlsState::note(const json::Value& state) {
  std::lock_guard lock(mutex_);
  if (last_ && *last_ == state) return false;
  last_ = state;
  return true;
}

void SentControlsState::forget() {
  std::lock_guard lock(mutex_);
  last_.reset();
}

}  // namespace orvane::hud
