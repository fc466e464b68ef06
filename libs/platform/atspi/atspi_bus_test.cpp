// Reading the accessibility bus from a process that shows GTK windows of its own. GTK hands
// its widgets' accessible objects to the bus through the same library that reads it; the
// reading must leave that side to GTK's main thread, which alone may touch the widgets.
#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "platform/a11y_focus/a11y_focus.hpp"
#include "platform/atspi/atspi_bus.hpp"
#include "platform/ax_tree/ax_tree.hpp"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// ---- which threads run the accessible objects of this process's widgets ----

std::thread::id g_main_thread;
std::atomic<int> g_on_main{0};
std::atomic<int> g_off_main{0};

void note_thread() {
  if (std::this_thread::get_id() == g_main_thread) {
    g_on_main.fetch_add(1);
  } else {
    g_off_main.fetch_add(1);
  }
}

struct Original {
  AtkStateSet* (*ref_state_set)(AtkObject*) = nullptr;
  gint (*get_n_children)(AtkObject*) = nullptr;
  AtkObject* (*ref_child)(AtkObject*, gint) = nullptr;
  AtkRole (*get_role)(AtkObject*) = nullptr;
  const gchar* (*get_name)(AtkObject*) = nullptr;
};
// Filled on the main thread before any reading starts; read only afterwards.
std::map<GType, Original>& originals() {
  static std::map<GType, Original> map;
  return map;
}
// The functions of the nearest class (the object's own or an ancestor) that was wrapped.
const Original& original_of(AtkObject* o) {
  for (GType t = G_OBJECT_TYPE(o); t != 0; t = g_type_parent(t)) {
    auto it = originals().find(t);
    if (it != originals().end()) return it->second;
  }
  static const Original none;
  return none;
}

AtkStateSet* noted_ref_state_set(AtkObject* o) {
  note_thread();
  auto f = original_of(o).ref_state_set;
  return f != nullptr ? f(o) : atk_state_set_new();
}
gint noted_get_n_children(AtkObject* o) {
  note_thread();
  auto f = original_of(o).get_n_children;
  return f != nullptr ? f(o) : 0;
}
AtkObject* noted_ref_child(AtkObject* o, gint i) {
  note_thread();
  auto f = original_of(o).ref_child;
  return f != nullptr ? f(o, i) : nullptr;
}
AtkRole noted_get_role(AtkObject* o) {
  note_thread();
  auto f = original_of(o).get_role;
  return f != nullptr ? f(o) : ATK_ROLE_UNKNOWN;
}
const gchar* noted_get_name(AtkObject* o) {
  note_thread();
  auto f = original_of(o).get_name;
  return f != nullptr ? f(o) : nullptr;
}

// The classes of the accessible objects from `o` down.
void collect_types(AtkObject* o, std::set<GType>& types, int depth = 0) {
  if (o == nullptr || depth > 32) return;
  types.insert(G_OBJECT_TYPE(o));
  const gint n = atk_object_get_n_accessible_children(o);
  for (gint i = 0; i < n; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(o, i);
    collect_types(child, types, depth + 1);
    if (child != nullptr) g_object_unref(child);
  }
}

// Wraps the class functions of those classes that are no other's ancestor: a class's
// functions chain up to its parent's, which must stay GTK's own.
void note_threads(const std::set<GType>& types) {
  for (GType type : types) {
    const bool ancestor = std::any_of(types.begin(), types.end(), [&](GType other) {
      return other != type && g_type_is_a(other, type);
    });
    if (ancestor) continue;
    auto* klass = ATK_OBJECT_CLASS(g_type_class_peek(type));
    originals()[type] = Original{klass->ref_state_set, klass->get_n_children, klass->ref_child,
                                 klass->get_role, klass->get_name};
    klass->ref_state_set = &noted_ref_state_set;
    klass->get_n_children = &noted_get_n_children;
    klass->ref_child = &noted_ref_child;
    klass->get_role = &noted_get_role;
    klass->get_name = &noted_get_name;
  }
}

