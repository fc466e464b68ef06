#include "recording/tracks.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace orvane::recording {
namespace {

std::string events_of(const TrackMap& m, const std::string& name) {
  json::Value list = json::Value::array();
  for (const auto& e : m.at(name).events) list.push_back(e);
  return json::write(list);
}

TEST(RecordingTracks, InlineEventsAsWritten) {
  TrackMap m = declared_inline_tracks();
  std::vector<std::string> names;
  for (const auto& [k, v] : m) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"audio", "camera", "cursor", "unseen", "zoom"}));

  append_audio_track_event(m, 0, AudioState{false, true, std::nullopt});
  append_audio_track_event(m, 1.5, AudioState{true, false, std::string("USB Mic")});
  EXPECT_EQ(events_of(m, "audio"),
            R"([{"microphone":false,"system_audio":true,"at_secs":0.0},)"
            R"({"microphone":true,"system_audio":false,"mic_device":"USB Mic","at_secs":1.5}])");

  CameraState on;
  on.on = true;
  on.corner = "top-left";
  on.shape = "circle";
  on.size = 0.2f;
  on.opacity = 1.0f;
  append_camera_track_event(m, 0, CameraState{});
  append_camera_track_event(m, 2, on);
  EXPECT_EQ(events_of(m, "camera"),
            R"([{"on":false,"at_secs":0.0},{"on":true,"corner":"top-left","shape":"circle",)"
            R"("size":0.20000000298023224,"opacity":1.0,"at_secs":2.0}])");

  append_zoom_track_event(m, 3.2, ZoomEvent{"a1", 0.1, 0.2, 0.5, 0.5});
  EXPECT_EQ(events_of(m, "zoom"),
            R"([{"area_id":"a1","x":0.1,"y":0.2,"width":0.5,"height":0.5,"at_secs":3.2}])");

  append_unseen_track_event(m, std::numeric_limits<double>::infinity(),
                            UnseenState{true, std::string("orvane")});
  EXPECT_EQ(events_of(m, "unseen"), R"([{"unseen":true,"window":"orvane","at_secs":null}])");
}

TEST(RecordingTracks, UndeclaredFileAndNonObjectRecords) {
  TrackMap m;
  append_track_event(m, "extra", "orvane/track.extra@1", 1, json::Value(5));
  EXPECT_EQ(m.at("extra").schema, "orvane/track.extra@1");
  EXPECT_EQ(events_of(m, "extra"), R"([{"value":5,"at_secs":1.0}])");

  m["keys"] =
      captures::TrackEntry{"orvane/track.keys@1", false, json::Value(), "tracks/x.keys.json", 0};
  append_track_event(m, "keys", "other", 1, json::Value::object());
  EXPECT_TRUE(m.at("keys").events.empty());
  EXPECT_EQ(m.at("keys").schema, "orvane/track.keys@1");

  json::Value with_at = {{"at_secs", 9}, {"k", 1}};
  append_track_event(m, "extra", "x", 2, with_at);
  EXPECT_EQ(json::write(m.at("extra").events.back()), R"({"at_secs":2.0,"k":1})");
}

}  // namespace
}  // namespace orvane::recording
