#include "framing/live_preview.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "framing_pictures/folders.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"

#include "framing/test_framings.hpp"

namespace orvane::framing {
namespace {

using testing::kFramed;

using testing::spec_of;

std::pair<std::uint32_t, std::uint32_t> size_of(const std::vector<std::uint8_t>& b) {
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
  };
  return {u32(0), u32(4)};
}

FramingPreviewJob job(std::string lane, PreviewPass pass, std::uint32_t w = 400,
                      std::uint32_t h = 300) {
  FramingPreviewJob j;
  j.lane = std::move(lane);
  j.spec = spec_of(kFramed);
  j.width = w;
  j.height = h;
  j.pass = pass;
  return j;
}

TEST(LivePreview, OneLevelPassesAreItsPixels) {
  for (PreviewPass pass : {PreviewPass::back, PreviewPass::front}) {
    auto bytes = request_framing_preview(job("a", pass));
    ASSERT_TRUE(bytes.ok()) << bytes.error_text();
    ASSERT_GE(bytes->size(), 8u);
    EXPECT_EQ(size_of(*bytes), std::make_pair(430u, 366u));
    // A pass that paints nothing is its size alone.
    if (pass == PreviewPass::back || bytes->size() != 8u) {
      EXPECT_EQ(bytes->size(), 8u + 430u * 366u * 4u);
    }
  }
  // The back holds the solid ground in its corner.
  auto back = request_framing_preview(job("a", PreviewPass::back));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)[8], 0x20);
  EXPECT_EQ((*back)[9], 0x40);
  EXPECT_EQ((*back)[10], 0xc0);
  EXPECT_EQ((*back)[11], 255);
  // A framing with no level answers its size alone; 0 x 0 is laid out for 1 x 1.
  FramingPreviewJob bare = job("a", PreviewPass::front, 0, 0);
  bare.spec = spec_of(R"({"off": true})");
  auto size_only = request_framing_preview(bare);
  ASSERT_TRUE(size_only.ok());
  EXPECT_EQ(size_only->size(), 8u);
  EXPECT_EQ(size_of(*size_only), std::make_pair(1u, 1u));
}

TEST(LivePreview, OnlyTheLastJobOfALaneIsPainted) {
  hold_framing_preview(true);
  std::vector<std::future<Result<std::vector<std::uint8_t>>>> answers;
  const char* lanes[] = {"one", "one", "one", "two"};
  for (std::size_t i = 0; i < 4; ++i) {
    answers.push_back(std::async(std::launch::async, [lane = lanes[i]] {
      return request_framing_preview(job(lane, PreviewPass::back));
    }));
    ASSERT_TRUE(testkit::wait_for([&] { return framing_preview_waiting() >= i + 1; }));
  }
  hold_framing_preview(false);
  std::vector<std::size_t> sizes;
  for (auto& a : answers) {
    auto bytes = a.get();
    ASSERT_TRUE(bytes.ok());
    sizes.push_back(bytes->size());
  }
  EXPECT_EQ(sizes[0], 0u);
  EXPECT_EQ(sizes[1], 0u);
  EXPECT_GT(sizes[2], 8u);
  EXPECT_GT(sizes[3], 8u);
}

TEST(LivePreview, TheEditorsFramingIsPaintedOnThePreviewThread) {
  EditFramingAnswer bare =
      request_edit_framing({{}, "edit", spec_of(R"({"off": true})"), 40, 30, 1});
  ASSERT_EQ(bare.kind, EditFramingAnswer::Kind::painted);
  ASSERT_TRUE(bare.painted);
  EXPECT_FALSE(bare.painted->placement);

  EditFramingAnswer framed = request_edit_framing({{}, "edit", spec_of(kFramed), 400, 300, 1});
  ASSERT_EQ(framed.kind, EditFramingAnswer::Kind::painted) << framed.error;
  EXPECT_EQ(framed.painted->width, 430u);
  EXPECT_EQ(framed.painted->y, 51);
}

// A frame whose drawing throws: its fault is among the notes of a framing that names it,
// with the script's error, and not among those of a framing that does not; once the plugin is
// gone, so are its notes.
// The plugins folder of these tests; the folders are the process's from their first setting
// on, so every test shares it (none when they were set before).
std::optional<std::filesystem::path> test_plugins() {
  static testkit::TempDir tmp;
  static const bool ours = [] {
    set_framing_folders({tmp.path() / "plugins", tmp.path() / "framing"});
    return framing_folders()->plugins == tmp.path() / "plugins";
  }();
  if (!ours) return std::nullopt;
  return tmp.path() / "plugins";
}

