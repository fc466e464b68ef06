#include "capture_editor/text_pass.hpp"

#include <chrono>
#include <mutex>

#include "capture_editor/save.hpp"
#include "capture_shot/text_reading.hpp"
#include "captures/record_lock.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/base/log.hpp"

namespace orvane::capture_edit {

namespace {

constexpr std::string_view kTextPassLog = "orvane::capture_edit::text";
// How often a pass reads again a frame that changed while it was being read.
constexpr int kTextPassAttempts = 3;

std::mutex& text_pass_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

Result<TextPass> read_capture_text(const captures::CaptureStore& store, std::string_view id_text,
                                   const TextRecogniser& recognise) {
  const std::string id_str(id_text);
  auto parsed = captures::CaptureId::parse(id_text);
  if (!parsed.ok()) return fail("capture " + id_str + " is not editable");
  const captures::CaptureId& id = *parsed;
  // 1. The cached pass, without the lock.
  if (auto record = captures::read_edit_record_typed(store, id); record && record->ocr) {
    return *record->ocr;
  }
  // 2-4.
  std::lock_guard<std::mutex> pass_guard(text_pass_lock());
  auto record = captures::read_edit_record_typed(store, id);
  if (!record) return fail("capture " + id_str + " is not editable");
  if (record->ocr) return *record->ocr;
  // 5, 6.
  if (record->background)
    return fail("capture " + id_str +
                " is a canvas: there is nothing on it that was not drawn there");
  if (record->code)
    return fail("capture " + id_str + " was typeset: its text is the code block, read exactly");
  if (!is_plain_file_name(record->frame.file))
    return fail("the retained frame of capture " + id_str + " is not a plain file name");
  // 7.
  const std::filesystem::path path = store.root() / ".sources" / record->frame.file;
  ORVANE_ASSIGN(std::string bytes, base::with_reading_context(base::read_file(path), path));
  for (int attempt = 0; attempt < kTextPassAttempts; ++attempt) {
    // 8, 9.
    const auto started = std::chrono::steady_clock::now();
    auto lines = recognise ? recognise(bytes) : platform::ocr::ocr_image_file(bytes);
    if (!lines.ok()) return lines.error();
    TextPass pass = capture_shot::text_pass_of_lines(std::move(*lines));
    log::info(kTextPassLog, "capture {}: read {} lines of text in {:.0f}ms", id_str,
              pass.lines.size(),
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                  .count());
    // 11. Stored under the capture's lock on the record as it is now. A frame that changed
    // meanwhile (mosaics burned into it) is read again: the lines read from the old one may
    // hold what is now redacted.
    auto guard = captures::lock_capture_records(store.root(), id.str());
    auto now_bytes = base::read_file(path);
    if (now_bytes.ok() && *now_bytes != bytes) {
      log::info(kTextPassLog, "capture {}: the frame changed while it was read; reading it again",
                id_str);
      bytes = std::move(*now_bytes);
      continue;
    }
    if (!now_bytes.ok()) return now_bytes.error().context("reading " + path.string());
    EditRecord target = captures::read_edit_record_typed(store, id).value_or(*record);
    target.ocr = pass;
    target.reading_off = false;
    ORVANE_TRY(captures::write_edit_record(store, id, target));
    return pass;
  }
  return fail("the retained frame of capture " + id_str + " kept changing while it was read");
}

void read_new_capture(const captures::CaptureStore& store, const captures::CaptureId& id) {
  auto pass = read_capture_text(store, id.str());
  if (!pass.ok()) {
    log::warn(kTextPassLog, "capture {}: text not read: {}", id.str(), pass.error_text());
  }
  capture_shot::describe_screenshot(store, id.str());
}

}  // namespace orvane::capture_edit
