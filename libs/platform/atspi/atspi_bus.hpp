// A reader of the accessibility bus (AT-SPI) over a D-Bus connection of its own.
//
// GTK puts this process's own widgets on the same bus through libatspi, which keeps one
// process-wide connection: a libatspi call, on whatever thread it is made, dispatches
// everything that connection holds on that thread, GTK's handlers of its widgets included.
// A process that shows GTK windows therefore never calls libatspi from a thread of its own:
// it reads the bus through this class, and GTK keeps serving its widgets on its main loop.
//
// Calls block for at most the call timeout each; a failed call answers none, 0 or false.
// Roles and states are libatspi's numbers (AtspiRole, AtspiStateType).
#pragma once

#include <cstdint>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;
typedef struct _GVariantType GVariantType;

namespace orvane::platform::atspi {

// One object on the bus: the unique name of its application's connection and its path.
struct Ref {
  std::string bus;
  std::string path;
  // False for the bus's null object and for an unread one.
  explicit operator bool() const;
  bool operator==(const Ref&) const = default;
};

using Rect = base::IntRect;

// The states of an object as the bus sends them: two 32-bit words of state bits.
class States {
 public:
  States() = default;
  States(std::uint32_t low, std::uint32_t high)
      : bits_(low | (static_cast<std::uint64_t>(high) << 32)) {}
  bool has(int state) const { return state >= 0 && state < 64 && ((bits_ >> state) & 1U) != 0; }

 private:
  std::uint64_t bits_ = 0;
};

// A value's range and where it stands in it.
struct ValueRange {
  double min = 0;
  double max = 0;
  double current = 0;
};

class Bus {
 public:
  // Connects to the accessibility bus: the one named by AT_SPI_BUS_ADDRESS, else the one
  // the session bus tells of. Fails as `unavailable` when there is no session bus to ask,
  // otherwise as `failed` with the reason.
  static Result<std::unique_ptr<Bus>> connect(int call_timeout_ms);
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // The desktop, whose children are the applications on the bus.
  static Ref desktop();

  // Whether the connection was lost (the bus went away).
  bool closed() const;

  // Another reader of the same connection whose calls each wait at most `call_timeout_ms`.
  // It may be used on any one thread while this reader serves another: each call waits for
  // its own answer, so a slow application holds only the thread that asked it. It follows
  // no announcements and leaves the connection open when it goes.
  std::unique_ptr<Bus> view(int call_timeout_ms) const;
  // Whether a call of this reader ran out of time (the application did not answer).
  bool timed_out() const { return timed_out_; }

  int child_count(const Ref& object) const;
  Ref child_at(const Ref& object, int index) const;
  std::optional<int> role(const Ref& object) const;
  States states(const Ref& object) const;
  std::optional<std::string> name(const Ref& object) const;
  // The process of the object's application.
  std::optional<std::uint32_t> process_id(const Ref& object) const;
  // Screen coordinates; none for an object without a component.
  std::optional<Rect> extents(const Ref& object) const;
  Ref accessible_at_point(const Ref& object, std::int32_t x, std::int32_t y) const;
  // The first object below `root` (in tree order) that has `state`.
  Ref first_with_state(const Ref& root, int state) const;
  // At most `count` objects below `root`, in tree order, that have every one of `states`.
  std::vector<Ref> with_states(const Ref& root, const std::vector<int>& states, int count) const;
  // The characters from `start` to `end` of an object with text.
  std::optional<std::string> text(const Ref& object, std::int32_t start, std::int32_t end) const;
  std::optional<ValueRange> value(const Ref& object) const;
  bool set_value(const Ref& object, double to) const;

