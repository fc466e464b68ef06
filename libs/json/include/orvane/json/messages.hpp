// The standard texts of JSON reading, for decoders that compose their own refusals.
//
// A refusal names what was found (FOUND) and what was expected (WANTED):
//   invalid_type(found_string("x"), "a boolean")  -> invalid type: string "x", expected a boolean
//   invalid_value(found_signed(-1), "u32")        -> invalid value: integer `-1`, expected u32
//   invalid_length(2, "struct Own with 3 elements")
//   missing_field("code"), duplicate_field("code"), unknown_variant("x", {"a", "b"})
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvane::json {

using Value = nlohmann::ordered_json;
class Content;

// Syntax faults of the text reader, with their texts.
enum class Syntax : std::uint8_t {
  EofWhileParsingList,       // EOF while parsing a list
  EofWhileParsingObject,     // EOF while parsing an object
  EofWhileParsingString,     // EOF while parsing a string
  EofWhileParsingValue,      // EOF while parsing a value
  ExpectedColon,             // expected `:`
  ExpectedListCommaOrEnd,    // expected `,` or `]`
  ExpectedObjectCommaOrEnd,  // expected `,` or `}`
  ExpectedIdent,             // expected ident
  ExpectedValue,             // expected value
  ExpectedDoubleQuote,       // expected `"`
  InvalidEscape,             // invalid escape
  InvalidNumber,             // invalid number
  NumberOutOfRange,          // number out of range
  InvalidUnicodeCodePoint,   // invalid unicode code point
  ControlCharacter,          // control character (\u0000-\u001F) found while parsing a string
  KeyMustBeAString,          // key must be a string
  LoneLeadingSurrogate,      // lone leading surrogate in hex escape
  TrailingComma,             // trailing comma
  TrailingCharacters,        // trailing characters
  UnexpectedEndOfHexEscape,  // unexpected end of hex escape
  RecursionLimitExceeded,    // recursion limit exceeded
};
std::string_view syntax_text(Syntax code);
bool is_eof(Syntax code);

// FOUND texts.
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
std::string found_bool(bool b);                // boolean `true`
std::string found_unsigned(std::uint64_t u);   // integer `5`
std::string found_signed(std::int64_t i);      // integer `-5`
std::string found_float(double f);             // floating point `1.5`, `1.0`, `1e20`
std::string found_string(std::string_view s);  // string "x" (quoted as debug text)
std::string found(const Value& value);
std::string found(const Content& content);

// `s` between double quotes with \" \\ \n \r \t \0 escaped, and control, format, unassigned,
// separator and combining characters as \u{hex}.
std::string debug_quoted(std::string_view s);

// Messages.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view variant,
                            std::initializer_list<std::string_view> expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

// Expectation texts.
// "struct X with N elements" / "struct X with 1 element", from "struct X".
std::string with_elements(std::string_view expected, std::size_t count);
// "N elements in sequence" / "1 element in sequence".
std::string elements_in_sequence(std::size_t count);
// "an array of length N".
std::string array_of_length(std::size_t count);
inline constexpr std::string_view kFewerElementsInArray = "fewer elements in array";
inline constexpr std::string_view kMapWithSingleKey = "map with a single key";
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";

}  // namespace orvane::json
