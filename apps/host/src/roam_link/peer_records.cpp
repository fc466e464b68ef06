#include "roam_link/peer_records.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace orvane::roam_link {

namespace {

// How a value is named in "invalid type" refusals.
std::string described(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_unsigned()) return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
  if (v.is_number_integer()) return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_string()) return "string " + v.dump();
  if (v.is_array()) return "sequence";
  return "map";
}

Error invalid(const json::Value& v, std::string_view expected) {
  return fail("invalid type: " + described(v) + ", expected " + std::string(expected));
}
Error missing(std::string_view field) {
  return fail("missing field `" + std::string(field) + "`");
}

// The members of an object, each required unless said otherwise.
class Fields {
 public:
  Fields(const json::Value& v, std::string_view record) : v_(v), record_(record) {}
  Status object() const {
    if (!v_.is_object()) return invalid(v_, record_);
    return {};
  }
  const json::Value* find(const char* name) const {
    auto it = v_.find(name);
    return it == v_.end() ? nullptr : &*it;
  }
  Result<std::string> text(const char* name) const {
    const auto* f = find(name);
    if (!f) return missing(name);
    if (!f->is_string()) return invalid(*f, "a string");
    return f->get<std::string>();
  }
  Result<double> number(const char* name) const {
    const auto* f = find(name);
    if (!f) return missing(name);
    if (!f->is_number()) return invalid(*f, "f64");
    return f->get<double>();
  }

 private:
  const json::Value& v_;
  std::string_view record_;
};

// A JSON string of at least one character.
std::optional<std::array<double, 2>> pair_of(const json::Value& m, const char* name) {
  auto it = m.find(name);
  if (it == m.end() || !it->is_array() || it->size() != 2) return std::nullopt;
  if (!(*it)[0].is_number() || !(*it)[1].is_number()) return std::nullopt;
  return std::array<double, 2>{(*it)[0].get<double>(), (*it)[1].get<double>()};
}

}  // namespace

std::optional<std::string> text_member(const json::Value& v, const char* name) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(name);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
std::optional<std::string> nonempty_text_member(const json::Value& v, const char* name) {
  auto s = text_member(v, name);
  if (s && s->empty()) return std::nullopt;
  return s;
}

Result<DeskPointerAt> read_desk_pointer_at(const json::Value& v) {
  Fields f(v, "struct DeskPointerAt");
  ORVANE_TRY(f.object());
  ORVANE_ASSIGN(auto id, f.text("sourceId"));
  ORVANE_ASSIGN(auto x, f.number("x"));
  ORVANE_ASSIGN(auto y, f.number("y"));
  return DeskPointerAt{std::move(id), x, y};
}

std::string write_desk_pointer_at(const DeskPointerAt& at) {
  json::Value v = json::Value::object();
  v["sourceId"] = at.source_id;
  v["x"] = at.x;
  v["y"] = at.y;
  return json::write(v);
}

std::uint64_t DisplayWatch::watch(Watcher watcher) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  watchers_.emplace_back(id, std::make_shared<Watcher>(std::move(watcher)));
  return id;
}

void DisplayWatch::unwatch(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(watchers_, [&](const auto& w) { return w.first == id; });
}

std::vector<DeskDisplay> DisplayWatch::displays() const {
  std::lock_guard lock(mutex_);
  return displays_;
}

std::uint64_t DisplayWatch::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

bool publish_peer_displays(DisplayWatch& channel, std::vector<DeskDisplay> displays) {
  std::vector<std::shared_ptr<DisplayWatch::Watcher>> woken;
  std::vector<DeskDisplay> now;
  {
    std::lock_guard lock(channel.mutex_);
    // DeskDisplay's equality compares the doubles with ==, so a NaN differs from everything.
    const bool changed = displays != channel.displays_;
    channel.displays_ = std::move(displays);
    if (!changed) return false;
    ++channel.version_;
    for (const auto& w : channel.watchers_) woken.push_back(w.second);
    now = channel.displays_;
  }
  for (const auto& w : woken) (*w)(now);
  return true;
}

Result<DeskDisplay> read_desk_display(const json::Value& v) {
  Fields f(v, "struct DeskDisplay");
  ORVANE_TRY(f.object());
  ORVANE_ASSIGN(auto id, f.text("id"));
  ORVANE_ASSIGN(auto x, f.number("x"));
  ORVANE_ASSIGN(auto y, f.number("y"));
  ORVANE_ASSIGN(auto w, f.number("width"));
  ORVANE_ASSIGN(auto h, f.number("height"));
  return DeskDisplay{std::move(id), x, y, w, h};
}

Result<std::vector<DeskDisplay>> read_desk_displays(const json::Value& v) {
  if (!v.is_array()) return invalid(v, "a sequence");
  std::vector<DeskDisplay> out;
  for (const auto& e : v) {
    ORVANE_ASSIGN(auto d, read_desk_display(e));
    out.push_back(std::move(d));
  }
  return out;
}