  // All children in one call.
  std::optional<std::vector<Ref>> children(const Ref& object) const;
  Ref parent(const Ref& object) const;
  std::optional<int> index_in_parent(const Ref& object) const;
  // The interfaces the object offers ("org.a11y.atspi.Action", ...).
  std::vector<std::string> interfaces(const Ref& object) const;
  // The id its application gave it; none when unset or unreadable.
  std::optional<std::string> accessible_id(const Ref& object) const;
  // The names of its actions, in index order, lower-cased ("click", "press").
  std::vector<std::string> action_names(const Ref& object) const;
  // True only when the application answered that it did the action.
  bool do_action(const Ref& object, int index) const;
  std::optional<int> character_count(const Ref& object) const;
  bool set_text_contents(const Ref& object, const std::string& text) const;
  // Where the caret of an object with text stands (a character offset).
  std::optional<int> caret_offset(const Ref& object) const;
  bool set_caret_offset(const Ref& object, int offset) const;
  // Inserts UTF-8 text at a character offset of an editable object.
  bool insert_text(const Ref& object, int offset, const std::string& text) const;
  bool grab_focus(const Ref& object) const;
  bool select_child(const Ref& object, int index) const;
  std::optional<double> minimum_increment(const Ref& object) const;
  // The address of the document the object shows (web pages).
  std::optional<std::string> document_url(const Ref& object) const;
  // The object at a character offset's place: its box in screen pixels.
  std::optional<Rect> character_extents(const Ref& object, int offset) const;
  // The character offset at a screen point; -1 when there is none.
  std::optional<int> offset_at_point(const Ref& object, std::int32_t x, std::int32_t y) const;
  // The piece of text holding a character offset, by granularity (AtspiTextGranularity: 0
  // character, 3 line, 4 paragraph): its offsets [start, end).
  struct TextSpan {
    std::int32_t start = 0;
    std::int32_t end = 0;
  };
  std::optional<TextSpan> text_at_offset(const Ref& object, int offset, int granularity) const;
  // The selected ranges of an object with text: how many, and one by index.
  std::optional<int> selection_count(const Ref& object) const;
  std::optional<TextSpan> selection(const Ref& object, int index) const;
  // The box of the characters [start, end) in screen pixels.
  std::optional<Rect> range_extents(const Ref& object, int start, int end) const;

  // Asks the applications to announce "object:state-changed:<detail>" and follows the
  // announcements: `told` gets the object and whether the state is now set. `told` runs on
  // the thread whose default main context was current here, while that context runs.
  bool follow_state_changes(const std::string& detail,
                            std::function<void(const Ref& source, bool set)> told);
  // Follows on this connection, with the same receivers, every announcement that `lost` (a
  // connection that went away) followed: the applications on a restarted bus know nothing
  // of what was asked before. False when an announcement could not be asked for.
  bool follow_again(const Bus& lost);

  // Follows every change announcement (objects added or removed, moved or resized, states
  // and properties; windows closed, minimised or restored) of the application whose
  // connection is `sender`: `told` runs on the thread whose default main context was
  // current here, while that context runs. Answers the id to stop following with; 0 when
  // the announcements could not be asked for.
  unsigned follow_changes(const std::string& sender, std::function<void()> told);
  // Stops following what follow_changes started on this connection; other ids are ignored.
  void stop_following(unsigned id);

 private:
  using Told = std::function<void(const Ref& source, bool set)>;
  struct Followed {
    std::string detail;
    std::shared_ptr<Told> told;
  };

  Bus(GDBusConnection* connection, int call_timeout_ms, bool owner = true)
      : connection_(connection), timeout_ms_(call_timeout_ms), owner_(owner) {}
  GVariant* call(const Ref& object, const char* interface, const char* method, GVariant* args,
                 const char* reply_type) const;
  GVariant* property(const Ref& object, const char* interface, const char* name,
                     const GVariantType* type) const;
  bool follow(const std::string& detail, std::shared_ptr<Told> told);

  GDBusConnection* connection_;
  int timeout_ms_;
  bool owner_ = true;
  mutable bool timed_out_ = false;
  std::vector<unsigned> subscriptions_;
  std::vector<Followed> followed_;
  // follow_changes: its two subscriptions under the id it answered (ids are never reused
  // in the process, so an id of a lost connection matches nothing here).
  std::map<unsigned, std::array<unsigned, 2>> change_follows_;
  bool change_events_asked_ = false;
};

// Toolkit accessibility, as the session bus's accessibility service (org.a11y.Status
// IsEnabled) tells it: Chromium and the applications built on it put their web contents on
// the accessibility bus only while it is on. None when the session bus cannot tell.
std::optional<bool> toolkit_accessibility_enabled(int call_timeout_ms);
// Turns toolkit accessibility on when it is off; true when it is on afterwards.
bool turn_on_toolkit_accessibility(int call_timeout_ms);
// turn_on_toolkit_accessibility once per process: the first call asks, the
// later ones answer what it found. True when it is on (or was turned on). Without a session
// bus it does nothing and answers false.
bool wake_chromium_accessibility(int call_timeout_ms = 500);

}  // namespace orvane::platform::atspi
