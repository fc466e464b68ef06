// A tray in memory for tests: it keeps what it is told and runs the handlers when a test
// chooses an item or clicks the icon.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/tray/tray.hpp"

namespace orvane::platform::tray {

class MemoryTrayIcon final : public TrayIcon {
 public:
  explicit MemoryTrayIcon(TrayOptions options);

  Status set_icon(const TrayPicture& icon) override;
  Status set_tooltip(std::string_view text) override;
  Status set_item_text(std::string_view item_id, std::string_view text) override;
  Status set_item_checked(std::string_view item_id, bool checked) override;
  Status set_menu_on_left_click(bool on) override;
  TrayState state() const override;
  Status activate(std::string_view item_id) override;

  // A left click on the icon: the left-click handler runs.
  void click_left();
  // Makes set_menu_on_left_click fail with this text (empty: succeed again).
  void refuse_menu_placement(std::string text);

 private:
  MenuItem* find(std::string_view id);

  mutable std::mutex mu_;
  TrayOptions options_;
  std::string refuse_placement_;
};

// A factory of memory trays; `made` keeps the last tray it made (or the error to answer).
struct MemoryTrayFactory {
  std::shared_ptr<MemoryTrayIcon> made;
  std::optional<std::string> fail_with;
  // Trays it makes refuse set_menu_on_left_click with this text (empty: they accept it).
  std::string refuse_placement;
  TrayFactory factory();
};

}  // namespace orvane::platform::tray
