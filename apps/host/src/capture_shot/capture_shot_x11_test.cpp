// Still captures on the test display (Xvfb with openbox and an accessibility bus), against
// windows of known content in other processes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture_shot/frames.hpp"
#include "capture_shot/regions.hpp"
#include "capture_shot/sampler.hpp"
#include "capture_shot/source_preview.hpp"
#include "capture_shot/text_reading.hpp"
#include "captures/save.hpp"
#include "captures/sources.hpp"
#include "captures/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/screen_capture/engine.hpp"
#include "orvane/testkit/child_process.hpp"
#include "platform/screen/linux/test_window.hpp"
#include "platform/ax_tree/ax_tree.hpp"
#include "platform/window_icon/window_icon.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <orvane/testkit/tree_paths.hpp>

namespace orvane::capture_shot {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using captures::testing::TempDir;
using platform::testing::Quadrants;
using platform::testing::ScreenTestWindow;

const Quadrants kFour{"ff0000", "00ff00", "0000ff", "ffff00"};

std::array<std::uint8_t, 4> rgba_of(const std::string& hex) {
  unsigned long v = std::stoul(hex, nullptr, 16);
  return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v), 255};
}

// The GTK shot test window as a child process; it puts itself on the accessibility bus.
class GtkShotWindow {
 public:
  explicit GtkShotWindow(const std::string& password)
      : child_(spawned(password), std::chrono::seconds(2)) {
    std::istringstream line(child_.read_line());
    std::string word;
    line >> word >> id >> x >> y >> width >> height;
    if (word != "ready") id = 0;
  }
  pid_t pid() const { return child_.pid(); }

 private:
  static std::vector<std::string> spawned(const std::string& password) {
    testkit::expose_gtk_on_accessibility_bus();
    return {ORVANE_SHOT_TEST_WINDOW, password};
  }
  testkit::LineChild child_;

