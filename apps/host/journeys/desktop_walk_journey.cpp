// A seeded random walk of desktop changes, on each desktop the journey runs on (CMakeLists
// names them). The walk draws its steps from a seed (ORVANE_WALK_SEED replays one,
// ORVANE_WALK_STEPS sets how many): the compositing manager stopped, started or restarted
// (where the desktop has one), Draw on or off from the tray, Pen, Text or Pointer chosen on the
// palette, a pen stroke, a text typed and ended, a region and a display taken with the crop
// window, a take started with the leader chord and stopped with one click on the HUD's Stop,
// the Captures panel shown or hidden from the tray, Open of the newest capture (its editor, or
// its player for a take) and Close. It keeps a model of what should be shown, and after every
// step checks, from the screen and the display server alone:
// - every surface shown (the panel, the palette, the editor or player) has its own pixels on
//   the screen in its box, not blank, and the accessibility tree says it shows;
// - nothing of ours is on the screen that the model says hidden;
// - 1 s after the step no part of the screen is dimmed or black where nothing of ours is;
// - the server's stacking order puts the HUDs above the drawing overlay, and a focused editor
//   above it too;
// - the xterm that had the focus before each press received no key.
// Every press is one real pointer click at a place read from the screen, the xterm focused
// first; each click checks that it acted once. A failure names its seed and step and lists
// the steps so far.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/gradient_desktop.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"

