#include "orvane/plugin_api/mesh.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace orvane::plugin_api {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint32_t u32_at(Bytes b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// A JSON number written without fraction, exponent or minus sign.
std::optional<std::uint64_t> whole(const json::Value* v) {
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

const json::Value* at_pointer(const json::Value& root, std::initializer_list<std::string> path) {
  const json::Value* v = &root;
  for (const auto& step : path) {
    if (v->is_object()) {
      auto it = v->find(step);
      if (it == v->end()) return nullptr;
      v = &*it;
    } else if (v->is_array()) {
      if (step.empty() || step.find_first_not_of("0123456789") != std::string::npos) return nullptr;
      std::size_t i = std::stoull(step);
      if (i >= v->size()) return nullptr;
      v = &(*v)[i];
    } else {
      return nullptr;
    }
  }
  return v;
}

const json::Value* member(const json::Value* v, std::string_view key) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

// A number as a message writes it: whole values without a fraction.
std::string number_text(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
    return std::to_string(static_cast<long long>(v));
  return json::format_float(v);
}

std::optional<std::uint32_t> component_bytes(std::uint64_t type) {
  switch (type) {
    case 5120:
    case 5121:
      return 1;
    case 5122:
    case 5123:
      return 2;
    case 5125:
    case 5126:
      return 4;
    default:
      return std::nullopt;
  }
}

double read_component(Bytes b, std::size_t at, std::uint64_t type, bool normalized) {
  switch (type) {
    case 5120: {
      double v = static_cast<std::int8_t>(b[at]);
      return normalized ? std::max(v / 127.0, -1.0) : v;
    }
    case 5121: {
      double v = b[at];
      return normalized ? v / 255.0 : v;
    }
    case 5122: {
      std::int16_t s;
      std::uint16_t u = std::uint16_t(b[at]) | std::uint16_t(b[at + 1]) << 8;
      std::memcpy(&s, &u, 2);
      double v = s;
      return normalized ? std::max(v / 32767.0, -1.0) : v;
    }
    case 5123: {
      double v = std::uint16_t(b[at]) | std::uint16_t(b[at + 1]) << 8;
      return normalized ? v / 65535.0 : v;
    }
    case 5125:
      return u32_at(b, at);
    default: {
      std::uint32_t u = u32_at(b, at);
      float f;
      std::memcpy(&f, &u, 4);
      return f;
    }
  }
}

std::variant<std::vector<double>, std::string> read_accessor(
    const json::Value& doc, std::optional<Bytes> bin, std::uint64_t index, const std::string& label,
    std::uint32_t components, bool whole_numbers) {
  const json::Value* acc = at_pointer(doc, {"accessors", std::to_string(index)});
  if (!acc)
    return label + " names accessor " + std::to_string(index) + ", which is not in the file";
  if (member(acc, "sparse"))
    return label + " is a sparse accessor, which this reader does not have";
  const json::Value* type = member(acc, "type");
  std::string type_text = type && type->is_string() ? type->get<std::string>() : "";
  std::uint32_t have = type_text == "SCALAR" ? 1
                       : type_text == "VEC2" ? 2
                       : type_text == "VEC3" ? 3
                                             : 0;
  if (have != components)
    return label + " is " + type_text + ", and this reader wants " + std::to_string(components) +
           " components";
  auto view_index = whole(member(acc, "bufferView"));
  if (!view_index) return label + " has no bufferView";
  const json::Value* view = at_pointer(doc, {"bufferViews", std::to_string(*view_index)});
  if (!view)
    return label + " names bufferView " + std::to_string(*view_index) +
           ", which is not in the file";
  auto buffer = whole(member(view, "buffer"));
  if (!buffer || *buffer != 0 || !bin) return label + " lives outside the file's own binary chunk";
  const json::Value* ct = member(acc, "componentType");
  std::uint64_t ctype = 0;
  std::string ctype_text = "0";
  if (ct && ct->is_number()) {
    ctype_text = json::write(*ct);
    ctype = ct->is_number_unsigned() ? ct->get<std::uint64_t>() : 0;
  }
  auto cbytes = component_bytes(ctype);
  if (!cbytes)
    return label + " has component type " + ctype_text + ", which this reader does not have";
  const json::Value* norm = member(acc, "normalized");
  bool normalized = norm && norm->is_boolean() && norm->get<bool>();
  std::uint64_t count = whole(member(acc, "count")).value_or(0);
  std::uint64_t elem = std::uint64_t(components) * *cbytes;
  std::uint64_t stride = whole(member(view, "byteStride")).value_or(elem);
  std::uint64_t view_offset = whole(member(view, "byteOffset")).value_or(0);
  std::uint64_t view_length = whole(member(view, "byteLength")).value_or(0);
  std::uint64_t acc_offset = whole(member(acc, "byteOffset")).value_or(0);
  const std::string past = label + " reads past its buffer";
  constexpr std::uint64_t kHuge = std::uint64_t(1) << 40;
  if (count == 0 || count > kHuge || stride > kHuge || view_offset > kHuge || view_length > kHuge ||
      acc_offset > kHuge)
    return past;
  std::uint64_t start = view_offset + acc_offset;
  std::uint64_t end = start + (count - 1) * stride + elem;
  if (end > view_offset + view_length || end > bin->size()) return past;
  std::vector<double> out;
  out.reserve(count * components);
  for (std::uint64_t e = 0; e < count; ++e) {
    for (std::uint32_t c = 0; c < components; ++c) {
      double v = read_component(*bin, start + e * stride + std::uint64_t(c) * *cbytes, ctype,
                                normalized && !whole_numbers);
      if (whole_numbers) v = std::floor(v);
      out.push_back(v);
    }
  }
  return out;
}

}  // namespace

