#include "platform/atspi/atspi_bus.hpp"

#include <atomic>
#include <mutex>

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <cstdlib>

namespace orvane::platform::atspi {

namespace {

constexpr const char* kRegistry = "org.a11y.atspi.Registry";
constexpr const char* kDesktopPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kRegistryPath = "/org/a11y/atspi/registry";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kCollection = "org.a11y.atspi.Collection";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kObjectEvents = "org.a11y.atspi.Event.Object";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr GDBusConnectionFlags kBusFlags = static_cast<GDBusConnectionFlags>(
    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

struct Reply {
  GVariant* v = nullptr;
  Reply() = default;
  explicit Reply(GVariant* value) : v(value) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (v != nullptr) g_variant_unref(v);
  }
  explicit operator bool() const { return v != nullptr; }
};

// Calls a method; the reply's tuple, or null on any failure (no such object, no such
// interface, a timeout, an application that went away).
GVariant* call(GDBusConnection* c, int timeout_ms, const Ref& object, const char* interface,
               const char* method, GVariant* args, const char* reply_type,
               bool* timed_out = nullptr) {
  if (!object) {
    if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
    return nullptr;
  }
  GError* err = nullptr;
  GVariant* out = g_dbus_connection_call_sync(c, object.bus.c_str(), object.path.c_str(), interface,
                                              method, args, G_VARIANT_TYPE(reply_type),
                                              G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
  if (err != nullptr) {
    if (timed_out != nullptr && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      *timed_out = true;
    g_error_free(err);
  }
  return out;
}

// A property's value (inside its variant), or null.
GVariant* property(GDBusConnection* c, int timeout_ms, const Ref& object, const char* interface,
                   const char* name, const GVariantType* type, bool* timed_out = nullptr) {
  Reply r(call(c, timeout_ms, object, kProperties, "Get", g_variant_new("(ss)", interface, name),
               "(v)", timed_out));
  if (!r) return nullptr;
  GVariant* boxed = nullptr;
  g_variant_get(r.v, "(v)", &boxed);
  if (boxed == nullptr) return nullptr;
  if (!g_variant_is_of_type(boxed, type)) {
    g_variant_unref(boxed);
    return nullptr;
  }
  return boxed;
}

Ref ref_of(GVariant* so) {
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  g_variant_get(so, "(&s&o)", &bus, &path);
  return Ref{bus != nullptr ? bus : "", path != nullptr ? path : ""};
}

// The reply "((so))" of a method that answers one object.
Ref object_reply(GVariant* reply) {
  if (reply == nullptr) return {};
  GVariant* inner = g_variant_get_child_value(reply, 0);
  Ref out = ref_of(inner);
  g_variant_unref(inner);
  g_variant_unref(reply);
  return out;
}

Result<std::string> bus_address(int timeout_ms) {
  if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given != nullptr && *given != '\0') {
    return std::string(given);
  }
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    return fail(ErrorKind::unavailable, "no session bus");
  }
  GError* err = nullptr;
  gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  GDBusConnection* c = session == nullptr ? nullptr
                                          : g_dbus_connection_new_for_address_sync(
                                                session, kBusFlags, nullptr, nullptr, &err);
  g_free(session);
  std::optional<std::string> out;
  if (c != nullptr) {
    GVariant* r = g_dbus_connection_call_sync(
        c, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms * 4, nullptr, &err);
    if (r != nullptr) {
      const gchar* address = nullptr;
      g_variant_get(r, "(&s)", &address);
      if (address != nullptr && *address != '\0') out = std::string(address);
      g_variant_unref(r);
    }
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
  }
  Result<std::string> answer =
      out ? Result<std::string>(std::move(*out))
          : fail(err != nullptr ? err->message : "the session bus names no accessibility bus");
  if (err != nullptr) g_error_free(err);
  return answer;
}

}  // namespace

Ref::operator bool() const {
  return !bus.empty() && !path.empty() && path != kNullPath;
}

Result<std::unique_ptr<Bus>> Bus::connect(int call_timeout_ms) {
  ORVANE_ASSIGN(const std::string address, bus_address(call_timeout_ms));
  GError* err = nullptr;
  GDBusConnection* c =
      g_dbus_connection_new_for_address_sync(address.c_str(), kBusFlags, nullptr, nullptr, &err);
  if (c == nullptr) {
    Error error(err != nullptr ? err->message : "the accessibility bus could not be reached");
    if (err != nullptr) g_error_free(err);
    return error;
  }
  return std::unique_ptr<Bus>(new Bus(c, call_timeout_ms));
}

Bus::~Bus() {
  for (unsigned id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
  for (const auto& [id, subs] : change_follows_) {
    for (unsigned sub : subs) g_dbus_connection_signal_unsubscribe(connection_, sub);
  }
  if (owner_) g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

std::unique_ptr<Bus> Bus::view(int call_timeout_ms) const {
  g_object_ref(connection_);
  return std::unique_ptr<Bus>(new Bus(connection_, call_timeout_ms, false));
}

GVariant* Bus::call(const Ref& object, const char* interface, const char* method, GVariant* args,
                    const char* reply_type) const {
  return orvane::platform::atspi::call(connection_, timeout_ms_, object, interface, method, args,
                                       reply_type, &timed_out_);
}

GVariant* Bus::property(const Ref& object, const char* interface, const char* name,
                        const GVariantType* type) const {
  return orvane::platform::atspi::property(connection_, timeout_ms_, object, interface, name, type,
                                           &timed_out_);
}

Ref Bus::desktop() {
  return Ref{kRegistry, kDesktopPath};
}

bool Bus::closed() const {
  return g_dbus_connection_is_closed(connection_) != FALSE;
}

int Bus::child_count(const Ref& object) const {
  GVariant* v =
      this->property(object, kAccessible, "ChildCount", G_VARIANT_TYPE_INT32);
  if (v == nullptr) return 0;
  const gint32 n = g_variant_get_int32(v);
  g_variant_unref(v);
  return n > 0 ? n : 0;
}

Ref Bus::child_at(const Ref& object, int index) const {
  return object_reply(this->call(object, kAccessible, "GetChildAtIndex",
                           g_variant_new("(i)", index), "((so))"));
}

std::optional<int> Bus::role(const Ref& object) const {
  Reply r(this->call(object, kAccessible, "GetRole", nullptr, "(u)"));
  if (!r) return std::nullopt;
  guint32 role = 0;
  g_variant_get(r.v, "(u)", &role);
  return static_cast<int>(role);
}

States Bus::states(const Ref& object) const {
  Reply r(this->call(object, kAccessible, "GetState", nullptr, "(au)"));
  if (!r) return {};
  GVariant* words = g_variant_get_child_value(r.v, 0);
  gsize n = 0;
  const auto* w =
      static_cast<const guint32*>(g_variant_get_fixed_array(words, &n, sizeof(guint32)));
  States out(n > 0 ? w[0] : 0, n > 1 ? w[1] : 0);
  g_variant_unref(words);
  return out;
}

std::optional<std::string> Bus::name(const Ref& object) const {
  GVariant* v =
      this->property(object, kAccessible, "Name", G_VARIANT_TYPE_STRING);
  if (v == nullptr) return std::nullopt;
  std::string out = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return out;
}

std::optional<std::uint32_t> Bus::process_id(const Ref& object) const {
  if (!object) return std::nullopt;
  const Ref daemon{"org.freedesktop.DBus", "/org/freedesktop/DBus"};
  Reply r(this->call(daemon, "org.freedesktop.DBus",
               "GetConnectionUnixProcessID", g_variant_new("(s)", object.bus.c_str()), "(u)"));
  if (!r) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(r.v, "(u)", &pid);
  return pid;
}

std::optional<Rect> Bus::extents(const Ref& object) const {
  Reply r(this->call(object, kComponent, "GetExtents",
               g_variant_new("(u)", static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)), "((iiii))"));
  if (!r) return std::nullopt;
  Rect out;
  g_variant_get(r.v, "((iiii))", &out.x, &out.y, &out.width, &out.height);
  return out;
}

Ref Bus::accessible_at_point(const Ref& object, std::int32_t x, std::int32_t y) const {
  return object_reply(
      this->call(object, kComponent, "GetAccessibleAtPoint",
           g_variant_new("(iiu)", x, y, static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)), "((so))"));
}

Ref Bus::first_with_state(const Ref& root, int state) const {
  auto found = with_states(root, {state}, 1);
  return found.empty() ? Ref{} : found.front();
}

std::vector<Ref> Bus::with_states(const Ref& root, const std::vector<int>& states,
                                  int count) const {
  std::uint64_t bits = 0;
  for (int state : states) {
    if (state < 0 || state >= 64) return {};
    bits |= std::uint64_t{1} << state;
  }
  if (bits == 0 || count <= 0) return {};
  // A match rule: all of these states; any attributes, roles and interfaces.
  GVariantBuilder wanted;
  g_variant_builder_init(&wanted, G_VARIANT_TYPE("ai"));
  g_variant_builder_add(&wanted, "i", static_cast<gint32>(bits & 0xffffffffU));
  g_variant_builder_add(&wanted, "i", static_cast<gint32>(bits >> 32));
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  GVariantBuilder roles;
  g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
  for (int i = 0; i < 4; ++i) g_variant_builder_add(&roles, "i", 0);
  GVariantBuilder interfaces;
  g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
  GVariant* args = g_variant_new(
      "((aiia{ss}iaiiasib)uib)", &wanted, static_cast<gint32>(ATSPI_Collection_MATCH_ALL),
      &attributes, static_cast<gint32>(ATSPI_Collection_MATCH_NONE), &roles,
      static_cast<gint32>(ATSPI_Collection_MATCH_NONE), &interfaces,
      static_cast<gint32>(ATSPI_Collection_MATCH_NONE), FALSE,
      static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), static_cast<gint32>(count),
      TRUE);
  Reply r(this->call(root, kCollection, "GetMatches", args, "(a(so))"));
  if (!r) return {};
  GVariant* list = g_variant_get_child_value(r.v, 0);
  std::vector<Ref> out;
  const gsize n = g_variant_n_children(list);
  for (gsize i = 0; i < n && out.size() < static_cast<std::size_t>(count); ++i) {
    GVariant* item = g_variant_get_child_value(list, i);
    out.push_back(ref_of(item));
    g_variant_unref(item);
  }
  g_variant_unref(list);
  return out;
}

