#include "platform/ocr/ocr.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orvane::platform::ocr {

std::vector<OrderedLine> in_reading_order(std::vector<RecognizedLine> lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const RecognizedLine& a, const RecognizedLine& b) {
    return std::tie(a.bbox[1], a.bbox[0], a.bbox[3]) < std::tie(b.bbox[1], b.bbox[0], b.bbox[3]);
  });
  std::vector<RecognizedLine> ordered;
  std::vector<RecognizedLine> row;
  std::int64_t top = 0, bottom = 0;
  auto close_row = [&] {
    std::stable_sort(row.begin(), row.end(),
                     [](const RecognizedLine& a, const RecognizedLine& b) { return a.bbox[0] < b.bbox[0]; });
    for (auto& l : row) ordered.push_back(std::move(l));
    row.clear();
  };
  for (auto& line : lines) {
    const std::int64_t y0 = line.bbox[1];
    const std::int64_t y1 = y0 + std::max<std::int64_t>(line.bbox[3], 0);
    if (!row.empty()) {
      const std::int64_t smaller = std::min(bottom - top, y1 - y0);
      const std::int64_t overlap = std::min(bottom, y1) - std::max(top, y0);
      if (smaller > 0 && 2 * overlap > smaller) {
        top = std::min(top, y0);
        bottom = std::max(bottom, y1);
        row.push_back(std::move(line));
        continue;
      }
      close_row();
    }
    top = y0;
    bottom = y1;
    row.push_back(std::move(line));
  }
  close_row();
  std::vector<OrderedLine> out;
  out.reserve(ordered.size());
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    OrderedLine l;
    l.id = "t" + std::to_string(i + 1);
    l.text = std::move(ordered[i].text);
    l.bbox = ordered[i].bbox;
    if (ordered[i].confidence) l.confidence = std::round(double(*ordered[i].confidence) * 100.0) / 100.0;
    out.push_back(std::move(l));
  }
  return out;
}

std::optional<std::string> tesseract_language(std::string_view locale) {
  const auto cut = locale.find_first_of("_.@");
  const std::string_view lang = locale.substr(0, cut);
  struct Pair {
    std::string_view iso;
    std::string_view tess;
  };
  static constexpr Pair kLanguages[] = {
      {"en", "eng"}, {"de", "deu"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"}, {"pt", "por"},
      {"nl", "nld"}, {"sv", "swe"}, {"da", "dan"}, {"nb", "nor"}, {"no", "nor"}, {"fi", "fin"},
      {"pl", "pol"}, {"cs", "ces"}, {"sk", "slk"}, {"hu", "hun"}, {"ro", "ron"}, {"ru", "rus"},
      {"uk", "ukr"}, {"el", "ell"}, {"tr", "tur"}, {"ja", "jpn"}, {"ko", "kor"}, {"zh", "chi_sim"},
      {"ar", "ara"}, {"he", "heb"}, {"hi", "hin"},
  };
  for (const Pair& p : kLanguages)
    if (p.iso == lang) return std::string(p.tess);
  return std::nullopt;
}

std::string interface_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') return v;
  }
  return {};
}

std::optional<std::string> pick_ocr_language(
    std::string_view locale, const std::function<bool(const std::string&)>& installed) {
  if (auto lang = tesseract_language(locale); lang && installed(*lang)) return lang;
  if (installed("eng")) return std::string("eng");
  return std::nullopt;
}

}  // namespace orvane::platform::ocr
