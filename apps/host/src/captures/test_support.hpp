// Helpers of the capture library's tests: temporary libraries, pictures and finished
// captures, and reading back what was written.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "captures/library_fs.hpp"
#include "captures/save.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::captures::testing {

namespace fs = std::filesystem;

using testkit::TempDir;

inline CaptureStore open_store(const fs::path& app_data) {
  auto store = CaptureStore::open(app_data, "1.2.3");
  if (!store.ok()) throw std::runtime_error(store.error_text());
  return std::move(store).value();
}

// A PNG of a w × h gradient; `seed` varies the pixels.
inline std::string png_of(std::uint32_t w, std::uint32_t h, int seed = 0) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 3 + seed);
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return pixels::encode_png(rgba, w, h).value();
}

inline base::SystemTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  using namespace std::chrono;
  auto days = sys_days(year(y) / month(mo) / day(d));
  return base::SystemTime(duration_cast<base::SystemTime::duration>(
      days.time_since_epoch() + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms)));
}

// A plain still of a window of "Notes" titled "todo.txt".
inline FinishedCapture still(base::SystemTime when, int seed = 0) {
  FinishedCapture f;
  f.png = png_of(8, 6, seed);
  f.capture_time = when;
  f.sidecar.frame = {8, 6, 2.0, std::nullopt};
  f.sidecar.context.captured_at = base::rfc3339(when);
  f.sidecar.context.app = "Notes";
  f.sidecar.context.window_title = "todo.txt";
  f.sidecar.base_png = png_of(8, 6, seed + 1);
  return f;
}

// A still of "display:1" taken now whose picture, backdrop and retained editing frame are
// all `png` (w × h at scale 1): what the still editor opens and saves from.
inline FinishedCapture editable_still(const std::string& png, std::uint32_t w, std::uint32_t h) {
  FinishedCapture f;
  f.png = png;
  f.capture_time = std::chrono::system_clock::now();
  f.sidecar.frame = {w, h, 1.0, std::nullopt};
  f.sidecar.base_png = png;
  EditingSources s;
  s.width = w;
  s.height = h;
  s.frame_png = png;
  s.source_id = "display:1";
  f.sources = s;
  return f;
}

inline json::Value read_json_file(const fs::path& path) {
  auto text = base::read_file(path);
  if (!text.ok()) throw std::runtime_error(text.error_text());
  return json::parse(*text).value();
}

inline std::string read_text(const fs::path& path) {
  auto text = base::read_file(path);
  return text.ok() ? *text : std::string("<missing>");
}

inline void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(base::write_file_atomic(path, text).ok());
}

// Every entry under `root` (relative path → "dir", "link:<target>" or the file's SHA-256).
inline std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = base::sha256_hex(read_text(it->path()));
    }
  }
  return out;
}

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Fails the named step for as long as it is installed.
class FailStep {
 public:
  explicit FailStep(std::string step) {
    step_() = std::move(step);
    set_fault_hook([](std::string_view s) { return s == step_(); });
  }
  ~FailStep() { set_fault_hook(nullptr); }

 private:
  static std::string& step_() {
    static std::string s;
    return s;
  }
};

}  // namespace orvane::captures::testing
