#include "orvane/plugin_api/shader.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace orvane::plugin_api {
namespace {

constexpr std::string_view kUniformTypes[] = {"f32", "vec2f", "vec3f", "vec4f", "mat4x4f"};
constexpr std::string_view kVaryingTypes[] = {"f32", "vec2f", "vec3f", "vec4f"};
constexpr std::string_view kHostVaryings[] = {"uv", "world", "normal", "position"};

constexpr char kFrameBlock[] =
    "struct OrvaneFrame {\n"
    "  @align(16) t: f32,\n"
    "  dt: f32,\n"
    "  w: f32,\n"
    "  h: f32,\n"
    "  @align(16) unit: f32,\n"
    "}\n"
    "@group(0) @binding(0) var<uniform> frame: OrvaneFrame;";

constexpr char kPreludeFunctions[] =
    "fn orvaneLuma(rgb: vec3f) -> f32 {\n"
    "  return dot(rgb, vec3f(0.2126, 0.7152, 0.0722));\n"
    "}\n"
    "fn orvaneHash(seed: f32, i: f32) -> f32 {\n"
    "  var h = u32(max(seed, 0.0)) ^ (u32(max(i, 0.0)) * 2654435769u);\n"
    "  h = (h ^ (h >> 16u)) * 569420461u;\n"
    "  h = (h ^ (h >> 15u)) * 1935289751u;\n"
    "  h = h ^ (h >> 15u);\n"
    "  return f32(h) / 4294967296.0;\n"
    "}\n"
    "fn orvaneRoundBox(p: vec2f, size: vec2f, radii: vec4f) -> f32 {\n"
    "  let half = size * 0.5;\n"
    "  let d = p - half;\n"
    "  var r = radii.x;\n"
    "  if (d.x > 0.0 && d.y <= 0.0) { r = radii.y; }\n"
    "  if (d.x > 0.0 && d.y > 0.0) { r = radii.z; }\n"
    "  if (d.x <= 0.0 && d.y > 0.0) { r = radii.w; }\n"
    "  r = min(r, min(half.x, half.y));\n"
    "  let q = abs(d) - half + vec2f(r);\n"
    "  return min(max(q.x, q.y), 0.0) + length(max(q, vec2f(0.0))) - r;\n"
    "}";

constexpr char kMeshVertex[] =
    "struct OrvaneVertex {\n"
    "  @location(0) position: vec3f,\n"
    "  @location(1) normal: vec3f,\n"
    "  @location(2) uv: vec2f,\n"
    "  @builtin(instance_index) instance: u32,\n"
    "}\n"
    "struct OrvaneVaryings {\n"
    "  @builtin(position) position: vec4f,\n"
    "  @location(0) normal: vec3f,\n"
    "  @location(1) uv: vec2f,\n"
    "  @location(2) world: vec3f,\n";

constexpr char kMeshEntryPoints[] =
    "@vertex fn orvaneVs(v: OrvaneVertex) -> OrvaneVaryings {\n"
    "  return place(v);\n"
    "}\n"
    "@fragment fn orvaneFs(v: OrvaneVaryings) -> @location(0) vec4f {\n"
    "  return shade(v);\n"
    "}";

constexpr char kQuadEntryPoints[] =
    "@vertex fn orvaneVs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {\n"
    "  var p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));\n"
    "  return vec4f(p[i], 0.0, 1.0);\n"
    "}\n"
    "@fragment fn orvaneFs(@builtin(position) pos: vec4f) -> @location(0) vec4f {\n"
    "  return shade(pos.xy / vec2f(frame.w, frame.h));\n"
    "}";

constexpr char kBehindCoordinate[] =
    "u.orvaneBehindAxes.xy * uv.x + u.orvaneBehindAxes.zw * uv.y + u.orvaneBehindAt";

std::string in_quotes(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

template <std::size_t N>
bool one_of(const json::Value& v, const std::string_view (&list)[N]) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

template <std::size_t N>
std::string joined(const std::string_view (&list)[N]) {
  std::string out;
  for (auto s : list) out += (out.empty() ? "" : ", ") + std::string(s);
  return out;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : ", ") + s;
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// A whole number from 1 to 4096, as an integer or a float with no fraction.
std::optional<std::uint32_t> instance_count(const json::Value& v) {
  double d = 0;
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > kMaxShaderInstances) return std::nullopt;
    d = double(n);
  } else if (v.is_number_integer()) {
    d = double(v.get<std::int64_t>());
  } else if (v.is_number_float()) {
    d = v.get<double>();
  } else {
    return std::nullopt;
  }
  if (!(d >= 1 && d <= kMaxShaderInstances) || d != std::floor(d)) return std::nullopt;
  return std::uint32_t(d);
}

