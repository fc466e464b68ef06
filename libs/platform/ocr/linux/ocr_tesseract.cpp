// Text recognition with Tesseract. Each call makes its own engine: recognitions on several
// threads share nothing. A recognition runs on its calling thread alone: the recognizer's
// parallel loops would otherwise start a team of helper threads per loop that spin while
// they wait, costing more processor time than they save on a screenshot, at the priority
// of whoever started them.
#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/ocr/ocr.hpp"

namespace orvane::platform::ocr {
namespace {

namespace fs = std::filesystem;

std::string tessdata_dir() {
  if (const char* p = std::getenv("TESSDATA_PREFIX"); p != nullptr && *p != '\0') return p;
  for (const char* dir : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                          "/usr/share/tessdata"}) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
  }
  return {};
}

bool installed(const std::string& dir, const std::string& lang) {
  std::error_code ec;
  return !dir.empty() && fs::exists(fs::path(dir) / (lang + ".traineddata"), ec);
}

struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};

bool has_two_chars(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
    if ((c & 0xC0) == 0x80) continue;
    if (++count >= 2) return true;
  }
  return false;
}

// When the recognizer was built with OpenMP, no parallel region may start helper threads
// (no level of parallelism is active). Without OpenMP there is nothing to bound.
void run_parallel_loops_serially() {
  static std::once_flag once;
  std::call_once(once, [] {
    using SetLevels = void (*)(int);
    if (auto set = reinterpret_cast<SetLevels>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")))
      set(0);
  });
}

Result<std::vector<RecognizedLine>> recognize(Pix* pix) {
  run_parallel_loops_serially();
  const std::string dir = tessdata_dir();
  const auto lang =
      dir.empty() ? std::nullopt : pick_ocr_language(interface_locale(), [&](const std::string& l) {
        return installed(dir, l);
      });
  if (!lang) return fail(ErrorKind::unavailable, std::string(kUnavailable));
  tesseract::TessBaseAPI api;
  if (api.Init(dir.c_str(), lang->c_str(), tesseract::OEM_DEFAULT) != 0) {
    return fail(ErrorKind::unavailable, std::string(kUnavailable));
  }
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(pix);
  if (api.Recognize(nullptr) != 0) {
    api.End();
    return fail("reading the text failed: the recognizer could not read the picture");
  }
  std::vector<RecognizedLine> out;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!text) continue;
      std::string line(text.get());
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (!has_two_chars(line)) continue;
      int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2)) continue;
      RecognizedLine l;
      l.text = std::move(line);
      l.bbox = {x1, y1, x2 - x1, y2 - y1};
      const float conf = it->Confidence(tesseract::RIL_TEXTLINE);
      if (conf >= 0) l.confidence = std::min(conf / 100.0f, 1.0f);
      out.push_back(std::move(l));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  api.End();
  return out;
}

}  // namespace

Result<std::vector<RecognizedLine>> ocr_image_file(std::string_view encoded) {
  std::unique_ptr<Pix, PixDeleter> pix(
      pixReadMem(reinterpret_cast<const l_uint8*>(encoded.data()), encoded.size()));
  if (!pix) return fail("reading the text failed: the picture could not be decoded");
  return recognize(pix.get());
}

Result<std::vector<RecognizedLine>> ocr_bgra(const std::uint8_t* bgra, std::uint32_t width,
                                             std::uint32_t height) {
  if (bgra == nullptr || width == 0 || height == 0) {
    return fail("reading the text failed: the picture is empty");
  }
  std::unique_ptr<Pix, PixDeleter> pix(pixCreate(static_cast<l_int32>(width), static_cast<l_int32>(height), 8));
  if (!pix) return fail("reading the text failed: out of memory");
  l_uint32* data = pixGetData(pix.get());
  const l_int32 wpl = pixGetWpl(pix.get());
  for (std::uint32_t y = 0; y < height; ++y) {
    l_uint32* line = data + static_cast<std::size_t>(y) * wpl;
    const std::uint8_t* src = bgra + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned gray = (src[4 * x] * 29u + src[4 * x + 1] * 150u + src[4 * x + 2] * 77u) >> 8;
      SET_DATA_BYTE(line, x, gray);
    }
  }
  return recognize(pix.get());
}

}  // namespace orvane::platform::ocr
