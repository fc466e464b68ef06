// The injector drives a GTK window through XTest: clicks, wheel and zoom carries, chords,
// characters outside the keyboard map, held keys and their release.
#include <gtest/gtest.h>

#include <sstream>

#include "local_input/injector.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/wait.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::local_input {
namespace {

class ScreenTargets : public InjectionTargets {
 public:
  std::optional<base::RealRect> display_rect(std::string_view source) override {
    if (source == "display:1") return base::RealRect{0, 0, 1920, 1080};
    return std::nullopt;
  }
  std::optional<Window> window_rect(std::string_view) override { return std::nullopt; }
  bool in_front(std::string_view) override { return true; }
  std::optional<std::string_view> check_click_target(std::string_view, double, double) override {
    return std::nullopt;
  }
  bool has_focus_target(std::string_view) override { return false; }
  bool post_key(std::string_view, std::uint32_t) override { return false; }
  bool post_character(std::string_view, char32_t) override { return false; }
};

class InjectorX11Test : public testing::Test {
 protected:
  void SetUp() override {
    std::istringstream ready(window_.read_line());
    std::string word;
    ready >> word >> x_ >> y_ >> w_ >> h_;
    ASSERT_EQ(word, "ready");
    sys_.targets = std::make_shared<ScreenTargets>();
    sys_.open_synthesis = [] { return platform::xtest_pointer_input(); };
  }
  // Waits for a line of the window that starts with `prefix`; skips others.
  std::string expect_line(const std::string& prefix) {
    for (int i = 0; i < 400; ++i) {
      auto line = window_.read_line();
      if (line.empty()) return "<nothing>";
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return "<nothing>";
  }
  std::string text() {
    window_.send("text");
    auto line = expect_line("text");
    return line.size() > 5 ? line.substr(5) : "";
  }
  void run(InputRequest r) { perform_request(sys_, st_, r); }
  request::Pointer at_middle(std::uint16_t buttons) {
    request::Pointer p;
    p.source = "display:1";
    p.sample.x = (x_ + w_ / 2.0) / 1920.0;
    p.sample.y = (y_ + h_ / 2.0) / 1080.0;
    p.sample.buttons = buttons;
    return p;
  }

  testkit::LineChild window_{{ORVANE_INPUT_TEST_WINDOW}};
  int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
  InjectionSystem sys_;
  InjectorState st_;
};

TEST_F(InjectorX11Test, ClicksScrollAndZoomReachTheWindow) {
  run(at_middle(0));
  run(at_middle(1));
  run(at_middle(0));
  const std::string press = expect_line("press");
  EXPECT_EQ(press.substr(0, 8), "press 1 ");
  EXPECT_EQ(expect_line("release"), "release 1");
  run(at_middle(2));
  run(at_middle(0));
  EXPECT_EQ(expect_line("press").substr(0, 8), "press 3 ");
  request::Scroll s{"display:1", at_middle(0).sample.x, at_middle(0).sample.y, 0, 0.02};
  run(s);
  run(s);  // the carry reaches one notch away from the user
  EXPECT_EQ(expect_line("scroll"), "scroll 0 -1 0");
  request::Zoom z{"display:1", s.x, s.y, 0.04};
  run(z);
  run(z);
  EXPECT_EQ(expect_line("scroll"), "scroll 0 -1 1");
}

TEST_F(InjectorX11Test, ChordsCharactersHeldKeysAndReleaseAll) {
  run(request::Key{"a", true, false, false, false, std::nullopt});
  EXPECT_EQ(expect_line("key down a"), "key down a 4");
  run(request::Text{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt});  // é€😀
  EXPECT_TRUE(testkit::wait_for([&] { return text() == "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; }));
  run(request::HeldKey{"Shift", true});
  run(request::Key{"b", false, false, false, false, std::nullopt});
  run(request::ReleaseAll{});
  EXPECT_EQ(expect_line("key up Shift_L"), "key up Shift_L 1");
  run(request::Text{"c", std::nullopt});
  // A character struck on its own is that character, Shift level and all.
  run(request::Key{"J", false, false, false, false, std::nullopt});
  run(request::Key{"!", false, false, false, false, std::nullopt});
  EXPECT_TRUE(testkit::wait_for(
      [&] { return text() == "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "BcJ!"; }))
      << text();
  EXPECT_TRUE(st_.held_keys.empty());
  // Every spare key code went back to its empty mapping.
  EXPECT_EQ(std::system("xmodmap -pke | grep -q -i -E '0x1|eacute|EuroSign'"), 256);
}

}  // namespace
}  // namespace orvane::local_input