std::string texture_text(std::size_t i, const std::string& name, bool behind_coordinate) {
  const std::string n = std::to_string(i);
  const std::string b = std::to_string(2 * i);
  const std::string s = std::to_string(2 * i + 1);
  const char* c = behind_coordinate ? kBehindCoordinate : "uv";
  return "@group(1) @binding(" + b + ") var orvaneTex" + n + ": texture_2d<f32>;\n" +
         "@group(1) @binding(" + s + ") var orvaneSampler" + n + ": sampler;\n" + "fn " + name +
         "(uv: vec2f) -> vec4f { return textureSampleLevel(orvaneTex" + n + ", orvaneSampler" + n +
         ", " + c + ", 0.0); }\n" + "fn " + name +
         "Size() -> vec2f { return vec2f(textureDimensions(orvaneTex" + n + ")); }\n";
}

// Checks one texture declaration (rules on names, its one source, filter and wrap); the
// first failure's message, or the texture.
std::variant<ShaderTexture, std::string> check_texture(const std::string& name,
                                                       const json::Value& value,
                                                       const json::Value& textures,
                                                       const ShaderContext& context) {
  const std::string t = "texture " + in_quotes(name);
  if (!is_shader_name(name))
    return in_quotes(name) + " is not a texture name: lower camel, at most 32 characters, " +
           "not starting " + in_quotes("orvane");
  for (const auto& [other, _] : textures.items()) {
    if (other + "Size" == name)
      return t + " would shadow the size helper of texture " + in_quotes(other);
  }
  if (!value.is_object())
    return t + " must say where its picture comes from: { asset } or { param }";
  const std::string_view keys[] = {"asset", "param", "source"};
  int present = 0;
  std::size_t which = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    if (value.contains(keys[k])) {
      ++present;
      which = k;
    }
  }
  const std::string exactly_one =
      t + " must name exactly one of an asset, a picture param or a source";
  if (present != 1) return exactly_one;
  const json::Value& from_value = value.at(keys[which]);
  if (!from_value.is_string()) return exactly_one;
  const std::string from = from_value.get<std::string>();
  ShaderTexture tex;
  tex.name = name;
  tex.from = from;
  tex.kind = ShaderTextureKind(which);
  switch (tex.kind) {
    case ShaderTextureKind::asset:
      if (!contains(context.image_assets, from))
        return t + " names asset " + in_quotes(from) +
               ", which this plugin does not bundle as an image";
      break;
    case ShaderTextureKind::param:
      if (!contains(context.picture_params, from))
        return t + " names param " + in_quotes(from) +
               ", which is not a picture param of this layer";
      break;
    case ShaderTextureKind::source:
      if (context.sources.empty())
        return t + " reads " + in_quotes(from) + ", which only a surface, or a cursor declaring " +
               in_quotes("backdrop") + ", may read";
      if (!contains(context.sources, from))
        return t + " reads " + in_quotes(from) +
               ", which is not one of: " + joined(context.sources);
      break;
  }
  if (auto f = value.find("filter"); f != value.end()) {
    const std::string_view filters[] = {"linear", "nearest"};
    if (!one_of(*f, filters)) return t + "'s filter must be one of: " + joined(filters);
    tex.linear = f->get<std::string>() == "linear";
  }
  if (auto w = value.find("wrap"); w != value.end()) {
    const std::string_view wraps[] = {"clamp", "repeat"};
    if (!one_of(*w, wraps)) return t + "'s wrap must be one of: " + joined(wraps);
    tex.repeat = w->get<std::string>() == "repeat";
  }
  return tex;
}

}  // namespace

bool is_shader_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  if (name.front() < 'a' || name.front() > 'z') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return !(name.size() >= 6 && name.substr(0, 6) == "orvane");
}

std::uint32_t wgsl_type_floats(std::string_view type) {
  if (type == "f32") return 1;
  if (type == "vec2f") return 2;
  if (type == "vec3f") return 3;
  if (type == "vec4f") return 4;
  if (type == "mat4x4f") return 16;
  return 0;
}

