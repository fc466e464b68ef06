#include "desk_layout/layout.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "orvane/json/reader.hpp"

namespace orvane::desk_layout {

namespace {

constexpr std::string_view kSideTags[] = {"left", "right", "top", "bottom"};

Status read_side(json::Reader& r, void* target) {
  return json::read_enum(r, *static_cast<Side*>(target), kSideTags);
}

}  // namespace

Status read_json(json::Reader& r, Mount& out) {
  return r.read_record("struct Mount",
                       {json::required("to", out.to),
                        json::Field{"side", json::Presence::Required, false, &read_side, &out.side},
                        json::required("at", out.at)});
}

Status read_json(json::Reader& r, Loan& out) {
  return r.read_record("struct Loan",
                       {json::required("screen", out.screen), json::required("to", out.to)});
}

namespace {

// A host id given twice keeps the later value.
Status read_mounts(json::Reader& r, void* target) {
  auto& mounts = *static_cast<std::map<std::string, Mount>*>(target);
  mounts.clear();
  return r.read_map("a map", [&](std::string_view key, json::Reader& e) -> Status {
    Mount m;
    ORVANE_TRY(read_json(e, m));
    mounts[std::string(key)] = std::move(m);
    return {};
  });
}

}  // namespace

Status read_json(json::Reader& r, Layout& out) {
  return r.read_record("struct Layout", {json::required("version", out.version),
                                         json::Field{"mounts", json::Presence::Required, false,
                                                     &read_mounts, &out.mounts},
                                         json::defaulted("loans", out.loans)});
}

std::string_view side_name(Side side) {
  return kSideTags[static_cast<std::size_t>(side)];
}

std::optional<Side> side_of(std::string_view name) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (kSideTags[i] == name) return static_cast<Side>(i);
  }
  return std::nullopt;
}

Side opposite(Side side) {
  switch (side) {
    case Side::left:
      return Side::right;
    case Side::right:
      return Side::left;
    case Side::top:
      return Side::bottom;
    case Side::bottom:
      break;
  }
  return Side::top;
}

void Layout::drop_loans_to(std::string_view host_id) {
  std::erase_if(loans, [&](const Loan& l) { return l.to == host_id; });
}

void Layout::drop_loan_of(std::string_view screen) {
  std::erase_if(loans, [&](const Loan& l) { return l.screen == screen; });
}

bool Layout::mount(std::string_view child, std::string_view parent, Side side, double at) {
  if (child == kHome) return false;
  std::string cur(parent);
  for (std::size_t i = 0; i <= mounts.size(); ++i) {
    if (cur == child) return false;
    auto it = mounts.find(cur);
    if (it == mounts.end()) break;
    cur = it->second.to;
  }
  mounts[std::string(child)] = Mount{std::string(parent), side, at};
  return true;
}

bool Layout::lend(std::string_view screen, std::string_view peer) {
  if (peer == kHome) return false;
  std::erase_if(loans, [&](const Loan& l) { return l.screen == screen || l.to == peer; });
  loans.push_back(Loan{std::string(screen), std::string(peer)});
  return true;
}

json::Value layout_json(const Layout& layout) {
  json::Value v = json::Value::object();
  v["version"] = layout.version;
  json::Value mounts = json::Value::object();
  for (const auto& [id, m] : layout.mounts) {
    json::Value mv = json::Value::object();
    mv["to"] = m.to;
    mv["side"] = std::string(side_name(m.side));
    mv["at"] = m.at;
    mounts[id] = std::move(mv);
  }
  v["mounts"] = std::move(mounts);
  json::Value loans = json::Value::array();
  for (const auto& l : layout.loans) {
    json::Value lv = json::Value::object();
    lv["screen"] = l.screen;
    lv["to"] = l.to;
    loans.push_back(std::move(lv));
  }
  v["loans"] = std::move(loans);
  return v;
}

std::string write_layout(const Layout& layout) {
  return json::write(layout_json(layout));
}

Result<Layout> read_layout(std::string_view text) {
  return json::decode_text<Layout>(text);
}

}  // namespace orvane::desk_layout
