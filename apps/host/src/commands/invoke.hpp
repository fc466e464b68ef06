// How a page's call reaches a command: the grant check, name matching, argument decoding,
// the command's body, and exactly one answer.
//
// Bodies are installed by the modules that own them, one line per command, into a
// `Bodies` table that the desktop shell builds once at start-up:
//
//   void install_recording_commands(commands::Bodies& b) {
//     b.sync("stop_recording", [](const commands::Args& a) -> commands::Answer {
//       return stop(a.shared<hub::Hub>("hub"));
//     });
//     b.async("capture_ocr", [](commands::Args a, commands::Finish done) {
//       done(read_text(a.get<std::string>("captureId")));
//     });
//   }
//
// A command without a body still decodes its page arguments (it takes no shared objects,
// having no body to hand them to) and then answers "<name>: not available in this build".
//
// Page arguments reach a body as these C++ types (optional ones as std::optional of them):
//   string -> std::string          bool -> bool              u32 -> std::uint32_t
//   u64 -> std::uint64_t           f64 -> double             json -> json::Value
//   strings -> std::vector<std::string>                      bytes -> std::vector<std::uint8_t>
//   point -> std::array<double, 2> enum -> Variant
//   record -> the type installed with Bodies::record<T>, else json::Value (the object or
//             array as it came, checked against the record's declared fields)
//   records -> std::vector of the same
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "commands/shared_state.hpp"
#include "commands/table.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {
class Reader;
}
namespace orvane::runtime {
class Runtime;
}

namespace orvane::commands {

// The origin of the pages served from the program's embedded assets. Only pages of this
// origin may call the program's commands.
inline constexpr std::string_view kLocalOrigin = "orvane://localhost";
// Exact comparison: no prefix, no case folding, no trailing slash.
bool is_local_origin(std::string_view origin);

// Who made a call.
struct Caller {
  std::string window_label;
  std::string origin;  // "scheme://host[:port]" of the calling page
  // Whether the calling web view is the single web view of a window.
  bool is_webview_window = true;
};

// What the page sent: a JSON value (normally an object of arguments) or raw bytes.
class Payload {
 public:
  Payload();  // JSON null
  static Payload json(json::Value value);
  static Payload bytes(std::string data);
  bool is_bytes() const { return bytes_ != nullptr; }
  // The JSON value; JSON null for a bytes payload.
  const json::Value& value() const;
  const std::string& data() const;  // the bytes; empty for a JSON payload

 private:
  std::shared_ptr<const json::Value> value_;
  std::shared_ptr<const std::string> bytes_;
};

// What goes back to the page: on success the JSON text of the result, or the raw bytes of
// a bytes answer (`raw`); on failure the JSON text of the error (a JSON string holding its
// display text).
struct Reply {
  bool ok = false;
  std::string body;
  bool raw = false;
};
using Respond = std::function<void(Reply)>;

// A command's outcome: its result as JSON (null when it has none) or an error whose text
// the page receives unchanged. A result made by `bytes_answer` goes to the page as raw
// bytes, not JSON.
using Answer = Result<json::Value>;
// The result of a command that answers raw bytes (a picture, say).
json::Value bytes_answer(std::string_view bytes);

// An enumeration argument: the index of the word in the table and the word.
struct Variant {
  std::size_t index = 0;
  std::string_view name;
};

// The decoded parameters of one call, handed to its body.
class Args {
 public:
  const Command& command() const { return *command_; }
  const Caller& caller() const { return caller_; }
  // The application handle: through it the shared objects are reached.
  SharedState& app() const { return *state_; }
  // The calling window's label (commands that declare the window only).
  const std::string& window() const { return caller_.window_label; }
  // The runtime the call came through: an async body awaits answers on its timers, so that
  // a wait for a reply holds no thread. Null only for a handler made without one.
  const std::shared_ptr<runtime::Runtime>& runtime() const { return runtime_; }

  // The shared object under a declared key ("hub", "store", ...).
  template <class T>
  T& shared(std::string_view key) const {
    const auto* held = std::any_cast<SharedState::Entry>(&value_of(key));
    if (held == nullptr || held->type != std::type_index(typeid(T))) {
      throw std::logic_error("no shared object of that type under " + std::string(key));
    }
    return *static_cast<T*>(held->object.get());
  }
  // The same, as the shared pointer the registry holds (for work that outlives the call).
  template <class T>
  std::shared_ptr<T> shared_ptr(std::string_view key) const {
    (void)shared<T>(key);
    return std::static_pointer_cast<T>(std::any_cast<SharedState::Entry>(value_of(key)).object);
  }
  // A page argument under its key, as the type listed above.
  template <class T>
  const T& get(std::string_view key) const {
    const T* v = std::any_cast<T>(&value_of(key));
    if (v == nullptr) {
      throw std::logic_error("argument " + std::string(key) + " of " + std::string(command_->name) +
                             " asked for as another type");
    }
    return *v;
  }