// Named, not anonymous: the journeys are built as one unit with the other journeys' files.
namespace desktop_walk_journey {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::screen_box;
using orvane::journeys::shot_path;
using orvane::journeys::times_logged;
using orvane::pixels::RgbaPicture;
using orvane::testkit::chomp;
using orvane::testkit::Compositor;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::ScreenBox;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;
using Clock = std::chrono::steady_clock;

// The desktop's one colour, where nothing else lies.
constexpr int kDesktop[3] = {0x2e, 0x8b, 0x57};
// The xterm that has the focus before every press, top left, out of the walk's way.
constexpr const char* kTerm = "walk-term";
// The length of a pen stroke, across.
constexpr int kStroke = 450;

bool like_desktop(const std::uint8_t* px, int tolerance = 6) {
  return std::abs(px[0] - kDesktop[0]) <= tolerance && std::abs(px[1] - kDesktop[1]) <= tolerance &&
         std::abs(px[2] - kDesktop[2]) <= tolerance;
}
// The pen's and the text's default red, blended or not.
bool ink(const std::uint8_t* px) {
  return px[0] > 110 && px[0] > px[1] + 40 && px[0] > px[2] + 30;
}
// The desktop darkened (a compositor's fade or dim), or black.
bool dimmed(const std::uint8_t* px) {
  return px[0] <= kDesktop[0] * 9 / 10 && px[1] <= kDesktop[1] * 9 / 10 &&
         px[2] <= kDesktop[2] * 9 / 10;
}
// The desktop evenly darkened: the shadow a compositing window manager draws around a window.
bool shaded_desktop(const std::uint8_t* px) {
  const double f = double(px[1]) / kDesktop[1];
  if (f < 0.4 || f > 1.05) return false;
  for (int c = 0; c < 3; ++c)
    if (std::abs(double(px[c]) - f * kDesktop[c]) > 6) return false;
  return true;
}
bool inside(const ScreenBox& b, int x, int y) {
  return x >= b.x && y >= b.y && x < b.x + b.width && y < b.y + b.height;
}
ScreenBox on_screen(ScreenBox b) {
  const int x1 = std::min(b.x + b.width, 1920), y1 = std::min(b.y + b.height, 1080);
  b.x = std::max(b.x, 0), b.y = std::max(b.y, 0);
  b.width = std::max(0, x1 - b.x), b.height = std::max(0, y1 - b.y);
  return b;
}
std::string text_of(const ScreenBox& b) {
  return std::to_string(b.width) + "x" + std::to_string(b.height) + "+" + std::to_string(b.x) +
         "+" + std::to_string(b.y);
}

// What the accessibility tree shows of one name: its place and whether it is checked.
struct Seen {
  ScreenBox box;
  bool checked = false;
  std::string name;
};
using Look = std::map<std::string, Seen>;

// The windows that hold the surfaces the walk looks at: the HUDs (the Captures panel, the
// palette, the recording HUD) and the editor (which has tools of the same names).
constexpr const char* kHuds = "Orvane HUD";
constexpr const char* kEditor = "Orvane Editor*";

// One look at the program's accessibility trees for `names` (atspi.py boxes) in the windows
// titled `windows` ("|" between titles), without waiting.
Look look(Journey& j, const std::vector<std::string>& names, const std::string& windows = kHuds) {
  std::string command = "/usr/bin/python3 " +
                        shell_quoted((fs::path(ORVANE_JOURNEY_TOOLS) / "atspi.py").string()) +
                        " boxes " + std::to_string(j.pid());
  for (const auto& n : names) command += " " + shell_quoted(n);
  Look out;
  std::istringstream lines(
      run_command(j.on_display("ORVANE_ATSPI_WINDOWS=" + shell_quoted(windows) + " " + command +
                               " 2>/dev/null"))
          .out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream parts(line);
    for (std::string p; std::getline(parts, p, '\t');) f.push_back(p);
    if (f.size() < 4) continue;
    Seen s;
    if (std::sscanf(f[1].c_str(), "%d %d %d %d", &s.box.x, &s.box.y, &s.box.width, &s.box.height) !=
        4)
      continue;
    s.checked = f[2] == "checked";
    s.name = f[3];
    out[f[0]] = s;
  }
  return out;
}

// A shown top-level window in the server's stacking order (tools/journey/stacking.py).
struct Stacked {
  int place = 0;  // 0: the top
  ScreenBox box;
  std::string names;
};
struct Stacking {
  std::vector<Stacked> windows;
  std::string active;
  std::string text;
};
Stacking stacking(Journey& j) {
  Stacking out;
  out.text =
      run_command(
          j.on_display("/usr/bin/python3 " +
                       shell_quoted((fs::path(ORVANE_JOURNEY_TOOLS) / "stacking.py").string()) +
                       " 2>&1"))
          .out;
  std::istringstream lines(out.text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream parts(line);
    for (std::string p; std::getline(parts, p, '\t');) f.push_back(p);
    if (f.size() >= 3 && f[0] == "active") out.active = f[2];
    if (f.size() < 5 || f[0] == "active") continue;
    Stacked s;
    s.place = std::atoi(f[0].c_str());
    std::sscanf(f[3].c_str(), "%d %d %d %d", &s.box.x, &s.box.y, &s.box.width, &s.box.height);
    s.names = f[4];
    out.windows.push_back(s);
  }
  return out;
}

// What the walk expects to be shown.
struct Model {
  bool compositing = false;
  bool draw = false;
  std::string tool = "Pen";
  bool show_captures = true;
  int captures = 0;
  bool last_is_take = false;
  bool editor = false;
  int strokes = 0;
  bool panel() const { return show_captures && captures > 0; }
};

enum class Kind {
  compositor_stop,
  compositor_start,
  compositor_restart,
  draw,
  tool,
  stroke,
  text,
  region,
  display,
  take,
  panel,
  open,
  close,
};

std::string kind_name(Kind k) {
  switch (k) {
    case Kind::compositor_stop:
      return "the compositing manager stopped";
    case Kind::compositor_start:
      return "the compositing manager started";
    case Kind::compositor_restart:
      return "the compositing manager restarted";
    case Kind::draw:
      return "Draw from the tray";
    case Kind::tool:
      return "a tool chosen on the palette";
    case Kind::stroke:
      return "a pen stroke";
    case Kind::text:
      return "a text typed and ended";
    case Kind::region:
      return "a region capture";
    case Kind::display:
      return "a display capture";
    case Kind::take:
      return "a take stopped with one click on the HUD's Stop";
    case Kind::panel:
      return "Show Captures from the tray";
    case Kind::open:
      return "Open on the Captures panel";
    case Kind::close:
      return "Close of the editor";
  }
  return "?";
}

// The steps the model allows now.
std::vector<Kind> possible(const Model& m, bool has_compositor) {
  std::vector<Kind> out;
  if (has_compositor) {
    out.push_back(m.compositing ? Kind::compositor_stop : Kind::compositor_start);
    if (m.compositing) out.push_back(Kind::compositor_restart);
  }
  out.push_back(Kind::draw);
  if (m.draw) {
    out.push_back(Kind::tool);
    // On the bare desktop: the open editor lies over it, above the ink.
    if (m.tool == "Pen" && !m.editor) out.push_back(Kind::stroke);
    if (m.tool == "Text" && !m.editor) out.push_back(Kind::text);
  }
  if (!m.editor) {
    out.push_back(Kind::region);
    out.push_back(Kind::display);
    out.push_back(Kind::take);
  }
  out.push_back(Kind::panel);
  if (m.panel() && !m.editor) out.push_back(Kind::open);
  // A drawing tool takes the pointer over the whole screen: the editor's own controls take
  // clicks while drawing is off or the pointer is chosen.
  if (m.editor && (!m.draw || m.tool == "Pointer")) out.push_back(Kind::close);
  return out;
}

std::uint32_t env_number(const char* name, std::uint32_t otherwise) {
  const char* v = std::getenv(name);
  return v && *v ? static_cast<std::uint32_t>(std::strtoul(v, nullptr, 10)) : otherwise;
}

// The share of the sampled pixels of `box` in `screen` that are the desktop, and the number of
// distinct colours among them.
struct BoxPixels {
  double desktop = 1;
  double black = 0;
  std::size_t colours = 0;
};
BoxPixels pixels_in(const RgbaPicture& screen, const ScreenBox& b) {
  BoxPixels out;
  std::size_t n = 0, bare = 0, black = 0;
  std::vector<std::uint32_t> seen;
  for (int y = b.y; y < b.y + b.height; y += 3) {
    for (int x = b.x; x < b.x + b.width; x += 3) {
      const std::uint8_t* px = &screen.pixels[(std::size_t(y) * screen.width + x) * 4];
      ++n;
      bare += like_desktop(px) ? 1 : 0;
      black += px[0] < 8 && px[1] < 8 && px[2] < 8 ? 1 : 0;
      if (seen.size() < 64) {
        const std::uint32_t c = (px[0] >> 3) << 10 | (px[1] >> 3) << 5 | (px[2] >> 3);
        if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
      }
    }
  }
  if (n == 0) return out;
  out.desktop = double(bare) / double(n);
  out.black = double(black) / double(n);
  out.colours = seen.size();
  return out;
}

// The window's own pixels in `box` (of the screen), read from the window itself (import
// -window): under a compositing manager its own picture, not the screen's; none when unread.
std::optional<RgbaPicture> own_pixels(const std::string& id, const ScreenBox& box,
                                      const fs::path& png) {
  const auto at = orvane::journeys::xwininfo_box_of("-id " + id);
  if (!at) return std::nullopt;
  if (!run_command("import -window " + id + " -crop " + std::to_string(box.width) + "x" +
                   std::to_string(box.height) + "+" + std::to_string(box.x - at->x) + "+" +
                   std::to_string(box.y - at->y) + " +repage " + shell_quoted(png.string()) +
                   " 2>/dev/null")
           .ok())
    return std::nullopt;
  return orvane::testkit::read_png_file(png);
}

class Walk {
 public:
  Walk(Journey& j, Compositor& compositor, std::uint32_t seed, std::string typed)
      : j_(j),
        compositor_(compositor),
        seed_(seed),
        random_(seed),
        typed_(std::move(typed)) {
    model_.compositing = compositor_.running();
  }

