// The built program's still editor on a private display: a cropped capture of a window
// showing text and a checker pattern opens in the capture window; the editor's own tools
// draw an arrow and a mosaic over it and save; the rewritten picture changes only where the
// marks are. With ORVANE_TEST_OUTPUT set, the pictures and the marks' boxes are left there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <orvane/testkit/tree_paths.hpp>
#include "orvane/base/fs.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::shell_output;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

// The checker's two colours and the arrow's (the editor's default colour).
constexpr std::uint8_t kBlue[3] = {0, 0, 255};
constexpr std::uint8_t kYellow[3] = {255, 255, 0};
constexpr std::uint8_t kArrowColour[3] = {0xC8, 0x10, 0x2E};

bool sh(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool holds(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
  Box grown(int by) const { return {x - by, y - by, w + 2 * by, h + 2 * by}; }
};

struct Picture {
  orvane::pixels::RgbaPicture rgba;
  const std::uint8_t* at(int x, int y) const {
    return &rgba.pixels[(std::size_t(y) * rgba.width + std::size_t(x)) * 4];
  }
  int width() const { return int(rgba.width); }
  int height() const { return int(rgba.height); }
};

std::optional<Picture> read_picture(const fs::path& path) {
  auto bytes = orvane::base::read_file(path);
  if (!bytes.ok()) return std::nullopt;
  auto png = orvane::pixels::decode_png(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!png) return std::nullopt;
  return Picture{std::move(*png)};
}

bool is(const std::uint8_t* p, const std::uint8_t (&c)[3], int tolerance = 0) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(int(p[i]) - int(c[i])) > tolerance) return false;
  }
  return true;
}

// The box around the checker's pure blue and yellow pixels; none when there are none.
std::optional<Box> checker_box(const Picture& p) {
  int l = p.width(), t = p.height(), r = -1, b = -1;
  for (int y = 0; y < p.height(); ++y) {
    for (int x = 0; x < p.width(); ++x) {
      if (!is(p.at(x, y), kBlue) && !is(p.at(x, y), kYellow)) continue;
      l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
    }
  }
  if (r < 0) return std::nullopt;
  return Box{l, t, r - l + 1, b - t + 1};
}

// A 600 × 400 picture: a line of text and a 240-pixel checker of 24-pixel squares at
// (320, 120).
bool make_test_picture(const fs::path& path) {
  std::string squares;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      if ((i + j) % 2 != 0) continue;
      const int x = 320 + i * 24, y = 120 + j * 24;
      squares += " rectangle " + std::to_string(x) + "," + std::to_string(y) + " " +
                 std::to_string(x + 23) + "," + std::to_string(y + 23);
    }
  }
  return sh(
      "convert -size 600x400 xc:white -fill '#ffff00' -draw 'rectangle 320,120 559,359' "
      "-fill '#0000ff' -draw '" +
      squares + "' -fill black -pointsize 28 -annotate +30+60 'Quarterly numbers' " +
      shell_quoted(path.string()));
}

