#include "local_input/drag.hpp"

#include "orvane/base/log.hpp"

namespace orvane::local_input {
namespace {
constexpr std::string_view kDragLog = "orvane::desk";
}

std::vector<LocalOfferItem> run_drag_peek(const DragPeeker& peek) {
  std::vector<LocalOfferItem> items;
  auto got = peek();
  if (!got.ok()) {
    log::debug(kDragLog, "roam: the drag peek did not go up: {}", got.error().text());
    return items;
  }
  const auto& r = got.value();
  if (!r.hit) {
    log::debug(kDragLog, "roam: the drag never hit-tested the peek ms={} nudges={}", r.took.count(),
               r.nudges);
    return items;
  }
  if (r.uri_list) {
    for (const auto& path : paths_of_uri_list(*r.uri_list)) {
      if (auto item = local_file_offer_item(path)) items.push_back(std::move(*item));
    }
  }
  if (items.empty()) {
    log::debug(kDragLog, "roam: the drag hit-tested the peek and carried no file ms={}", r.took.count());
  } else {
    log::debug(kDragLog, "roam: the drag hit-tested the peek ms={}", r.took.count());
  }
  return items;
}

std::vector<LocalOfferItem> run_drag_peek() {
  return run_drag_peek([] { return platform::x11_drag_peek(); });
}

void cancel_held_drag() {
  auto held = platform::x11_cancel_held_drag();
  if (!held.ok()) {
    log::debug(kDragLog, "roam: the thread holding the mouse would not take the cancel");
  } else if (!held.value()) {
    log::debug(kDragLog, "roam: nothing holds the mouse, so there is no drag to call off");
  }
}

}  // namespace orvane::local_input
