// The front application's selection with the title and address of its window, read through
// a stand-in window manager and readers that answer what each case sets.
#include "capture_take/front_selection.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/window_front/window_front.hpp"

namespace orvane::capture_take {
namespace front_selection_test {
namespace {

constexpr std::uint32_t kOwn = 100;
constexpr std::uint32_t kBrowser = 200;
constexpr std::uint32_t kOther = 300;

struct Case {
  const char* what;
  std::uint32_t active_process;  // the process of the window in front (0: no window active)
  std::string title;
  std::optional<std::string> selected;
  std::optional<std::string> page;       // what window 7 shows
  std::optional<std::string> program;
  bool focus_moves = false;              // another program's window comes in front meanwhile
  std::optional<hud::SelectedText> want;
};

hud::SelectedText selected(std::string text, std::optional<std::string> url,
                           std::optional<std::string> title, std::optional<std::string> app) {
  return {std::move(text), std::move(url), std::move(title), std::move(app)};
}

TEST(FrontSelection, TakesTheTextWithItsWindowsTitleAddressAndProgram) {
  // 300 two-unit characters and then more: the title stops at 256 of them, 512 units.
  std::string emoji;
  for (int i = 0; i < 300; ++i) emoji += "\xF0\x9F\x98\x80";
  const std::string emoji_256 = emoji.substr(0, 256 * 4);
  const Case cases[] = {
      {"a browser's page", kBrowser, "Release notes - Browser", "let x = 1;",
       "https://example.org/notes", "browser", false,
       selected("let x = 1;", "https://example.org/notes", "Release notes - Browser", "browser")},
      {"no page and a blank title", kBrowser, "  ", " indented", std::nullopt, "editor", false,
       selected(" indented", std::nullopt, std::nullopt, "editor")},
      {"a long title is cut between characters", kBrowser, "a" + emoji, "x", std::nullopt,
       std::nullopt, false, selected("x", std::nullopt, "a" + emoji.substr(0, 255 * 4), std::nullopt)},
      {"an even longer one", kBrowser, emoji, "x", std::nullopt, "  ", false,
       selected("x", std::nullopt, emoji_256, std::nullopt)},
      {"the focus moved to another program", kBrowser, "Notes", "kept", "https://example.org/",
       "browser", true, selected("kept", std::nullopt, std::nullopt, "browser")},
      {"nothing selected", kBrowser, "Notes", std::nullopt, "https://example.org/", "browser",
       false, std::nullopt},
      {"white space selected", kBrowser, "Notes", " \n\t", std::nullopt, "browser", false,
       std::nullopt},
      {"this program in front", kOwn, "Orvane Settings", "text", std::nullopt, "orvane", false,
       std::nullopt},
      {"no window in front", 0, "", "text", std::nullopt, "browser", false, std::nullopt},
  };
  for (const Case& c : cases) {
    platform::MemoryWindowFront front;
    front.set_window_process(7, c.active_process);
    front.set_window_title(7, c.title);
    front.set_window_process(9, kOther);
    front.set_window_title(9, "Other program");
    if (c.active_process != 0) front.set_active(7);
    std::map<std::string, int> asked;
    FrontReaders readers;
    readers.selected_text = [&](std::uint32_t pid) -> std::optional<std::string> {
      ++asked["text of " + std::to_string(pid)];
      if (c.focus_moves) front.set_active(9);
      return c.selected;
    };
    readers.page_url = [&](const std::string& source) -> std::optional<std::string> {
      ++asked["page of " + source];
      return source == "window:7" ? c.page : std::nullopt;
    };
    readers.program_name = [&](std::uint32_t pid) -> std::optional<std::string> {
      return pid == c.active_process ? c.program : std::nullopt;
    };
    EXPECT_EQ(read_front_selection(front, kOwn, readers), c.want) << c.what;
    // Another program's window is never asked for its address.
    EXPECT_EQ(asked.count("page of window:9"), 0u) << c.what;
    if (c.active_process == 0 || c.active_process == kOwn) {
      EXPECT_TRUE(asked.empty()) << c.what;
    }
  }
}

TEST(FrontSelection, TitlesAreCutAtWholeCharactersWithinTheirUnits) {
  struct Cut {
    std::string text;
    std::size_t units;
    std::string want;
  };
  for (const Cut& c : {Cut{"abc", 2, "ab"}, Cut{"\xC3\xA9t\xC3\xA9", 3, "\xC3\xA9t\xC3\xA9"},
                       Cut{"a\xF0\x9F\x98\x80", 2, "a"}, Cut{"a\xF0\x9F\x98\x80", 3, "a\xF0\x9F\x98\x80"},
                       Cut{"\xE2\x80\x94\xE2\x80\x94", 1, "\xE2\x80\x94"}, Cut{"", 5, ""}}) {
    EXPECT_EQ(within_utf16_units(c.text, c.units), c.want) << c.text << " in " << c.units;
  }
  // The test's own program has a name.
  EXPECT_TRUE(program_name_of(static_cast<std::uint32_t>(::getpid())).has_value());
  EXPECT_FALSE(program_name_of(0));
}

}  // namespace
}  // namespace front_selection_test
}  // namespace orvane::capture_take
