// The plugin shader interface: a shader plugin's answer to "shader" (its WGSL alone, or with
// declarations of uniforms, textures, a mesh and varyings) checked against what the asking
// layer allows and assembled into the one WGSL module the GPU compiles (the host's prelude,
// the plugin's source, the host's entry points), and the uniform block filled from the
// plugin's answer to "uniforms". Pure: nothing here touches the GPU.
//
// Bindings of an assembled module: group 0 binding 0 the 32-byte frame block `frame`
// (t, dt, w, h, unit), group 0 binding 1 the uniform block `u` (only with uniforms or the
// behind mapping), group 1 binding 2i texture i and binding 2i + 1 its sampler.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/json/value.hpp"

namespace orvane::plugin_api {

// What the asking layer allows a shader to name.
struct ShaderContext {
  std::vector<std::string> image_assets;
  std::vector<std::string> picture_params;
  std::vector<std::string> mesh_assets;
  // Source names a texture may read ("picture", "annotations", "backdrop"); none for most.
  std::vector<std::string> sources;
  // A texture reading "backdrop" is mapped through the behind axes (cursors declaring it).
  bool backdrop = false;
};

struct ShaderUniform {
  std::string name;
  std::string type;        // "f32", "vec2f", "vec3f", "vec4f" or "mat4x4f"
  std::uint32_t slot = 0;  // first 16-byte slot
  bool operator==(const ShaderUniform&) const = default;
};

enum class ShaderTextureKind : std::uint8_t { asset = 0, param = 1, source = 2 };

struct ShaderTexture {
  ShaderTextureKind kind = ShaderTextureKind::asset;
  std::string from;  // the asset name, parameter key or source name
  std::string name;
  bool linear = true;
  bool repeat = false;
  bool operator==(const ShaderTexture&) const = default;
};

struct ShaderGeometry {
  std::string mesh;
  std::string cull = "back";  // "back", "front" or "none"
  std::uint32_t instances = 1;
  bool operator==(const ShaderGeometry&) const = default;
};

struct ShaderModule {
  bool behind = false;
  // Float index of `orvaneBehindAxes` in the uniform block; 0 without the behind mapping.
  std::uint32_t behind_offset = 0;
  std::string text;
  std::vector<ShaderUniform> uniforms;
  std::vector<ShaderTexture> textures;
  std::optional<ShaderGeometry> geometry;
  // Module lines before the plugin's first line: a compile error on module line L is on
  // line L - prelude_lines of the plugin's source.
  std::uint32_t prelude_lines = 0;
  std::uint32_t uniform_size = 0;  // bytes
};

inline constexpr std::size_t kMaxShaderUniforms = 32;
inline constexpr std::size_t kMaxShaderTextures = 8;
inline constexpr std::size_t kMaxShaderVaryings = 8;
inline constexpr std::uint32_t kMaxShaderInstances = 4096;

// The module, or the messages that say what is wrong with the answer (in the order found).
std::variant<ShaderModule, std::vector<std::string>> build_shader_module(
    const json::Value& answer, const ShaderContext& context);
// 1 to 32 characters: a lowercase ASCII letter, then ASCII letters and digits; a name of six
// characters or more does not begin with "orvane".
bool is_shader_name(std::string_view name);
// 1, 2, 3, 4, 16 for the uniform types; 0 for anything else.
std::uint32_t wgsl_type_floats(std::string_view type);

// Fills `block` (the module's uniform_size / 4 floats) from the plugin's answer to
// "uniforms"; what it left out or gave wrongly reads zero and is told in the notes, in
// declaration order. Floats past the end of `block` are never written.
std::vector<std::string> pack_shader_uniforms(const std::vector<ShaderUniform>& uniforms,
                                              const json::Value& answer, std::span<float> block);

}  // namespace orvane::plugin_api
