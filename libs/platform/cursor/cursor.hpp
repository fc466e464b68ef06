// The system cursor: its picture, a cheap change signature, the theme's standard cursors,
// hiding it for the whole screen and parking the pointer under a window that shows none.
// The linux implementation talks to the X server (XFixes, Xcursor) over connections of its
// own; the memory one answers what a test sets and counts the picture reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform {

// A cursor picture: straight (not premultiplied) RGBA rows, top to bottom.
struct CursorPicture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double hot_x = 0;  // pixels
  double hot_y = 0;
  // The server's name of the cursor (a CSS keyword or a legacy X11 name such as
  // "left_ptr"); empty for an unnamed cursor.
  std::string name;
};

class CursorService {
 public:
  virtual ~CursorService() = default;
  // The cursor showing now; none when it cannot be read, is hidden or is larger than
  // `max_bytes` of pixels.
  virtual std::optional<CursorPicture> current_cursor(std::size_t max_bytes) = 0;
  // A number that changes whenever the showing cursor changes, read without reading the
  // picture; none when the server cannot tell.
  virtual std::optional<std::uint32_t> cursor_serial() = 0;
  // The screen's DPI over 96 (1.0 when unknown).
  virtual double dpi_scale() = 0;
  // The cursor theme's nominal size in pixels (0 when unknown).
  virtual std::uint32_t cursor_size() = 0;
  // The theme's picture of a standard cursor by CSS keyword at its nominal size; none
  // when the theme has none.
  virtual std::optional<CursorPicture> theme_cursor(std::string_view css_name) = 0;
  // Where the pointer is, in screen pixels.
  virtual std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position() = 0;
};

// True when `name` (as the server names a cursor) is one of the standard shapes that
// `theme_cursor` loads for `css_name`: the keyword itself or its legacy X11 names.
bool cursor_name_matches(std::string_view name, std::string_view css_name);
// The legacy X11 names of a CSS keyword, best first; empty for a keyword without one.
std::vector<std::string_view> legacy_cursor_names(std::string_view css_name);

// The service on the display named by DISPLAY. Fails with "no X display for the cursor"
// or "the X server has no XFixes extension".
Result<std::shared_ptr<CursorService>> x11_cursor_service();

// Answers what the test set; counts the reads of the picture.
class MemoryCursorService : public CursorService {
 public:
  void set_cursor(std::optional<CursorPicture> picture);  // bumps the serial
  void set_serial_known(bool known);
  void set_dpi_scale(double scale);
  void set_cursor_size(std::uint32_t size);
  void set_theme_cursor(std::string css_name, CursorPicture picture);
  void set_pointer(std::optional<std::pair<std::int32_t, std::int32_t>> at);
  std::uint64_t picture_reads() const { return reads_.load(); }

  std::optional<CursorPicture> current_cursor(std::size_t max_bytes) override;
  std::optional<std::uint32_t> cursor_serial() override;
  double dpi_scale() override;
  std::uint32_t cursor_size() override;
  std::optional<CursorPicture> theme_cursor(std::string_view css_name) override;
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer_position() override;

 private:
  mutable std::mutex mu_;
  std::optional<CursorPicture> cursor_;
  std::vector<std::pair<std::string, CursorPicture>> theme_;
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer_;
  std::uint32_t serial_ = 1;
  bool serial_known_ = true;
  double scale_ = 1.0;
  std::uint32_t size_ = 24;
  std::atomic<std::uint64_t> reads_{0};
};

// Hides (or shows again) the cursor over the whole screen for as long as this process
// holds its hiding connection, kept open for the life of the process: when the process
// ends, even by a crash, the X server closes that connection and shows the cursor again.
// Fails when there is no display or no XFixes.
Status x11_set_cursor_hidden(bool hidden);

// Parks the pointer: while `parked` answers true, an input-only window covering the whole
// screen, with an empty cursor, lies above everything and takes the pointer's clicks;
// otherwise it is unmapped. Runs on a thread of its own, "orvane-cursor-park", until the
// holder is destroyed. The pointer itself is never moved.
class CursorPark {
 public:
  virtual ~CursorPark() = default;
};
Result<std::unique_ptr<CursorPark>> start_x11_cursor_park(std::function<bool()> parked);

}  // namespace orvane::platform