Result<DraggedItem> read_dragged_item(const json::Value& v) {
  Fields f(v, "struct DraggedItem");
  ORVANE_TRY(f.object());
  ORVANE_ASSIGN(auto name, f.text("name"));
  const auto* size = f.find("size");
  if (!size) return missing("size");
  if (!size->is_number_unsigned()) return invalid(*size, "u64");
  ORVANE_ASSIGN(auto type, f.text("type"));
  return DraggedItem{std::move(name), size->get<std::uint64_t>(), std::move(type)};
}

Result<Returning> read_returning(const json::Value& v) {
  Fields f(v, "struct Returning");
  ORVANE_TRY(f.object());
  ORVANE_ASSIGN(auto id, f.text("requestId"));
  const auto* items = f.find("items");
  if (!items) return missing("items");
  if (!items->is_array()) return invalid(*items, "a sequence");
  Returning out{std::move(id), {}};
  for (const auto& e : *items) {
    ORVANE_ASSIGN(auto item, read_dragged_item(e));
    out.items.push_back(std::move(item));
  }
  return out;
}

Result<LoanHiddenWindow> read_loan_hidden_window(const json::Value& v) {
  Fields f(v, "struct LoanHiddenWindow");
  ORVANE_TRY(f.object());
  LoanHiddenWindow out;
  if (const auto* app = f.find("app"); app && !app->is_null()) {
    if (!app->is_string()) return invalid(*app, "a string");
    out.app = app->get<std::string>();
  }
  const auto* parts = f.find("parts");
  if (!parts) return missing("parts");
  if (!parts->is_array()) return invalid(*parts, "a sequence");
  for (const auto& p : *parts) {
    if (!p.is_array() || p.size() != 4) return invalid(p, "an array of four numbers");
    std::array<double, 4> part{};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!p[i].is_number()) return invalid(p[i], "f64");
      part[i] = p[i].get<double>();
    }
    out.parts.push_back(part);
  }
  return out;
}

std::optional<LoanNews> read_loan_news(const json::Value& m) {
  if (!m.is_object()) return std::nullopt;
  LoanNews news;
  if (auto e = m.find("epoch");
      e != m.end() && e->is_number_unsigned() &&
      e->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    news.epoch = static_cast<std::uint32_t>(e->get<std::uint64_t>());
  }
  auto t = m.find("type");
  if (t == m.end() || !t->is_string()) return std::nullopt;
  const std::string& type = t->get_ref<const std::string&>();
  if (type == "loan-opened") {
    auto id = nonempty_text_member(m, "sourceId");
    if (!id) return std::nullopt;
    news.item = loan::Opened{*id};
  } else if (type == "loan-refused") {
    auto reason = nonempty_text_member(m, "reason");
    if (!reason) return std::nullopt;
    news.item = loan::Refused{*reason};
  } else if (type == "webrtc-offer") {
    auto sdp = nonempty_text_member(m, "sdp");
    if (!sdp) return std::nullopt;
    loan::WebrtcOffer offer{*sdp, {}};
    if (auto mirrors = m.find("mirrors"); mirrors != m.end() && mirrors->is_array()) {
      for (const auto& e : *mirrors) {
        if (!e.is_object()) continue;
        if (auto id = nonempty_text_member(e, "sourceId")) offer.mirrors.push_back(*id);
      }
    }
    news.item = std::move(offer);
  } else if (type == "webrtc-ice") {
    auto candidate = nonempty_text_member(m, "candidate");
    auto index = m.find("sdpMLineIndex");
    if (!candidate || index == m.end() || !index->is_number_unsigned() ||
        index->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    news.item =
        loan::WebrtcIce{*candidate, static_cast<std::uint32_t>(index->get<std::uint64_t>())};
  } else if (type == "source-error") {
    news.item =
        loan::SourceError{nonempty_text_member(m, "sourceId"), nonempty_text_member(m, "reason")};
  } else if (type == "host-pointer") {
    news.item = loan::HostPointer{nonempty_text_member(m, "cursor")};
  } else if (type == "loan-hidden") {
    auto id = nonempty_text_member(m, "sourceId");
    auto windows = m.find("windows");
    if (!id || windows == m.end() || !windows->is_array()) return std::nullopt;
    loan::Hidden hidden{*id, {}};
    for (const auto& w : *windows) {
      auto window = read_loan_hidden_window(w);
      if (!window.ok()) return std::nullopt;
      hidden.windows.push_back(std::move(*window));
    }
    news.item = std::move(hidden);
  } else if (type == "cursor-image") {
    auto id = nonempty_text_member(m, "id");
    auto size = pair_of(m, "sizePt");
    auto hotspot = pair_of(m, "hotspot");
    auto png = nonempty_text_member(m, "png");
    if (!id || !size || !hotspot || !png) return std::nullopt;
    news.item = loan::CursorImage{*id, *size, *hotspot, *png};
  } else {
    return std::nullopt;
  }
  return news;
}

}  // namespace orvane::roam_link