  void run(int steps) {
    for (int n = 1; n <= steps; ++n) {
      const auto kinds = possible(model_, compositor_.desktop_has_one());
      const Kind kind =
          kinds[std::uniform_int_distribution<std::size_t>(0, kinds.size() - 1)(random_)];
      const std::string name = "seed " + std::to_string(seed_) + ", step " + std::to_string(n) +
                               " of " + std::to_string(steps) + ": " + kind_name(kind);
      done_.push_back(name);
      try {
        j_.step(name, [&] {
          act(kind);
          if (::testing::Test::HasFailure()) {
            (void)screen_box({0, 0, 1920, 1080}, shot_path(j_, "walk-screen.png"));
            keep_shot_on_failure();
            return;
          }
          check();
        });
      } catch (...) {
        std::fprintf(stderr, "the walk of seed %u failed at step %d (%s); its steps:\n", seed_, n,
                     kind_name(kind).c_str());
        for (const auto& s : done_) std::fprintf(stderr, "  %s%s\n", s.c_str(), detail(s).c_str());
        std::fprintf(stderr, "replay it with ORVANE_WALK_SEED=%u ORVANE_WALK_STEPS=%d\n", seed_,
                     steps);
        throw;
      }
    }
    std::printf("the walk of seed %u passed its %d steps:\n", seed_, steps);
    for (const auto& s : done_) std::printf("  %s%s\n", s.c_str(), detail(s).c_str());
  }

 private:
  std::string detail(const std::string& step) const {
    const auto at = details_.find(step);
    return at == details_.end() ? "" : " (" + at->second + ")";
  }

  // The xterm holds the focus, as the user's application does before each press.
  void focus_the_term() {
    (void)run_command(j_.on_display("xdotool search --name " +
                                    shell_quoted(std::string("^") + kTerm + "$") +
                                    " windowactivate --sync 2>&1"));
  }

  // One real click at the middle of the control `name` once it shows, the xterm focused first.
  // The control is clicked once it stands still: two looks in a row find it at one place, as
  // a user aims at a control that has stopped moving.
  void click(const std::string& name, const std::string& windows = kHuds) {
    std::optional<ScreenBox> box, again;
    focus_the_term();
    ASSERT_TRUE(wait_for(
        [&] {
          box = again;
          again = seen(name, windows);
          return box && again && box->x == again->x && box->y == again->y;
        },
        20s, 100ms))
        << name << " is not on the screen, or does not stand still\n"
        << j_.accessible_tree();
    ASSERT_TRUE(j_.click_at(box->x + box->width / 2, box->y + box->height / 2).ok());
  }

  // Where the control `name` of a HUD (or of the editor) is on the screen; none when not shown.
  std::optional<ScreenBox> seen(const std::string& name, const std::string& windows = kHuds) {
    const Look l = look(j_, {name}, windows);
    const auto at = l.find(name);
    if (at == l.end() || at->second.box.width <= 0 || at->second.box.height <= 0)
      return std::nullopt;
    return at->second.box;
  }
  // Whether the control `name` of a HUD or the editor is checked (pressed).
  bool checked(const std::string& name) {
    const Look l = look(j_, {name});
    const auto at = l.find(name);
    return at != l.end() && at->second.checked;
  }

  void tray(const std::string& label) {
    ASSERT_TRUE(wait_for([&] { return j_.tray_click(label).ok(); }, 20s)) << "no tray " << label;
  }

