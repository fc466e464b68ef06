// The agent tools: their definitions against the fixture of their texts, the argument
// readers, the mode ladder, tile grids and cut-outs, addresses, artifacts, the permission
// gate, commands, screenshots into a real capture library, and the computer tools against a
// loopback cloud.
#include "mcp/tools.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/oauth.hpp"
#include "capture_editor/finish.hpp"
#include "capture_editor/records/records.hpp"
#include "captures/listing.hpp"
#include "captures/store.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/hub.hpp"
#include "hub/network/network.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "mcp/agent_http.hpp"
#include "mcp/agent_router.hpp"
#include "mcp/commands.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/json/messages.hpp"
#include "platform/ax_tree/ax_service.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/loopback_listener.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "runtime/asio.hpp"
#include "server/http/session_server.hpp"
#include "wiring/slots.hpp"

namespace orvane::mcp {
namespace {

namespace fs = std::filesystem;

json::Value J(std::string_view text) { return json::parse(text).value(); }

std::string error_of(const Result<json::Value>& r) { return r.ok() ? "<ok>" : r.error().text(); }

// ---- the catalogue ----

void check_schema(const json::Value& s, const std::string& where) {
  ASSERT_TRUE(s.is_object()) << where;
  EXPECT_FALSE(s.contains("default")) << where;
  static const std::vector<std::string> order = {"type",     "enum",
                                                 "description", "properties",
                                                 "required", "additionalProperties"};
  std::size_t last = 0;
  for (auto it = s.begin(); it != s.end(); ++it) {
    const auto at = std::find(order.begin(), order.end(), it.key());
    ASSERT_NE(at, order.end()) << where << " has " << it.key();
    EXPECT_GE(std::size_t(at - order.begin()), last) << where;
    last = std::size_t(at - order.begin());
  }
  if (s["type"] == "object") {
    ASSERT_TRUE(s.contains("properties")) << where;
    EXPECT_EQ(s["additionalProperties"], json::Value(false)) << where;
    for (auto it = s["properties"].begin(); it != s["properties"].end(); ++it) {
      check_schema(it.value(), where + "." + it.key());
    }
  }
}

TEST(AgentToolCatalogue, DefinitionsAreClosedAndCarryTheirTextsExactly) {
  const json::Value defs = tool_definitions();
  ASSERT_EQ(defs.size(), 16u);
  std::ifstream in(TOOL_DESCRIPTIONS);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const json::Value fixture = J(text);
  std::map<std::string, std::string> found;
  std::function<void(const std::string&, const json::Value&)> walk = [&](const std::string& at,
                                                                         const json::Value& s) {
    if (s.contains("description")) found[at] = s["description"].get<std::string>();
    if (s.contains("properties")) {
      for (auto it = s["properties"].begin(); it != s["properties"].end(); ++it) {
        walk(at + "." + it.key(), it.value());
      }
    }
  };
  std::vector<std::string> names;
  for (const auto& d : defs) {
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"}));
    const std::string name = d["name"].get<std::string>();
    names.push_back(name);
    found[name] = d["description"].get<std::string>();
    walk(name + ".inputSchema", d["inputSchema"]);
    check_schema(d["inputSchema"], name);
  }
  EXPECT_EQ(found.size(), fixture.size());
  for (auto it = fixture.begin(); it != fixture.end(); ++it) {
    EXPECT_EQ(found[it.key()], it.value().get<std::string>()) << it.key();
  }
  // Written and read again, every text comes back byte for byte.
  EXPECT_EQ(J(json::write(defs)), defs);
  EXPECT_EQ(names.front(), "list_sources");
  EXPECT_EQ(names.back(), "connect_to_computer");
}

TEST(AgentToolCatalogue, ListedToolsFollowTheSwitchesAndTheExperiment) {
  hub::testing::HubHarness harness;
  auto hub = harness.open(false);
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& d : listed_tools(disabled_tools(*hub))) out.push_back(d["name"]);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{
                         "list_sources", "capture_screenshot", "window_ax_tree",
                         "list_client_connection_options", "request_client_connection",
                         "upload_file", "list_uploads", "list_computers", "connect_to_computer"}));
  ASSERT_TRUE(hub->settings().set_experiment_enabled("screen-recording", true).ok());
  EXPECT_EQ(names().size(), 15u);
  ASSERT_TRUE(hub->settings().set_mcp_tool_enabled("run_command", true).ok());
  ASSERT_TRUE(hub->settings().set_mcp_tool_enabled("list_sources", false).ok());
  EXPECT_EQ(names().size(), 15u);
  EXPECT_EQ(names()[0], "capture_screenshot");
}

// ---- readers ----