std::variant<Mesh, std::string> read_glb_mesh(Bytes bytes) {
  if (bytes.size() < 20 || std::memcmp(bytes.data(), "glTF", 4) != 0)
    return std::string("not a .glb: the file does not start with the glTF magic");
  if (u32_at(bytes, 4) != 2) return std::string("only glTF 2.0 is read");
  std::optional<Bytes> bin;
  std::optional<json::Value> doc;
  std::size_t at = 12;
  while (bytes.size() - at >= 8) {
    std::uint64_t length = u32_at(bytes, at);
    std::uint32_t type = u32_at(bytes, at + 4);
    std::size_t data = at + 8;
    if (length > bytes.size() - data) return std::string("a chunk runs past the end of the file");
    Bytes chunk = bytes.subspan(data, length);
    if (type == 0x4E4F534Au) {  // "JSON"
      auto parsed =
          json::parse(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
      if (!parsed.ok()) return std::string("the JSON chunk did not parse");
      doc = std::move(*parsed);
    } else if (type == 0x004E4942u) {  // "BIN\0"
      if (!bin) bin = chunk;
    }
    at = data + length;
  }
  if (!doc) return std::string("no JSON chunk");
  if (const json::Value* req = member(&*doc, "extensionsRequired");
      req && req->is_array() && !req->empty()) {
    const auto& first = (*req)[0];
    return "the file requires the " + (first.is_string() ? first.get<std::string>() : "?") +
           " extension, which this reader does not have";
  }
  const json::Value* prim = at_pointer(*doc, {"meshes", "0", "primitives", "0"});
  if (!prim) return std::string("the file has no mesh");
  if (auto mode = whole(member(prim, "mode")); mode && *mode != 4)
    return std::string("only triangle lists are read");
  const json::Value* attrs = member(prim, "attributes");
  auto pos_index = whole(member(attrs, "POSITION"));
  if (!pos_index) return std::string("the mesh has no POSITION attribute");
  auto pos = read_accessor(*doc, bin, *pos_index, "POSITION", 3, false);
  if (auto* e = std::get_if<std::string>(&pos)) return *e;
  auto& positions = std::get<std::vector<double>>(pos);
  std::size_t vertices = positions.size() / 3;
  if (vertices > kMaxMeshVertices)
    return std::to_string(vertices) + " vertices, and a mesh may have at most " +
           std::to_string(kMaxMeshVertices);
  std::vector<double> normals(vertices * 3, 0.0), uvs(vertices * 2, 0.0);
  if (auto n = whole(member(attrs, "NORMAL"))) {
    auto r = read_accessor(*doc, bin, *n, "NORMAL", 3, false);
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    normals = std::move(std::get<std::vector<double>>(r));
  }
  if (auto t = whole(member(attrs, "TEXCOORD_0"))) {
    auto r = read_accessor(*doc, bin, *t, "TEXCOORD_0", 2, false);
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    uvs = std::move(std::get<std::vector<double>>(r));
  }
  if (normals.size() != vertices * 3 || uvs.size() != vertices * 2)
    return std::string("NORMAL and TEXCOORD_0 must have one entry per vertex");
  std::vector<double> indices;
  if (auto i = whole(member(prim, "indices"))) {
    auto r = read_accessor(*doc, bin, *i, "indices", 1, true);
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    indices = std::move(std::get<std::vector<double>>(r));
  } else {
    indices.resize(vertices);
    for (std::size_t k = 0; k < vertices; ++k) indices[k] = double(k);
  }
  if (indices.size() % 3 != 0) return std::string("the index count is not a multiple of three");
  if (indices.size() / 3 > kMaxMeshTriangles)
    return std::to_string(indices.size() / 3) + " triangles, and a mesh may have at most " +
           std::to_string(kMaxMeshTriangles);
  for (double i : indices) {
    if (!(i < double(vertices)))
      return "index " + number_text(i) + " names a vertex the mesh does not have";
  }
  Mesh mesh;
  mesh.vertex_count = vertices;
  mesh.triangle_count = indices.size() / 3;
  std::array<double, 3> lo{}, hi{};
  for (std::size_t k = 0; k < positions.size(); ++k) {
    double v = positions[k];
    if (!std::isfinite(v)) return std::string("a position is not a finite number");
    std::size_t axis = k % 3;
    if (k < 3 || v < lo[axis]) lo[axis] = v;
    if (k < 3 || v > hi[axis]) hi[axis] = v;
  }
  for (int a = 0; a < 3; ++a) {
    mesh.min[a] = float(lo[a]);
    mesh.max[a] = float(hi[a]);
  }
  mesh.positions.assign(positions.begin(), positions.end());
  mesh.normals.assign(normals.begin(), normals.end());
  mesh.uvs.assign(uvs.begin(), uvs.end());
  mesh.indices.reserve(indices.size());
  for (double i : indices) {
    mesh.indices.push_back(i <= 0              ? 0u
                           : i >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                               : std::uint32_t(i));
  }
  return mesh;
}

json::Value mesh_summary(const Mesh* mesh) {
  json::Value out = json::Value::object();
  out["vertices"] = mesh ? mesh->vertex_count : 0;
  out["triangles"] = mesh ? mesh->triangle_count : 0;
  json::Value bounds = json::Value::object();
  json::Value mn = json::Value::array(), mx = json::Value::array();
  for (int a = 0; a < 3; ++a) {
    if (mesh) {
      mn.push_back(double(mesh->min[a]));
      mx.push_back(double(mesh->max[a]));
    } else {
      mn.push_back(0);
      mx.push_back(0);
    }
  }
  bounds["min"] = std::move(mn);
  bounds["max"] = std::move(mx);
  out["bounds"] = std::move(bounds);
  return out;
}

}  // namespace orvane::plugin_api