std::string first_line(std::string s) {
  if (auto nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
  return s;
}

// The screen's words as tesseract reads them (its TSV), read as sparse text: a page's
// layout of columns loses the buttons of a row in the screen's corners.
std::string screen_words(const fs::path& shot) {
  return shell_output("tesseract " + shell_quoted(shot.string()) + " - --psm 11 tsv 2>/dev/null");
}

// The centre of the rightmost place of `word` among the screen's `words` at or below `top`.
std::optional<std::pair<int, int>> word_in(const std::string& words, const std::string& word,
                                           int top = 0) {
  std::istringstream tsv(words);
  std::optional<std::pair<int, int>> found;
  for (std::string line; std::getline(tsv, line);) {
    std::vector<std::string> f;
    std::istringstream cells(line);
    for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
    if (f.size() < 12 || f[11] != word) continue;
    const int x = std::atoi(f[6].c_str()) + std::atoi(f[8].c_str()) / 2;
    const int y = std::atoi(f[7].c_str()) + std::atoi(f[9].c_str()) / 2;
    if (y < top) continue;
    if (!found || x > found->first) found = std::make_pair(x, y);
  }
  return found;
}

// The same of the screen shot `shot`.
std::optional<std::pair<int, int>> word_on_screen(const fs::path& shot, const std::string& word,
                                                  int top = 0) {
  return word_in(screen_words(shot), word, top);
}

std::string xy(int x, int y) {
  return std::to_string(x) + " " + std::to_string(y);
}

std::string box_json(const Box& b) {
  return "[" + std::to_string(b.x) + "," + std::to_string(b.y) + "," + std::to_string(b.w) + "," +
         std::to_string(b.h) + "]";
}

TEST(EditorProgram, AnArrowAndAMosaicDrawnInTheCaptureWindowChangeOnlyWhereTheyLie) {
  orvane::testkit::ProgramInstance app;
  const fs::path test_png = app.home() / "test-picture.png";
  ASSERT_TRUE(make_test_picture(test_png));
  const std::string display = first_line(shell_output("command -v display"));
  ASSERT_FALSE(display.empty());
  auto window = std::make_unique<orvane::testkit::LineChild>(std::vector<std::string>{
      display, "-geometry", "+100+100", "-title", "Test picture", test_png.string()});
  // The window is up once the screen shows its checker.
  const fs::path shot = app.home() / "screen.png";
  // From `top` down only: the editor, once moved below the captures HUD, whose thumbnail
  // of the capture shows the checker too.
  // Left of `right` only: the editor's column of the program's preview, at its right edge,
  // shows the checker too.
  int top = 0;
  int right = std::numeric_limits<int>::max();
  const auto screen_checker = [&]() -> std::optional<Box> {
    if (!sh("import -window root " + shell_quoted(shot.string()))) return std::nullopt;
    auto screen = read_picture(shot);
    if (!screen) return std::nullopt;
    const std::size_t cut = std::size_t(std::min(top, screen->height())) * screen->rgba.width * 4;
    std::fill(screen->rgba.pixels.begin(), screen->rgba.pixels.begin() + cut, std::uint8_t{0});
    const int w = screen->width();
    for (int y = 0; y < screen->height() && right < w; ++y) {
      auto row = screen->rgba.pixels.begin() + (std::size_t(y) * w + std::size_t(right)) * 4;
      std::fill(row, row + std::size_t(w - right) * 4, std::uint8_t{0});
    }
    return checker_box(*screen);
  };
  ASSERT_TRUE(wait_for([&] { return screen_checker().has_value(); }));

  app.start(ORVANE_TEST_HOST, {}, {});
  ASSERT_GE(app.pid(), 0);
  auto log = [&] { return app.log(); };

  // The chord is pressed once the program's own window has the focus: the picture viewer
  // takes a space for its next picture and would end.
  ASSERT_TRUE(wait_for([&] { return !app.windows("Orvane Settings", true).empty(); })) << log();
  // The pointer rests away from the test window: the crop window offers the window under the
  // pointer, undimmed, for a click to take it, and the checker would show through.
  ASSERT_TRUE(sh("xdotool mousemove 1800 1000"));
  // A crop around the test window, committed for editing while the drag is still held.
  const std::string crop = orvane::testkit::bring_crop_window_up();
  ASSERT_FALSE(crop.empty()) << log();
  ASSERT_TRUE(wait_for([&] {
    return log().find("capture begin: encoded 1 backdrop(s)") != std::string::npos;
  })) << log();
  // The key is pressed as a hand would press it: once the screen shows the dragged area.
  // The page takes keys and pointer input through separate queues, so a key sent while the
  // page still works through the drag (a loaded machine) overtakes it and commits the
  // whole display instead of the area.
  // First the frozen frame shows dimmed: the window is painted, and what shows later is the
  // page's, not the test window's from before.
  ASSERT_TRUE(wait_for([&] { return !screen_checker().has_value(); })) << log();
  // The selection's white border along the dragged rectangle, (40, 40) to (1000, 700).
  const auto area_shown = [&] {
    if (!sh("import -window root " + shell_quoted(shot.string()))) return false;
    const auto screen = read_picture(shot);
    if (!screen) return false;
    constexpr std::uint8_t kWhite[3] = {255, 255, 255};
    for (const auto& [x, y] : {std::pair{520, 40}, {520, 699}, {40, 370}, {999, 370}}) {
      if (x >= screen->width() || y >= screen->height() || !is(screen->at(x, y), kWhite))
        return false;
    }
    return true;
  };
  // The drag starts with a triple click's third press, where no area is offered: the page
  // selects nothing, so the frame that shows in the dragged area is the frozen picture
  // itself, not veiled in the selection colour.
  ASSERT_TRUE(wait_for(
      [&] {
        // The button is let go first: a try the page missed may have left it down.
        sh("xdotool mouseup 1 windowfocus --sync " + crop +
           " mousemove 40 40 click --repeat 2 --delay 80 1 mousedown 1 mousemove 300 300 "
           "mousemove 1000 700");
        return wait_for(area_shown, 30s, 200ms);
      },
      90s, 0ms))
      << log();
  const auto shown = screen_checker();
  EXPECT_TRUE(shown && shown->w == 240 && shown->h == 240)
      << "checker on screen " << (shown ? box_json(*shown) : std::string("none"));
  ASSERT_TRUE(orvane::testkit::act_on_crop_window("windowfocus --sync " + crop + " key ctrl+s"))
      << log();
  const fs::path root = app.data() / "captures";
  std::string id;
  ASSERT_TRUE(wait_for([&] {
    for (const auto& e : fs::directory_iterator(root)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("capture-", 0) == 0 && fs::exists(root / ".sources" / (name + ".edit.json")))
        id = name;
    }
    return !id.empty();
  })) << shell_output("ls -laR " + shell_quoted(root.string()))
      << log();
  sh("xdotool mouseup 1");
  const fs::path artifact = root / id / (id + ".png");
  const auto original = read_picture(artifact);
  const auto frame = read_picture(root / ".sources" / (id + ".png"));
  ASSERT_TRUE(original && frame);
  const auto in_original = checker_box(*original);
  const auto in_frame = checker_box(*frame);
  ASSERT_TRUE(in_original) << artifact << log();
  ASSERT_TRUE(in_frame);
  ASSERT_EQ(in_original->w, 240);
  // Where the crop lies in the retained frame.
  const int crop_x = in_frame->x - in_original->x, crop_y = in_frame->y - in_original->y;

  // The capture window shows the editor; the test window goes so that only the editor's
  // picture shows the checker. The window is moved clear of the HUD.
  std::string editor;
  ASSERT_TRUE(wait_for([&] {
    editor = first_line(
        shell_output("xdotool search --onlyvisible --name '^Orvane Editor' 2>/dev/null"));
    return !editor.empty();
  })) << log();
  window.reset();
  ASSERT_TRUE(sh("xdotool windowmove --sync " + editor + " 0 220 windowsize --sync " + editor +
                 " 1900 850"));
  top = 260;
  right = 1900 - 300;
  // The page lays itself out for the window's new size some time after the window has it:
  // until then the picture stands where the old size put it, and marks drawn there would
  // miss it. It has once its preview column stands at the window's right edge and the
  // picture's place holds from one look to the next.
  std::optional<Box> on_screen, looked;
  std::optional<std::pair<int, int>> mosaic_tool, save, preview;
  ASSERT_TRUE(wait_for(
      [&] {
        looked = on_screen;
        on_screen = screen_checker();
        const std::string words = screen_words(shot);
        mosaic_tool = word_in(words, "Mosaic", top);
        save = word_in(words, "Save", top);
        preview = word_in(words, "Preview", top);
        return on_screen && on_screen->w > 60 && mosaic_tool && save && preview &&
               preview->first > right && looked && looked->x == on_screen->x &&
               looked->y == on_screen->y && looked->w == on_screen->w &&
               looked->h == on_screen->h;
      },
      60s, 500ms))
      << log() << "checker on screen " << (on_screen ? box_json(*on_screen) : std::string("none"))
      << ", preview heading at "
      << (preview ? xy(preview->first, preview->second) : std::string("none"));

  // Frame pixels to screen points through the checker's two boxes.
  const double k = double(on_screen->w) / double(in_frame->w);
  const auto to_screen = [&](double fx, double fy) {
    return xy(int(std::lround(on_screen->x + (fx - in_frame->x) * k)),
              int(std::lround(on_screen->y + (fy - in_frame->y) * k)));
  };
  // The arrow over the white left of the checker, the mosaic inside the checker (frame
  // pixels).
  const double ax0 = in_frame->x - 280, ay0 = in_frame->y + 40;
  const double ax1 = in_frame->x - 60, ay1 = in_frame->y + 200;
  const double mx0 = in_frame->x + 30, my0 = in_frame->y + 30;
  const double mx1 = in_frame->x + 200, my1 = in_frame->y + 190;
  ASSERT_TRUE(sh("xdotool mousemove " + to_screen(ax0, ay0) + " mousedown 1 mousemove " +
                 to_screen((ax0 + ax1) / 2, (ay0 + ay1) / 2) + " sleep 0.2 mousemove " +
                 to_screen(ax1, ay1) + " sleep 0.2 mouseup 1"))
      << "checker on screen " << box_json(*on_screen) << " in the frame " << box_json(*in_frame)
      << " arrow from " << to_screen(ax0, ay0);
  ASSERT_TRUE(sh("xdotool mousemove " + xy(mosaic_tool->first, mosaic_tool->second) +
                 " click 1 sleep 0.3"));
  ASSERT_TRUE(sh("xdotool mousemove " + to_screen(mx0, my0) + " mousedown 1 mousemove " +
                 to_screen((mx0 + mx1) / 2, (my0 + my1) / 2) + " sleep 0.2 mousemove " +
                 to_screen(mx1, my1) + " sleep 0.2 mouseup 1"));
  // "Save and burn" shows beside Save once a mosaic is drawn: look for Save again.
  ASSERT_TRUE(wait_for(
      [&] {
        if (!sh("import -window root " + shell_quoted(shot.string()))) return false;
        save = word_on_screen(shot, "Save");
        return save.has_value();
      },
      30s, 500ms));
  ASSERT_TRUE(sh("xdotool mousemove " + xy(save->first, save->second) + " click 1"));

  std::optional<Picture> exported;
  ASSERT_TRUE(wait_for([&] {
    exported = read_picture(artifact);
    return exported && exported->rgba.pixels != original->rgba.pixels;
  })) << log();
  // No crop, no framing: the same size.
  ASSERT_EQ(exported->width(), original->width());
  ASSERT_EQ(exported->height(), original->height());

  // The marks in the picture's pixels; the arrow's box leaves room for its head and stroke.
  const int slack = 3;  // a pointer position is rounded to a whole screen point
  const Box arrow{int(std::min(ax0, ax1)) - crop_x - 40, int(std::min(ay0, ay1)) - crop_y - 40,
                  int(std::abs(ax1 - ax0)) + 80, int(std::abs(ay1 - ay0)) + 80};
  const Box mosaic{int(mx0) - crop_x, int(my0) - crop_y, int(mx1 - mx0), int(my1 - my0)};
  int changed_inside = 0, stray = 0;
  for (int y = 0; y < exported->height(); ++y) {
    for (int x = 0; x < exported->width(); ++x) {
      if (std::memcmp(exported->at(x, y), original->at(x, y), 4) == 0) continue;
      if (mosaic.grown(-slack).holds(x, y)) ++changed_inside;
      if (!mosaic.grown(slack).holds(x, y) && !arrow.holds(x, y)) ++stray;
    }
  }
  EXPECT_GT(changed_inside, mosaic.w * mosaic.h / 4);
  EXPECT_EQ(stray, 0);
  // The arrow's colour along its shaft.
  for (double f : {0.2, 0.4, 0.6}) {
    const int cx = int(std::lround(ax0 + (ax1 - ax0) * f)) - crop_x;
    const int cy = int(std::lround(ay0 + (ay1 - ay0) * f)) - crop_y;
    bool coloured = false;
    for (int dy = -slack; dy <= slack && !coloured; ++dy) {
      for (int dx = -slack; dx <= slack && !coloured; ++dx) {
        coloured = is(exported->at(cx + dx, cy + dy), kArrowColour, 24);
      }
    }
    EXPECT_TRUE(coloured) << "at " << f << " of the arrow (" << cx << ", " << cy << ")";
  }

  if (const char* out = std::getenv("ORVANE_TEST_OUTPUT"); out && *out) {
    fs::create_directories(out);
    auto copied = orvane::pixels::encode_png(original->rgba.pixels, original->rgba.width,
                                             original->rgba.height);
    ASSERT_TRUE(copied.ok());
    ASSERT_TRUE(orvane::base::write_file_atomic(fs::path(out) / "original.png", *copied).ok());
    std::error_code ec;
    fs::copy_file(artifact, fs::path(out) / "exported.png", fs::copy_options::overwrite_existing,
                  ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string marks = R"({"color": "#c8102e", "arrow": )" + box_json(arrow) +
                              R"(, "mosaic": )" + box_json(mosaic.grown(slack)) + "}\n";
    ASSERT_TRUE(orvane::base::write_file_atomic(fs::path(out) / "marks.json", marks).ok());
  }
}

}  // namespace