TEST(AgentToolReaders, ReadTheirKeysWithTheirDefaultsAndTexts) {
  struct Case {
    std::string args;
    std::function<std::string(const json::Value&)> read;
    std::string want;
  };
  auto timeout = [](const json::Value& a) {
    auto r = read_timeout_ms(a);
    return r.ok() ? std::to_string(static_cast<long long>(*r)) : r.error().text();
  };
  auto duration = [](const json::Value& a) {
    auto r = read_duration_secs(a);
    return !r.ok() ? r.error().text() : *r ? std::to_string(static_cast<long long>(**r)) : "none";
  };
  auto region = [](const json::Value& a) {
    auto r = read_region(a);
    return r ? std::to_string(r->x) + "," + std::to_string(r->height) : "whole";
  };
  auto detail = [](const json::Value& a) {
    auto r = parse_detail(a);
    return !r.ok() ? r.error().text() : *r == Detail::high ? "high" : "auto";
  };
  auto tree = [](const json::Value& a) {
    auto r = read_window_or_display(a);
    return r.ok() ? *r : r.error().text();
  };
  auto request_id = [](const json::Value& a) {
    auto r = read_optional_string(a, "request_id");
    return !r.ok() ? r.error().text() : r->value_or("none");
  };
  const std::string at_least = "`timeout_ms` must be a number of milliseconds, at least 1000";
  const std::string tree_text =
      "source_id must be a window (\"window:\xE2\x80\xA6\") or a display (\"display:\xE2\x80\xA6\")";
  const Case cases[] = {
      {R"({})", timeout, "120000"},
      {R"({"timeout_ms": null})", timeout, "120000"},
      {R"({"timeout_ms": 999})", timeout, at_least},
      {R"({"timeout_ms": "5000"})", timeout, at_least},
      {R"({"timeout_ms": 600000})", timeout, "600000"},
      {R"({"timeout_ms": 600000.5})", timeout,
       "`timeout_ms` is capped at 600000 (ten minutes); run something longer in the background "
       "and poll it"},
      {R"({"duration_secs": 0.5})", duration, "`duration_secs` must be a number of seconds, at least 1"},
      {R"({"duration_secs": "60"})", duration, "`duration_secs` must be a number of seconds, at least 1"},
      {R"({"duration_secs": 3600})", duration, "3600"},
      {R"({"duration_secs": 3600.5})", duration,
       "`duration_secs` is capped at 3600 (an hour); record without it and call stop_recording "
       "for longer sessions"},
      {R"({})", duration, "none"},
      {R"({"region": {"x": 0.5, "y": 0, "width": 1, "height": 0.25}})", region, "0.500000,0.250000"},
      {R"({"region": [0.5, 0, 1, 0.25]})", region, "0.500000,0.250000"},
      {R"({"region": [0.5, 0, 1]})", region, "whole"},
      {R"({"region": {"x": 0, "y": 0, "width": "1", "height": 1}})", region, "whole"},
      {R"({"region": null})", region, "whole"},
      {R"({"detail": "high"})", detail, "high"},
      {R"({"detail": 3})", detail, "auto"},
      {R"({"detail": "High"})", detail, "detail is \"auto\" or \"high\", not \"High\""},
      {R"([1, 2])", detail, "auto"},
      {R"({"source_id": "window:"})", tree, "window:"},
      {R"({"source_id": "display:"})", tree, "display:"},
      {R"({"source_id": "Window:12"})", tree, tree_text},
      {R"("window:1")", tree, tree_text},
      {R"({"request_id": 5})", request_id, "`request_id` must be a string"},
      {R"({"request_id": null})", request_id, "none"},
      {R"({"request_id": "r1"})", request_id, "r1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(J(c.args)), c.want) << c.args;
}

TEST(AgentToolReaders, UnknownNamesFailAsTheyCame) {
  hub::testing::HubHarness harness;
  auto hub = harness.open(false);
  for (std::string name : {"List_sources", " list_sources", ""}) {
    EXPECT_EQ(error_of(call_tool(hub, name, json::Value(), ToolCaller{})), "unknown tool: " + name);
  }
}

TEST(AgentActivity, PulseIsTheFirstRuleThatHolds) {
  struct Case {
    std::string record, pulse;
  };
  const Case cases[] = {
      {R"({})", "idle"},
      {R"({"cloudConversations": [{}], "allowed": {"x": [1]}})", "idle"},
      {R"({"devices": [{}]})", "presence"},
      {R"({"pointerHere": {"id": "a", "name": "b"}})", "presence"},
      {R"({"terminals": [{"command": null}]})", "presence"},
      {R"({"terminals": [{"command": "ls"}], "devices": [{}]})", "work"},
      {R"({"drawing": true})", "work"},
      {R"({"transfers": [{}], "recording": {"paused": false}})", "recording"},
  };
  for (const auto& c : cases) {
    const json::Value v = activity_snapshot(J(c.record));
    EXPECT_EQ(v["pulse"], c.pulse) << c.record;
    EXPECT_TRUE(v["summary"].is_string());
  }
  EXPECT_EQ(activity_snapshot(J("{}"))["summary"], "no activity");
}

// ---- virtual monitor modes ----

TEST(AgentToolMonitors, SizesGiveTheirModeLadders) {
  struct Case {
    double w, h, scale;
    std::string want;  // "WxH WxH ..." or "refused"
  };
  const Case cases[] = {
      {1440, 900, 1, "1440x900 1080x674 720x450"},
      {3840, 2160, 2, "5120x2880 3840x2160 2560x1440"},
      {1920, 1080, 1.5, "2880x1620 2160x1214 1440x810"},
      {1080, 1920, 1, "1080x1920 810x1440 540x960"},
      {800, 600, 1, "800x600"},
      {320, 240, 1, "320x240"},
      {8192, 8192, 2, "3840x3840 2880x2880 1920x1920"},
      {1440, 900, 0.5, "1440x900 1080x674 720x450"},
      {1440, 900, 0, "refused"},
      {1440, 900, -1, "refused"},
      {319, 900, 1, "refused"},
      {8192.5, 900, 1, "refused"},
  };
  for (const auto& c : cases) {
    const auto ladder = source_size_ladder(c.w, c.h, c.scale);
    std::string got = "refused";
    if (ladder) {
      got.clear();
      for (const auto& m : ladder->modes) {
        got += (got.empty() ? "" : " ") + std::to_string(m.width) + "x" + std::to_string(m.height);
        EXPECT_EQ(m.refresh, 60.0);
      }
      EXPECT_EQ(ladder->name, "Orvane Virtual Monitor");
    }
    EXPECT_EQ(got, c.want) << c.w << "x" << c.h << "@" << c.scale;
  }
  const auto ladder = source_size_ladder(1440, 900, 2);
  ASSERT_TRUE(ladder);
  EXPECT_DOUBLE_EQ(ladder->physical_width_mm, 381.0);
  EXPECT_DOUBLE_EQ(ladder->physical_height_mm, 238.125);
}

// ---- tiles, crops, addresses ----

TEST(AgentToolTiles, GridsCoverBigPicturesWithOverlappingTiles) {
  struct Case {
    std::uint32_t w, h;
    std::string grid;   // "cols x rows" or "none"
    std::string tiles;  // "col-row:x,y,w,h;..."
  };
  const Case cases[] = {
      {3840, 2160, "3x2", "0-0:0,0,1344,1144;1-0:1280,0,1344,1144;2-0:2560,0,1280,1144;"
                          "0-1:0,1080,1344,1080;2-1:2560,1080,1280,1080"},
      {2560, 1440, "2x1", "0-0:0,0,1344,1440;1-0:1280,0,1280,1440"},
      {1569, 800, "2x1", "0-0:0,0,849,800;1-0:785,0,784,800"},
      {3008, 1200, "2x1", "0-0:0,0,1568,1200;1-0:1504,0,1504,1200"},
      {1920, 1080, "2x1", "0-0:0,0,1024,1080;1-0:960,0,960,1080"},
      {1568, 1569, "2x2", ""},
      {1568, 1568, "none", ""},
      {0, 4000, "none", ""},
  };
  for (const auto& c : cases) {
    const auto g = tile_grid(c.w, c.h);
    EXPECT_EQ(g ? std::to_string(g->cols) + "x" + std::to_string(g->rows) : "none", c.grid);
    if (!g || c.tiles.empty()) continue;
    std::string got;
    std::stringstream want(c.tiles);
    std::string one;
    while (std::getline(want, one, ';')) {
      const auto col = std::uint32_t(std::stoul(one.substr(0, one.find('-'))));
      const auto row = std::uint32_t(std::stoul(one.substr(one.find('-') + 1)));
      const PixelBox b = tile_box(*g, c.w, c.h, col, row);
      got += (got.empty() ? "" : ";") + one.substr(0, one.find(':')) + ":" + std::to_string(b.x) +
             "," + std::to_string(b.y) + "," + std::to_string(b.width) + "," +
             std::to_string(b.height);
    }
    EXPECT_EQ(got, c.tiles);
  }
  EXPECT_EQ(tile_grid(3009, 1200)->tile_width, 1003u);
}

std::string picture_png(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = &rgba[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t(x ^ y), p[3] = 255;
    }
  }
  return pixels::encode_png(rgba, w, h).value();
}

pixels::RgbaPicture decode(const std::string& png) {
  return pixels::decode_png(std::span<const std::uint8_t>(
                                reinterpret_cast<const std::uint8_t*>(png.data()), png.size()))
      .value();
}

TEST(AgentToolTiles, CutsTilesAndWordsAtFullResolution) {
  testkit::TempDir dir;
  const std::string path = (dir.path() / "shot.png").string();
  std::ofstream(path, std::ios::binary) << picture_png(1569, 800);
  auto tile = cut_tile(path, 1, 0);
  ASSERT_TRUE(tile.ok()) << tile.error().text();
  const auto pic = decode(tile->png);
  EXPECT_EQ(pic.width, 784u);
  EXPECT_EQ(pic.height, 800u);
  EXPECT_EQ(tile->box.x, 785u);
  EXPECT_EQ(pic.pixels[0], std::uint8_t(785));  // the first pixel is the picture's x 785
  EXPECT_EQ(cut_tile(path, 2, 0).error().text(),
            "there is no tile 2-0: the grid is 2 across by 1 down");
  const std::string small = (dir.path() / "small.png").string();
  std::ofstream(small, std::ios::binary) << picture_png(40, 30);
  EXPECT_EQ(cut_tile(small, 0, 0).error().text(),
            "40\xC3\x97" "30 is already under the per-image cap: read it whole");
  const std::string junk = (dir.path() / "junk.png").string();
  std::ofstream(junk) << "not a picture";
  EXPECT_EQ(cut_tile(junk, 0, 0).error().text(), "that capture's picture isn't one this can cut up");
  EXPECT_EQ(cut_tile((dir.path() / "gone.png").string(), 0, 0).error().text(),
            "reading " + (dir.path() / "gone.png").string() + ": No such file or directory");

  capture_edit::TextPass pass;
  pass.engine = "tesseract";
  pass.lines.push_back({"l1", "Save As", {10, 20, 100, 30}, std::nullopt, false});
  pass.lines.push_back({"l2", "Error: DISK FULL", {400, 300, 200, 40}, std::nullopt, false});
  pass.lines.push_back({"l3", "disk full again", {500, 600, 100, 20}, std::nullopt, false});
  struct Case {
    std::string text;
    std::string box;  // x,y,w,h or the error
  };
  const Case cases[] = {
      {"  Disk Full ", "304,204,392,512"},
      {"save", "0,0,206,146"},
      {" ", "0,0,696,716"},
      {"missing \"words\"", "nothing this capture says contains \"missing \\\"words\\\"\""},
  };
  for (const auto& c : cases) {
    auto crop = crop_around_text(path, pass, c.text);
    const std::string got =
        crop.ok() ? std::to_string(crop->box.x) + "," + std::to_string(crop->box.y) + "," +
                        std::to_string(crop->box.width) + "," + std::to_string(crop->box.height)
                  : crop.error().text();
    EXPECT_EQ(got, c.box) << c.text;
  }
  EXPECT_EQ(crop_around_text(path, capture_edit::TextPass{}, "x").error().text(),
            "nothing this capture says contains \"x\"");
}

TEST(AgentToolResources, AddressesParseByTheirForms) {
  struct Case {
    std::string uri;
    std::string want;  // "form id extra" or the error
  };
  const Case cases[] = {
      {"orvane://capture/", "whole "},
      {"orvane://Capture/x", "not a Orvane capture URI: orvane://Capture/x"},
      {"orvane://capture/text", "whole text"},
      {"orvane://capture//text", "text "},
      {"orvane://capture/c1/text", "text c1"},
      {"orvane://capture/c1/tile/1-2/text", "a tile is addressed <col>-<row>, not \"1-2/text\""},
      {"orvane://capture/c1/tile/+1-+2", "tile c1 1-2"},
      {"orvane://capture/c1/tile/1-", "a tile is addressed <col>-<row>, not \"1-\""},
      {"orvane://capture/c1/tile/-1-0", "a tile is addressed <col>-<row>, not \"-1-0\""},
      {"orvane://capture/c1/tile/4294967296-0",
       "a tile is addressed <col>-<row>, not \"4294967296-0\""},
      {"orvane://capture/c1/around/disk%20full", "around c1 disk full"},
      {"orvane://capture/c1/around/50%zz+x", "around c1 50%zz+x"},
      {"orvane://capture/c1/around/a%FFb", "around c1 a\xEF\xBF\xBD" "b"},
      {"orvane://capture/c1/around/x/tile/0-0", "tile c1/around/x 0-0"},
      {"orvane://capture/../x", "whole ../x"},
  };
  for (const auto& c : cases) {
    auto r = parse_capture_uri(c.uri);
    std::string got;
    if (!r.ok()) {
      got = r.error().text();
    } else {
      using F = CaptureUri::Form;
      got = r->form == F::whole  ? "whole " + r->id
            : r->form == F::text ? "text " + r->id
            : r->form == F::tile ? "tile " + r->id + " " + std::to_string(r->col) + "-" +
                                       std::to_string(r->row)
                                 : "around " + r->id + " " + r->text;
    }
    EXPECT_EQ(got, c.want) << c.uri;
  }
}

// ---- screenshots into a real library, read back as resources ----

std::shared_ptr<const capture_shot::ScreenFrame> frame_of(std::int32_t w, std::int32_t h) {
  std::vector<std::uint8_t> bgra(std::size_t(w) * h * 4, 0);
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    const std::size_t px = i / 4;
    bgra[i] = std::uint8_t(px % w), bgra[i + 1] = std::uint8_t(px / w), bgra[i + 3] = 255;
  }
  auto f = std::make_shared<capture_shot::ScreenFrame>();
  f->layout = capture_shot::ScreenFrame::Layout::Bgra;
  f->data = pixels::PixelBuffer(std::move(bgra));
  f->width = w;
  f->height = h;
  return f;
}

class AgentScreenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_ = harness_.open(false);
    auto id = access::register_oauth_client(*hub_, "Test agent", {"http://127.0.0.1:9/cb"});
    ASSERT_TRUE(id.ok());
    caller_.client_id = *id;
    caller_.session_id = "session-1";
  }
  void open_library() {
    auto store = captures::CaptureStore::open(harness_.data_dir() / "app", "1.0.0");
    ASSERT_TRUE(store.ok()) << store.error_text();
    captures::attach_to_hub(*hub_, *store);
  }
  hub::testing::HubHarness harness_;
  std::shared_ptr<hub::Hub> hub_;
  ToolCaller caller_;
  wiring::ScopedFill<slots::PrimaryDisplay> primary_{
      slots::primary_display, [] { return std::optional<std::string>("display:7"); }};
  std::vector<std::string> grabbed_;
  wiring::ScopedFill<slots::GrabSource> grab_{
      slots::grab_source, [this](const std::string& source) -> Result<capture_edit::CaptureGrab> {
        grabbed_.push_back(source);
        capture_edit::CaptureGrab g;
        g.frame = frame_of(1920, 1080);
        g.source_id = source;
        g.captured_at = base::SystemTime::clock::now();
        return g;
      }};
};

TEST_F(AgentScreenshot, FailsWhileTheLibraryIsClosed) {
  EXPECT_EQ(error_of(call_tool(hub_, "capture_screenshot", json::Value(), caller_)),
            "capture failed: the capture store isn't open yet");
  EXPECT_EQ(error_of(read_capture_resource("orvane://capture/x", *hub_)),
            "the capture store isn't open yet");
}