std::variant<ShaderModule, std::vector<std::string>> build_shader_module(
    const json::Value& answer, const ShaderContext& context) {
  using Messages = std::vector<std::string>;
  auto fatal = [](std::string m) { return Messages{std::move(m)}; };
  Messages messages;
  ShaderModule module;
  std::string source;
  const json::Value kNone;
  const json::Value* uniforms = &kNone;
  const json::Value* textures = &kNone;
  const json::Value* geometry = &kNone;
  const json::Value* varyings = &kNone;
  bool has_uniforms = false, has_textures = false, has_geometry = false, has_varyings = false;

  // 1, 2: the form and the source.
  if (answer.is_string()) {
    source = answer.get<std::string>();
  } else if (answer.is_object()) {
    auto s = answer.find("source");
    if (s == answer.end() || !s->is_string() || is_blank(s->get_ref<const std::string&>()))
      return fatal("shader's `source` is the WGSL, and it is required");
    source = s->get<std::string>();
    auto take = [&](const char* key, const json::Value*& slot, bool& present) {
      if (auto it = answer.find(key); it != answer.end()) {
        slot = &*it;
        present = true;
      }
    };
    take("uniforms", uniforms, has_uniforms);
    take("textures", textures, has_textures);
    take("geometry", geometry, has_geometry);
    take("varyings", varyings, has_varyings);
  } else {
    return fatal("shader must return the WGSL, or { source, uniforms, textures }");
  }

  // 3 to 6: uniforms.
  std::uint32_t slots = 0;
  if (has_uniforms) {
    if (!uniforms->is_object())
      return fatal("shader's `uniforms` maps a name to its type, like { hue: " + in_quotes("f32") +
                   " }");
    if (uniforms->size() > kMaxShaderUniforms)
      return fatal("at most " + std::to_string(kMaxShaderUniforms) +
                   " uniforms, and this shader declares " + std::to_string(uniforms->size()));
    for (const auto& [name, type] : uniforms->items()) {
      if (!is_shader_name(name)) {
        messages.push_back(in_quotes(name) +
                           " is not a uniform name: lower camel, at most 32 characters, not "
                           "starting " +
                           in_quotes("orvane"));
        continue;
      }
      if (!one_of(type, kUniformTypes)) {
        messages.push_back("uniform " + in_quotes(name) +
                           " must be one of: " + joined(kUniformTypes));
        continue;
      }
      const std::string t = type.get<std::string>();
      module.uniforms.push_back(ShaderUniform{name, t, slots});
      slots += t == "mat4x4f" ? 4 : 1;
    }
  }

  // 7 to 18: textures.
  if (has_textures) {
    if (!textures->is_object())
      return fatal(
          "shader's `textures` maps a name to where its picture comes from, like "
          "{ skin: { asset: " +
          in_quotes("skin") + " } }");
    if (textures->size() > kMaxShaderTextures)
      return fatal("at most " + std::to_string(kMaxShaderTextures) +
                   " textures, and this shader declares " + std::to_string(textures->size()));
    for (const auto& [name, value] : textures->items()) {
      auto checked = check_texture(name, value, *textures, context);
      if (auto* m = std::get_if<std::string>(&checked))
        messages.push_back(std::move(*m));
      else
        module.textures.push_back(std::move(std::get<ShaderTexture>(checked)));
    }
  }

  // 19 to 23: geometry.
  if (has_geometry) {
    if (!geometry->is_object())
      return fatal("shader's `geometry` names a bundled mesh, like { mesh: " + in_quotes("boat") +
                   " }");
    auto mesh = geometry->find("mesh");
    if (mesh == geometry->end() || !mesh->is_string())
      return fatal("geometry's `mesh` names one of the plugin's mesh assets, and it is required");
    ShaderGeometry g;
    g.mesh = mesh->get<std::string>();
    if (!contains(context.mesh_assets, g.mesh))
      return fatal("geometry names mesh " + in_quotes(g.mesh) +
                   ", which this plugin does not bundle as a mesh");
    if (auto n = geometry->find("instances"); n != geometry->end()) {
      auto count = instance_count(*n);
      if (!count)
        return fatal("geometry's `instances` is a whole number from 1 to " +
                     std::to_string(kMaxShaderInstances));
      g.instances = *count;
    }
    if (auto c = geometry->find("cull"); c != geometry->end()) {
      const std::string_view culls[] = {"back", "front", "none"};
      if (!one_of(*c, culls)) return fatal("geometry's `cull` must be one of: " + joined(culls));
      g.cull = c->get<std::string>();
    }
    module.geometry = std::move(g);
  }

  // 24 to 28: varyings.
  std::vector<std::pair<std::string, std::string>> declared_varyings;
  if (has_varyings) {
    if (!has_geometry)
      return fatal(
          "shader's `varyings` go with `geometry`: a quad has nothing to interpolate them across");
    if (!varyings->is_object())
      return fatal("shader's `varyings` maps a name to its type, like { glow: " + in_quotes("f32") +
                   " }");
    if (varyings->size() > kMaxShaderVaryings)
      return fatal("at most " + std::to_string(kMaxShaderVaryings) +
                   " varyings, and this shader declares " + std::to_string(varyings->size()));
    for (const auto& [name, type] : varyings->items()) {
      const bool host_own = std::find(std::begin(kHostVaryings), std::end(kHostVaryings), name) !=
                            std::end(kHostVaryings);
      if (!is_shader_name(name) || host_own) {
        messages.push_back(in_quotes(name) +
                           " is not a varying name: lower camel, at most 32 characters, not the "
                           "host's own");
        continue;
      }
      if (!one_of(type, kVaryingTypes)) {
        messages.push_back("varying " + in_quotes(name) +
                           " must be one of: " + joined(kVaryingTypes));
        continue;
      }
      declared_varyings.emplace_back(name, type.get<std::string>());
    }
  }
  if (!messages.empty()) return messages;

  // The behind mapping, the prelude and the module.
  module.behind = context.backdrop &&
                  std::any_of(module.textures.begin(), module.textures.end(), [](const auto& t) {
                    return t.kind == ShaderTextureKind::source && t.from == "backdrop";
                  });
  module.behind_offset = module.behind ? 4 * slots : 0;

  std::string prelude = kFrameBlock;
  prelude += '\n';
  prelude += kPreludeFunctions;
  prelude += '\n';
  if (!module.uniforms.empty() || module.behind) {
    prelude += "struct OrvaneUniforms {\n";
    for (const auto& u : module.uniforms)
      prelude += "  @align(16) " + u.name + ": " + u.type + ",\n";
    if (module.behind) {
      prelude += "  @align(16) orvaneBehindAxes: vec4f,\n";
      prelude += "  @align(16) orvaneBehindAt: vec2f,\n";
    }
    prelude += "}\n@group(0) @binding(1) var<uniform> u: OrvaneUniforms;\n";
  }
  for (std::size_t i = 0; i < module.textures.size(); ++i) {
    const auto& t = module.textures[i];
    const bool behind_coordinate =
        module.behind && t.kind == ShaderTextureKind::source && t.from == "backdrop";
    prelude += texture_text(i, t.name, behind_coordinate);
  }
  if (module.geometry) {
    prelude += kMeshVertex;
    for (std::size_t j = 0; j < declared_varyings.size(); ++j) {
      prelude += "  @location(" + std::to_string(j + 3) + ") " + declared_varyings[j].first + ": " +
                 declared_varyings[j].second + ",\n";
    }
    prelude += "}\n";
  }

  module.prelude_lines = std::uint32_t(std::count(prelude.begin(), prelude.end(), '\n') + 1);
  module.text = prelude + "\n" + source + "\n\n" +
                (module.geometry ? kMeshEntryPoints : kQuadEntryPoints) + "\n";
  module.uniform_size = 16 * (slots + (module.behind ? 2 : 0));
  return module;
}