  // The tool the palette has chosen: it keeps the last one, or takes the pen when drawing
  // comes on, and the pointer while the editor is open.
  void read_tool() {
    const std::string tools[] = {"Pen", "Text", "Pointer"};
    ASSERT_TRUE(wait_for(
        [&] {
          const Look l =
              look(j_, {"toggle button:Pen", "toggle button:Text", "toggle button:Pointer"});
          for (const auto& t : tools) {
            const auto at = l.find("toggle button:" + t);
            if (at != l.end() && at->second.checked) {
              model_.tool = t;
              return true;
            }
          }
          model_.tool = "other";
          return l.size() == 3;
        },
        20s, 100ms))
        << "the palette does not show its tools";
  }

  // The desktop changed: every shown surface of ours is made anew for it, its window before
  // staying on the screen until the one made anew has painted. The checks look at the
  // surfaces once those made before are gone (a few seconds at most).
  void surfaces_made_anew(const std::vector<std::string>& shown_before, std::size_t made_before) {
    if (shown_before.empty()) return;
    EXPECT_TRUE(wait_for([&] { return times_logged(j_, kMadeAnew) > made_before; }, 5s))
        << "no surface of ours was made anew for the desktop as it is now";
    EXPECT_TRUE(wait_for(
        [&] {
          const auto now = j_.app().windows(kHuds, true);
          return std::none_of(shown_before.begin(), shown_before.end(), [&](const std::string& id) {
            return std::find(now.begin(), now.end(), id) != now.end();
          });
        },
        5s))
        << "the surfaces made before the desktop changed are still on the screen";
  }
  static constexpr const char* kMadeAnew = "a window was made anew for the desktop as it is now";