 public:
  std::uint32_t id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

class X11Shot : public ::testing::Test {
 protected:
  void SetUp() override {
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    engine_ = screen_capture::system_capture_engine();
    backend_ = screen_capture::make_capture_backend(engine_);
    ASSERT_TRUE(backend_->supported());
  }
  void TearDown() override {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  std::pair<int, int> origin_of(std::uint32_t window) {
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(dpy_, window, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return {x, y};
  }
  std::string display_id() { return backend_->sources().at(0).id; }
  void settle() { std::this_thread::sleep_for(300ms); }

  Display* dpy_ = nullptr;
  std::shared_ptr<screen_capture::CaptureEngine> engine_;
  std::shared_ptr<screen_capture::CaptureBackend> backend_;
};

pixels::RgbaPicture decode(const std::string& png) {
  auto p =
      pixels::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  return p ? std::move(*p) : pixels::RgbaPicture{};
}

TEST_F(X11Shot, ARegionScreenshotOfAWindowIsSavedWithTheWindowsPixels) {
  ScreenTestWindow w(ORVANE_SCREEN_TEST_WINDOW, "Quadrants", 240, 160, 400, 300, kFour);
  ASSERT_NE(w.id(), 0u);
  settle();
  auto [ox, oy] = origin_of(w.id());

  auto frame = grab_frame(*backend_, display_id(), {});
  ASSERT_TRUE(frame.ok()) << frame.error_text();
  const double fw = frame->width, fh = frame->height;
  // The client area as a region of the display picture.
  const Region region{ox / fw, oy / fh, 400 / fw, 300 / fh};
  auto rect = region_to_pixels(region, frame->width, frame->height);
  ASSERT_TRUE(rect);
  EXPECT_EQ(*rect,
            (PixelRect{static_cast<std::uint32_t>(ox), static_cast<std::uint32_t>(oy), 400, 300}));
  auto png = screenshot_to_png(*frame, clamp_crop_rect(*rect, frame->width, frame->height));
  ASSERT_TRUE(png.ok()) << png.error_text();

  TempDir tmp;
  auto store = captures::testing::open_store(tmp.path());
  captures::FinishedCapture shot;
  shot.png = *png;
  shot.capture_time = std::chrono::system_clock::now();
  shot.sidecar.frame = {400, 300, 1.0, std::nullopt};
  shot.sidecar.context.captured_at = base::rfc3339(shot.capture_time);
  shot.sidecar.context.app = "quadrants";
  shot.sidecar.context.crop_origin_px = {rect->x, rect->y};
  shot.sidecar.base_png = *png;
  auto record = captures::save_new_capture(store, shot, std::nullopt);
  ASSERT_TRUE(record.ok()) << record.error_text();

  auto saved = decode(base::read_file(record->path).value());
  ASSERT_EQ(saved.width, 400u);
  ASSERT_EQ(saved.height, 300u);
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < 300; ++y) {
    for (std::uint32_t x = 0; x < 400; ++x) {
      const std::string& hex = y < 150 ? (x < 200 ? kFour.top_left : kFour.top_right)
                                       : (x < 200 ? kFour.bottom_left : kFour.bottom_right);
      const auto want = rgba_of(hex);
      if (!std::equal(want.begin(), want.end(), &saved.pixels[(std::size_t(y) * 400 + x) * 4]))
        ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(X11Shot, TheColourSamplerReadsKnownColoursAtKnownPoints) {
  ScreenTestWindow w(ORVANE_SCREEN_TEST_WINDOW, "Colours", 300, 200, 400, 300,
                     {"0a0b0c", "ffffff", "3366cc", "ff8000"});
  ASSERT_NE(w.id(), 0u);
  settle();
  auto [ox, oy] = origin_of(w.id());

  struct Case {
    int x, y;
    std::optional<std::string> expect;
    bool escape = false;
  };
  const Case cases[] = {
      {10, 10, "#0a0b0c"},   {390, 20, "#ffffff"},           {50, 290, "#3366cc"},
      {399, 299, "#ff8000"}, {100, 100, std::nullopt, true},  // Escape cancels
  };
  for (const auto& c : cases) {
    std::promise<void> shown;
    auto up = shown.get_future();
    std::optional<std::string> picked = std::string("unset");
    SamplerOptions options;
    options.on_shown = [&](std::uint32_t) { shown.set_value(); };
    std::thread sampler =
        base::spawn_named("colour-sampler", [&] { picked = run_colour_sampler(options); });
    ASSERT_EQ(up.wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(100ms);
    XTestFakeMotionEvent(dpy_, -1, ox + c.x, oy + c.y, CurrentTime);
    XSync(dpy_, False);
    std::this_thread::sleep_for(100ms);
    if (c.escape) {
      XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, XK_Escape), True, CurrentTime);
      XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, XK_Escape), False, CurrentTime);
    } else {
      XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
      XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    }
    XSync(dpy_, False);
    sampler.join();
    EXPECT_EQ(picked, c.expect) << c.x << "," << c.y;
  }
}

// Every form in which a text could sit in a file.
std::vector<std::string> encodings_of(const std::string& secret) {
  std::vector<std::string> forms = {secret};
  std::string le, be;
  for (char ch : secret) {
    le += ch;
    le += '\0';
    be += '\0';
    be += ch;
  }
  forms.push_back(le);
  forms.push_back(be);
  // Base64 at each of the three alignments, without the characters the neighbours change.
  for (std::size_t shift = 0; shift < 3; ++shift) {
    std::string b = base::base64_encode(std::string(shift, 'x') + secret);
    std::size_t skip = shift == 0 ? 0 : shift + 1;
    std::size_t keep = (b.size() - skip) - 4;
    forms.push_back(b.substr(skip, keep));
    forms.push_back(base::base64url_encode(std::string(shift, 'x') + secret).substr(skip, keep));
  }
  for (auto& form : std::vector<std::string>(forms)) {
    if (form.size() > 8) forms.push_back(base::hex_lower(form));
  }
  return forms;
}

TEST_F(X11Shot, APasswordFieldsContentsNeverReachAPictureOrRecord) {
  const std::string secret = "Qz7-hunter2-SECRET-x9";
  GtkShotWindow w(secret);
  ASSERT_NE(w.id, 0u);
  settle();

  auto frame = grab_frame(*backend_, display_id(), {});
  ASSERT_TRUE(frame.ok()) << frame.error_text();
  const auto fw = static_cast<std::uint32_t>(frame->width),
             fh = static_cast<std::uint32_t>(frame->height);
  const PixelRect crop{static_cast<std::uint32_t>(w.x), static_cast<std::uint32_t>(w.y),
                       static_cast<std::uint32_t>(w.width), static_cast<std::uint32_t>(w.height)};
  auto png = screenshot_to_png(*frame, crop);
  auto full = screenshot_to_png(*frame);
  ASSERT_TRUE(png.ok() && full.ok());

  // The window reading of the display, as a capture with reading enabled takes it.
  WindowReading reading{std::shared_ptr<screen_capture::Displays>(engine_, &engine_->displays()),
                        platform::ax::atspi_ax_tree_reader(), nullptr};
  std::shared_ptr<captures::WindowReaderHandle> handle;
  std::string read_text;
  // The bus may need a moment to publish the new window's tree.
  for (int attempt = 0; attempt < 20; ++attempt) {
    handle = spawn_capture_ax_reader(reading, display_id(), fw, fh);
    ASSERT_TRUE(handle);
    auto windows = handle->wait();
    ASSERT_TRUE(windows.ok()) << windows.error_text();
    read_text = json::write(to_json(*windows));
    if (read_text.find("AXSecureTextField") != std::string::npos) break;
    std::this_thread::sleep_for(250ms);
  }
  // The reading did reach the window: its label and the password field's place are there.
  ASSERT_NE(read_text.find("Visible label"), std::string::npos) << read_text;
  ASSERT_NE(read_text.find("AXSecureTextField"), std::string::npos) << read_text;
  EXPECT_EQ(read_text.find(secret), std::string::npos);

  TempDir tmp;
  auto store = captures::testing::open_store(tmp.path());
  store.set_capture_reading(true);
  captures::FinishedCapture shot;
  shot.png = *png;
  shot.capture_time = std::chrono::system_clock::now();
  shot.sidecar.frame = {crop.width, crop.height, 1.0, std::nullopt};
  shot.sidecar.context.captured_at = base::rfc3339(shot.capture_time);
  shot.sidecar.context.app = "orvane_shot_test_window";
  shot.sidecar.context.window_title = "Shot test";
  shot.sidecar.context.crop_origin_px = {crop.x, crop.y};
  shot.sidecar.ui = handle->wait().value();
  shot.sidecar.base_png = *full;
  captures::EditingSources sources;
  sources.frame_png = *full;
  sources.width = fw;
  sources.height = fh;
  sources.source_id = display_id();
  sources.crop = captures::NormRect{crop.x / double(fw), crop.y / double(fh),
                                    crop.width / double(fw), crop.height / double(fh)};
  shot.sources = sources;
  shot.window_reader = handle;
  auto record = captures::save_new_capture(store, shot, std::nullopt);
  ASSERT_TRUE(record.ok()) << record.error_text();

  // The window reading reaches the edit record in the background.
  const auto id = captures::CaptureId::parse(record->id).value();
  bool recorded = false;
  for (int i = 0; i < 100 && !recorded; ++i) {
    auto edit = captures::read_edit_record(store, id);
    recorded = edit && edit->contains("ax") && !(*edit)["ax"].is_null();
    if (!recorded) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(recorded);
  // The capture's sidecar holds the reading as its "ui" pass, named by its engine.
  auto sidecar = captures::testing::read_json_file(store.root() / record->id / (record->id + ".annot.json"));
  ASSERT_TRUE(sidecar.contains("ui")) << json::write(sidecar);
  EXPECT_EQ(sidecar["ui"]["engine"], "atspi");
  EXPECT_FALSE(sidecar["ui"]["windows"].empty());
  auto shown = decode(*png);
  ASSERT_EQ(shown.width, crop.width);

  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string bytes = base::read_file(entry.path()).value();
    for (const auto& form : encodings_of(secret)) {
      EXPECT_EQ(bytes.find(form), std::string::npos) << entry.path() << " holds the password";
    }
  }
  EXPECT_GE(files, 5u);  // picture, clean frame, manifest, sidecar, edit record, source frame
}

TEST_F(X11Shot, WindowIconsComeFromTheWindowsIconProperty) {
  GtkShotWindow w("x");
  ASSERT_NE(w.id, 0u);
  auto icons = platform::x11_window_icons();
  ASSERT_TRUE(icons);
  auto icon = icons->icon(w.id, kIconByteLimit);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 48u);
  EXPECT_EQ(icon->height, 48u);
  EXPECT_EQ((std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.begin() + 4)),
            (std::vector<std::uint8_t>{0x33, 0x66, 0xcc, 0xff}));
  IconCache cache;
  auto url = window_icon_data_url(*icons, std::to_string(w.id), cache);
  ASSERT_TRUE(url);
  auto bytes = base::base64_decode(url->substr(std::string("data:image/png;base64,").size()));
  ASSERT_TRUE(bytes);
  auto picture = pixels::decode_png(std::span(bytes->data(), bytes->size()));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 64u);
  EXPECT_FALSE(icons->icon(0x7ffffff0u, kIconByteLimit));  // no such window
}

}  // namespace
}  // namespace orvane::capture_shot
