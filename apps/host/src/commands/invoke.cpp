#include "commands/invoke.hpp"

#include <array>
#include <atomic>
#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "orvane/base/stall_watch.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/json/messages.hpp"
#include "orvane/json/reader.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace orvane::commands {

namespace {

constexpr std::string_view kShellPrefix = "plugin:";

// ---- texts ----

std::string invalid_args(const Command& c, const Param& p, std::string_view cause) {
  std::string t = "invalid args `";
  t += p.key;
  t += "` for command `";
  t += c.name;
  t += "`: ";
  t += cause;
  return t;
}

std::string missing_key(const Command& c, const Param& p) {
  std::string t = "command ";
  t += c.name;
  t += " missing required key ";
  t += p.key;
  return t;
}

std::string bytes_payload(const Command& c, const Param& p) {
  std::string t = "command ";
  t += c.name;
  t += " expected a value for key ";
  t += p.key;
  t += " but the IPC call used a bytes payload";
  return t;
}

std::string state_missing(const Command& c, const Param& p) {
  std::string t = "state not managed for field `";
  t += p.key;
  t += "` on command `";
  t += c.name;
  t += "`. You must call `.manage()` before using this command";
  return t;
}

// ---- reading values ----

template <class T>
void put(std::any& out, T value, bool optional) {
  if (optional) {
    out = std::optional<T>(std::move(value));
  } else {
    out = std::move(value);
  }
}

Status read_generic_record(json::Reader& r, const RecordShape& shape, json::Value& out);

// One value of a page kind, as JSON (the generic form records keep).
Status read_as_json(json::Reader& r, ParamKind kind, std::uint16_t ref, json::Value& out) {
  switch (kind) {
    case ParamKind::string: {
      std::string s;
      ORVANE_TRY(r.read_string(s));
      out = std::move(s);
      return {};
    }
    case ParamKind::boolean: {
      bool b = false;
      ORVANE_TRY(r.read_bool(b));
      out = b;
      return {};
    }
    case ParamKind::u32: {
      std::uint32_t v = 0;
      ORVANE_TRY(json::read_json(r, v));
      out = v;
      return {};
    }
    case ParamKind::u64: {
      std::uint64_t v = 0;
      ORVANE_TRY(json::read_json(r, v));
      out = v;
      return {};
    }
    case ParamKind::f64: {
      double v = 0;
      ORVANE_TRY(json::read_json(r, v));
      out = v;
      return {};
    }
    case ParamKind::strings: {
      std::vector<std::string> v;
      ORVANE_TRY(json::read_json(r, v));
      out = std::move(v);
      return {};
    }
    case ParamKind::bytes: {
      std::vector<std::uint8_t> v;
      ORVANE_TRY(json::read_json(r, v));
      out = std::move(v);
      return {};
    }
    case ParamKind::point: {
      std::array<double, 2> v{};
      ORVANE_TRY(json::read_json(r, v));
      out = json::Value::array({v[0], v[1]});
      return {};
    }
    case ParamKind::enumeration: {
      const Enumeration& e = enumerations()[ref];
      std::size_t index = 0;
      ORVANE_TRY(r.read_enum(e.values, index));
      out = std::string(e.values[index]);
      return {};
    }
    case ParamKind::record:
      return read_generic_record(r, records()[ref], out);
    case ParamKind::records: {
      const RecordShape& shape = records()[ref];
      json::Value list = json::Value::array();
      ORVANE_TRY(r.read_seq("a sequence", [&](json::Reader& e) -> Status {
        json::Value item;
        ORVANE_TRY(read_generic_record(e, shape, item));
        list.push_back(std::move(item));
        return {};
      }));
      out = std::move(list);
      return {};
    }
    case ParamKind::json:
    default:
      return r.read_value(out);
  }
}

struct Slot {
  const RecordField* field = nullptr;
  json::Value value;
  bool set = false;
};

Status read_slot(json::Reader& r, void* target) {
  Slot& s = *static_cast<Slot*>(target);
  if (s.field->presence == FieldPresence::optional) {
    bool present = false;
    ORVANE_TRY(r.read_option(present));
    if (!present) return {};
  }
  ORVANE_TRY(read_as_json(r, s.field->kind, s.field->ref, s.value));
  s.set = true;
  return {};
}

// A record read by its declared fields (or kept whole when it is open), as a JSON object
// holding the fields that came, in field order.
Status read_generic_record(json::Reader& r, const RecordShape& shape, json::Value& out) {
  if (shape.open) {
    json::Value v;
    ORVANE_TRY(r.read_value(v));
    if (!v.is_object() && !v.is_array())
      return fail(json::invalid_type(json::found(v), shape.expected));
    out = std::move(v);
    return {};
  }
  std::vector<Slot> slots(shape.fields.size());
  std::vector<json::Field> fields(shape.fields.size());
  for (std::size_t i = 0; i < shape.fields.size(); ++i) {
    const RecordField& f = shape.fields[i];
    slots[i].field = &f;
    json::Presence presence = f.presence == FieldPresence::required   ? json::Presence::Required
                              : f.presence == FieldPresence::optional ? json::Presence::Optional
                                                                      : json::Presence::Defaulted;
    fields[i] = json::Field{f.key, presence, false, &read_slot, &slots[i]};
  }
  ORVANE_TRY(r.read_record(shape.expected, std::span<const json::Field>(fields)));
  json::Value obj = json::Value::object();
  for (auto& s : slots) {
    if (s.set) obj[std::string(s.field->key)] = std::move(s.value);
  }
  out = std::move(obj);
  return {};
}

// A page argument that is present (and not a null given for an optional one).
Status read_param(json::Reader& r, const Param& p, const Bodies& bodies, std::any& out) {
  const bool opt = p.optional;
  switch (p.kind) {
    case ParamKind::string: {
      std::string s;
      ORVANE_TRY(r.read_string(s));
      put(out, std::move(s), opt);
      return {};
    }
    case ParamKind::boolean: {
      bool b = false;
      ORVANE_TRY(r.read_bool(b));
      put(out, b, opt);
      return {};
    }
    case ParamKind::u32: {
      std::uint32_t v = 0;
      ORVANE_TRY(json::read_json(r, v));
      put(out, v, opt);
      return {};
    }
    case ParamKind::u64: {
      std::uint64_t v = 0;
      ORVANE_TRY(json::read_json(r, v));
      put(out, v, opt);
      return {};
    }
    case ParamKind::f64: {
      double v = 0;
      ORVANE_TRY(json::read_json(r, v));
      put(out, v, opt);
      return {};
    }
    case ParamKind::json: {
      json::Value v;
      ORVANE_TRY(r.read_value(v));
      put(out, std::move(v), opt);
      return {};
    }
    case ParamKind::strings: {
      std::vector<std::string> v;
      ORVANE_TRY(json::read_json(r, v));
      put(out, std::move(v), opt);
      return {};
    }
    case ParamKind::bytes: {
      std::vector<std::uint8_t> v;
      ORVANE_TRY(json::read_json(r, v));
      put(out, std::move(v), opt);
      return {};
    }
    case ParamKind::point: {
      std::array<double, 2> v{};
      ORVANE_TRY(json::read_json(r, v));
      put(out, v, opt);
      return {};
    }
    case ParamKind::enumeration: {
      const Enumeration& e = enumerations()[p.ref];
      std::size_t index = 0;
      ORVANE_TRY(r.read_enum(e.values, index));
      put(out, Variant{index, e.values[index]}, opt);
      return {};
    }
    case ParamKind::record:
    case ParamKind::records: {
      const RecordShape& shape = records()[p.ref];
      const bool list = p.kind == ParamKind::records;
      if (RecordReader typed = bodies.reader_of(shape.name)) {
        return typed(&r, out, list ? RecordUse::list : opt ? RecordUse::optional : RecordUse::one);
      }
      json::Value v;
      ORVANE_TRY(read_as_json(r, p.kind, p.ref, v));
      if (list) {
        std::vector<json::Value> items;
        items.reserve(v.size());
        for (auto& item : v) items.push_back(std::move(item));
        put(out, std::move(items), opt);
      } else {
        put(out, std::move(v), opt);
      }
      return {};
    }
    default:
      return fail("not a page argument");
  }
}

// The value of an optional argument that was left out or sent as null.
void put_none(const Param& p, const Bodies& bodies, std::any& out) {
  switch (p.kind) {
    case ParamKind::string:
      out = std::optional<std::string>();
      return;
    case ParamKind::boolean:
      out = std::optional<bool>();
      return;
    case ParamKind::u32:
      out = std::optional<std::uint32_t>();
      return;
    case ParamKind::u64:
      out = std::optional<std::uint64_t>();
      return;
    case ParamKind::f64:
      out = std::optional<double>();
      return;
    case ParamKind::json:
      out = std::optional<json::Value>();
      return;
    case ParamKind::strings:
      out = std::optional<std::vector<std::string>>();
      return;
    case ParamKind::bytes:
      out = std::optional<std::vector<std::uint8_t>>();
      return;
    case ParamKind::point:
      out = std::optional<std::array<double, 2>>();
      return;
    case ParamKind::enumeration:
      out = std::optional<Variant>();
      return;
    case ParamKind::record:
      if (RecordReader typed = bodies.reader_of(records()[p.ref].name)) {
        (void)typed(nullptr, out, RecordUse::absent);
      } else {
        out = std::optional<json::Value>();
      }
      return;
    case ParamKind::records:
      out = std::optional<std::vector<json::Value>>();
      return;
    default:
      return;
  }
}

// Reads one page argument; answers the refusal text when it cannot be read.
std::optional<std::string> decode_page_param(const Command& c, const Param& p,
                                             const Payload& payload, const Bodies& bodies,
                                             std::any& out) {
  if (payload.is_bytes()) return invalid_args(c, p, bytes_payload(c, p));
  const json::Value& v = payload.value();
  const json::Value* member = nullptr;
  if (v.is_object()) {
    auto it = v.find(std::string(p.key));
    if (it != v.end()) member = &*it;
  }
  if (member == nullptr) {
    if (p.optional) {
      put_none(p, bodies, out);
      return std::nullopt;
    }
    return invalid_args(c, p, missing_key(c, p));
  }
  if (p.optional && member->is_null()) {
    put_none(p, bodies, out);
    return std::nullopt;
  }
  Status st =
      json::decode_value(*member, [&](json::Reader& r) { return read_param(r, p, bodies, out); });
  if (!st.ok()) return invalid_args(c, p, st.error_text());
  return std::nullopt;
}

void report_abnormal_end(std::string_view name, std::string message) {
  base::PanicInfo info;
  info.thread_name =
      base::current_thread_name().empty() ? "<unnamed>" : base::current_thread_name();
  info.message = "command " + std::string(name) + ": " + std::move(message);
  base::report_panic(info);
}

}  // namespace