  void act(Kind kind) {
    const bool desktop_change = kind == Kind::compositor_stop || kind == Kind::compositor_start ||
                                kind == Kind::compositor_restart;
    const auto shown_before =
        desktop_change ? j_.app().windows(kHuds, true) : std::vector<std::string>{};
    const std::size_t made_before = desktop_change ? times_logged(j_, kMadeAnew) : 0;
    switch (kind) {
      case Kind::compositor_stop:
        ASSERT_TRUE(compositor_.stop()) << "the compositing manager did not stop";
        model_.compositing = false;
        surfaces_made_anew(shown_before, made_before);
        break;
      case Kind::compositor_start:
        ASSERT_TRUE(compositor_.start()) << "the compositing manager did not start";
        model_.compositing = true;
        surfaces_made_anew(shown_before, made_before);
        break;
      case Kind::compositor_restart:
        ASSERT_TRUE(compositor_.stop()) << "the compositing manager did not stop";
        ASSERT_TRUE(compositor_.start()) << "the compositing manager did not start again";
        surfaces_made_anew(shown_before, made_before);
        break;
      case Kind::draw: {
        tray("Draw");
        model_.draw = !model_.draw;
        const std::string want = model_.draw ? "on" : "off";
        ASSERT_TRUE(wait_for([&] { return j_.tray_state("Draw") == want; }, 20s))
            << "the tray's Draw did not turn " << want;
        if (model_.draw) {
          read_tool();
          details_[done_.back()] = "on, " + model_.tool;
        }
        break;
      }
      case Kind::tool: {
        std::vector<std::string> others;
        for (const char* t : {"Pen", "Text", "Pointer"})
          if (model_.tool != t) others.push_back(t);
        const std::string tool =
            others[std::uniform_int_distribution<std::size_t>(0, others.size() - 1)(random_)];
        details_[done_.back()] = tool;
        click("toggle button:" + tool);
        if (::testing::Test::HasFailure()) return;
        ASSERT_TRUE(wait_for([&] { return checked("toggle button:" + tool); }, 5s, 100ms))
            << "one click on " << tool << " did not choose it";
        model_.tool = tool;
        break;
      }
      case Kind::stroke: {
        // The stroke and the band around it, where its ink is counted, lie in the free box.
        const auto free = free_box(kStroke + 20, 60);
        ASSERT_TRUE(free) << "no free place on the screen for a stroke";
        const int y = free->y + 10 + int(random_() % std::uint32_t(free->height - 39));
        const int x = free->x + 10 + int(random_() % std::uint32_t(free->width - kStroke - 19));
        details_[done_.back()] = "at " + std::to_string(x) + "," + std::to_string(y);
        const ScreenBox band = on_screen({x - 10, y - 10, kStroke + 20, 40});
        const auto before = screen_box(band, shot_path(j_, "walk-band.png"));
        ASSERT_TRUE(before);
        focus_the_term();
        ASSERT_TRUE(j_.drag(x, y, x + kStroke, y + 10, 16).ok());
        int more = 0;
        EXPECT_TRUE(wait_for(
            [&] {
              const auto now = screen_box(band, shot_path(j_, "walk-band.png"));
              more = 0;
              for (std::size_t i = 0; now && i + 3 < now->pixels.size(); i += 4)
                more += ink(&now->pixels[i]) && !ink(&before->pixels[i]) ? 1 : 0;
              return more > 150;
            },
            5s))
            << "the stroke does not show: " << more << " new pixels of ink";
        ++model_.strokes;
        break;
      }
      case Kind::text: {
        // "Hello" and its box, right of and around the click, lie in the free box.
        const auto free = free_box(300, 100);
        ASSERT_TRUE(free) << "no free place on the screen for a text";
        const int x = free->x + int(random_() % std::uint32_t(free->width - 299));
        const int y = free->y + 30 + int(random_() % std::uint32_t(free->height - 79));
        details_[done_.back()] = "at " + std::to_string(x) + "," + std::to_string(y);
        focus_the_term();
        ASSERT_TRUE(j_.click_at(x, y).ok());
        ASSERT_TRUE(wait_for([&] { return chomp(j_.focused("entry:Text").out) == "on"; }, 10s))
            << "no text box took the caret after one click with the Text tool";
        ASSERT_TRUE(j_.type("Hello").ok());
        ASSERT_TRUE(j_.keys("Return").ok());
        ASSERT_TRUE(j_.wait_gone("entry:Text").ok()) << "the text box stays after Return";
        EXPECT_TRUE(checked("toggle button:Text")) << "the letters chose another tool";
        ++model_.strokes;
        break;
      }
      case Kind::region:
      case Kind::display: {
        const std::size_t before = orvane::testkit::saved_capture_pictures(j_.app().home()).size();
        // Read before the crop window covers the screen: a region of bare desktop, or the
        // pointer on it, where no window is offered and Enter takes the whole display.
        const auto free = free_box(300, 200);
        ASSERT_TRUE(free) << "no free place on the screen for a capture";
        focus_the_term();
        ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty()) << "no crop window";
        const int cx = free->x + free->width / 2, cy = free->y + free->height / 2;
        const std::string act = kind == Kind::region
                                    ? Journey::drag_motion(cx - 150, cy - 100, cx + 150, cy + 100)
                                    : "mousemove " + std::to_string(cx) + " " + std::to_string(cy) +
                                          " sleep 0.2 key Return";
        ASSERT_TRUE(orvane::testkit::act_on_crop_window(act)) << "the crop window stays";
        ASSERT_TRUE(wait_for(
            [&] {
              return orvane::testkit::saved_capture_pictures(j_.app().home()).size() > before;
            },
            30s))
            << "the crop window took nothing";
        ++model_.captures;
        model_.last_is_take = false;
        break;
      }
      case Kind::take: {
        const std::size_t stops = times_logged(j_, "recording stopped for");
        // The pointer on bare desktop: Enter in the crop window takes the whole display.
        const std::string bare = orvane::journeys::empty_screen_point(hud_places());
        ASSERT_FALSE(bare.empty()) << "no free place on the screen for the pointer";
        focus_the_term();
        (void)run_command(j_.on_display("xdotool mousemove " + bare));
        ASSERT_TRUE(orvane::journeys::leader_then(j_, "r")) << "the leader chord's R was not taken";
        ASSERT_TRUE(orvane::testkit::act_on_crop_window("key Return")) << "the crop window stays";
        std::optional<ScreenBox> stop;
        ASSERT_TRUE(wait_for([&] { return (stop = seen("push button:End recording")).has_value(); },
                             30s, 100ms))
            << "no recording HUD";
        // The recording HUD's Stop has its own pixels on the screen, not the desktop's.
        const ScreenBox at = on_screen(*stop);
        BoxPixels p;
        EXPECT_TRUE(wait_for(
            [&] {
              const auto shot = screen_box(at, shot_path(j_, "walk-stop.png"));
              if (!shot) return false;
              p = pixels_in(*shot, {0, 0, at.width, at.height});
              return p.desktop < 0.5 && p.colours >= 2;
            },
            3s))
            << "the recording HUD's Stop at " << text_of(at)
            << " does not show: " << p.desktop * 100 << "% desktop, " << p.colours << " colours";
        std::this_thread::sleep_for(1s);
        click("push button:End recording");
        if (::testing::Test::HasFailure()) return;
        ASSERT_TRUE(wait_for([&] { return times_logged(j_, "recording stopped for") > stops; }, 5s))
            << "one click on the HUD's Stop did not end the take";
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(times_logged(j_, "recording stopped for"), stops + 1)
            << "one click on Stop stopped more than one take";
        ASSERT_TRUE(wait_for([&] { return !seen("push button:End recording"); }, 15s, 100ms))
            << "the recording HUD stays after its take";
        ++model_.captures;
        model_.last_is_take = true;
        break;
      }
      case Kind::panel: {
        // The tray's Show Captures reads whether the panel is on the screen: it hides a panel
        // that shows and puts up one that does not (with no capture yet, it shows with the
        // first one).
        tray("Show Captures");
        model_.show_captures = !model_.panel();
        const std::string want = model_.panel() ? "on" : "off";
        details_[done_.back()] = model_.show_captures ? "put up" : "hidden";
        ASSERT_TRUE(wait_for([&] { return j_.tray_state("Show Captures") == want; }, 20s))
            << "the tray's Show Captures did not turn " << want;
        break;
      }
      case Kind::open: {
        std::string title;
        // The newest capture is listed first, once its card is there.
        ASSERT_TRUE(wait_for(
            [&] {
              const Look l = look(j_, {"Actions for *"});
              const auto at = l.find("Actions for *");
              if (at == l.end()) return false;
              title = at->second.name.substr(std::string("Actions for ").size());
              return true;
            },
            30s))
            << "the panel lists no capture";
        details_[done_.back()] =
            std::string(model_.last_is_take ? "player of " : "editor of ") + title;
        click("push button:Open " + title);
        if (::testing::Test::HasFailure()) return;
        ASSERT_TRUE(wait_for([&] { return editor_windows() == 1; }, 30s))
            << "one click on Open made " << editor_windows() << " editor windows";
        if (model_.last_is_take) {
          ASSERT_TRUE(
              wait_for([&] { return seen("push button:Play", kEditor).has_value(); }, 30s, 100ms))
              << "the player does not show its Play";
        }
        model_.editor = true;
        // The user works in the editor: it has the focus now.
        ASSERT_TRUE(wait_for([&] { return stacking(j_).active.starts_with("Orvane Editor"); }, 10s))
            << "the editor did not take the focus";
        editor_focused_ = true;
        if (model_.draw) read_tool();
        break;
      }
      case Kind::close: {
        click("push button:Close", kEditor);
        if (::testing::Test::HasFailure()) return;
        ASSERT_TRUE(wait_for([&] { return editor_windows() == 0; }, 20s))
            << "one click on Close left the editor";
        model_.editor = false;
        if (model_.draw) read_tool();
        break;
      }
    }
    if (kind != Kind::open) editor_focused_ = false;
  }

