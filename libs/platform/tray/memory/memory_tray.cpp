#include "platform/tray/memory/memory_tray.hpp"

namespace orvane::platform::tray {

MemoryTrayIcon::MemoryTrayIcon(TrayOptions options) : options_(std::move(options)) {}

MenuItem* MemoryTrayIcon::find(std::string_view id) {
  for (auto& item : options_.menu) {
    if (item.kind != ItemKind::separator && item.id == id) return &item;
  }
  return nullptr;
}

Status MemoryTrayIcon::set_icon(const TrayPicture& icon) {
  std::lock_guard lock(mu_);
  options_.icon = icon;
  return {};
}

Status MemoryTrayIcon::set_tooltip(std::string_view text) {
  std::lock_guard lock(mu_);
  options_.tooltip = std::string(text);
  return {};
}

Status MemoryTrayIcon::set_item_text(std::string_view id, std::string_view text) {
  std::lock_guard lock(mu_);
  MenuItem* item = find(id);
  if (item == nullptr) return fail("the tray menu has no item " + std::string(id));
  item->text = std::string(text);
  return {};
}

Status MemoryTrayIcon::set_item_checked(std::string_view id, bool checked) {
  std::lock_guard lock(mu_);
  MenuItem* item = find(id);
  if (item == nullptr || item->kind != ItemKind::check) {
    return fail("the tray menu has no check item " + std::string(id));
  }
  item->checked = checked;
  return {};
}

Status MemoryTrayIcon::set_menu_on_left_click(bool on) {
  std::lock_guard lock(mu_);
  if (!refuse_placement_.empty()) return fail(refuse_placement_);
  options_.menu_on_left_click = on;
  return {};
}

TrayState MemoryTrayIcon::state() const {
  std::lock_guard lock(mu_);
  return TrayState{options_.id, options_.menu, options_.tooltip, options_.icon,
                   options_.menu_on_left_click};
}

Status MemoryTrayIcon::activate(std::string_view id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mu_);
    MenuItem* item = find(id);
    if (item == nullptr) return fail("the tray menu has no item " + std::string(id));
    if (item->kind == ItemKind::check) item->checked = !item->checked;
    handler = options_.on_menu;
  }
  if (handler) handler(std::string(id));
  return {};
}

void MemoryTrayIcon::click_left() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mu_);
    handler = options_.on_left_click;
  }
  if (handler) handler();
}

void MemoryTrayIcon::refuse_menu_placement(std::string text) {
  std::lock_guard lock(mu_);
  refuse_placement_ = std::move(text);
}

TrayFactory MemoryTrayFactory::factory() {
  return [this](TrayOptions options) -> Result<std::shared_ptr<TrayIcon>> {
    if (fail_with) return fail(*fail_with);
    made = std::make_shared<MemoryTrayIcon>(std::move(options));
    made->refuse_menu_placement(refuse_placement);
    return std::shared_ptr<TrayIcon>(made);
  };
}

}  // namespace orvane::platform::tray
