#include "terminals/screen_tail.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "orvane/base/text.hpp"

namespace orvane::terminals {
namespace {

constexpr std::size_t kMaxRow = 4095;
constexpr std::size_t kColumns = 2048;
constexpr std::size_t kMaxStyles = 65535;
constexpr std::size_t kSgrItems = 12;

std::vector<std::string> split_on(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(sep, start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

class Screen {
 public:
  explicit Screen(std::u32string_view input) : in_(input) {}

  void run() {
    while (auto c = next()) feed(*c);
  }

  std::vector<std::string> finish(std::size_t max_lines, bool drop_first_line) {
    if (drop_first_line && !lines_.empty()) {
      lines_.erase(lines_.begin());
      origin_ = origin_ > 0 ? origin_ - 1 : 0;
    }
    if (alt_) lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(std::min(origin_, lines_.size())));
    while (!lines_.empty() && std::all_of(lines_.back().begin(), lines_.back().end(),
                                          [](const ScreenCell& c) { return c.ch == U' '; })) {
      lines_.pop_back();
    }
    const std::size_t first = lines_.size() > max_lines ? lines_.size() - max_lines : 0;
    std::vector<std::string> out;
    for (std::size_t i = first; i < lines_.size(); ++i) out.push_back(render_screen_line(lines_[i], styles_));
    return out;
  }

 private:
  struct Saved {
    std::size_t lines, row, col, origin;
  };

  std::optional<char32_t> next() {
    if (pending_) return std::exchange(pending_, std::nullopt);
    if (pos_ >= in_.size()) return std::nullopt;
    return in_[pos_++];
  }

  void ensure_row() {
    row_ = std::min(row_, kMaxRow);
    while (lines_.size() <= row_) lines_.emplace_back();
  }

  void put(char32_t ch) {
    ensure_row();
    auto& line = lines_[row_];
    if (line.size() < col_) line.resize(col_, ScreenCell{});
    if (col_ < line.size()) {
      line[col_] = ScreenCell{ch, style_};
    } else {
      line.push_back(ScreenCell{ch, style_});
    }
  }

  void feed(char32_t c) {
    if (c == 0x1B) return escape();
    if (c < 0x20 || c == 0x7F) {
      switch (c) {
        case 0x08:
          col_ = col_ > 0 ? col_ - 1 : 0;
          break;
        case 0x09: {
          const std::size_t stop = (col_ / 8 + 1) * 8;
          while (col_ < stop && col_ < kColumns) {
            put(U' ');
            ++col_;
          }
          break;
        }
        case 0x0A:
          ensure_row();
          row_ = std::min(row_ + 1, kMaxRow);
          col_ = 0;
          ensure_row();
          break;
        case 0x0D:
          col_ = 0;
          break;
        default:
          break;
      }
      return;
    }
    if (col_ >= kColumns) return;
    put(c);
    ++col_;
  }

  void escape() {
    const auto x = next();
    if (!x) return;
    switch (*x) {
      case U'7':
        saved_cursor_ = std::make_pair(row_, col_);
        return;
      case U'8':
        restore_cursor();
        return;
      case U'[':
        return control_sequence();
      case U'P':
      case U'X':
      case U']':
      case U'^':
      case U'_':
        return skip_string();
      default:
        return;
    }
  }

  void restore_cursor() {
    if (saved_cursor_) std::tie(row_, col_) = *saved_cursor_;
  }

  void skip_string() {
    while (auto c = next()) {
      if (*c == 0x07) return;
      if (*c == 0x1B) {
        const auto after = next();
        if (after && *after != U'\\') pending_ = after;
        return;
      }
    }
  }

  void control_sequence() {
    std::u32string params;
    bool priv = false;
    bool intermediate = false;
    bool first = true;
    char32_t final = 0;
    for (;;) {
      const auto c = next();
      if (!c) return;  // cut off: dropped
      if (*c >= 0x40 && *c <= 0x7E) {
        final = *c;
        break;
      }
      if (first && (*c == U'<' || *c == U'=' || *c == U'>' || *c == U'?')) {
        priv = true;
      } else if (*c >= 0x20 && *c <= 0x2F) {
        intermediate = true;
      } else {
        params.push_back(*c);
      }
      first = false;
    }
    if (intermediate) return;
    std::string text;
    for (char32_t c : params) {
      if (c >= U'0' && c <= U'9') {
        text.push_back(static_cast<char>(c));
      } else if (c == U';' || c == U':') {
        text.push_back(static_cast<char>(c));
      } else {
        text.push_back('\x01');  // anything else makes the parameters unusable
      }
    }
    if (final == U'm') {
      if (priv || text.find('\x01') != std::string::npos) return;
      return sgr(text);
    }
    if (!priv && final == U's') {
      saved_cursor_ = std::make_pair(row_, col_);
      return;
    }
    if (!priv && final == U'u') return restore_cursor();
    if (text.find_first_not_of("0123456789;") != std::string::npos) return;
    std::vector<std::uint64_t> nums;
    for (const auto& part : split_on(text, ';')) {
      std::uint64_t v = 0;
      bool fits = true;
      for (char d : part) {
        const std::uint64_t digit = static_cast<std::uint64_t>(d - '0');
        if (v > (UINT64_MAX - digit) / 10) {
          fits = false;
          break;
        }
        v = v * 10 + digit;
      }
      if (!fits) break;
      nums.push_back(v);
    }
    const std::uint64_t p1 = nums.empty() ? 0 : nums[0];
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(p1, 1), kMaxRow + kColumns));
    const std::size_t first_arg = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(p1, 1) - 1, kMaxRow + kColumns));
    if (priv) {
      if (final != U'h' && final != U'l') return;
      if (std::none_of(nums.begin(), nums.end(), [](std::uint64_t v) { return v == 47 || v == 1047 || v == 1049; })) return;
      return final == U'h' ? enter_alternate() : leave_alternate();
    }
    switch (final) {
      case U'A':
        row_ = std::max(row_ >= n ? row_ - n : 0, origin_);
        break;
      case U'B':
      case U'e':
        row_ = std::min(row_ + n, kMaxRow);
        break;
      case U'C':
      case U'a':
        col_ = std::min(col_ + n, kColumns - 1);
        break;
      case U'D':
        col_ = col_ >= n ? col_ - n : 0;
        break;
      case U'E':
        row_ = std::min(row_ + n, kMaxRow);
        col_ = 0;
        break;
      case U'F':
        row_ = std::max(row_ >= n ? row_ - n : 0, origin_);
        col_ = 0;
        break;
      case U'G':
      case U'`':
        col_ = nums.empty() ? 0 : std::min(first_arg, kColumns - 1);
        break;
      case U'H':
      case U'f':
        row_ = nums.empty() ? origin_ : std::min(origin_ + first_arg, kMaxRow);
        col_ = nums.size() >= 2
                   ? static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(nums[1], 1) - 1, kColumns - 1))
                   : 0;
        break;
      case U'd':
        row_ = nums.empty() ? origin_ : std::min(origin_ + first_arg, kMaxRow);
        break;
      case U'J':
        erase_display(p1);
        break;
      case U'K':
        erase_line(p1);
        break;
      default:
        break;
    }
  }

  void erase_display(std::uint64_t p1) {
    if (p1 == 2 || p1 == 3) {
      if (lines_.size() > origin_) lines_.resize(origin_);
      col_ = 0;
      row_ = std::min(origin_, kMaxRow);
      ensure_row();
    } else if (p1 == 1) {
      for (std::size_t r = origin_; r < row_ && r < lines_.size(); ++r) lines_[r].clear();
      if (row_ < lines_.size()) blank_to_cursor(lines_[row_]);
    } else {
      ensure_row();
      if (lines_[row_].size() > col_) lines_[row_].resize(col_);
      lines_.resize(row_ + 1);
    }
  }

  void erase_line(std::uint64_t p1) {
    ensure_row();
    auto& line = lines_[row_];
    if (p1 == 1) {
      blank_to_cursor(line);
    } else if (p1 == 2) {
      line.clear();
    } else if (line.size() > col_) {
      line.resize(col_);
    }
  }

  void blank_to_cursor(std::vector<ScreenCell>& line) {
    for (std::size_t c = 0; c <= col_ && c < line.size(); ++c) line[c] = ScreenCell{};
  }

  void enter_alternate() {
    if (alt_) return;
    alt_ = Saved{lines_.size(), row_, col_, origin_};
    origin_ = std::min(lines_.size(), kMaxRow);
    row_ = origin_;
    col_ = 0;
    ensure_row();
  }

  void leave_alternate() {
    if (!alt_) return;
    lines_.resize(std::max<std::size_t>(alt_->lines, 1));
    col_ = alt_->col;
    origin_ = alt_->origin;
    row_ = std::min(alt_->row, kMaxRow);
    ensure_row();
    alt_.reset();
  }

  void sgr(const std::string& text) {
    const auto parts = split_on(text, ';');
    std::optional<std::size_t> reset;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (parts[i].empty() || parts[i] == "0") reset = i;
    }
    std::vector<std::string> list;
    if (reset) {
      list.assign(parts.begin() + static_cast<std::ptrdiff_t>(*reset + 1), parts.end());
    } else {
      list = split_on(styles_[style_], ';');
      list.insert(list.end(), parts.begin(), parts.end());
    }
    if (list.size() > kSgrItems) list.erase(list.begin(), list.end() - kSgrItems);
    std::string joined;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) joined += ';';
      joined += list[i];
    }
    if (joined.empty()) {
      style_ = 0;
      return;
    }
    const auto it = style_index_.find(joined);
    if (it != style_index_.end()) {
      style_ = it->second;
    } else if (styles_.size() < kMaxStyles) {
      styles_.push_back(joined);
      style_ = static_cast<std::uint16_t>(styles_.size() - 1);
      style_index_.emplace(std::move(joined), style_);
    } else {
      style_ = 0;
    }
  }

  std::u32string_view in_;
  std::size_t pos_ = 0;
  std::optional<char32_t> pending_;
  std::vector<std::vector<ScreenCell>> lines_{1};
  std::size_t row_ = 0;
  std::size_t col_ = 0;
  std::size_t origin_ = 0;
  std::uint16_t style_ = 0;
  std::vector<std::string> styles_{std::string()};
  std::unordered_map<std::string, std::uint16_t> style_index_;  // text -> index, style 0 left out
  std::optional<std::pair<std::size_t, std::size_t>> saved_cursor_;
  std::optional<Saved> alt_;
};

}  // namespace

std::string render_screen_line(const std::vector<ScreenCell>& cells, const std::vector<std::string>& styles) {
  std::size_t end = cells.size();
  while (end > 0 && cells[end - 1].ch == U' ') --end;
  std::string out;
  std::uint16_t prev = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const auto& cell = cells[i];
    if (cell.style != prev) {
      out += "\x1b[";
      out += cell.style == 0 || cell.style >= styles.size() ? std::string("0") : styles[cell.style];
      out += 'm';
    }
    out += base::utf8_of(cell.ch);
    prev = cell.style;
  }
  if (prev != 0) out += "\x1b[0m";
  return out;
}

std::vector<std::string> render_screen_tail(std::string_view bytes, std::size_t max_lines, bool drop_first_line) {
  const std::string text = base::utf8_lossy(bytes);
  const std::u32string chars = base::utf8_code_points(text).value_or(std::u32string());
  Screen screen(chars);
  screen.run();
  return screen.finish(max_lines, drop_first_line);
}

}  // namespace orvane::terminals