  // Where the Captures panel and the palette were last seen: hidden now, they show there
  // again, so what the walk draws or aims at keeps clear of them.
  std::vector<ScreenBox> hud_places() const {
    std::vector<ScreenBox> out;
    for (const auto& b : {panel_box_, palette_box_})
      if (b) out.push_back(*b);
    return out;
  }
  // A free box of the screen as it is now, at least `width` x `height` (free_box): clear of
  // every window shown, ours and the others', and of where our HUDs were last seen.
  std::optional<ScreenBox> free_box(int width, int height) const {
    return orvane::journeys::free_box(hud_places(), width, height);
  }

  // The program's HUD window of that role ("hud", "controls-hud"); "" when none is shown.
  std::string hud_window(const std::string& role) const {
    for (const auto& id : j_.app().windows("Orvane HUD", true)) {
      if (run_command("xprop -id " + id + " WM_WINDOW_ROLE 2>/dev/null")
              .out.find("\"" + role + "\"") != std::string::npos)
        return id;
    }
    return "";
  }

  // The window `id` holds pixels of its own in `box` (not one colour, not all black), and the
  // screen shows them there, but where one of `above` (other surfaces of ours) or ink lies.
  void shows_its_own(const std::string& what, const std::string& id, const ScreenBox& box,
                     const RgbaPicture& screen, const std::vector<ScreenBox>& above) {
    EXPECT_FALSE(id.empty()) << what << " has no window of its own on the screen";
    if (id.empty() || box.width <= 0 || box.height <= 0) return;
    const auto own = own_pixels(id, box, shot_path(j_, "walk-own.png"));
    EXPECT_TRUE(own && own->width == std::uint32_t(box.width) &&
                own->height == std::uint32_t(box.height))
        << what << "'s own window " << id << " could not be read at " << text_of(box);
    if (!own || own->width != std::uint32_t(box.width) || own->height != std::uint32_t(box.height))
      return;
    const BoxPixels mine = pixels_in(*own, {0, 0, box.width, box.height});
    EXPECT_TRUE(mine.colours >= 3 && mine.black < 0.9)
        << what << "'s own window holds no picture at " << text_of(box) << ": " << mine.colours
        << " colours, " << mine.black * 100 << "% black";
    std::size_t n = 0, differ = 0;
    for (int y = 0; y < box.height; y += 3) {
      for (int x = 0; x < box.width; x += 3) {
        if (std::any_of(above.begin(), above.end(),
                        [&](const ScreenBox& o) { return inside(o, box.x + x, box.y + y); }))
          continue;
        const std::uint8_t* on =
            &screen.pixels[(std::size_t(box.y + y) * screen.width + box.x + x) * 4];
        if (ink(on)) continue;
        const std::uint8_t* o = &own->pixels[(std::size_t(y) * own->width + x) * 4];
        ++n;
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(on[c]) - int(o[c])));
        differ += d > 24 ? 1 : 0;
      }
    }
    EXPECT_LE(differ * 10, n) << what << ": " << differ << " of " << n
                              << " points of the screen at " << text_of(box)
                              << " are not its window's own pixels (window " << id
                              << "); the server stacks, from the top:\n"
                              << stacking(j_).text;
  }

  int editor_windows() const { return int(j_.app().windows("Orvane Editor.*", true).size()); }

  // The checks after every step.
  void check() {
    const auto settled = Clock::now() + 1s;
    std::this_thread::sleep_until(settled);
    const Look l = look(j_,
                        {"landmark:Captures", "landmark:Controls", "push button:Close",
                         "push button:End recording"},
                        std::string(kHuds) + "|" + kEditor);
    const Stacking stack = stacking(j_);
    const auto screen = screen_box({0, 0, 1920, 1080}, shot_path(j_, "walk-screen.png"));
    ASSERT_TRUE(screen) << "the screen could not be read";
    std::vector<ScreenBox> ours;
    // Besides our surfaces, what other applications and the desktop show: the xterm and a
    // taskbar in their frames (a window that covers the whole screen, as some window managers'
    // own do, is none of them).
    for (const auto& w : stack.windows) {
      const bool whole = w.box.width >= 1920 && w.box.height >= 1080;
      if (w.names.find("Orvane Editor") != std::string::npos ||
          (!whole && w.names.find("Orvane") == std::string::npos))
        ours.push_back(w.box);
    }

    struct Surface {
      const char* what;
      const char* name;
      bool wanted;
      std::optional<ScreenBox>* last;
      const char* role;  // of the HUD window that holds it
    };
    const Surface surfaces[] = {
        {"the Captures panel", "landmark:Captures", model_.panel(), &panel_box_, "hud"},
        {"the palette", "landmark:Controls", model_.draw, &palette_box_, "controls-hud"},
    };
    for (const auto& s : surfaces) {
      const auto at = l.find(s.name);
      // With the panel's border and shadow.
      if (at != l.end()) {
        const ScreenBox& b = at->second.box;
        ours.push_back(on_screen({b.x - 16, b.y - 16, b.width + 32, b.height + 32}));
      }
    }
    // Where the shadow a compositing window manager draws around a window may lie (xfwm4's
    // reaches about 20 px out).
    std::vector<ScreenBox> shadowed;
    for (const auto& o : ours)
      shadowed.push_back({o.x - 24, o.y - 24, o.width + 48, o.height + 48});
    for (const auto& s : surfaces) {
      const auto at = l.find(s.name);
      if (s.wanted) {
        EXPECT_NE(at, l.end()) << s.what << " should show; the accessibility tree has none";
        if (at == l.end()) continue;
        const ScreenBox box = on_screen(at->second.box);
        *s.last = box;
        const BoxPixels p = pixels_in(*screen, box);
        EXPECT_TRUE(p.desktop < 0.5 && p.black < 0.9 && p.colours >= 3)
            << s.what << " at " << text_of(box) << " does not show its pixels: " << p.desktop * 100
            << "% desktop, " << p.black * 100 << "% black, " << p.colours << " colours ("
            << shot_path(j_, "walk-screen.png").string() << ")";
        shows_its_own(s.what, hud_window(s.role), box, *screen, {});
      } else {
        EXPECT_EQ(at, l.end()) << s.what << " shows though it should not, at "
                               << (at == l.end() ? "" : text_of(at->second.box));
        if (!*s.last) continue;
        // Where it was, the desktop (or ink, or another window, or the shadow another window
        // casts on the desktop) shows now.
        const ScreenBox box = **s.last;
        std::size_t n = 0, stale = 0;
        for (int y = box.y; y < box.y + box.height; y += 4) {
          for (int x = box.x; x < box.x + box.width; x += 4) {
            if (std::any_of(ours.begin(), ours.end(),
                            [&](const ScreenBox& o) { return inside(o, x, y); }))
              continue;
            ++n;
            const std::uint8_t* px = &screen->pixels[(std::size_t(y) * 1920 + x) * 4];
            const bool shadow =
                shaded_desktop(px) && std::any_of(shadowed.begin(), shadowed.end(),
                                                  [&](const ScreenBox& o) { return inside(o, x, y); });
            stale += !like_desktop(px, 10) && !ink(px) && !shadow ? 1 : 0;
          }
        }
        EXPECT_LT(stale * 50, n + 1)
            << s.what << " is hidden, yet " << stale << " of " << n << " points where it was at "
            << text_of(box) << " are not the desktop";
      }
    }
    EXPECT_EQ(editor_windows(), model_.editor ? 1 : 0)
        << "the editor should " << (model_.editor ? "" : "not ") << "show";
    if (model_.editor) {
      const auto close = l.find("push button:Close");
      EXPECT_NE(close, l.end()) << "the editor shows no Close";
      const auto ids = j_.app().windows("Orvane Editor.*", true);
      std::vector<ScreenBox> above;
      for (const auto& s : surfaces) {
        const auto at = l.find(s.name);
        if (at != l.end()) above.push_back(on_screen(at->second.box));
      }
      if (!ids.empty()) {
        const auto box = orvane::journeys::xwininfo_box_of("-id " + ids.front());
        EXPECT_TRUE(box) << "the editor's window has no place on the screen";
        if (box) shows_its_own("the editor", ids.front(), on_screen(*box), *screen, above);
      }
    }
    EXPECT_EQ(l.count("push button:End recording"), 0u) << "a recording HUD shows between takes";

    // Nothing dimmed or black where nothing of ours is, nor any other window, nor the shadow a
    // compositing window manager draws around a window.
    std::size_t n = 0, dark = 0;
    int dx = -1, dy = -1;
    for (int y = 0; y < 1080; y += 6) {
      for (int x = 0; x < 1920; x += 6) {
        if (std::any_of(shadowed.begin(), shadowed.end(),
                        [&](const ScreenBox& o) { return inside(o, x, y); }))
          continue;
        ++n;
        const std::uint8_t* px = &screen->pixels[(std::size_t(y) * 1920 + x) * 4];
        if (!dimmed(px)) continue;
        if (dark++ == 0) dx = x, dy = y;
      }
    }
    EXPECT_LE(dark * 200, n) << dark << " of " << n
                             << " points where nothing of ours is are dimmed or black 1 s after "
                                "the step, the first at "
                             << dx << "," << dy << " (" << shot_path(j_, "walk-screen.png").string()
                             << ")";

    // The server's stacking: the HUDs above the drawing overlay, a focused editor above it.
    int lowest_hud = -1, top_overlay = 1 << 20, editor = -1;
    for (const auto& w : stack.windows) {
      if (w.names.find("Orvane HUD") != std::string::npos)
        lowest_hud = std::max(lowest_hud, w.place);
      if (w.names.find("Orvane Overlay") != std::string::npos)
        top_overlay = std::min(top_overlay, w.place);
      if (w.names.find("Orvane Editor") != std::string::npos && editor < 0) editor = w.place;
    }
    if (model_.draw && lowest_hud >= 0) {
      EXPECT_LT(lowest_hud, top_overlay)
          << "a HUD lies below the drawing overlay; the server stacks, from the top:\n"
          << stack.text;
    }
    if (editor_focused_ && editor >= 0) {
      EXPECT_LT(editor, top_overlay)
          << "the focused editor lies below the drawing overlay; the server stacks, from the "
             "top:\n"
          << stack.text;
    }

    // The xterm was sent nothing.
    EXPECT_EQ(orvane::testkit::file_text(typed_), "") << "the xterm received keys meant for us";
    keep_shot_on_failure();
  }

  // A failed check's picture of the screen, kept in ORVANE_WALK_SHOTS when it names a folder
  // (scripts/walk does).
  void keep_shot_on_failure() {
    const char* folder = std::getenv("ORVANE_WALK_SHOTS");
    if (!::testing::Test::HasFailure() || !folder || !*folder) return;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path kept = fs::path(folder) / ("seed-" + std::to_string(seed_) + "-step-" +
                                              std::to_string(done_.size()) + ".png");
    fs::copy_file(shot_path(j_, "walk-screen.png"), kept, fs::copy_options::overwrite_existing, ec);
    std::fprintf(stderr, "the screen after the failed step: %s\n", kept.c_str());
  }

  Journey& j_;
  Compositor& compositor_;
  std::uint32_t seed_;
  std::mt19937 random_;
  std::string typed_;
  Model model_;
  bool editor_focused_ = false;
  std::optional<ScreenBox> panel_box_, palette_box_;
  std::vector<std::string> done_;
  std::map<std::string, std::string> details_;
};

