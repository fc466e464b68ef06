// The command table: every command a page may call, with its kind, its parameters in the
// order they are read, and the area that owns it. Generated at build time from
// commands.table; this header only describes the generated data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::commands {

// Where a command runs.
enum class CommandKind : std::uint8_t {
  wrapper,  // on the thread that delivers page calls
  inline_,  // the same; small bodies answered inside the handler
  async,    // a task on the asynchronous runtime
};

// What one parameter is.
enum class ParamKind : std::uint8_t {
  // Sent by the page.
  string,
  boolean,
  u32,
  u64,
  f64,
  json,
  strings,
  bytes,
  point,
  enumeration,  // `ref` indexes enumerations()
  record,       // `ref` indexes records()
  records,      // a list of records; `ref` indexes records()
  // Taken without the page.
  app,
  window,
  shared,  // `ref` indexes shared_types()
};

// Whether a kind is taken without the page.
constexpr bool is_injected(ParamKind k) {
  return k == ParamKind::app || k == ParamKind::window || k == ParamKind::shared;
}

// How a record field may be given.
enum class FieldPresence : std::uint8_t { required, optional, defaulted };

struct Param {
  std::string_view key;
  ParamKind kind;
  bool optional;  // absent or null is none
  std::uint16_t ref;
};

struct Command {
  std::string_view name;
  CommandKind kind;
  std::span<const Param> params;
  std::string_view owner;  // the owning area's folder: "hub", "captures", ...
};

struct Enumeration {
  std::string_view name;
  std::span<const std::string_view> values;
};

struct RecordField {
  std::string_view key;
  ParamKind kind;  // a page kind
  FieldPresence presence;
  std::uint16_t ref;
};

struct RecordShape {
  std::string_view name;      // "BlobRetention"
  std::string_view expected;  // "struct Retention", the words of a wrong-kind refusal
  bool open;                  // any object or array, kept as it came
  std::span<const RecordField> fields;
};

// Every command, ordered by name length, then by name.
std::span<const Command> all_commands();
// The command of exactly this name (bytes compared, case included), or null. Tests the
// length first and compares only with the names of that length; allocates nothing.
const Command* find_command(std::string_view name);

std::span<const Enumeration> enumerations();
std::span<const RecordShape> records();
// The type names of the shared objects, "Hub", "CaptureStore", ...
std::span<const std::string_view> shared_types();

const Enumeration* find_enumeration(std::string_view name);
const RecordShape* find_record(std::string_view name);

std::string_view kind_name(CommandKind kind);  // "wrapper", "inline", "async"

}  // namespace orvane::commands
