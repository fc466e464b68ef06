// Typed reading from values already in memory: a Value, or Content kept by a tagged union.
// Refusals carry no position. The two differ where their sources differ: a Value has no
// repeated keys, its records refuse extra array elements with "fewer elements in array", and
// an enumeration's single key must hold null; Content refuses extra elements with "M elements
// in sequence", takes {} like null for an enumeration's key, and names a variant also by index.
#include <memory>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "internal.hpp"
#include "orvane/json/content.hpp"
#include "orvane/json/messages.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {

namespace {

using Kind = Content::Kind;
using internal::Number;

Kind kind_of(const Content& c) {
  return c.kind();
}
Kind kind_of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::boolean:
      return Kind::Bool;
    case Value::value_t::number_unsigned:
      return Kind::Unsigned;
    case Value::value_t::number_integer:
      return v.get<std::int64_t>() >= 0 ? Kind::Unsigned : Kind::Signed;
    case Value::value_t::number_float:
      return Kind::Float;
    case Value::value_t::string:
      return Kind::String;
    case Value::value_t::array:
      return Kind::Array;
    case Value::value_t::object:
      return Kind::Object;
    default:
      return Kind::Null;
  }
}

bool bool_of(const Content& c) {
  return c.as_bool();
}
bool bool_of(const Value& v) {
  return v.get<bool>();
}

Number number_of(const Content& c) {
  Number n;
  switch (c.kind()) {
    case Kind::Unsigned:
      n.u = c.as_unsigned();
      break;
    case Kind::Signed:
      n.kind = Number::Kind::Signed;
      n.i = c.as_signed();
      break;
    default:
      n.kind = Number::Kind::Float;
      n.f = c.as_float();
  }
  return n;
}
Number number_of(const Value& v) {
  Number n;
  switch (v.type()) {
    case Value::value_t::number_unsigned:
      n.u = v.get<std::uint64_t>();
      break;
    case Value::value_t::number_integer: {
      auto i = v.get<std::int64_t>();
      if (i >= 0) {
        n.u = static_cast<std::uint64_t>(i);
      } else {
        n.kind = Number::Kind::Signed;
        n.i = i;
      }
      break;
    }
    default:
      n.kind = Number::Kind::Float;
      n.f = v.get<double>();
  }
  return n;
}

const std::string& string_of(const Content& c) {
  return c.as_string();
}
const std::string& string_of(const Value& v) {
  return v.get_ref<const std::string&>();
}

const Content::Array& items_of(const Content& c) {
  return c.items();
}
const Value::array_t& items_of(const Value& v) {
  return v.get_ref<const Value::array_t&>();
}

const Content::Object& entries_of(const Content& c) {
  return c.entries();
}
const Value::object_t& entries_of(const Value& v) {
  return v.get_ref<const Value::object_t&>();
}

const std::string& key_of(const Content::Entry& e) {
  return e.key;
}
const Content& value_of(const Content::Entry& e) {
  return e.value;
}
template <class Pair>
const std::string& key_of(const Pair& p) {
  return p.first;
}
template <class Pair>
const Value& value_of(const Pair& p) {
  return p.second;
}

Value value_from(const Content& c) {
  return to_value(c);
}
Value value_from(const Value& v) {
  return v;
}
Content content_from(const Content& c) {
  return c;
}
Content content_from(const Value& v) {
  return to_content(v);
}

template <class Node>
class TreeReader final : public Reader {
  static constexpr bool kContent = std::is_same_v<Node, Content>;

 public:
  explicit TreeReader(const Node& node) : node_(node) {}

  Source source() const override { return kContent ? Source::Content : Source::Value; }

  Status read_bool(bool& out) override {
    if (kind() != Kind::Bool) return wrong("a boolean");
    out = bool_of(node_);
    return {};
  }