TEST_F(AgentScreenshot, SavesTheAgentsCaptureAndServesItsPictureAndTiles) {
  open_library();
  auto result = call_tool(hub_, "capture_screenshot", J(R"({"source_id": 7, "detail": "high"})"),
                          caller_);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(grabbed_, (std::vector<std::string>{"display:7"}));
  const json::Value& items = (*result)["content"];
  ASSERT_EQ(items.size(), 5u);  // the artifact, the picture, its text, two tiles
  const json::Value artifact = J(items[0]["text"].get<std::string>())["artifact"];
  EXPECT_EQ(artifact["capturedBy"], J(R"({"kind": "agent", "name": "Test agent"})"));
  EXPECT_EQ(artifact["width"], 1920);
  EXPECT_EQ(artifact["height"], 1080);
  EXPECT_EQ(artifact["tiles"]["cols"], 2);
  EXPECT_EQ(artifact["tiles"]["rows"], 1);
  const std::string uri = artifact["uri"];
  EXPECT_EQ(items[3]["uri"], uri + "/tile/0-0");
  EXPECT_EQ(items[4]["name"], artifact["name"].get<std::string>() + " (tile column 2 of 2, row 1 of 1)");

  auto whole = read_capture_resource(uri, *hub_);
  ASSERT_TRUE(whole.ok()) << whole.error().text();
  EXPECT_EQ((*whole)["mimeType"], "image/png");
  const auto bytes = base::base64_decode((*whole)["blob"].get<std::string>()).value();
  const auto picture = decode(std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(picture.width, 1920u);
  EXPECT_EQ(picture.height, 1080u);

  auto tile = read_capture_resource(uri + "/tile/1-0", *hub_);
  ASSERT_TRUE(tile.ok()) << tile.error().text();
  EXPECT_EQ((*tile)["_meta"]["orvane/crop"], J(R"({"x": 960, "y": 0, "width": 960, "height": 1080})"));
  EXPECT_EQ((*tile)["uri"], uri + "/tile/1-0");

  EXPECT_EQ(error_of(read_capture_resource("orvane://capture/../x", *hub_)), "invalid capture id: ../x");
  EXPECT_EQ(error_of(read_capture_resource("http://x", *hub_)), "not a Orvane capture URI: http://x");

  // The library keeps it as the agent's.
  const auto kept = captures::get_capture(*captures::library_of(*hub_), artifact["id"].get<std::string>());
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->captured_by->kind, captures::CapturerKind::agent);
}

TEST_F(AgentScreenshot, ArtifactsNameCapturesAndLeaveRecordingsWithoutTiles) {
  testkit::TempDir dir;
  const std::string path = (dir.path() / "a.png").string();
  std::ofstream(path, std::ios::binary) << picture_png(1568, 1568);
  captures::CaptureRecord r;
  r.id = "capture-1";
  r.file_name = "a.png";
  r.path = path;
  r.title = "  ";
  r.suggested_title = "Suggested";
  auto names = [](const json::Value& answer) {
    return J(answer["content"][0]["text"].get<std::string>())["artifact"];
  };
  json::Value a = names(capture_tool_result(r, std::nullopt, true));
  EXPECT_EQ(a["name"], "Suggested");
  EXPECT_TRUE(a.contains("around"));
  EXPECT_FALSE(a.contains("tiles"));
  r.suggested_title.reset();
  r.width = 10;
  r.height = 20;
  r.duration_secs = 2.5;
  r.media_type = captures::MediaType::video;
  r.status = captures::CaptureStatus::processing;
  const json::Value answer = capture_tool_result(r, ShotSize{30, 40, 2}, true);
  ASSERT_EQ(answer["content"].size(), 2u);
  EXPECT_EQ(answer["content"][1]["mimeType"], "video/mp4");
  a = names(answer);
  EXPECT_EQ(a["name"], "a.png");
  EXPECT_EQ(a["status"], "processing");
  EXPECT_FALSE(a.contains("around"));
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "uri", "kind", "name", "createdAt", "status",
                                            "hostPath", "durationSecs", "width", "height",
                                            "scale"}));
  EXPECT_EQ(a["width"], 30);
}

// ---- the permission gate and commands ----