std::optional<std::string> Bus::text(const Ref& object, std::int32_t start,
                                     std::int32_t end) const {
  Reply r(this->call(object, kText, "GetText",
               g_variant_new("(ii)", start, end), "(s)"));
  if (!r) return std::nullopt;
  const gchar* s = nullptr;
  g_variant_get(r.v, "(&s)", &s);
  return std::string(s != nullptr ? s : "");
}

std::optional<ValueRange> Bus::value(const Ref& object) const {
  ValueRange out;
  for (auto [name, slot] :
       {std::pair{"MinimumValue", &out.min}, std::pair{"MaximumValue", &out.max},
        std::pair{"CurrentValue", &out.current}}) {
    GVariant* v = this->property(object, kValue, name, G_VARIANT_TYPE_DOUBLE);
    if (v == nullptr) return std::nullopt;
    *slot = g_variant_get_double(v);
    g_variant_unref(v);
  }
  return out;
}

bool Bus::set_value(const Ref& object, double to) const {
  Reply r(this->call(object, kProperties, "Set",
               g_variant_new("(ssv)", kValue, "CurrentValue", g_variant_new_double(to)), "()"));
  return static_cast<bool>(r);
}

std::optional<std::vector<Ref>> Bus::children(const Ref& object) const {
  Reply r(this->call(object, kAccessible, "GetChildren", nullptr, "(a(so))"));
  if (!r) return std::nullopt;
  GVariant* list = g_variant_get_child_value(r.v, 0);
  std::vector<Ref> out;
  const gsize n = g_variant_n_children(list);
  out.reserve(n);
  for (gsize i = 0; i < n; ++i) {
    GVariant* item = g_variant_get_child_value(list, i);
    out.push_back(ref_of(item));
    g_variant_unref(item);
  }
  g_variant_unref(list);
  return out;
}