TEST(Journey, ASeededWalkOfDesktopChangesKeepsOurSurfacesShownClickableAndStacked) {
  const std::uint32_t seed = env_number("ORVANE_WALK_SEED", 148);
  const int steps = int(env_number("ORVANE_WALK_STEPS", 40));
  std::printf("the walk of seed %u, %d steps\n", seed, steps);
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  Compositor compositor(ORVANE_JOURNEY_TOOLS);
  ASSERT_TRUE(orvane::testkit::show_solid_background("#2e8b57"));
  j.start({}, {{"ORVANE_RECORD_FPS", "10"}});
  j.step("takes are switched on on the Settings page, which the user then puts away", [&] {
    orvane::journeys::turn_screen_recording_on(j);
    orvane::journeys::put_settings_away(j);
  });
  // What the xterm is sent lands in this file.
  const fs::path typed = shot_path(j, "walk-typed.txt");
  j.step("the user works in an xterm", [&] {
    ASSERT_EQ(
        run_command("xterm -T " + std::string(kTerm) + " -geometry 40x6+20+20 -e sh -c 'cat > " +
                    shell_quoted(typed.string()) + "' >/dev/null 2>&1 &")
            .status,
        0);
    ASSERT_TRUE(wait_for(
        [&] {
          run_command("xdotool search --name '^" + std::string(kTerm) +
                      "$' windowactivate --sync 2>/dev/null");
          return chomp(run_command("xdotool getwindowfocus getwindowname 2>/dev/null").out) ==
                 kTerm;
        },
        30s));
    ASSERT_TRUE(wait_for([&] { return j.tray_shown(); }, 30s));
  });
  Walk walk(j, compositor, seed, typed.string());
  const auto began = Clock::now();
  walk.run(steps);
  std::printf("the walk of seed %u took %.1f s for %d steps\n", seed,
              std::chrono::duration<double>(Clock::now() - began).count(), steps);
  j.stop();
}

}  // namespace desktop_walk_journey
