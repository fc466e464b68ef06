// Helpers shared by the text reader and the tree readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "orvane/base/result.hpp"
#include "orvane/json/messages.hpp"

namespace orvane::json::internal {

// A number as the text reader found it.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

std::string found_number(const Number& n);

// The checks of the standard number readers: an integer reader refuses floats as an invalid
// type and integers outside its range as an invalid value; a float reader takes every number.
Status take_unsigned(const Number& n, std::uint64_t max, std::string_view expected,
                     std::uint64_t& out);
Status take_signed(const Number& n, std::int64_t min, std::int64_t max, std::string_view expected,
                   std::int64_t& out);
double take_float(const Number& n);

// Finds `name` among `tags`, or refuses it as an unknown variant.
Status match_variant(std::string_view name, std::span<const std::string_view> tags,
                     std::size_t& index);
// A variant named by its index, as buffered content may hold it.
Status match_variant_index(std::uint64_t i, std::span<const std::string_view> tags,
                           std::size_t& index);

// Appends code point `cp` (at most U+10FFFF) in UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

// Sets keys of an object being built: a new key is appended, a repeated one keeps its place
// (and takes the new value). Large objects get an index so that building stays linear.
class ObjectBuilder {
 public:
  using Object = nlohmann::ordered_json::object_t;
  explicit ObjectBuilder(Object& obj) : obj_(obj) {}

  nlohmann::ordered_json& slot(std::string_view key, bool& existed) {
    existed = false;
    if (obj_.size() < kIndexFrom) {
      for (auto& [k, v] : obj_) {
        if (k == key) {
          existed = true;
          return v;
        }
      }
      obj_.emplace_back(std::string(key), nullptr);
      if (obj_.size() == kIndexFrom) {
        for (std::size_t i = 0; i < obj_.size(); ++i) index_.emplace((obj_.begin() + i)->first, i);
      }
      return obj_.back().second;
    }
    auto [it, added] = index_.try_emplace(std::string(key), obj_.size());
    if (!added) {
      existed = true;
      return (obj_.begin() + it->second)->second;
    }
    obj_.emplace_back(it->first, nullptr);
    return obj_.back().second;
  }

 private:
  static constexpr std::size_t kIndexFrom = 24;
  Object& obj_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Shortest round-trip digits and layout of a finite double, as the writer prints it.
void append_float(std::string& out, double value);

}  // namespace orvane::json::internal
