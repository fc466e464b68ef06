// The tray: the program's icon in the desktop's notification area, with a tooltip and a
// menu of plain and check items and separators.
//
// The linux implementation shows a StatusNotifierItem through ayatana-appindicator
// (linux/appindicator_tray.hpp); the memory one records what it is asked (memory/). Both
// answer `state()` from what the tray really shows, and `activate` chooses an item as a
// user would, so that tests can read and drive the tray where no tray host runs.
//
// Threads: trays are created and used on the main (GTK) thread; handlers run there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform::tray {

// 8-bit RGBA pixels, rows packed.
struct TrayPicture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const TrayPicture&) const = default;
};

enum class ItemKind : std::uint8_t { item, check, separator };

struct MenuItem {
  ItemKind kind = ItemKind::item;
  std::string id;    // empty for separators
  std::string text;  // empty for separators
  bool checked = false;
  bool enabled = true;
  bool operator==(const MenuItem&) const = default;
};

struct TrayOptions {
  std::string id;
  TrayPicture icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  // Whether a left click on the icon opens the menu.
  bool menu_on_left_click = true;
  // The id of a chosen item.
  std::function<void(const std::string& item_id)> on_menu;
  // A left click on the icon (on release).
  std::function<void()> on_left_click;
};

// What the tray shows now.
struct TrayState {
  std::string id;
  std::vector<MenuItem> menu;
  std::string tooltip;
  TrayPicture icon;
  bool menu_on_left_click = true;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual Status set_icon(const TrayPicture& icon) = 0;
  virtual Status set_tooltip(std::string_view text) = 0;
  // Fails for an id the menu does not have (or, for set_item_checked, not a check item).
  virtual Status set_item_text(std::string_view item_id, std::string_view text) = 0;
  virtual Status set_item_checked(std::string_view item_id, bool checked) = 0;
  virtual Status set_menu_on_left_click(bool on) = 0;

  virtual TrayState state() const = 0;
  // Chooses the item as a user would: a check item toggles, then the menu handler runs.
  virtual Status activate(std::string_view item_id) = 0;
};

using TrayFactory = std::function<Result<std::shared_ptr<TrayIcon>>(TrayOptions)>;

}  // namespace orvane::platform::tray