Ref Bus::parent(const Ref& object) const {
  GVariant* v = this->property(object, kAccessible, "Parent", G_VARIANT_TYPE("(so)"));
  if (v == nullptr) return {};
  Ref out = ref_of(v);
  g_variant_unref(v);
  return out;
}

std::optional<int> Bus::index_in_parent(const Ref& object) const {
  Reply r(this->call(object, kAccessible, "GetIndexInParent", nullptr, "(i)"));
  if (!r) return std::nullopt;
  gint32 i = -1;
  g_variant_get(r.v, "(i)", &i);
  if (i < 0) return std::nullopt;
  return i;
}

std::vector<std::string> Bus::interfaces(const Ref& object) const {
  Reply r(this->call(object, kAccessible, "GetInterfaces", nullptr, "(as)"));
  std::vector<std::string> out;
  if (!r) return out;
  GVariantIter* it = nullptr;
  g_variant_get(r.v, "(as)", &it);
  const gchar* name = nullptr;
  while (g_variant_iter_next(it, "&s", &name)) out.emplace_back(name);
  g_variant_iter_free(it);
  return out;
}

std::optional<std::string> Bus::accessible_id(const Ref& object) const {
  GVariant* v = this->property(object, kAccessible, "AccessibleId", G_VARIANT_TYPE_STRING);
  if (v == nullptr) return std::nullopt;
  std::string out = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<std::string> Bus::action_names(const Ref& object) const {
  Reply r(this->call(object, "org.a11y.atspi.Action", "GetActions", nullptr, "(a(sss))"));
  std::vector<std::string> out;
  if (!r) return out;
  GVariantIter* it = nullptr;
  g_variant_get(r.v, "(a(sss))", &it);
  const gchar* name = nullptr;
  const gchar* description = nullptr;
  const gchar* keys = nullptr;
  // The first of the three is the name as shown to people ("Click"): lower-cased, it is
  // the action's own name in the toolkits on the bus.
  while (g_variant_iter_next(it, "(&s&s&s)", &name, &description, &keys)) {
    std::string n(name != nullptr ? name : "");
    for (char& c : n) c = static_cast<char>(g_ascii_tolower(c));
    out.push_back(std::move(n));
  }
  g_variant_iter_free(it);
  return out;
}

namespace {
bool yes_reply(GVariant* reply) {
  Reply r(reply);
  if (!r) return false;
  gboolean ok = FALSE;
  g_variant_get(r.v, "(b)", &ok);
  return ok != FALSE;
}
}  // namespace

bool Bus::do_action(const Ref& object, int index) const {
  return yes_reply(this->call(object, "org.a11y.atspi.Action", "DoAction",
                              g_variant_new("(i)", index), "(b)"));
}

std::optional<int> Bus::character_count(const Ref& object) const {
  GVariant* v = this->property(object, kText, "CharacterCount", G_VARIANT_TYPE_INT32);
  if (v == nullptr) return std::nullopt;
  const gint32 n = g_variant_get_int32(v);
  g_variant_unref(v);
  return n < 0 ? 0 : n;
}

bool Bus::set_text_contents(const Ref& object, const std::string& text) const {
  return yes_reply(this->call(object, "org.a11y.atspi.EditableText", "SetTextContents",
                              g_variant_new("(s)", text.c_str()), "(b)"));
}

std::optional<int> Bus::caret_offset(const Ref& object) const {
  GVariant* v = this->property(object, kText, "CaretOffset", G_VARIANT_TYPE_INT32);
  if (v == nullptr) return std::nullopt;
  const gint32 n = g_variant_get_int32(v);
  g_variant_unref(v);
  return n < 0 ? 0 : n;
}

bool Bus::set_caret_offset(const Ref& object, int offset) const {
  return yes_reply(
      this->call(object, kText, "SetCaretOffset", g_variant_new("(i)", offset), "(b)"));
}

bool Bus::insert_text(const Ref& object, int offset, const std::string& text) const {
  // The length is the text's in bytes, as the toolkits' editables take it.
  return yes_reply(this->call(object, "org.a11y.atspi.EditableText", "InsertText",
                              g_variant_new("(isi)", offset, text.c_str(),
                                            static_cast<gint32>(text.size())),
                              "(b)"));
}

bool Bus::grab_focus(const Ref& object) const {
  return yes_reply(this->call(object, kComponent, "GrabFocus", nullptr, "(b)"));
}

bool Bus::select_child(const Ref& object, int index) const {
  return yes_reply(this->call(object, "org.a11y.atspi.Selection", "SelectChild",
                              g_variant_new("(i)", index), "(b)"));
}

std::optional<double> Bus::minimum_increment(const Ref& object) const {
  GVariant* v = this->property(object, kValue, "MinimumIncrement", G_VARIANT_TYPE_DOUBLE);
  if (v == nullptr) return std::nullopt;
  const double out = g_variant_get_double(v);
  g_variant_unref(v);
  return out;
}

std::optional<std::string> Bus::document_url(const Ref& object) const {
  Reply r(this->call(object, "org.a11y.atspi.Document", "GetAttributeValue",
                     g_variant_new("(s)", "DocURL"), "(s)"));
  if (!r) return std::nullopt;
  const gchar* s = nullptr;
  g_variant_get(r.v, "(&s)", &s);
  if (s == nullptr || *s == '\0') return std::nullopt;
  return std::string(s);
}

std::optional<Rect> Bus::character_extents(const Ref& object, int offset) const {
  Reply r(this->call(object, kText, "GetCharacterExtents",
                     g_variant_new("(iu)", offset, static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)),
                     "(iiii)"));
  if (!r) return std::nullopt;
  Rect out;
  g_variant_get(r.v, "(iiii)", &out.x, &out.y, &out.width, &out.height);
  return out;
}

