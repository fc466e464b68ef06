#include "tray/tray_icon.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

namespace orvane::tray {
namespace {

// A PNG of one colour type and 8-bit samples, rows given whole.
std::vector<std::uint8_t> make_png(std::uint32_t w, std::uint32_t h, std::uint8_t colour_type,
                                   const std::vector<std::uint8_t>& samples) {
  auto be32 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto chunk = [&](const char* kind, const std::vector<std::uint8_t>& data) {
    be32(png, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(kind, kind + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    be32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  std::vector<std::uint8_t> ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, colour_type, 0, 0, 0});
  chunk("IHDR", ihdr);
  const std::size_t row = samples.size() / h;
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), samples.begin() + y * row, samples.begin() + (y + 1) * row);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> z(size);
  compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  z.resize(size);
  chunk("IDAT", z);
  chunk("IEND", {});
  return png;
}

TEST(TrayIcon, DecodesGreyRgbAndRgbaAndRefusesGreyWithAlpha) {
  auto grey = decode_tray_icon(make_png(2, 1, 0, {10, 200}));
  ASSERT_TRUE(grey.ok()) << grey.error_text();
  EXPECT_EQ(grey->rgba, (std::vector<std::uint8_t>{10, 10, 10, 255, 200, 200, 200, 255}));
  auto rgb = decode_tray_icon(make_png(1, 1, 2, {1, 2, 3}));
  ASSERT_TRUE(rgb.ok());
  EXPECT_EQ(rgb->rgba, (std::vector<std::uint8_t>{1, 2, 3, 255}));
  auto rgba = decode_tray_icon(make_png(1, 1, 6, {1, 2, 3, 4}));
  ASSERT_TRUE(rgba.ok());
  EXPECT_EQ(rgba->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  auto ga = decode_tray_icon(make_png(1, 1, 4, {9, 9}));
  ASSERT_FALSE(ga.ok());
  EXPECT_EQ(ga.error_text(), "unsupported tray icon color type: GrayscaleAlpha");
  EXPECT_FALSE(decode_tray_icon(std::vector<std::uint8_t>{1, 2, 3}).ok());
}

TEST(TrayIcon, TheEmbeddedIconIs128SquareAndIdleHasNoBadge) {
  const TrayPicture idle = tray_icon_image(ActivityPulse::idle);
  EXPECT_EQ(idle.width, 128u);
  EXPECT_EQ(idle.height, 128u);
  ASSERT_EQ(idle.rgba.size(), 128u * 128u * 4u);
  EXPECT_EQ(paint_tray_badge(idle, ActivityPulse::idle), idle);
}

std::array<std::uint8_t, 4> at(const TrayPicture& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* q = &p.rgba[(y * p.width + x) * 4];
  return {q[0], q[1], q[2], q[3]};
}

TEST(TrayIcon, BadgesAreADiscARingAndASquareCutOutByATransparentBand) {
  // 100 x 100 of one opaque colour: r = 17, ring width 4.25, centre at (79, 79).
  TrayPicture plain{std::vector<std::uint8_t>(100 * 100 * 4, 0), 100, 100};
  for (std::size_t i = 0; i < plain.rgba.size(); i += 4) {
    plain.rgba[i] = 50;
    plain.rgba[i + 3] = 255;
  }
  const std::array<std::uint8_t, 4> black{0, 0, 0, 255}, clear{0, 0, 0, 0}, kept{50, 0, 0, 255};
  const auto presence = paint_tray_badge(plain, ActivityPulse::presence);
  const auto work = paint_tray_badge(plain, ActivityPulse::work);
  const auto recording = paint_tray_badge(plain, ActivityPulse::recording);
  struct Probe {
    std::uint32_t x, y;
    std::array<std::uint8_t, 4> presence, work, recording;
  };
  const Probe probes[] = {
      {79, 79, black, clear, black},            // the centre: the ring's hole
      {79 + 12, 79, black, black, black},       // on the ring
      {79 + 19, 79, clear, clear, clear},       // in the band (r < d <= r + c)
      {79 + 14, 79 + 14, clear, clear, black},  // the square's corner
      {79 - 24, 79, kept, kept, kept},          // outside the band
      {10, 10, kept, kept, kept},
  };
  for (const auto& p : probes) {
    EXPECT_EQ(at(presence, p.x, p.y), p.presence) << p.x << "," << p.y;
    EXPECT_EQ(at(work, p.x, p.y), p.work) << p.x << "," << p.y;
    EXPECT_EQ(at(recording, p.x, p.y), p.recording) << p.x << "," << p.y;
  }
  const TrayPicture empty{{}, 0, 5};
  EXPECT_EQ(paint_tray_badge(empty, ActivityPulse::recording), empty);
}

TEST(TrayIcon, ThePulseTakesTheFirstRuleThatHolds) {
  const std::pair<const char*, ActivityPulse> cases[] = {
      {R"({})", ActivityPulse::idle},
      {R"({"cloudConversations":[{"id":"c"}]})", ActivityPulse::idle},
      {R"({"recording":{"paused":true},"drawing":true})", ActivityPulse::recording},
      {R"({"drawing":true,"devices":[1]})", ActivityPulse::work},
      {R"({"terminals":[{"command":"make"}]})", ActivityPulse::work},
      {R"({"terminals":[{"id":"shell"}]})", ActivityPulse::presence},
      {R"({"transfers":[1]})", ActivityPulse::work},
      {R"({"viewing":{"id":"v"}})", ActivityPulse::work},
      {R"({"devices":[{"id":"phone"}]})", ActivityPulse::presence},
      {R"({"pointerHere":{"id":"a","name":"b"}})", ActivityPulse::presence},
      {R"({"recording":null,"drawing":false,"devices":[]})", ActivityPulse::idle},
  };
  for (const auto& [text, pulse] : cases) {
    EXPECT_EQ(pulse_of(nlohmann::ordered_json::parse(text)), pulse) << text;
  }
}

TEST(TrayIcon, CapitalizeFirstUpperCasesOneCharacterWhateverItBecomes) {
  EXPECT_EQ(capitalize_first(""), "");
  EXPECT_EQ(capitalize_first("no activity"), "No activity");
  EXPECT_EQ(capitalize_first("recording (paused)"), "Recording (paused)");
  EXPECT_EQ(capitalize_first("2 devices"), "2 devices");
  EXPECT_EQ(capitalize_first("élan"), "Élan");
  EXPECT_EQ(capitalize_first("ßx"), "SSx");
}

}  // namespace
}  // namespace orvane::tray