class AgentGate : public AgentScreenshot {
 protected:
  void SetUp() override {
    AgentScreenshot::SetUp();
    ASSERT_TRUE(hub_->settings().set_host_switch(hub::HostSwitch::terminal, true).ok());
  }
  void set(access::PermissionSetting s) {
    ASSERT_TRUE(access::set_principal_setting(
                    *hub_, access::Principal{caller_.client_id, access::PrincipalKind::agent},
                    access::PermissionResource::terminal, s)
                    .ok());
  }
  // Answers the next terminal prompt of the agent.
  std::thread answer_prompt(bool allow) {
    return std::thread([this, allow] {
      for (int i = 0; i < 3000; ++i) {
        for (const auto& p : access::list_pending_permissions(*hub_)) {
          if (p.value("resource", std::string()) == "terminal") {
            access::respond_permission(*hub_, p["requestId"].get<std::string>(), allow,
                                       std::nullopt);
            return;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  testkit::TempDir home_;
};

// The gates of `callers`, awaited together on one thread.
std::vector<Status> await_gates(const std::shared_ptr<hub::Hub>& hub,
                                const std::vector<ToolCaller>& callers, const std::string& words) {
  boost::asio::io_context io;
  std::vector<Status> out(callers.size());
  for (std::size_t i = 0; i < callers.size(); ++i) {
    boost::asio::co_spawn(
        io, require_agent_permission(hub, callers[i], GateAsk{GateResource::terminal, words}),
        [&out, i](std::exception_ptr e, Status s) {
          out[i] = e ? Status(fail("the gate threw")) : std::move(s);
        });
  }
  io.run();
  return out;
}

// One tools/call as the endpoint runs it, on one thread.
Result<json::Value> await_tool(const std::shared_ptr<hub::Hub>& hub, const std::string& name,
                               const json::Value& args, const ToolCaller& caller) {
  boost::asio::io_context io;
  std::optional<Result<json::Value>> out;
  auto call = [&]() -> boost::asio::awaitable<void> {
    out.emplace(co_await run_tool(hub, name, args, caller));
  };
  boost::asio::co_spawn(io, call(), boost::asio::detached);
  io.run();
  if (!out) return fail("the call ended without an answer");
  return std::move(*out);
}

TEST_F(AgentGate, PassesAllowedRefusesDeniedAndWaitsForTheOperator) {
  const std::string words = "run commands on this computer";
  set(access::PermissionSetting::allow);
  EXPECT_TRUE(await_gates(hub_, {caller_}, words)[0].ok());
  set(access::PermissionSetting::deny);
  auto denied = await_gates(hub_, {caller_}, words)[0];
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().text(),
            "the operator declined run commands on this computer. They can allow \"Terminal\" "
            "for this app in Orvane's Permissions");
  EXPECT_EQ(access::list_pending_permissions(*hub_).size(), 0u);
  set(access::PermissionSetting::ask);
  std::thread yes = answer_prompt(true);
  EXPECT_TRUE(await_gates(hub_, {caller_}, words)[0].ok());
  yes.join();
}

TEST_F(AgentGate, WaitsOfSeveralAgentsShareOneThreadAndAnUnawaitedAskRefusesAtOnce) {
  const std::string words = "run commands on this computer";
  set(access::PermissionSetting::ask);
  // Without the endpoint's wait, an ask is not waited for.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(call_tool(hub_, "run_command", J(R"({"command": "true"})"), caller_)),
            "the operator didn't approve run commands on this computer in time: ask them to "
            "answer the prompt in Orvane, or to allow \"Terminal\" for this app in its "
            "Permissions");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // Three agents wait on their prompts at once on one thread; each answer lets its own pass.
  std::vector<ToolCaller> callers{caller_};
  for (const char* name : {"Second agent", "Third agent"}) {
    auto id = access::register_oauth_client(*hub_, name, {"http://127.0.0.1:9/cb"});
    ASSERT_TRUE(id.ok());
    ToolCaller c{*id, std::string("session-") + name};
    ASSERT_TRUE(access::set_principal_setting(
                    *hub_, access::Principal{c.client_id, access::PrincipalKind::agent},
                    access::PermissionResource::terminal, access::PermissionSetting::ask)
                    .ok());
    callers.push_back(c);
  }
  std::thread answers([this] {
    std::size_t answered = 0;
    for (int i = 0; i < 3000 && answered < 3; ++i) {
      for (const auto& p : access::list_pending_permissions(*hub_)) {
        if (p.value("resource", std::string()) != "terminal") continue;
        access::respond_permission(*hub_, p["requestId"].get<std::string>(), answered != 1,
                                   std::nullopt);
        ++answered;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto outcomes = await_gates(hub_, callers, words);
  answers.join();
  std::size_t passed = 0;
  for (const auto& o : outcomes) passed += o.ok() ? 1 : 0;
  EXPECT_EQ(passed, 2u);
}

TEST_F(AgentGate, CommandsRunWhereTheLastOneEnded) {
  set(access::PermissionSetting::allow);
  const fs::path work = home_.path() / "work";
  fs::create_directories(work);
  auto first = call_tool(hub_, "run_command",
                         J(R"({"command": "  cd )" + work.string() + R"( && echo hi  ", "cwd": ")" +
                           home_.path().string() + R"("})"),
                         caller_);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ((*first)["structuredContent"]["exitCode"], 0);
  EXPECT_EQ((*first)["isError"], false);
  auto second = call_tool(hub_, "run_command", J(R"({"command": "pwd; echo oops >&2; exit 3"})"),
                          caller_);
  ASSERT_TRUE(second.ok()) << second.error().text();
  const json::Value& s = (*second)["structuredContent"];
  EXPECT_EQ(s["stdout"], work.string() + "\n");
  EXPECT_EQ(s["stderr"], "oops\n");
  EXPECT_EQ(s["exitCode"], 3);
  const std::string text = (*second)["content"][0]["text"];
  EXPECT_EQ(text.rfind("Exit code 3 (", 0), 0u) << text;
  EXPECT_NE(text.find("ms)\n\nstdout:\n" + work.string() + "\n\n\nstderr:\noops\n"), std::string::npos);
  EXPECT_EQ(error_of(call_tool(hub_, "run_command", J(R"({"command": "true", "cwd": "/etc/hostname"})"),
                               caller_)),
            "/etc/hostname is not a directory");
  EXPECT_EQ(error_of(call_tool(hub_, "run_command", J(R"({"command": "   "})"), caller_)),
            "run_command requires a \"command\" to run");
}

TEST_F(AgentGate, ToolsWithoutTheirServiceAnswerTheirTexts) {
  struct Case {
    std::string tool, args, want;
  };
  const std::string signed_out =
      "not signed in to Orvane Cloud: sign in on the app's Settings page, Devices and agents "
      "\xE2\x86\x92 Orvane Cloud, then try again";
  const Case cases[] = {
      {"upload_file", R"({"path": ""})", "upload_file requires a \"path\" to a file on this machine"},
      {"upload_file", R"({"path": "  "})", signed_out},
      {"list_uploads", "{}", signed_out},
      {"list_computers", "{}", "this computer isn't signed in to Orvane Cloud"},
      {"connect_to_computer", R"({"computer": "  "})",
       "connect_to_computer requires a \"computer\" id or name from list_computers"},
      {"connect_to_computer", R"({"computer": "x", "mode": "View"})",
       "mode must be one of view, input, drawing, screenshot or record"},
      {"stop_recording", "{}", "no recording in progress"},
      {"pause_recording", "{}", "no recording in progress"},
      {"start_recording", R"({"microphone": "yes"})", "`microphone` must be a boolean"},
      {"start_recording", R"({"webcam": {"corner": "middle"}})",
       "`webcam` is malformed: unknown variant `middle` for `corner`, expected one of "
       "`top-left`, `top-right`, `bottom-left`, `bottom-right`"},
      {"start_recording", R"({"webcam": {"size": "big"}})",
       "`webcam` is malformed: invalid type for `size`"},
      {"start_recording", R"({"webcam": {"zoom": 2}})",
       "`webcam` is malformed: unknown field `zoom`, expected one of `device`, `corner`, `size`, "
       "`shape`"},
      {"start_recording", R"({"duration_secs": 0.5})", "`duration_secs` must be a number of seconds, at least 1"},
      {"start_recording", "{}", "screen recording is off (Developer \xE2\x86\x92 Experimental features)"},
      {"window_ax_tree", R"({"source_id": "window:"})",
       "could not read the accessibility tree (window or display gone, accessibility bus not "
       "answering, no matching window element, or an empty screen)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call_tool(hub_, c.tool, J(c.args), caller_)), c.want) << c.tool;
  // Where the cause is known, the tree's refusal names it alone.
  {
    using platform::ax::Unread;
    struct Known {
      Unread why;
      std::string source, want;
    };
    const std::string head = "could not read the accessibility tree: ";
    const Known known[] = {
        {Unread::window_gone, "window:42", head + "window:42 is no longer on the screen"},
        {Unread::display_gone, "display:9", head + "display:9 is no display of this computer"},
        {Unread::empty_screen, "display:1", head + "no window is shown on display:1"},
        {Unread::no_bus, "window:42",
         head + "the desktop's accessibility bus (AT-SPI) does not answer"},
        {Unread::no_element, "window:42", head + "window:42 has no element on the accessibility bus"},
        {Unread::no_element, "display:1",
         head + "no window on display:1 has an element on the accessibility bus"},
    };
    for (const auto& k : known) {
      wiring::ScopedFill<slots::ExplainAxTree> explain{slots::explain_ax_tree,
                                                       [&](const std::string&) { return k.why; }};
      EXPECT_EQ(error_of(call_tool(hub_, "window_ax_tree",
                                   J(R"({"source_id": ")" + k.source + R"("})"), caller_)),
                k.want);
    }
  }
  // Signed in, a file is made public only with the operator's leave, asked like a command.
  ASSERT_TRUE(hub_->cloud().set_cloud_credentials(R"({"origin": "http://127.0.0.1:9", "apiKey": "k"})").ok());
  set(access::PermissionSetting::deny);
  EXPECT_EQ(error_of(call_tool(hub_, "upload_file", J(R"({"path": "/tmp/secret.txt"})"), caller_)),
            "the operator declined upload secret.txt to a public link. They can allow "
            "\"Terminal\" for this app in Orvane's Permissions");
  EXPECT_EQ(J((*call_tool(hub_, "recording_status", json::Value(), caller_))["content"][0]["text"]
                  .get<std::string>()),
            J(R"({"recording": false, "status": null})"));
}

TEST_F(AgentGate, ClientConnectionsAreRefusedWithTheirTexts) {
  struct Case {
    std::string args, want;
  };
  const Case cases[] = {
      {R"({"source_id": 5})", "`source_id` must be a string"},
      {R"({"source_id": "display:1"})", "the requested source is not currently shared with clients"},
      {R"({"source_id": "display:1", "virtual_monitor": true})",
       "the requested source is not currently shared with clients"},
      {R"({"virtual_monitor": "true", "virtual_monitor_width": 1})",
       "no network interface is enabled to reach this host"},
      {R"({"mode": "View"})", "no network interface is enabled to reach this host"},
  };
  EXPECT_EQ(error_of(call_tool(hub_, "request_client_connection", J("{}"), caller_)),
            "the requesting app is not authorized");
  access::mark_oauth_client_authorized(*hub_, caller_.client_id);
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(call_tool(hub_, "request_client_connection", J(c.args), caller_)), c.want)
        << c.args;
  }
  const auto options = call_tool(hub_, "list_client_connection_options", json::Value(), caller_);
  ASSERT_TRUE(options.ok());
  const json::Value record = J((*options)["content"][0]["text"].get<std::string>());
  EXPECT_EQ(record["modes"].size(), 5u);
  EXPECT_EQ(J((*call_tool(hub_, "list_recordings", json::Value(), caller_))["content"][0]["text"]
                  .get<std::string>()),
            J(R"({"artifacts": []})"));
}

TEST_F(AgentGate, AnApprovedConnectionAnswersAPreAuthorizedLink) {
  harness_.interfaces->set({{"lo", {127, 0, 0, 1}}});
  ASSERT_TRUE(hub_->network().set_interface_enabled("lo", true).ok());
  access::mark_oauth_client_authorized(*hub_, caller_.client_id);
  caller_.peer_loopback = true;
  std::thread operator_answers([this] {
    for (int i = 0; i < 3000; ++i) {
      const auto ids = access::pending_agent_connection_ids(*hub_);
      if (!ids.empty()) {
        access::respond_agent_connection(*hub_, ids.front(), true, access::GrantScope::session);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  auto answer =
      await_tool(hub_, "request_client_connection", J(R"({"mode": "screenshot"})"), caller_);
  operator_answers.join();
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  const json::Value& s = (*answer)["structuredContent"];
  EXPECT_EQ(s["authorization"], "approved");
  EXPECT_EQ(s["mode"], "screenshot");
  EXPECT_EQ(s["guide"], "http://127.0.0.1:36400/llms.txt");
  EXPECT_FALSE(s.contains("sourceId"));
  const std::string url = s["url"];
  ASSERT_EQ(url.rfind("http://127.0.0.1:36400/?r=", 0), 0u) << url;
  EXPECT_EQ(url.find("#agent=") - url.find("?r=") - 3, 8u);
  const auto ticket_bytes = base::base64url_decode(url.substr(url.find("#agent=") + 7)).value();
  const json::Value ticket = J(std::string(ticket_bytes.begin(), ticket_bytes.end()));
  EXPECT_EQ(ticket["v"], 1);
  EXPECT_EQ(ticket["hostId"], hub_->host_id());
  EXPECT_EQ(ticket["mode"], "screenshot");
  EXPECT_EQ(ticket["expiresAtMs"], s["expiresAtMs"]);
  EXPECT_TRUE(access::pending_agent_connection_ids(*hub_).empty());
  const std::string text = (*answer)["content"][0]["text"];
  EXPECT_EQ(text.substr(text.size() - url.size()), url);
}

TEST_F(AgentGate, ConnectionRequestsNameTheAppInSixtyFourCharactersOfWholeUtf8) {
  harness_.interfaces->set({{"lo", {127, 0, 0, 1}}});
  ASSERT_TRUE(hub_->network().set_interface_enabled("lo", true).ok());
  caller_.peer_loopback = true;
  struct Case {
    std::string name, shown;
  };
  const std::string a63(63, 'a'), a62(62, 'a');
  // 70 characters each, the 64th or the 65th a character of several bytes.
  const Case cases[] = {
      {a63 + "\xC3\xA9" + std::string(6, 'b'), a63 + "\xC3\xA9"},
      {a63 + "b\xE2\x82\xAC" + std::string(5, 'c'), a63 + "b"},
      {a62 + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80" + std::string(6, 'd'),
       a62 + "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"  " + std::string(70, 'e'), std::string(64, 'e')},
  };
  for (const auto& c : cases) {
    auto id = access::register_oauth_client(*hub_, c.name, {"http://127.0.0.1:9/cb"});
    ASSERT_TRUE(id.ok());
    access::mark_oauth_client_authorized(*hub_, *id);
    ToolCaller who{*id, "session-" + *id, true};
    std::string shown;
    std::thread operator_answers([&] {
      for (int i = 0; i < 3000; ++i) {
        const json::Value pending = access::list_pending_agent_connections(*hub_);
        if (pending.is_array() && !pending.empty()) {
          shown = pending[0].value("agentName", std::string("<no agentName>"));
          access::respond_agent_connection(*hub_, pending[0]["requestId"].get<std::string>(), false,
                                           access::GrantScope::session);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    EXPECT_EQ(error_of(await_tool(hub_, "request_client_connection", J("{}"), who)),
              "the operator denied the connection request");
    operator_answers.join();
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

// ---- the other computers, against a loopback cloud ----

// A cloud on 127.0.0.1 that answers each path with its fixed reply and keeps the bodies.
class LoopbackCloud {
 public:
  explicit LoopbackCloud(std::map<std::string, std::string> replies) : replies_(std::move(replies)) {}
  std::string origin() const { return listener_.url(); }
  std::vector<std::string> bodies;
  std::vector<std::string> keys;

 private:
  void serve(int c) {
    std::string req;
    char buf[4096];
    std::size_t want = std::string::npos;
    while (want == std::string::npos || req.size() < want) {
      const auto n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, std::size_t(n));
      const auto end = req.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        std::size_t length = 0;
        const auto at = req.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(req.substr(at + 16));
        want = end + 4 + length;
      }
    }
    const std::string path = req.substr(req.find(' ') + 1, req.find(' ', req.find(' ') + 1) - req.find(' ') - 1);
    const auto key = req.find("x-api-key: ");
    keys.push_back(key == std::string::npos ? "" : req.substr(key + 11, req.find("\r\n", key) - key - 11));
    if (req.find("\r\n\r\n") != std::string::npos) bodies.push_back(req.substr(req.find("\r\n\r\n") + 4));
    auto it = replies_.find(path);
    const std::string body = it == replies_.end() ? R"({"error":"nope"})" : it->second;
    const std::string status = it == replies_.end() ? "404 Not Found" : "200 OK";
    orvane::testkit::write_all(c, "HTTP/1.0 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  std::map<std::string, std::string> replies_;
  // Last: its thread runs until the listener is destroyed, first of the members.
  orvane::testkit::LoopbackListener listener_{[this](int c) { serve(c); }};
};

TEST_F(AgentGate, UploadsAreListedAsTheirRecords) {
  LoopbackCloud cloud(std::map<std::string, std::string>{
      {"/v1/files",
       R"({"files": [{"fileId": "f1", "tier": "public", "size": 12, "createdAt": "2026-01-01",
            "contentType": "image/png", "filename": "a.png", "publicUrl": "https://x/a.png"},
          {"fileId": "f2", "tier": "link", "size": 3, "createdAt": "2026-01-02"}],
          "usage": {"usedBytes": 15, "quotaBytes": 1000}})"},
  });
  ASSERT_TRUE(hub_->cloud()
                  .set_cloud_credentials(R"({"origin": ")" + cloud.origin() +
                                         R"(", "apiKeyId": "k", "apiKey": "secret-key"})")
                  .ok());
  auto listed = call_tool(hub_, "list_uploads", json::Value(), caller_);
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  ASSERT_EQ((*listed)["content"].size(), 1u);
  EXPECT_FALSE(listed->contains("structuredContent"));
  EXPECT_EQ((*listed)["content"][0]["text"].get<std::string>(),
            json::write_pretty(J(R"({"files": [
              {"fileId": "f1", "url": "https://x/a.png", "contentType": "image/png", "size": 12,
               "filename": "a.png", "createdAt": "2026-01-01"},
              {"fileId": "f2", "url": null, "contentType": null, "size": 3, "filename": null,
               "createdAt": "2026-01-02"}],
              "usage": {"usedBytes": 15, "quotaBytes": 1000}})")));
}

TEST_F(AgentGate, ComputersAreListedAndAskedThroughTheCloud) {
  const std::string self = hub_->host_id();
  LoopbackCloud cloud({
      {"/v1/hosts", R"({"hosts": [{"hostId": ")" + self + R"(", "name": "test's computer", "publicKey": "k0", "online": true},
        {"hostId": "abc123", "name": "Studio", "publicKey": "k1", "online": true, "platform": "linux"},
        {"hostId": "def456", "name": "Twin", "publicKey": "k2", "online": false},
        {"hostId": "fed789", "name": "twin", "publicKey": "k3", "online": false}]})"},
      {"/v1/hosts/abc123/agent-link",
       R"({"status": "done", "result": {"guide": "https://x/llms.txt", "url": "https://x/l",
          "expiresAtMs": 1700000000000, "authorization": "approved", "outcome": "link"}})"},
      {"/v1/hosts/fed789/agent-link",
       R"({"status": "done", "result": {"outcome": "link", "url": "u", "expiresAtMs": 1.5,
          "authorization": "Approved", "guide": "g"}})"},
      {"/v1/hosts/def456/agent-link", R"({"status": "failed", "reason": "unknown-request"})"},
  });
  ASSERT_TRUE(hub_->cloud()
                  .set_cloud_credentials(R"({"origin": ")" + cloud.origin() +
                                         R"(", "apiKeyId": "k", "apiKey": "secret-key"})")
                  .ok());
  auto listed = call_tool(hub_, "list_computers", json::Value(), caller_);
  ASSERT_TRUE(listed.ok()) << listed.error().text();
  EXPECT_EQ((*listed)["content"][0]["text"],
            "- Studio (id abc123): online\n- Twin (id def456): offline\n- twin (id fed789): offline");
  EXPECT_EQ((*listed)["structuredContent"]["computers"][0],
            J(R"({"id": "abc123", "name": "Studio", "online": true, "platform": "linux", "lastSeenAt": null})"));

  struct Case {
    std::string computer, want;
  };
  const Case cases[] = {
      {"Twin", "More than one computer is called Twin. Pass its id from list_computers."},
      {"TEST'S COMPUTER", "That is this computer. Use request_client_connection to reach it instead."},
      {"Nobody", "No other computer called Nobody on this account. list_computers lists them."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(call_tool(hub_, "connect_to_computer",
                                 json::Value{{"computer", c.computer}}, caller_)),
              c.want);
  }
  auto link = call_tool(hub_, "connect_to_computer", J(R"({"computer": " ABC123 ", "mode": "view"})"),
                        caller_);
  ASSERT_TRUE(link.ok()) << link.error().text();
  EXPECT_EQ((*link)["structuredContent"],
            J(R"({"status": "link", "url": "https://x/l", "expiresAt": "2023-11-14T22:13:20Z",
                 "authorization": "approved", "guide": "https://x/llms.txt", "computer": "abc123"})"));
  EXPECT_FALSE(link->contains("isError"));
  const json::Value sent = J(cloud.bodies.back());
  EXPECT_EQ(sent["agent"]["name"], "Test agent on test's computer");
  EXPECT_EQ(sent["agent"]["id"], caller_.client_id);
  EXPECT_EQ(sent["conversation"].get<std::string>().size(), 64u);
  EXPECT_EQ(sent["mode"], "view");
  EXPECT_EQ(cloud.keys.back(), "secret-key");

  EXPECT_TRUE(
      error_of(call_tool(hub_, "connect_to_computer", J(R"({"computer": "fed789"})"), caller_))
          .starts_with(cloud.origin() +
                       " answered with something unexpected (invalid type: floating "
                       "point `1.5`, expected i64 at line 2 column "));
  auto ended = call_tool(hub_, "connect_to_computer", J(R"({"computer": "def456", "request_id": "r9"})"),
                         caller_);
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ((*ended)["content"][0]["text"],
            "That request has ended. Call connect_to_computer again without request_id to ask again.");
  EXPECT_EQ((*ended)["isError"], true);
  EXPECT_EQ(J(cloud.bodies.back())["requestId"], "r9");
}

// ---- the endpoint, driven by the MCP SDK's own client ----

class AgentClient : public AgentScreenshot {
 protected:
  void SetUp() override {
    AgentScreenshot::SetUp();
    wire_agent_router(hub_);
    auto base = server::start_agent_server(hub_, data_.path() / "mcp" / "connection.json", 0);
    ASSERT_TRUE(base.ok()) << base.error_text();
    url_ = *base + "/mcp";
    access::mark_oauth_client_authorized(*hub_, caller_.client_id);
    auto tokens = access::issue_token_pair(*hub_, caller_.client_id, "mcp");
    ASSERT_TRUE(tokens.ok()) << tokens.error().text();
    token_ = tokens->access_token;
  }
  void TearDown() override { server::slots::agent_router.fill(nullptr); }
  json::Value run(const json::Value& steps) {
    const std::string out = testkit::shell_output(
        "node " + testkit::shell_quoted(AGENT_CLIENT) + " " + testkit::shell_quoted(url_) + " " +
        testkit::shell_quoted(token_) + " " + testkit::shell_quoted(json::write(steps)));
    auto v = json::parse(out);
    EXPECT_TRUE(v.ok()) << out;
    return v.ok() ? *v : json::Value();
  }
  testkit::TempDir data_;
  std::string url_, token_;
};

TEST_F(AgentClient, ListsTheCatalogueAndServesAScreenshotWithItsResources) {
  open_library();
  json::Value seen = run(json::Value::array());
  ASSERT_FALSE(seen.contains("failure")) << seen["failure"];
  EXPECT_EQ(seen["tools"].size(), 9u);
  EXPECT_EQ(seen["tools"][0], "list_sources");
  EXPECT_EQ(seen["tools"][8], "connect_to_computer");
  EXPECT_EQ(seen["schemasCompile"], true) << seen.value("schemaError", std::string());
  EXPECT_EQ(seen["schemasClosed"], true);
  ASSERT_TRUE(hub_->settings().set_experiment_enabled("screen-recording", true).ok());
  EXPECT_EQ(run(json::Value::array())["tools"].size(), 15u);

  seen = run(J(R"([{"call": "capture_screenshot", "arguments": {"detail": "high"}}])"));
  const json::Value& shot = seen["steps"][0]["result"];
  ASSERT_TRUE(shot.contains("content")) << seen;
  const json::Value artifact = J(shot["content"][0]["text"].get<std::string>())["artifact"];
  EXPECT_EQ(artifact["capturedBy"]["kind"], "agent");
  EXPECT_EQ(artifact["capturedBy"]["name"], "Test agent");
  EXPECT_EQ(artifact["width"], 1920);
  EXPECT_EQ(artifact["tiles"], J(R"({"cols": 2, "rows": 1, "uriTemplate": ")" +
                                  artifact["uri"].get<std::string>() + R"(/tile/{col}-{row}"})"));
  EXPECT_EQ(shot["content"].size(), 5u);
  const std::string uri = artifact["uri"];
  seen = run(json::Value::array({json::Value{{"read", uri}}, json::Value{{"read", uri + "/tile/1-0"}},
                                 json::Value{{"read", uri + "/text"}},
                                 json::Value{{"read", "orvane://capture/../x"}}}));
  const json::Value& steps = seen["steps"];
  ASSERT_EQ(steps.size(), 4u) << seen;
  const auto png_of_step = [&](std::size_t i) {
    const auto bytes =
        base::base64_decode(steps[i]["result"]["contents"][0]["blob"].get<std::string>()).value();
    return decode(std::string(bytes.begin(), bytes.end()));
  };
  EXPECT_EQ(png_of_step(0).width, 1920u);
  EXPECT_EQ(png_of_step(0).height, 1080u);
  EXPECT_EQ(png_of_step(1).width, 960u);
  EXPECT_EQ(png_of_step(1).height, 1080u);
  EXPECT_EQ(steps[1]["result"]["contents"][0]["_meta"]["orvane/crop"]["x"], 960);
  EXPECT_EQ(steps[2]["result"]["contents"][0]["mimeType"], "application/json");
  EXPECT_TRUE(J(steps[2]["result"]["contents"][0]["text"].get<std::string>()).contains("engine"));
  EXPECT_EQ(steps[3]["error"]["code"], -32602);
}

}  // namespace
}  // namespace orvane::mcp