std::optional<int> Bus::offset_at_point(const Ref& object, std::int32_t x, std::int32_t y) const {
  Reply r(this->call(object, kText, "GetOffsetAtPoint",
                     g_variant_new("(iiu)", x, y, static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)),
                     "(i)"));
  if (!r) return std::nullopt;
  gint32 out = -1;
  g_variant_get(r.v, "(i)", &out);
  return out;
}

std::optional<Bus::TextSpan> Bus::text_at_offset(const Ref& object, int offset,
                                                 int granularity) const {
  Reply r(this->call(object, kText, "GetStringAtOffset",
                     g_variant_new("(iu)", offset, static_cast<guint32>(granularity)), "(sii)"));
  if (!r) return std::nullopt;
  const gchar* text = nullptr;
  TextSpan out;
  g_variant_get(r.v, "(&sii)", &text, &out.start, &out.end);
  return out;
}

std::optional<int> Bus::selection_count(const Ref& object) const {
  Reply r(this->call(object, kText, "GetNSelections", nullptr, "(i)"));
  if (!r) return std::nullopt;
  gint32 n = 0;
  g_variant_get(r.v, "(i)", &n);
  return n < 0 ? 0 : n;
}

std::optional<Bus::TextSpan> Bus::selection(const Ref& object, int index) const {
  Reply r(this->call(object, kText, "GetSelection", g_variant_new("(i)", index), "(ii)"));
  if (!r) return std::nullopt;
  TextSpan out;
  g_variant_get(r.v, "(ii)", &out.start, &out.end);
  return out;
}

