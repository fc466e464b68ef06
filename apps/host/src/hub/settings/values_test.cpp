#include "hub/settings/values.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/json/reader.hpp"

namespace orvane::hub {
namespace {

TEST(SettingValuesTest, EnumerationsUseTheirExactWireNames) {
  EXPECT_EQ(wire_name(QualityPreset::data_saver), "dataSaver");
  EXPECT_EQ(parse_quality_preset("dataSaver"), QualityPreset::data_saver);
  EXPECT_EQ(parse_quality_preset("datasaver"), std::nullopt);
  EXPECT_EQ(parse_theme("light"), Theme::light);
  EXPECT_EQ(parse_theme("\"dark\""), std::nullopt);
  EXPECT_EQ(parse_theme("Dark"), std::nullopt);
  EXPECT_EQ(parse_log_level("warn"), std::nullopt);
  EXPECT_EQ(parse_log_level("trace"), LogLevel::trace);
  EXPECT_EQ(parse_client_log_level("off"), ClientLogLevel::off);
  for (auto t : {Theme::dark, Theme::light}) EXPECT_EQ(parse_theme(wire_name(t)), t);
  for (auto l : {LogLevel::info, LogLevel::debug, LogLevel::trace}) {
    EXPECT_EQ(parse_log_level(wire_name(l)), l);
  }
  // As command arguments they are JSON strings.
  EXPECT_EQ(json::decode_text<Theme>("\"light\"").value_or(Theme::dark), Theme::light);
  EXPECT_FALSE(json::decode_text<Theme>("\"blue\"").ok());
  EXPECT_EQ(json::decode_text<QualityPreset>("\"dataSaver\"").value_or(QualityPreset::high),
            QualityPreset::data_saver);
}

TEST(SettingValuesTest, RetentionRecordsNeedBothMembersAsPlainIntegers) {
  struct Case {
    const char* text;
    std::optional<CaptureRetention> capture;
  };
  const Case capture_cases[] = {
      {R"({"backupDays": 30, "archivedDays": 14, "note": 1})", CaptureRetention{14, 30}},
      {"[14, 30]", CaptureRetention{14, 30}},
      {R"({"archivedDays": 9000, "backupDays": 5})", CaptureRetention{9000, 5}},  // range later
      {"[14]", std::nullopt},
      {R"({"archivedDays": 14})", std::nullopt},
      {R"({"archivedDays": 14, "backupDays": 30, "backupDays": 31})", std::nullopt},
      {R"({"archivedDays": 14, "backupDays": 30} x)", std::nullopt},
      {R"({"archivedDays": -1, "backupDays": 30})", std::nullopt},
      {R"({"archivedDays": 1.5, "backupDays": 30})", std::nullopt},
      {R"({"archivedDays": "14", "backupDays": 30})", std::nullopt},
      {R"({"archivedDays": 4294967296, "backupDays": 30})", std::nullopt},
  };
  for (const auto& c : capture_cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_capture_retention(c.text);
    ASSERT_EQ(r.ok(), c.capture.has_value()) << r.error_text();
    if (c.capture) {
      EXPECT_EQ(*r, *c.capture);
    }
  }

  struct BlobCase {
    const char* text;
    std::optional<BlobRetention> blob;
  };
  const BlobCase blob_cases[] = {
      {R"({"graceDays": 7, "capBytes": 18446744073709551615})",
       BlobRetention{7, 18446744073709551615ull}},
      {"[7, 1]", BlobRetention{7, 1}},
      {R"({"graceDays": 7, "capBytes": -1})", std::nullopt},
      {R"({"graceDays": 7.5, "capBytes": 1})", std::nullopt},
      {R"({"capBytes": 1})", std::nullopt},
  };
  for (const auto& c : blob_cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_blob_retention(c.text);
    ASSERT_EQ(r.ok(), c.blob.has_value()) << r.error_text();
    if (c.blob) {
      EXPECT_EQ(*r, *c.blob);
    }
  }
  EXPECT_EQ(json::write(to_json(CaptureRetention{})), R"({"archivedDays":14,"backupDays":30})");
  EXPECT_EQ(json::write(to_json(BlobRetention{})), R"({"graceDays":7,"capBytes":2147483648})");
}

TEST(SettingValuesTest, CursorStyleMembersAllHaveDefaults) {
  EXPECT_EQ(parse_cursor_style("{}").value_or(CursorStyle{true}), CursorStyle{});
  EXPECT_EQ(parse_cursor_style(R"({"size": 2})").value_or(CursorStyle{}),
            (CursorStyle{false, "captured", 2.0, 1.0}));
  EXPECT_EQ(parse_cursor_style(R"([true, "dot", 3, 0.5])").value_or(CursorStyle{}),
            (CursorStyle{true, "dot", 3.0, 0.5}));
  EXPECT_FALSE(parse_cursor_style(R"({"off": "yes"})").ok());
  EXPECT_FALSE(parse_cursor_style(R"({"size": 1, "size": 2})").ok());
  EXPECT_EQ(json::write(to_json(CursorStyle{})),
            R"({"off":false,"texture":"captured","size":1.0,"opacity":1.0})");
  EXPECT_EQ(clamp_cursor_style({false, "x", 9, 0}), (CursorStyle{false, "x", 4.0, 0.05}));
  EXPECT_EQ(clamp_cursor_style({false, "x", 0.1, 7}), (CursorStyle{false, "x", 0.5, 1.0}));
  EXPECT_EQ(clamp_cursor_style({false, "x", 2, 0.5}), (CursorStyle{false, "x", 2.0, 0.5}));
}

TEST(SettingValuesTest, SetsAndCropMapsFailWholeOnOneBadMember) {
  EXPECT_EQ(parse_name_set(R"(["b", "a", "b"])").value_or(NameSet{}), (NameSet{"a", "b"}));
  EXPECT_FALSE(parse_name_set(R"(["a", 1])").ok());
  EXPECT_FALSE(parse_name_set(R"({"a": 1})").ok());
  EXPECT_EQ(json::write(to_json(NameSet{"b", "a"})), R"(["a","b"])");

  auto map = parse_crop_regions(
      R"({"display:1": {"x": 1, "y": 2, "width": 3, "height": 4}, "window:9": [5, 6, 7, 8]})");
  ASSERT_TRUE(map.ok()) << map.error_text();
  EXPECT_EQ(map->at("display:1"), (CropRegion{1, 2, 3, 4}));
  EXPECT_EQ(map->at("window:9"), (CropRegion{5, 6, 7, 8}));
  EXPECT_FALSE(parse_crop_regions(
                   R"({"display:1": {"x": 1, "y": 2, "width": 3, "height": 4},
                       "display:2": {"x": 1, "y": 2, "width": 3}})")
                   .ok());
  EXPECT_EQ(json::write(to_json(CropRegions{{"display:1", {1, 2, 3, 4}}})),
            R"({"display:1":{"x":1.0,"y":2.0,"width":3.0,"height":4.0}})");
}

}  // namespace
}  // namespace orvane::hub