std::vector<std::string> pack_shader_uniforms(const std::vector<ShaderUniform>& uniforms,
                                              const json::Value& answer, std::span<float> block) {
  std::fill(block.begin(), block.end(), 0.0f);
  std::vector<std::string> notes;
  auto put = [&](std::size_t at, float v) {
    if (at < block.size()) block[at] = v;
  };
  for (const auto& u : uniforms) {
    const std::uint32_t w = wgsl_type_floats(u.type);
    const std::size_t base = std::size_t(u.slot) * 4;
    const json::Value* value = nullptr;
    if (answer.is_object()) {
      if (auto it = answer.find(u.name); it != answer.end()) value = &*it;
    }
    if (value == nullptr || !(value->is_number() || value->is_array())) {
      notes.push_back("uniforms() said nothing about " + in_quotes(u.name) +
                      ", so the shader read zero for it");
      continue;
    }
    const std::size_t count = value->is_array() ? value->size() : 1;
    if (count != w) {
      notes.push_back("uniforms() gave " + in_quotes(u.name) + " " + std::to_string(count) +
                      " number(s) where " + u.type + " wants " + std::to_string(w) +
                      ", so the shader read zero for it");
      continue;
    }
    for (std::size_t k = 0; k < count; ++k) {
      const json::Value& e = value->is_array() ? (*value)[k] : *value;
      const double d = e.is_number() ? e.get<double>() : std::nan("");
      if (!std::isfinite(d)) {
        notes.push_back("uniforms() gave " + in_quotes(u.name) +
                        " something that is not a finite number");
        for (std::size_t z = 0; z < w; ++z) put(base + z, 0.0f);
        break;
      }
      put(base + k, static_cast<float>(d));
    }
  }
  return notes;
}

}  // namespace orvane::plugin_api