std::optional<Rect> Bus::range_extents(const Ref& object, int start, int end) const {
  Reply r(this->call(object, kText, "GetRangeExtents",
                     g_variant_new("(iiu)", start, end,
                                   static_cast<guint32>(ATSPI_COORD_TYPE_SCREEN)),
                     "(iiii)"));
  if (!r) return std::nullopt;
  Rect out;
  g_variant_get(r.v, "(iiii)", &out.x, &out.y, &out.width, &out.height);
  return out;
}

bool Bus::follow_state_changes(const std::string& detail,
                               std::function<void(const Ref& source, bool set)> told) {
  return follow(detail, std::make_shared<Told>(std::move(told)));
}

bool Bus::follow_again(const Bus& lost) {
  bool all = true;
  for (const Followed& f : lost.followed_) all = follow(f.detail, f.told) && all;
  return all;
}

bool Bus::follow(const std::string& detail, std::shared_ptr<Told> told) {
  followed_.push_back(Followed{detail, told});
  auto on_signal = [](GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                      const gchar*, GVariant* args, gpointer data) {
    // (s detail, i set, i, v, ...): later fields differ between versions and are not read.
    if (sender == nullptr || path == nullptr || g_variant_n_children(args) < 2) return;
    GVariant* set = g_variant_get_child_value(args, 1);
    if (g_variant_is_of_type(set, G_VARIANT_TYPE_INT32)) {
      (**static_cast<std::shared_ptr<Told>*>(data))(Ref{sender, path},
                                                    g_variant_get_int32(set) != 0);
    }
    g_variant_unref(set);
  };
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      connection_, nullptr, kObjectEvents, "StateChanged", nullptr, detail.c_str(),
      G_DBUS_SIGNAL_FLAGS_NONE, on_signal, new std::shared_ptr<Told>(std::move(told)),
      [](gpointer data) { delete static_cast<std::shared_ptr<Told>*>(data); }));
  // The applications announce only what some listener asked the registry for.
  const std::string event = "object:state-changed:" + detail;
  Reply r(this->call(Ref{kRegistry, kRegistryPath}, "org.a11y.atspi.Registry",
               "RegisterEvent", g_variant_new("(s)", event.c_str()), "()"));
  return static_cast<bool>(r);
}

