#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/json/reader.hpp"
#include "surface/attach_hint.hpp"
#include "surface/camera_preview.hpp"

namespace orvane::surface {
namespace {

Result<AttachHintPayload> read_hint(const char* text) {
  return json::decode_text<AttachHintPayload>(text);
}

TEST(AttachHints, TheReaderTakesWhatThePagesSendAndTheWriterLeavesNoneOut) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;  // the hint written back; empty when refused
    const char* error = "";
  };
  const Case cases[] = {
      {"everything",
       R"({"rect":{"x":1,"y":2,"w":3,"h":4},"mark":true,"underline":{"x":5,"y":6,"w":7},)"
       R"("startRect":{"x":0,"y":0,"w":9,"h":9},"panel":false,"rungs":[{"name":"Screen",)"
       R"("kind":"screen"},{"name":"OK","kind":"element","role":"AXButton"}],"index":1,)"
       R"("phase":"hover","start":"Screen","later":{"ignored":1}})",
       R"({"rect":{"x":1.0,"y":2.0,"w":3.0,"h":4.0},"mark":true,"underline":{"x":5.0,"y":6.0,)"
       R"("w":7.0},"startRect":{"x":0.0,"y":0.0,"w":9.0,"h":9.0},"panel":false,"rungs":[{)"
       R"("name":"Screen","kind":"screen"},{"name":"OK","kind":"element","role":"AXButton"}],)"
       R"("index":1,"phase":"hover","start":"Screen"})"},
      {"nulls and absences are none",
       R"({"rect":null,"underline":null,"startRect":null,"panel":null,"start":null,)"
       R"("rungs":[{"name":"W","kind":"window","role":null}],"index":0,"phase":"drawing"})",
       R"({"rungs":[{"name":"W","kind":"window"}],"index":0,"phase":"drawing"})"},
      {"panel true is kept", R"({"panel":true,"rungs":[],"index":0,"phase":"selection"})",
       R"({"panel":true,"rungs":[],"index":0,"phase":"selection"})"},
      {"rungs are required", R"({"index":0,"phase":"hover"})", "", "missing field `rungs`"},
      {"index is required", R"({"rungs":[],"phase":"hover"})", "", "missing field `index`"},
      {"a rectangle that is not one", R"({"rect":"x","rungs":[],"index":0,"phase":"hover"})", "",
       R"(invalid type: string "x", expected struct RectPayload)"},
      {"an underline that is not one",
       R"({"underline":[],"rungs":[],"index":0,"phase":"hover"})", "",
       "expected struct UnderlinePayload"},
      {"a rung that is not one", R"({"rungs":[7],"index":0,"phase":"hover"})", "",
       "expected struct AttachRungPayload"},
      {"not a hint", R"("hint")", "", R"(invalid type: string "hint", expected struct AttachHintPayload)"},
      {"a member twice", R"({"phase":"a","phase":"b","rungs":[],"index":0})", "",
       "duplicate field `phase`"},
      {"mark may not be null", R"({"mark":null,"rungs":[],"index":0,"phase":"hover"})", "",
       "invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto hint = read_hint(c.in);
    if (*c.out != 0) {
      ASSERT_TRUE(hint.ok()) << c.what << ": " << hint.error_text();
      EXPECT_EQ(to_json(*hint).dump(), c.out) << c.what;
      // What is written reads back the same.
      EXPECT_EQ(json::decode_value<AttachHintPayload>(to_json(*hint)).value(), *hint) << c.what;
    } else {
      ASSERT_FALSE(hint.ok()) << c.what;
      EXPECT_NE(hint.error_text().find(c.error), std::string::npos)
          << c.what << ": " << hint.error_text();
    }
  }
}

TEST(CameraPreviews, APictureIsAnsweredWhileFreshAndARequestMakesItWanted) {
  CameraPreview store;
  const auto now = CameraPreview::Clock::now();
  EXPECT_FALSE(store.wanted(now));
  EXPECT_TRUE(store.preview_answer(now).is_null());
  EXPECT_TRUE(store.wanted(now + std::chrono::milliseconds(1999)));
  EXPECT_FALSE(store.wanted(now + std::chrono::seconds(2)));
  store.set(CameraPreviewPicture{{0xFF, 0xD8, 0xFF, 0xE0}, now, 960, 540});
  EXPECT_EQ(store.preview_answer(now + std::chrono::milliseconds(1999)).dump(),
            R"({"width":960,"height":540,"dataUrl":"data:image/jpeg;base64,/9j/4A=="})");
  EXPECT_TRUE(store.preview_answer(now + std::chrono::seconds(2)).is_null());
}

}  // namespace
}  // namespace orvane::surface