  Status read_string(std::string& out) override {
    if (kind() != Kind::String) return wrong("a string");
    out = string_of(node_);
    return {};
  }

  Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) override {
    if (!is_number()) return wrong(expected);
    return internal::take_unsigned(number_of(node_), max, expected, out);
  }

  Status read_signed(std::int64_t& out, std::int64_t min, std::int64_t max,
                     std::string_view expected) override {
    if (!is_number()) return wrong(expected);
    return internal::take_signed(number_of(node_), min, max, expected, out);
  }

  Status read_float(double& out, std::string_view expected) override {
    if (!is_number()) return wrong(expected);
    out = internal::take_float(number_of(node_));
    return {};
  }

  Status read_unit() override {
    if (is_unit(node_)) return {};
    return wrong("unit");
  }

  Status read_option(bool& present) override {
    present = kind() != Kind::Null;
    return {};
  }

  Status read_value(Value& out) override {
    out = value_from(node_);
    return {};
  }

  Status read_content(Content& out) override {
    out = content_from(node_);
    return {};
  }

  Status skip() override { return {}; }

  Status read_seq(std::string_view expected, FnRef<Status(Reader&)> element) override {
    if (kind() != Kind::Array) return wrong(expected);
    for (const auto& item : items_of(node_)) {
      TreeReader sub(item);
      ORVANE_TRY(element(sub));
    }
    return {};
  }

  Status read_tuple(std::string_view expected, std::size_t count,
                    FnRef<Status(Reader&, std::size_t)> element) override {
    if (kind() != Kind::Array) return wrong(expected);
    const auto& items = items_of(node_);
    for (std::size_t k = 0; k < count; ++k) {
      if (k >= items.size()) return fail(invalid_length(k, expected));
      TreeReader sub(items[k]);
      ORVANE_TRY(element(sub, k));
    }
    if (items.size() > count) return too_many(items.size(), count);
    return {};
  }

  Status read_map(std::string_view expected,
                  FnRef<Status(std::string_view key, Reader&)> entry) override {
    if (kind() != Kind::Object) return wrong(expected);
    for (const auto& e : entries_of(node_)) {
      TreeReader sub(value_of(e));
      ORVANE_TRY(entry(key_of(e), sub));
    }
    return {};
  }

  Status read_enum(std::span<const std::string_view> tags, std::size_t& index) override {
    if (kind() == Kind::String) return internal::match_variant(string_of(node_), tags, index);
    if (kind() != Kind::Object) return wrong(kStringOrMap);
    const auto& entries = entries_of(node_);
    if (entries.size() != 1) {
      return fail(invalid_value(kFoundMap, kMapWithSingleKey));
    }
    const auto& e = *entries.begin();
    ORVANE_TRY(internal::match_variant(key_of(e), tags, index));
    if (!is_unit(value_of(e))) return fail(invalid_type(found(value_of(e)), "unit"));
    return {};
  }

  Status read_tagged(std::string_view expected, std::string_view tag_key,
                     std::span<const std::string_view> tags, std::size_t& index,
                     Content& rest) override {
    if (kind() == Kind::Array) {
      const auto& items = items_of(node_);
      if (items.empty()) return fail(missing_field(tag_key));
      ORVANE_TRY(identifier(items[0], tags, index));
      Content::Array others;
      others.reserve(items.size() - 1);
      for (std::size_t k = 1; k < items.size(); ++k) others.push_back(content_from(items[k]));
      rest = Content::array(std::move(others));
      return {};
    }
    if (kind() != Kind::Object) return wrong(expected);
    bool tagged = false;
    Content::Object others;
    for (const auto& e : entries_of(node_)) {
      if (key_of(e) == tag_key) {
        if (tagged) return fail(duplicate_field(tag_key));
        ORVANE_TRY(identifier(value_of(e), tags, index));
        tagged = true;
      } else {
        others.push_back(Content::Entry{key_of(e), content_from(value_of(e))});
      }
    }
    if (!tagged) return fail(missing_field(tag_key));
    rest = Content::object(std::move(others));
    return {};
  }

 protected:
  Status do_read_record(std::string_view expected, std::span<const Field> fields) override {
    if (kind() == Kind::Array) return record_items(expected, fields);
    if (kind() == Kind::Object) return record_entries(fields);
    return wrong(expected);
  }

 private:
  Kind kind() const { return kind_of(node_); }
  bool is_number() const {
    Kind k = kind();
    return k == Kind::Unsigned || k == Kind::Signed || k == Kind::Float;
  }
  static bool is_unit(const Node& n) {
    if (kind_of(n) == Kind::Null) return true;
    if constexpr (kContent) return n.is_object() && n.entries().empty();
    return false;
  }
  Status wrong(std::string_view expected) const {
    return fail(invalid_type(found(node_), expected));
  }
  static Status too_many(std::size_t length, std::size_t taken) {
    if constexpr (kContent) return fail(invalid_length(length, elements_in_sequence(taken)));
    return fail(invalid_length(length, kFewerElementsInArray));
  }
  static Status identifier(const Node& n, std::span<const std::string_view> tags,
                           std::size_t& index) {
    Kind k = kind_of(n);
    if (k == Kind::String) return internal::match_variant(string_of(n), tags, index);
    if constexpr (kContent) {
      if (k == Kind::Unsigned) return internal::match_variant_index(n.as_unsigned(), tags, index);
    }
    return fail(invalid_type(found(n), kVariantIdentifier));
  }

  Status record_items(std::string_view expected, std::span<const Field> fields) {
    const auto& items = items_of(node_);
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (k < items.size()) {
        TreeReader sub(items[k]);
        ORVANE_TRY(fields[k].read(sub, fields[k].target));
        continue;
      }
      if (fields[k].omittable || fields[k].presence == Presence::Defaulted) continue;
      return fail(invalid_length(k, with_elements(expected, fields.size())));
    }
    if (items.size() > fields.size()) return too_many(items.size(), fields.size());
    return {};
  }

  Status record_entries(std::span<const Field> fields) {
    constexpr std::size_t kInline = 32;
    bool inline_seen[kInline] = {};
    std::unique_ptr<bool[]> heap;
    bool* seen = inline_seen;
    if (fields.size() > kInline) {
      heap = std::make_unique<bool[]>(fields.size());
      seen = heap.get();
    }
    for (const auto& e : entries_of(node_)) {
      const std::string& key = key_of(e);
      std::size_t k = 0;
      while (k < fields.size() && fields[k].name != key) ++k;
      if (k == fields.size()) continue;
      if (seen[k]) return fail(duplicate_field(fields[k].name));
      seen[k] = true;
      TreeReader sub(value_of(e));
      ORVANE_TRY(fields[k].read(sub, fields[k].target));
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (fields[k].presence == Presence::Required && !seen[k]) {
        return fail(missing_field(fields[k].name));
      }
    }
    return {};
  }

  const Node& node_;
};

}  // namespace

Status decode_value(const Value& value, FnRef<Status(Reader&)> read) {
  TreeReader<Value> reader(value);
  return read(reader);
}

Status decode_content(const Content& content, FnRef<Status(Reader&)> read) {
  TreeReader<Content> reader(content);
  return read(reader);
}

Status read_json(Reader& r, bool& out) {
  return r.read_bool(out);
}
Status read_json(Reader& r, std::string& out) {
  return r.read_string(out);
}
Status read_json(Reader& r, double& out) {
  return r.read_float(out, "f64");
}
Status read_json(Reader& r, float& out) {
  double d = 0;
  ORVANE_TRY(r.read_float(d, "f32"));
  out = static_cast<float>(d);
  return {};
}
Status read_json(Reader& r, Value& out) {
  return r.read_value(out);
}
Status read_json(Reader& r, Content& out) {
  return r.read_content(out);
}

}  // namespace orvane::json