unsigned Bus::follow_changes(const std::string& sender, std::function<void()> told) {
  // The applications announce only what some listener asked the registry for.
  if (!change_events_asked_) {
    bool asked = true;
    for (const char* event : {"object:children-changed", "object:bounds-changed", "object:state-changed",
                              "object:property-change", "window:destroy", "window:minimize",
                              "window:restore", "window:maximize"}) {
      Reply r(this->call(Ref{kRegistry, kRegistryPath}, "org.a11y.atspi.Registry", "RegisterEvent",
                         g_variant_new("(s)", event), "()"));
      asked = asked && static_cast<bool>(r);
    }
    if (!asked) return 0;
    change_events_asked_ = true;
  }
  using Told = std::function<void()>;
  auto on_signal = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      gpointer data) { (**static_cast<std::shared_ptr<Told>*>(data))(); };
  auto shared = std::make_shared<Told>(std::move(told));
  std::array<unsigned, 2> ids{};
  const char* interfaces[] = {kObjectEvents, "org.a11y.atspi.Event.Window"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ids[i] = g_dbus_connection_signal_subscribe(
        connection_, sender.c_str(), interfaces[i], nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        on_signal, new std::shared_ptr<Told>(shared),
        [](gpointer data) { delete static_cast<std::shared_ptr<Told>*>(data); });
  }
  static std::atomic<unsigned> next_id{0};
  const unsigned id = ++next_id;
  change_follows_[id] = ids;
  return id;
}

void Bus::stop_following(unsigned id) {
  auto it = change_follows_.find(id);
  if (it == change_follows_.end()) return;
  for (unsigned sub : it->second) g_dbus_connection_signal_unsubscribe(connection_, sub);
  change_follows_.erase(it);
}

// ---- toolkit accessibility ----

namespace {

constexpr const char* kA11yService = "org.a11y.Bus";
constexpr const char* kA11yPath = "/org/a11y/bus";
constexpr const char* kA11yStatus = "org.a11y.Status";

// The process's shared session bus connection; null without one (no autolaunch).
GDBusConnection* session_bus() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return nullptr;
  GError* err = nullptr;
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (err != nullptr) g_error_free(err);
  return c;
}

std::optional<bool> read_enabled(GDBusConnection* c, int timeout_ms) {
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      c, kA11yService, kA11yPath, kProperties, "Get", g_variant_new("(ss)", kA11yStatus, "IsEnabled"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &err);
  if (err != nullptr) g_error_free(err);
  if (r == nullptr) return std::nullopt;
  Reply reply(r);
  GVariant* boxed = nullptr;
  g_variant_get(reply.v, "(v)", &boxed);
  if (boxed == nullptr) return std::nullopt;
  Reply value(boxed);
  if (!g_variant_is_of_type(value.v, G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.v) != FALSE;
}

}  // namespace

std::optional<bool> toolkit_accessibility_enabled(int call_timeout_ms) {
  GDBusConnection* c = session_bus();
  if (c == nullptr) return std::nullopt;
  auto out = read_enabled(c, call_timeout_ms);
  g_object_unref(c);
  return out;
}

bool turn_on_toolkit_accessibility(int call_timeout_ms) {
  GDBusConnection* c = session_bus();
  if (c == nullptr) return false;
  auto enabled = read_enabled(c, call_timeout_ms);
  if (enabled && !*enabled) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        c, kA11yService, kA11yPath, kProperties, "Set",
        g_variant_new("(ssv)", kA11yStatus, "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &err);
    if (err != nullptr) g_error_free(err);
    if (r != nullptr) g_variant_unref(r);
    enabled = read_enabled(c, call_timeout_ms);
  }
  g_object_unref(c);
  return enabled.value_or(false);
}

bool wake_chromium_accessibility(int call_timeout_ms) {
  static std::once_flag once;
  static std::atomic<bool> on{false};
  std::call_once(once, [call_timeout_ms] { on.store(turn_on_toolkit_accessibility(call_timeout_ms)); });
  return on.load();
}

}  // namespace orvane::platform::atspi
