#include "captures/ids.hpp"

#include <gtest/gtest.h>

#include <set>

#include "captures/naming.hpp"
#include "captures/test_support.hpp"

namespace orvane::captures {
namespace {

using testing::utc;

TEST(CaptureIds, ValidityAndShortIds) {
  struct Case {
    const char* text;
    bool valid;
    bool parses;  // valid and not reserved
  };
  const Case cases[] = {
      {"capture-20260704-171050-121-zivivo", true, true},
      {"x.y_z-1", true, true},
      {".backup", true, false},
      {".pending", true, false},
      {".sources", true, false},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"a..b", false, false},
      {"a b", false, false},
      {"a/b", false, false},
      {"a\\b", false, false},
      {"\xC3\xA9", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_capture_id(c.text), c.valid) << c.text;
    auto id = CaptureId::parse(c.text);
    EXPECT_EQ(id.ok(), c.parses) << c.text;
    if (!c.parses) {
      EXPECT_EQ(id.error_text(), std::string("invalid capture id: ") + c.text);
    }
  }

  const std::pair<const char*, std::optional<std::string>> shorts[] = {
      {"capture-20260704-171050-121-zivivo", std::nullopt},  // "zi" is no onset
      {"capture-20260704-171050-121-drakun", "drakun"},
      {"drakun", "drakun"},
      {"capture-20260704-171050-121-thomarst", std::nullopt},  // eight letters
      {"capture-20260704-171050-121-thimust", "thimust"},
      {"capture-20260704-171050-121-Drakun", std::nullopt},
      {"capture-x", std::nullopt},
      {"capture-20260704-171050-121-drakunx", std::nullopt},
      {"capture-20260704-171050-121-orvane", std::nullopt},
      {"capture-20260704-171050-121-kabiv", "kabiv"},
      {"capture-20260704-171050-121-kabie", std::nullopt},
  };
  for (const auto& [text, expected] : shorts) EXPECT_EQ(short_id_of(text), expected) << text;

  EXPECT_EQ(capture_time_text(utc(2026, 7, 4, 17, 10, 50) + std::chrono::microseconds(121900)),
            "20260704-171050-121");
  EXPECT_EQ(capture_time_text(utc(2026, 1, 2, 3, 4, 5)), "20260102-030405-000");
  EXPECT_EQ(capture_time_text_seconds(utc(2026, 1, 2, 3, 4, 5, 999)), "20260102-030405");

  // Drawn ids read back, never hit a blocked word, and cover the whole space fairly.
  std::set<std::string> seen;
  for (int i = 0; i < 20000; ++i) {
    std::string s = new_capture_short_id();
    ASSERT_EQ(short_id_of(s), s);
    ASSERT_NE(s, "dragon");
    ASSERT_NE(s, "slogans");
    seen.insert(s);
    std::string tag = new_pending_tag();
    ASSERT_EQ(short_id_of(tag), tag);
    ASSERT_NE(tag, "radar");
  }
  EXPECT_GT(seen.size(), 18000u);
}

TEST(CaptureIds, NewIdsAvoidShortIdsOfTheRoot) {
  testing::TempDir tmp;
  auto store = testing::open_store(tmp.path());
  std::set<std::string> taken;
  for (int i = 0; i < 300; ++i) {
    std::string s = new_capture_short_id();
    if (!taken.insert(s).second) continue;
    fs::create_directory(store.root() / ("capture-20200101-000000-000-" + s));
  }
  const auto when = utc(2026, 7, 4, 17, 10, 50, 121);
  for (int i = 0; i < 300; ++i) {
    std::string id = new_capture_id(store, when);
    ASSERT_TRUE(id.starts_with("capture-20260704-171050-121-")) << id;
    ASSERT_EQ(taken.count(*short_id_of(id)), 0u) << id;
  }
}

TEST(CaptureNaming, Templates) {
  NamingContext notepad;
  notepad.kind = "Screenshot";
  notepad.shortid = "zivivo";
  notepad.app = "Notepad";
  NamingContext notes = notepad;
  notes.app.reset();
  notes.window = "notes.txt";
  NamingContext timed = notepad;
  timed.time = LocalDateTime{2026, 8, 2, 14, 31, 8};
  NamingContext spaces = notepad;
  spaces.app = "   ";
  NamingContext messy = notepad;
  messy.app =
      "a\tb\nc\x07"
      "d \xC2\xA0 e";
  const std::string seventy_spaced = std::string(45, 'a') + " " + std::string(24, 'b');
  NamingContext long_spaced = notepad;
  long_spaced.app = seventy_spaced;
  NamingContext long_solid = notepad;
  long_solid.app = std::string(70, 'c');
  NamingContext sixty = notepad;
  sixty.app = std::string(60, 'd');

  struct Case {
    const char* tpl;
    const NamingContext* context;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"{app} - {window}", &notepad, "Notepad"},
      {"{app} - {window}", &notes, "notes.txt"},
      {"Shot of {window}", &notepad, std::nullopt},
      {"{kind} {date} at {time}", &timed, "Screenshot 2026-08-02 at 14-31-08"},
      {"{datetime}", &timed, "2026-08-02 at 14-31-08"},
      {"{date}", &notepad, std::nullopt},
      {"{{app}}", &notepad, "{Notepad}"},
      {"{nope}", &notepad, "{nope}"},
      {"{}", &notepad, "{}"},
      {"{app", &notepad, "{app"},
      {"{app}", &spaces, std::nullopt},
      {"{app}", &messy, "a b cd e"},
      {"{app}", &long_spaced, std::string(45, 'a')},
      {"{app}", &long_solid, std::string(60, 'c')},
      {"{app}", &sixty, std::string(60, 'd')},
      {"--- {app} ---", &notepad, "Notepad"},
      {"{shortid}", &notepad, "zivivo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture_display_name(c.tpl, *c.context), c.expected) << c.tpl;
  }
}

}  // namespace
}  // namespace orvane::captures