 private:
  friend class Handler;
  const std::any& value_of(std::string_view key) const;

  const Command* command_ = nullptr;
  Caller caller_;
  std::shared_ptr<SharedState> state_;
  std::shared_ptr<runtime::Runtime> runtime_;
  std::vector<std::any> values_;  // one per parameter, in declaration order
};

// Finishes an asynchronous command: call it once with the answer. When every copy is gone
// without a call, the page is answered with an error, so no call stays pending.
class Finish {
 public:
  void operator()(Answer answer) const;

 private:
  friend class Handler;
  struct Once;
  explicit Finish(std::shared_ptr<Once> once) : once_(std::move(once)) {}
  std::shared_ptr<Once> once_;
};

using SyncBody = std::function<Answer(const Args&)>;
using AsyncBody = std::function<void(Args, Finish)>;

// Reads one record argument into a typed value (see Bodies::record): T, std::optional<T>
// (`absent` makes an empty one without reading) or std::vector<T>.
enum class RecordUse : std::uint8_t { one, optional, absent, list };
using RecordReader = Status (*)(json::Reader* r, std::any& out, RecordUse use);

// The bodies of the commands, filled once at start-up and read-only afterwards.
class Bodies {
 public:
  // Installs the body of a wrapper or inline command, or of an async command. A name that
  // is not in the table, a body of the wrong kind, or a second body for one command is
  // noted in problems() and not installed.
  void sync(std::string_view name, SyncBody body);
  void async(std::string_view name, AsyncBody body);
  // Reads the record `name` of the table as T through `read_json(json::Reader&, T&)`
  // (commands/record_reader.hpp).
  void record_reader(std::string_view name, RecordReader reader);
  template <class T>
  void record(std::string_view name);

  const SyncBody* sync_body(std::string_view name) const;
  const AsyncBody* async_body(std::string_view name) const;
  RecordReader reader_of(std::string_view record) const;
  bool has_body(std::string_view name) const;
  // What could not be installed; empty when everything was.
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  bool admit(std::string_view name, CommandKind want_async);
  std::map<std::string, SyncBody, std::less<>> sync_;
  std::map<std::string, AsyncBody, std::less<>> async_;
  std::map<std::string, RecordReader, std::less<>> readers_;
  std::vector<std::string> problems_;
};

// The check the shell makes before it runs one of its own built-in commands (identifiers
// beginning "plugin:"): nothing when the calling window holds a grant for it, else the
// refusal. Built by the shell from the window grants of the application configuration.
using ShellGrantCheck = std::function<Status(std::string_view identifier, const Caller&)>;

// The gate of every page call. The program's own commands are admitted only from pages of
// the local origin; built-in shell commands go through `shell` (refused without it).
// A refusal's text is "Command " + identifier + " not allowed by ACL" (or the shell's own).
Status check_call(std::string_view identifier, const Caller& caller,
                  const ShellGrantCheck& shell = {});

class Handler {
 public:
  Handler(std::shared_ptr<const Bodies> bodies, std::shared_ptr<runtime::Runtime> runtime,
          ShellGrantCheck shell = {});

  // Takes one page call and answers it exactly once through `respond`: now for a refused
  // call, an unknown name and the commands that run on this thread, later (from the
  // runtime) for async commands. Answers true when the call reached a command.
  bool invoke(std::string_view name, Payload payload, Caller caller,
              std::shared_ptr<SharedState> state, Respond respond) const;

 private:
  struct Call;
  void run(std::shared_ptr<Call> call) const;

  std::shared_ptr<const Bodies> bodies_;
  std::shared_ptr<runtime::Runtime> runtime_;
  ShellGrantCheck shell_;
};

// Texts of refused calls.
std::string not_found_text(std::string_view name);    // Command <name> not found
std::string not_allowed_text(std::string_view name);  // Command <name> not allowed by ACL
std::string not_available_text(std::string_view name);
inline constexpr std::string_view kNotAWebviewWindow = "current webview is not a WebviewWindow";

// The reply for an answer: the result's JSON text (the bytes themselves for a bytes
// answer), or the error's text as a JSON string.
Reply reply_of(const Answer& answer);

}  // namespace orvane::commands