// Renders previews of `spec` until its notes are not empty (the preview thread looks at the
// plugins folder again within two seconds); the notes, or none within ten seconds.
std::vector<plugin_api::PluginNote> notes_once_shown(const json::Value& spec) {
  std::vector<plugin_api::PluginNote> notes;
  (void)testkit::wait_for(
      [&] {
        auto painted = request_plugin_preview(PluginPreviewJob{std::nullopt, "notes", spec, 160, 100});
        if (!painted.ok()) return false;
        auto read = request_preview_notes(spec);
        if (!read.ok()) return false;
        notes = *read;
        return !notes.empty();
      },
      std::chrono::seconds(10));
  return notes;
}

TEST(LivePreview, AFramesFaultIsAmongTheNotesOfTheFramingsThatNameIt) {
  const auto plugins = test_plugins();
  if (!plugins) GTEST_SKIP() << "folders set before";
  const std::filesystem::path plugin = *plugins / "thrower";
  std::filesystem::create_directories(plugin);
  std::ofstream(plugin / "manifest.json") << R"({"id": "thrower", "name": "Thrower", "api": 1,
    "provides": {"frames": [{"id": "card", "file": "card.js", "label": "Card"}]}})";
  std::ofstream(plugin / "card.js") << "export function geometry() { return { insets: 4 }; }\n"
                                       "export function draw() { throw new Error('the card broke'); }\n";
  const json::Value spec = spec_of(R"({"root": {"kind": "mat", "fill": {"kind": "solid",
      "color": "#333333"}, "margin": 0.05, "children": [{"kind": "frame", "id": "thrower/card",
      "children": [{"kind": "image"}, {"kind": "drawing"}]}]}})");
  const std::vector<plugin_api::PluginNote> notes = notes_once_shown(spec);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].layer, "thrower");
  EXPECT_EQ(notes[0].label, "frames/card");
  EXPECT_FALSE(notes[0].note);
  ASSERT_TRUE(notes[0].detail.has_value());
  EXPECT_NE(notes[0].detail->find("the card broke"), std::string::npos) << *notes[0].detail;
  auto other = request_preview_notes(spec_of(kFramed));
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->empty());
  // Taken out of the plugins folder, the plugin takes its layer and notes with it (and no
  // script of it outlives the test's process).
  std::filesystem::remove_all(plugin);
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        (void)request_plugin_preview(PluginPreviewJob{std::nullopt, "notes", spec, 160, 100});
        auto read = request_preview_notes(spec);
        return read.ok() && read->empty();
      },
      std::chrono::seconds(10)));
}

// An effect whose shader does not compile: its fault is among the notes of a framing that
// lays it over the picture, filed under its plugin and surface (on a computer without a GPU
// device, the note that it is left out).
TEST(LivePreview, AnEffectsFaultIsAmongTheNotesOfTheFramingsThatNameIt) {
  const auto plugins = test_plugins();
  if (!plugins) GTEST_SKIP() << "folders set before";
  const std::filesystem::path plugin = *plugins / "fogged";
  std::filesystem::create_directories(plugin);
  std::ofstream(plugin / "manifest.json") << R"({"id": "fogged", "name": "Fogged", "api": 1,
    "provides": {"surfaces": [{"id": "mist", "file": "mist.js", "label": "Mist",
    "backend": "webgpu"}]}})";
  std::ofstream(plugin / "mist.js")
      << "export function shader() {\n"
         "  return 'fn shade(uv: vec2f) -> vec4f { return vec4f(nothing, 0.0, 0.0, 1.0); }';\n}\n";
  const json::Value spec = spec_of(R"({"root": {"kind": "mat", "fill": {"kind": "solid",
      "color": "#333333"}, "margin": 0.05, "children": [{"kind": "image",
      "effects": [{"id": "fogged/mist", "values": {}}]}, {"kind": "drawing"}]}})");
  const std::vector<plugin_api::PluginNote> notes = notes_once_shown(spec);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].layer, "fogged");
  EXPECT_EQ(notes[0].label, "surfaces/mist");
  EXPECT_EQ(notes[0].stage, "load");
  if (gpu::plugin_gpu()) {
    EXPECT_FALSE(notes[0].note);
    EXPECT_NE(notes[0].text.find("nothing"), std::string::npos) << notes[0].text;
  } else {
    EXPECT_TRUE(notes[0].note);
  }
  auto other = request_preview_notes(spec_of(kFramed));
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(other->empty());
}

}  // namespace
}  // namespace orvane::framing
