// JSON values of the system: the one reader of JSON text into a Value, and the one writer.
//
// The reader is strict: exactly one value, only space, tab, line feed and carriage return
// around it, no comments, at most 127 nested arrays and objects by default. Its error texts
// end with the place where reading stood: " at line L column C", the line counted from 1 and
// the column in bytes from the start of that line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "orvane/base/result.hpp"

namespace orvane::json {

// Objects keep their keys in written order; the writer writes them in that order.
using Value = nlohmann::ordered_json;

// What kind of fault ended a read: malformed text, text that ended too early, or well-formed
// JSON that is not what the caller reads.
enum class FaultKind : std::uint8_t { Syntax, Eof, Data };

struct Fault {
  FaultKind kind = FaultKind::Data;
  std::string message;     // the text without the position
  std::size_t line = 0;    // 0 when the fault carries no position
  std::size_t column = 0;  // bytes from the start of the line
  bool has_position() const { return line != 0; }
  // The message followed by " at line L column C" when it has a position.
  std::string text() const;
};

struct ParseOptions {
  // Opening an array or object as the max_depth-th nested level is refused with "recursion
  // limit exceeded"; the default admits 127 levels.
  int max_depth = 128;
  // A key repeated within one object is refused with "duplicate field `k`" instead of
  // keeping its first position and taking the last value.
  bool refuse_duplicate_keys = false;
};

// Reads one JSON text. A repeated key keeps its first position and takes the last value
// unless the options refuse it. Integers without fraction or exponent are kept as integers
// (unsigned, or signed when negative); beyond 64 bits, and "-0", they are floats.
Result<Value> parse(std::string_view text, const ParseOptions& options, Fault* fault = nullptr);
Result<Value> parse(std::string_view text);

// Writers. Keys come out in the Value's order; floats in their shortest round-trip form with
// ".0" on whole numbers (exponent form below 1e-5 and from 1e16 on), non-finite floats as
// null; strings escaped as \" \\ \n \r \t \b \f and \u00XX for other control characters,
// everything else as its UTF-8 bytes.
std::string write(const Value& value);
// Two-space indentation, one member or element per line, ": " after keys, "[]" and "{}"
// for empty containers, no final line feed.
std::string write_pretty(const Value& value);
void append_json(std::string& out, const Value& value, bool pretty = false);

// The writer's number form of a float (finite or not: "NaN", "inf", "-inf").
std::string format_float(double value);
// `text` as a JSON string literal, quotes included.
void append_quoted(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// The member `key` of an object; a null value when `v` is no object or has no such member.
const Value& member_or_null(const Value& v, std::string_view key);

}  // namespace orvane::json
