#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/shortcuts/memory/memory_shortcuts.hpp"
#include "platform/shortcuts/shortcuts.hpp"

namespace orvane::platform::shortcuts {
namespace {

struct Case {
  const char* text;
  std::uint8_t modifiers;
  std::uint32_t key;
  const char* written;
};

TEST(Accelerator, ParsesTheChordsThePagesSend) {
  const Case cases[] = {
      {"CmdOrCtrl+Shift+Space", kControl | kShift, XK_space, "Ctrl+Shift+Space"},
      {"commandorcontrol+shift+space", kControl | kShift, XK_space, "Ctrl+Shift+Space"},
      {"D", 0, XK_d, "D"},
      {"d", 0, XK_d, "D"},
      {"KeyD", 0, XK_d, "D"},
      {"Shift+A", kShift, XK_a, "Shift+A"},
      {"Escape", 0, XK_Escape, "Escape"},
      {"Esc", 0, XK_Escape, "Escape"},
      {"Delete", 0, XK_Delete, "Delete"},
      {"Backspace", 0, XK_BackSpace, "Backspace"},
      {"CmdOrCtrl+Shift+Backspace", kControl | kShift, XK_BackSpace, "Ctrl+Shift+Backspace"},
      {"CmdOrCtrl+Alt+C", kControl | kAlt, XK_c, "Ctrl+Alt+C"},
      {"Up", 0, XK_Up, "Up"},
      {"ArrowLeft", 0, XK_Left, "Left"},
      {"Shift+Down", kShift, XK_Down, "Shift+Down"},
      {"CmdOrCtrl+]", kControl, XK_bracketright, "Ctrl+]"},
      {"CmdOrCtrl+Shift+[", kControl | kShift, XK_bracketleft, "Ctrl+Shift+["},
      {"[", 0, XK_bracketleft, "["},
      {"`", 0, XK_grave, "`"},
      {"Shift+Backquote", kShift, XK_grave, "Shift+`"},
      {"Super+Digit1", kSuper, XK_1, "Super+1"},
      {"F12", 0, XK_F12, "F12"},
      {" Ctrl + Alt + K ", kControl | kAlt, XK_k, "Ctrl+Alt+K"},
      {"Ctrl+Control+K", kControl, XK_k, "Ctrl+K"},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_TRUE(a.ok()) << c.text << ": " << a.error_text();
    EXPECT_EQ(a->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(a->key, c.key) << c.text;
    EXPECT_EQ(accelerator_text(*a), c.written) << c.text;
    // What is written reads back as the same chord.
    auto again = parse_accelerator(accelerator_text(*a));
    ASSERT_TRUE(again.ok()) << accelerator_text(*a);
    EXPECT_EQ(*again, *a) << c.text;
  }
}

TEST(Accelerator, RefusesWhatIsNotOneKeyWithModifiers) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid accelerator \"\": empty part"},
      {"Ctrl+", "invalid accelerator \"Ctrl+\": empty part"},
      {"Ctrl++A", "invalid accelerator \"Ctrl++A\": empty part"},
      {"Ctrl+Shift", "invalid accelerator \"Ctrl+Shift\": no key"},
      {"Ctrl+A+B", "invalid accelerator \"Ctrl+A+B\": more than one key (\"A\" and \"B\")"},
      {"Hyper+Space", "invalid accelerator \"Hyper+Space\": unknown key \"Hyper\""},
      {"F25", "invalid accelerator \"F25\": unknown key \"F25\""},
      {"F0", "invalid accelerator \"F0\": unknown key \"F0\""},
      {"Ctrl+Spacebar", "invalid accelerator \"Ctrl+Spacebar\": unknown key \"Spacebar\""},
  };
  for (const auto& [text, error] : cases) {
    auto a = parse_accelerator(text);
    ASSERT_FALSE(a.ok()) << text;
    EXPECT_EQ(a.error_text(), error);
  }
}

TEST(Accelerator, EqualChordsShareTheirIdentityAndDifferentOnesDoNot) {
  auto a = *parse_accelerator("CmdOrCtrl+Shift+Space");
  auto b = *parse_accelerator("Shift+Ctrl+space");
  auto c = *parse_accelerator("Ctrl+Space");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(a, c);
  std::unordered_set<Accelerator, AcceleratorHash> set{a, b, c};
  EXPECT_EQ(set.size(), 2u);
}

TEST(MemoryGlobalShortcuts, HandsOnlyRegisteredChordsToTheHandler) {
  MemoryGlobalShortcuts s;
  std::vector<std::string> seen;
  s.set_handler([&](const Accelerator& a, KeyState st) {
    seen.push_back(accelerator_text(a) + (st == KeyState::pressed ? " down" : " up"));
  });
  auto a = *parse_accelerator("Ctrl+K");
  EXPECT_FALSE(s.press(a));
  ASSERT_TRUE(s.register_shortcut(a).ok());
  EXPECT_FALSE(s.register_shortcut(a).ok());
  EXPECT_TRUE(s.press(a));
  EXPECT_TRUE(s.release(a));
  ASSERT_TRUE(s.unregister_shortcut(a).ok());
  EXPECT_FALSE(s.unregister_shortcut(a).ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"Ctrl+K down", "Ctrl+K up"}));
}

}  // namespace
}  // namespace orvane::platform::shortcuts
