#include "orvane/json/content.hpp"

#include <nlohmann/json.hpp>

#include "internal.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {

double Content::to_double() const {
  switch (kind()) {
    case Kind::Unsigned:
      return static_cast<double>(as_unsigned());
    case Kind::Signed:
      return static_cast<double>(as_signed());
    case Kind::Float:
      return as_float();
    default:
      return 0;
  }
}

const Content* Content::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& e = entries();
  for (auto it = e.rbegin(); it != e.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

bool Content::operator==(const Content& other) const {
  return v_ == other.v_;
}

Value to_value(const Content& c) {
  switch (c.kind()) {
    case Content::Kind::Null:
      return Value();
    case Content::Kind::Bool:
      return Value(c.as_bool());
    case Content::Kind::Unsigned:
      return Value(c.as_unsigned());
    case Content::Kind::Signed:
      return Value(c.as_signed());
    case Content::Kind::Float:
      return Value(c.as_float());
    case Content::Kind::String:
      return Value(c.as_string());
    case Content::Kind::Array: {
      Value v = Value::array();
      auto& arr = v.get_ref<Value::array_t&>();
      arr.reserve(c.items().size());
      for (const auto& item : c.items()) arr.push_back(to_value(item));
      return v;
    }
    case Content::Kind::Object: {
      Value v = Value::object();
      internal::ObjectBuilder b(v.get_ref<Value::object_t&>());
      for (const auto& e : c.entries()) {
        bool existed = false;
        b.slot(e.key, existed) = to_value(e.value);
      }
      return v;
    }
  }
  return Value();
}

Content to_content(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return Content::null();
    case Value::value_t::boolean:
      return Content::boolean(v.get<bool>());
    case Value::value_t::number_unsigned:
      return Content::unsigned_integer(v.get<std::uint64_t>());
    case Value::value_t::number_integer:
      return Content::signed_integer(v.get<std::int64_t>());
    case Value::value_t::number_float:
      return Content::floating(v.get<double>());
    case Value::value_t::string:
      return Content::string(v.get<std::string>());
    case Value::value_t::binary: {
      Content::Array items;
      for (auto b : v.get_binary()) items.push_back(Content::unsigned_integer(b));
      return Content::array(std::move(items));
    }
    case Value::value_t::array: {
      Content::Array items;
      items.reserve(v.size());
      for (const auto& item : v) items.push_back(to_content(item));
      return Content::array(std::move(items));
    }
    case Value::value_t::object: {
      Content::Object entries;
      entries.reserve(v.size());
      for (const auto& [key, item] : v.get_ref<const Value::object_t&>()) {
        entries.push_back(Content::Entry{key, to_content(item)});
      }
      return Content::object(std::move(entries));
    }
  }
  return Content::null();
}

const Value& member_or_null(const Value& v, std::string_view key) {
  static const Value null_value;
  if (!v.is_object()) return null_value;
  auto it = v.find(key);
  return it == v.end() ? null_value : *it;
}

}  // namespace orvane::json