// ---- origin, payload, texts ----

bool is_local_origin(std::string_view origin) {
  return origin == kLocalOrigin;
}

Payload::Payload() : value_(std::make_shared<const json::Value>()) {}

Payload Payload::json(json::Value value) {
  Payload p;
  p.value_ = std::make_shared<const json::Value>(std::move(value));
  return p;
}

Payload Payload::bytes(std::string data) {
  Payload p;
  p.bytes_ = std::make_shared<const std::string>(std::move(data));
  return p;
}

const json::Value& Payload::value() const {
  return *value_;
}

const std::string& Payload::data() const {
  static const std::string empty;
  return bytes_ ? *bytes_ : empty;
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_available_text(std::string_view name) {
  return std::string(name) + ": not available in this build";
}

json::Value bytes_answer(std::string_view bytes) {
  return json::Value::binary(json::Value::binary_t::container_type(bytes.begin(), bytes.end()));
}

Reply reply_of(const Answer& answer) {
  if (answer.ok()) {
    const json::Value& v = answer.value();
    if (v.is_binary()) {
      const auto& b = v.get_binary();
      return Reply{true, std::string(b.begin(), b.end()), true};
    }
    return Reply{true, json::write(v)};
  }
  return Reply{false, json::json_string(answer.error().text())};
}

// ---- args ----

const std::any& Args::value_of(std::string_view key) const {
  for (std::size_t i = 0; i < command_->params.size(); ++i) {
    if (command_->params[i].key == key) return values_[i];
  }
  throw std::logic_error(std::string(command_->name) + " has no parameter " + std::string(key));
}

// ---- answering once ----

struct Finish::Once {
  Once(std::string_view command, Respond r) : name(command), respond(std::move(r)) {}
  ~Once() {
    if (!done.exchange(true)) {
      respond(reply_of(fail(std::string(name) + ": the command ended without an answer")));
    }
  }
  void answer(Reply reply) {
    if (done.exchange(true)) return;
    respond(std::move(reply));
  }
  std::string_view name;
  Respond respond;
  std::atomic<bool> done{false};
};

void Finish::operator()(Answer answer) const {
  if (once_) once_->answer(reply_of(answer));
}

// ---- bodies ----

bool Bodies::admit(std::string_view name, CommandKind want) {
  const Command* c = find_command(name);
  if (c == nullptr) {
    problems_.push_back(std::string(name) + ": no such command");
    return false;
  }
  const bool is_async = c->kind == CommandKind::async;
  if (is_async != (want == CommandKind::async)) {
    problems_.push_back(std::string(name) +
                        (want == CommandKind::async ? ": an async" : ": a sync") +
                        " body for a command of kind " + std::string(kind_name(c->kind)));
    return false;
  }
  if (has_body(name)) {
    problems_.push_back(std::string(name) + ": a second body");
    return false;
  }
  return true;
}

void Bodies::sync(std::string_view name, SyncBody body) {
  if (admit(name, CommandKind::wrapper)) sync_.emplace(std::string(name), std::move(body));
}

void Bodies::async(std::string_view name, AsyncBody body) {
  if (admit(name, CommandKind::async)) async_.emplace(std::string(name), std::move(body));
}

void Bodies::record_reader(std::string_view name, RecordReader reader) {
  if (find_record(name) == nullptr) {
    problems_.push_back(std::string(name) + ": no such record");
    return;
  }
  if (!readers_.emplace(std::string(name), reader).second) {
    problems_.push_back(std::string(name) + ": a second reader");
  }
}

const SyncBody* Bodies::sync_body(std::string_view name) const {
  auto it = sync_.find(name);
  return it == sync_.end() ? nullptr : &it->second;
}

const AsyncBody* Bodies::async_body(std::string_view name) const {
  auto it = async_.find(name);
  return it == async_.end() ? nullptr : &it->second;
}

RecordReader Bodies::reader_of(std::string_view record) const {
  auto it = readers_.find(record);
  return it == readers_.end() ? nullptr : it->second;
}

bool Bodies::has_body(std::string_view name) const {
  return sync_.count(name) != 0 || async_.count(name) != 0;
}

// ---- the gate ----

Status check_call(std::string_view identifier, const Caller& caller, const ShellGrantCheck& shell) {
  if (identifier.substr(0, kShellPrefix.size()) == kShellPrefix) {
    if (!shell) return fail(ErrorKind::denied, not_allowed_text(identifier));
    return shell(identifier, caller);
  }
  if (!is_local_origin(caller.origin)) return fail(ErrorKind::denied, not_allowed_text(identifier));
  return {};
}

// ---- the handler ----

struct Handler::Call {
  const Command* command = nullptr;
  Payload payload;
  Caller caller;
  std::shared_ptr<SharedState> state;
  std::shared_ptr<Finish::Once> once;
};

Handler::Handler(std::shared_ptr<const Bodies> bodies, std::shared_ptr<runtime::Runtime> runtime,
                 ShellGrantCheck shell)
    : bodies_(std::move(bodies)), runtime_(std::move(runtime)), shell_(std::move(shell)) {}

bool Handler::invoke(std::string_view name, Payload payload, Caller caller,
                     std::shared_ptr<SharedState> state, Respond respond) const {
  if (Status gate = check_call(name, caller, shell_); !gate.ok()) {
    respond(reply_of(gate.error()));
    return false;
  }
  const Command* command = find_command(name);
  if (command == nullptr) {
    respond(reply_of(fail(not_found_text(name))));
    return false;
  }
  auto call = std::make_shared<Call>();
  call->command = command;
  call->payload = std::move(payload);
  call->caller = std::move(caller);
  call->state = state ? std::move(state) : std::make_shared<SharedState>();
  call->once = std::make_shared<Finish::Once>(command->name, std::move(respond));
  if (command->kind != CommandKind::async) {
    base::stall::JobScope job(command->name);
    run(std::move(call));
    return true;
  }
  // An async command's body reads files and pictures, recognises text, asks other
  // programs: it runs on the runtime's blocking pool, never on one of its workers.
  auto once = call->once;
  if (!runtime_) {
    once->answer(reply_of(fail(std::string(name) + ": the program is shutting down")));
    return true;
  }
  runtime_->blocking().submit(
      std::string(command->name),
      [bodies = bodies_, runtime = runtime_, call = std::move(call)]() mutable {
        Handler(bodies, std::move(runtime)).run(std::move(call));
      },
      [once](Status st) {
        if (!st.ok())
          once->answer(reply_of(fail(std::string(once->name) + ": the program is shutting down")));
      });
  return true;
}

void Handler::run(std::shared_ptr<Call> call) const {
  const Command& c = *call->command;
  auto once = std::move(call->once);
  try {
    const SyncBody* sync = bodies_ ? bodies_->sync_body(c.name) : nullptr;
    const AsyncBody* async = bodies_ ? bodies_->async_body(c.name) : nullptr;
    const bool has_body = sync != nullptr || async != nullptr;
    static const Bodies kNone;
    const Bodies& bodies = bodies_ ? *bodies_ : kNone;

    Args args;
    args.command_ = &c;
    args.caller_ = call->caller;
    args.state_ = call->state;
    args.runtime_ = runtime_;
    args.values_.resize(c.params.size());
    for (std::size_t i = 0; i < c.params.size(); ++i) {
      const Param& p = c.params[i];
      if (is_injected(p.kind)) {
        // Values taken without the page are only taken for a body that uses them.
        if (!has_body) continue;
        if (p.kind == ParamKind::window && !call->caller.is_webview_window) {
          once->answer(reply_of(fail(std::string(kNotAWebviewWindow))));
          return;
        }
        if (p.kind == ParamKind::shared) {
          auto held = call->state->entry(shared_types()[p.ref]);
          if (!held) {
            once->answer(reply_of(fail(state_missing(c, p))));
            return;
          }
          args.values_[i] = std::move(*held);
        }
        continue;
      }
      if (auto refused = decode_page_param(c, p, call->payload, bodies, args.values_[i])) {
        once->answer(reply_of(fail(std::move(*refused))));
        return;
      }
    }
    if (sync != nullptr) {
      once->answer(reply_of((*sync)(args)));
    } else if (async != nullptr) {
      (*async)(std::move(args), Finish(once));
    } else {
      once->answer(reply_of(fail(not_available_text(c.name))));
    }
  } catch (const std::exception& e) {
    report_abnormal_end(c.name, e.what());
    once->answer(reply_of(fail(std::string(c.name) + ": the command ended abnormally")));
  } catch (...) {
    report_abnormal_end(c.name, "a panic carrying no message");
    once->answer(reply_of(fail(std::string(c.name) + ": the command ended abnormally")));
  }
}

std::string_view kind_name(CommandKind kind) {
  switch (kind) {
    case CommandKind::wrapper:
      return "wrapper";
    case CommandKind::inline_:
      return "inline";
    case CommandKind::async:
      return "async";
  }
  return "wrapper";
}

}  // namespace orvane::commands