// Runs GTK's main loop on this thread until `done` holds or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

const ax::AxNode* find_label(const ax::AxNode& n, const std::string& label) {
  if (n.label == label) return &n;
  for (const auto& c : n.children) {
    if (const ax::AxNode* found = find_label(c, label)) return found;
  }
  return nullptr;
}

TEST(AccessibilityBus, ReadsWindowsOfItsOwnProcessWhileGtkKeepsItsWidgetsOnItsMainThread) {
  // This process exposes its widgets on the bus, as the desktop program does.
  ::unsetenv("NO_AT_BRIDGE");
  ::setenv("GTK_A11Y", "atspi", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  g_main_thread = std::this_thread::get_id();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const std::string title = "Bus reading " + std::to_string(::getpid());
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 360, 200);
  gtk_window_move(GTK_WINDOW(window), 40, 40);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Harbour lights"), FALSE, FALSE, 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(window); }, 10s));
  spin_until([] { return false; }, 300ms);

  std::set<GType> types;
  collect_types(atk_get_root(), types);
  collect_types(gtk_widget_get_accessible(window), types);
  note_threads(types);
  ASSERT_FALSE(originals().empty());

  GdkRectangle frame{};
  gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
  ax::AxWindow target;
  target.process_id = static_cast<std::uint32_t>(::getpid());
  target.title = title;
  target.rect = base::IntRect{frame.x, frame.y, frame.width, frame.height};

  // Another thread reads, as the program's services do; this one keeps GTK's loop going.
  std::atomic<bool> read{false};
  std::optional<ax::AxNode> tree;
  FocusedElement focus;
  std::thread reader([&] {
    const auto give_up = std::chrono::steady_clock::now() + 15s;
    while ((!tree || !focus.found) && std::chrono::steady_clock::now() < give_up) {
      if (!focus.found) focus = atspi_focus_probe()->focused_element();
      if (!tree) tree = ax::atspi_ax_tree_reader()->window_tree(target, "", ax::kTreeBudget);
      if (!tree || !focus.found) std::this_thread::sleep_for(100ms);
    }
    read.store(true);
  });
  const bool finished = spin_until([&] { return read.load(); }, 60s);
  reader.join();
  ASSERT_TRUE(finished);

  // The window was read through GTK's main thread, and only through it.
  EXPECT_EQ(g_off_main.load(), 0) << "GTK's accessible objects ran on another thread";
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->role, "AXWindow");
  EXPECT_NE(find_label(*tree, "Harbour lights"), nullptr);
  EXPECT_GT(g_on_main.load(), 0);
  // The entry has the focus, and the reading says so.
  EXPECT_TRUE(focus.found);
  EXPECT_EQ(focus.process, static_cast<std::uint32_t>(::getpid()));
  EXPECT_TRUE(focus.editable);

  gtk_widget_destroy(window);
  spin_until([] { return false; }, 100ms);
}

// ---- toolkit accessibility ----

void set_toolkit_accessibility(bool on) {
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  GVariant* r = g_dbus_connection_call_sync(
      c, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (r != nullptr) g_variant_unref(r);
  g_object_unref(c);
}

// Chromium waits for the desktop's word before it puts its pages on the bus.
TEST(ToolkitAccessibility, TurnedOnWhenOffAndLeftOnWhenOn) {
  set_toolkit_accessibility(false);
  EXPECT_EQ(atspi::toolkit_accessibility_enabled(2000), std::optional<bool>(false));
  EXPECT_TRUE(atspi::turn_on_toolkit_accessibility(2000));
  EXPECT_EQ(atspi::toolkit_accessibility_enabled(2000), std::optional<bool>(true));
  EXPECT_TRUE(atspi::turn_on_toolkit_accessibility(2000));
  EXPECT_TRUE(atspi::wake_chromium_accessibility(2000));
  EXPECT_EQ(atspi::toolkit_accessibility_enabled(2000), std::optional<bool>(true));
}

}  // namespace
}  // namespace orvane::platform
