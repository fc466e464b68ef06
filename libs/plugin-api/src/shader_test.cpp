#include "orvane/plugin_api/shader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::plugin_api {
namespace {

json::Value js(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

ShaderContext surface_context() {
  ShaderContext c;
  c.image_assets = {"skin"};
  c.picture_params = {"photo"};
  c.mesh_assets = {"cube"};
  c.sources = {"picture", "annotations"};
  return c;
}

std::vector<std::string> messages_of(const json::Value& answer, const ShaderContext& c) {
  auto r = build_shader_module(answer, c);
  if (auto* m = std::get_if<std::vector<std::string>>(&r)) return *m;
  return {};
}

ShaderModule module_of(const json::Value& answer, const ShaderContext& c) {
  auto r = build_shader_module(answer, c);
  if (auto* m = std::get_if<std::vector<std::string>>(&r)) {
    ADD_FAILURE() << (*m)[0];
    return {};
  }
  return std::get<ShaderModule>(r);
}

std::string uniforms_json(int n) {
  std::string s = "{";
  for (int i = 0; i < n; ++i)
    s += (i ? "," : "") + std::string("\"u") + std::to_string(i) + "\":\"f32\"";
  return s + "}";
}

std::string textures_json(int n) {
  std::string s = "{";
  for (int i = 0; i < n; ++i)
    s += (i ? "," : "") + std::string("\"t") + std::to_string(i) + "\":{\"asset\":\"skin\"}";
  return s + "}";
}

TEST(ShaderModule, EveryRuleRefusesWithItsMessage) {
  const std::string q = "\"";
  struct Case {
    int rule;
    std::string answer;
    std::string message;
  } cases[] = {
      {1, "42", "shader must return the WGSL, or { source, uniforms, textures }"},
      {1, "null", "shader must return the WGSL, or { source, uniforms, textures }"},
      {2, R"({"source":"  \n\t"})", "shader's `source` is the WGSL, and it is required"},
      {2, R"({"uniforms":{}})", "shader's `source` is the WGSL, and it is required"},
      {3, R"({"source":"x","uniforms":null})",
       "shader's `uniforms` maps a name to its type, like { hue: \"f32\" }"},
      {4, R"({"source":"x","uniforms":)" + uniforms_json(33) + "}",
       "at most 32 uniforms, and this shader declares 33"},
      {5, R"({"source":"x","uniforms":{"Hue":"f32"}})",
       "\"Hue\" is not a uniform name: lower camel, at most 32 characters, not starting "
       "\"orvane\""},
      {6, R"({"source":"x","uniforms":{"hue":"f64"}})",
       "uniform \"hue\" must be one of: f32, vec2f, vec3f, vec4f, mat4x4f"},
      {7, R"({"source":"x","textures":[]})",
       "shader's `textures` maps a name to where its picture comes from, like { skin: { asset: "
       "\"skin\" } }"},
      {8, R"({"source":"x","textures":)" + textures_json(9) + "}",
       "at most 8 textures, and this shader declares 9"},
      {9, R"({"source":"x","textures":{"my_tex":{"asset":"skin"}}})",
       "\"my_tex\" is not a texture name: lower camel, at most 32 characters, not starting "
       "\"orvane\""},
      {10, R"({"source":"x","textures":{"skinSize":{"asset":"skin"},"skin":{"asset":"skin"}}})",
       "texture \"skinSize\" would shadow the size helper of texture \"skin\""},
      {11, R"({"source":"x","textures":{"skin":"skin"}})",
       "texture \"skin\" must say where its picture comes from: { asset } or { param }"},
      {12, R"({"source":"x","textures":{"skin":{"asset":"a","param":"b"}}})",
       "texture \"skin\" must name exactly one of an asset, a picture param or a source"},
      {12, R"({"source":"x","textures":{"skin":{"asset":3}}})",
       "texture \"skin\" must name exactly one of an asset, a picture param or a source"},
      {12, R"({"source":"x","textures":{"skin":{"filter":"linear"}}})",
       "texture \"skin\" must name exactly one of an asset, a picture param or a source"},
      {13, R"({"source":"x","textures":{"skin":{"asset":"logo"}}})",
       "texture \"skin\" names asset \"logo\", which this plugin does not bundle as an image"},
      {14, R"({"source":"x","textures":{"pic":{"param":"skin"}}})",
       "texture \"pic\" names param \"skin\", which is not a picture param of this layer"},
      {16, R"({"source":"x","textures":{"pic":{"source":"pointer"}}})",
       "texture \"pic\" reads \"pointer\", which is not one of: picture, annotations"},
      {17, R"({"source":"x","textures":{"pic":{"source":"picture","filter":"cubic"}}})",
       "texture \"pic\"'s filter must be one of: linear, nearest"},
      {18, R"({"source":"x","textures":{"pic":{"source":"picture","wrap":"mirror"}}})",
       "texture \"pic\"'s wrap must be one of: clamp, repeat"},
      {18, R"({"source":"x","textures":{"pic":{"param":"photo","filter":"nearest","wrap":1}}})",
       "texture \"pic\"'s wrap must be one of: clamp, repeat"},
      {19, R"({"source":"x","geometry":"cube"})",
       "shader's `geometry` names a bundled mesh, like { mesh: \"boat\" }"},
      {20, R"({"source":"x","geometry":{"instances":2}})",
       "geometry's `mesh` names one of the plugin's mesh assets, and it is required"},
      {21, R"({"source":"x","geometry":{"mesh":"boat"}})",
       "geometry names mesh \"boat\", which this plugin does not bundle as a mesh"},
      {22, R"({"source":"x","geometry":{"mesh":"cube","instances":2.5}})",
       "geometry's `instances` is a whole number from 1 to 4096"},
      {22, R"({"source":"x","geometry":{"mesh":"cube","instances":-1}})",
       "geometry's `instances` is a whole number from 1 to 4096"},
      {22, R"({"source":"x","geometry":{"mesh":"cube","instances":"2"}})",
       "geometry's `instances` is a whole number from 1 to 4096"},
      {22, R"({"source":"x","geometry":{"mesh":"cube","instances":4097}})",
       "geometry's `instances` is a whole number from 1 to 4096"},
      {23, R"({"source":"x","geometry":{"mesh":"cube","cull":"both"}})",
       "geometry's `cull` must be one of: back, front, none"},
      {24, R"({"source":"x","varyings":{}})",
       "shader's `varyings` go with `geometry`: a quad has nothing to interpolate them across"},
      {25, R"({"source":"x","geometry":{"mesh":"cube"},"varyings":null})",
       "shader's `varyings` maps a name to its type, like { glow: \"f32\" }"},
      {26,
       R"({"source":"x","geometry":{"mesh":"cube"},"varyings":{"a":"f32","b":"f32","c":"f32",)"
       R"("d":"f32","e":"f32","f":"f32","g":"f32","h":"f32","i":"f32"}})",
       "at most 8 varyings, and this shader declares 9"},
      {27, R"({"source":"x","geometry":{"mesh":"cube"},"varyings":{"uv":"vec2f"}})",
       "\"uv\" is not a varying name: lower camel, at most 32 characters, not the host's own"},
      {27, R"({"source":"x","geometry":{"mesh":"cube"},"varyings":{"world":"vec3f"}})",
       "\"world\" is not a varying name: lower camel, at most 32 characters, not the host's own"},
      {28, R"({"source":"x","geometry":{"mesh":"cube"},"varyings":{"glow":"mat4x4f"}})",
       "varying \"glow\" must be one of: f32, vec2f, vec3f, vec4f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messages_of(js(c.answer), surface_context()), std::vector<std::string>{c.message})
        << "rule " << c.rule << ": " << c.answer;
  }
  // 15: a layer that offers no sources at all (a framing layer).
  EXPECT_EQ(messages_of(js(R"({"source":"x","textures":{"behind":{"source":"backdrop"}}})"),
                        ShaderContext{}),
            std::vector<std::string>{"texture \"behind\" reads \"backdrop\", which only a "
                                     "surface, or a cursor declaring \"backdrop\", may read"});
}

TEST(ShaderModule, LimitsPassAtTheirEdge) {
  const auto ctx = surface_context();
  EXPECT_EQ(
      module_of(js(R"({"source":"x","uniforms":)" + uniforms_json(32) + "}"), ctx).uniform_size,
      32u * 16);
  EXPECT_EQ(
      module_of(js(R"({"source":"x","textures":)" + textures_json(8) + "}"), ctx).textures.size(),
      8u);
  auto g = module_of(
      js(R"({"source":"x","geometry":{"mesh":"cube","instances":4096.0,"cull":"none"}})"), ctx);
  EXPECT_EQ(g.geometry, (ShaderGeometry{"cube", "none", 4096}));
  EXPECT_EQ(module_of(js(R"({"source":"x","geometry":{"mesh":"cube"}})"), ctx).geometry,
            (ShaderGeometry{"cube", "back", 1}));
}

TEST(ShaderModule, CollectedMessagesComeTogetherUntilAFatalOne) {
  const auto ctx = surface_context();
  const std::string collected =
      R"({"source":"x","uniforms":{"_a":"f32","ok":"f32","b":"bool"},)"
      R"("textures":{"pic":{"source":"picture","filter":"soft"},"orvaneTex":{"asset":"skin"}})";
  EXPECT_EQ(
      messages_of(js(collected + "}"), ctx),
      (std::vector<std::string>{
          "\"_a\" is not a uniform name: lower camel, at most 32 characters, not starting "
          "\"orvane\"",
          "uniform \"b\" must be one of: f32, vec2f, vec3f, vec4f, mat4x4f",
          "texture \"pic\"'s filter must be one of: linear, nearest",
          "\"orvaneTex\" is not a texture name: lower camel, at most 32 characters, not starting "
          "\"orvane\""}));
  EXPECT_EQ(messages_of(js(collected + R"(,"geometry":{"mesh":"ship"}})"), ctx),
            std::vector<std::string>{
                "geometry names mesh \"ship\", which this plugin does not bundle as a mesh"});
}

TEST(ShaderModule, NameRule) {
  struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"a", true},
      {"aB9z", true},
      {"orvan", true},
      {"orvaneX", false},
      {"orvane", false},
      {"Hue", false},
      {"9a", false},
      {"_a", false},
      {"a_b", false},
      {"caf\xc3\xa9", false},
      {"", false},
      {std::string(32, 'a'), true},
      {std::string(33, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_shader_name(c.name), c.ok) << c.name;
  EXPECT_EQ(wgsl_type_floats("f32"), 1u);
  EXPECT_EQ(wgsl_type_floats("vec3f"), 3u);
  EXPECT_EQ(wgsl_type_floats("mat4x4f"), 16u);
  EXPECT_EQ(wgsl_type_floats("mat3x3f"), 0u);
}

TEST(ShaderModule, AStringIsAQuadModuleWhoseSourceStartsOnLine31) {
  auto m = module_of(json::Value("fn shade(uv: vec2f) -> vec4f { return vec4f(uv, 0.0, 1.0); }"),
                     ShaderContext{});
  EXPECT_EQ(m.uniform_size, 0u);
  EXPECT_EQ(m.prelude_lines, 30u);
  EXPECT_FALSE(m.geometry);
  EXPECT_FALSE(m.behind);
  // Line 31 holds the plugin's source.
  std::size_t at = 0;
  for (int line = 1; line < 31; ++line) at = m.text.find('\n', at) + 1;
  EXPECT_EQ(m.text.substr(at, 9), "fn shade(");
  EXPECT_EQ(m.text.substr(0, 21), "struct OrvaneFrame {\n");
  EXPECT_EQ(m.text.find("OrvaneUniforms"), std::string::npos);
  const std::string tail =
      "return vec4f(uv, 0.0, 1.0); }\n\n"
      "@vertex fn orvaneVs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {\n"
      "  var p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));\n"
      "  return vec4f(p[i], 0.0, 1.0);\n"
      "}\n"
      "@fragment fn orvaneFs(@builtin(position) pos: vec4f) -> @location(0) vec4f {\n"
      "  return shade(pos.xy / vec2f(frame.w, frame.h));\n"
      "}\n";
  EXPECT_EQ(m.text.substr(m.text.size() - tail.size()), tail);
  // A blank string is still a source in string form.
  EXPECT_TRUE(std::holds_alternative<ShaderModule>(build_shader_module(json::Value(" "), {})));
}

TEST(ShaderModule, UniformSlotsTexturesAndTheBehindMapping) {
  const auto answer =
      js(R"({"source":"fn shade(uv: vec2f) -> vec4f { return back(uv); }",)"
         R"("uniforms":{"hue":"f32","m":"mat4x4f","c":"vec3f"},)"
         R"("textures":{"skin":{"asset":"skin","filter":"nearest","wrap":"repeat"},)"
         R"("back":{"source":"backdrop"}}})");
  ShaderContext cursor;
  cursor.image_assets = {"skin"};
  cursor.sources = {"backdrop"};
  const std::vector<ShaderUniform> slots = {
      {"hue", "f32", 0}, {"m", "mat4x4f", 1}, {"c", "vec3f", 5}};
  const std::vector<ShaderTexture> textures = {
      {ShaderTextureKind::asset, "skin", "skin", false, true},
      {ShaderTextureKind::source, "backdrop", "back", true, false}};

  // A surface that is fed the backdrop samples it at uv.
  auto plain = module_of(answer, cursor);
  EXPECT_EQ(plain.uniforms, slots);
  EXPECT_EQ(plain.textures, textures);
  EXPECT_EQ(plain.uniform_size, 96u);
  EXPECT_FALSE(plain.behind);
  EXPECT_EQ(plain.behind_offset, 0u);
  const std::string block =
      "struct OrvaneUniforms {\n"
      "  @align(16) hue: f32,\n"
      "  @align(16) m: mat4x4f,\n"
      "  @align(16) c: vec3f,\n"
      "}\n"
      "@group(0) @binding(1) var<uniform> u: OrvaneUniforms;\n";
  const std::string texture_text =
      "@group(1) @binding(0) var orvaneTex0: texture_2d<f32>;\n"
      "@group(1) @binding(1) var orvaneSampler0: sampler;\n"
      "fn skin(uv: vec2f) -> vec4f { return textureSampleLevel(orvaneTex0, orvaneSampler0, uv, "
      "0.0); }\n"
      "fn skinSize() -> vec2f { return vec2f(textureDimensions(orvaneTex0)); }\n"
      "@group(1) @binding(2) var orvaneTex1: texture_2d<f32>;\n"
      "@group(1) @binding(3) var orvaneSampler1: sampler;\n"
      "fn back(uv: vec2f) -> vec4f { return textureSampleLevel(orvaneTex1, orvaneSampler1, uv, "
      "0.0); }\n"
      "fn backSize() -> vec2f { return vec2f(textureDimensions(orvaneTex1)); }\n";
  EXPECT_NE(plain.text.find("}\n" + block + texture_text + "\nfn shade("), std::string::npos)
      << plain.text;
  EXPECT_EQ(plain.prelude_lines, 30u + 6 + 8);

  // A cursor declaring the backdrop maps it through the behind axes.
  cursor.backdrop = true;
  auto behind = module_of(answer, cursor);
  EXPECT_TRUE(behind.behind);
  EXPECT_EQ(behind.behind_offset, 24u);
  EXPECT_EQ(behind.uniform_size, 128u);
  EXPECT_NE(behind.text.find("  @align(16) c: vec3f,\n"
                             "  @align(16) orvaneBehindAxes: vec4f,\n"
                             "  @align(16) orvaneBehindAt: vec2f,\n}\n"),
            std::string::npos);
  EXPECT_NE(behind.text.find("fn back(uv: vec2f) -> vec4f { return textureSampleLevel(orvaneTex1, "
                             "orvaneSampler1, u.orvaneBehindAxes.xy * uv.x + "
                             "u.orvaneBehindAxes.zw * uv.y + u.orvaneBehindAt, 0.0); }\n"),
            std::string::npos);
  EXPECT_NE(behind.text.find("textureSampleLevel(orvaneTex0, orvaneSampler0, uv, 0.0)"),
            std::string::npos);

  // The behind mapping alone makes a uniform block of two slots.
  auto only = module_of(js(R"({"source":"x","textures":{"back":{"source":"backdrop"}}})"), cursor);
  EXPECT_EQ(only.uniform_size, 32u);
  EXPECT_EQ(only.behind_offset, 0u);
  EXPECT_NE(only.text.find("struct OrvaneUniforms {\n  @align(16) orvaneBehindAxes"),
            std::string::npos);
}

TEST(ShaderModule, MeshModulesDeclareVaryingsAfterTheHostsOwn) {
  auto m = module_of(js(R"({"source":"fn place(v: OrvaneVertex) -> OrvaneVaryings { }",)"
                        R"("geometry":{"mesh":"cube","cull":"front","instances":3},)"
                        R"("varyings":{"glow":"f32","tint":"vec4f"}})"),
                     surface_context());
  ASSERT_TRUE(m.geometry);
  EXPECT_EQ(*m.geometry, (ShaderGeometry{"cube", "front", 3}));
  const std::string structs =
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
      "  @location(2) world: vec3f,\n"
      "  @location(3) glow: f32,\n"
      "  @location(4) tint: vec4f,\n"
      "}\n";
  EXPECT_NE(m.text.find("}\n" + structs + "\nfn place("), std::string::npos) << m.text;
  EXPECT_EQ(m.prelude_lines, 30u + 14);
  const std::string entry =
      "{ }\n\n"
      "@vertex fn orvaneVs(v: OrvaneVertex) -> OrvaneVaryings {\n"
      "  return place(v);\n"
      "}\n"
      "@fragment fn orvaneFs(v: OrvaneVaryings) -> @location(0) vec4f {\n"
      "  return shade(v);\n"
      "}\n";
  EXPECT_EQ(m.text.substr(m.text.size() - entry.size()), entry);
}

TEST(ShaderUniforms, PackingFollowsTheSlotsAndNotesEveryFault) {
  const std::vector<ShaderUniform> uniforms = {{"hue", "f32", 0},    {"at", "vec2f", 1},
                                               {"tint", "vec4f", 2}, {"c", "vec3f", 3},
                                               {"m", "mat4x4f", 4},  {"big", "f32", 8}};
  const auto said_nothing = [](const char* n) {
    return std::string("uniforms() said nothing about \"") + n +
           "\", so the shader read zero for it";
  };
  struct Case {
    const char* answer;
    std::vector<std::pair<std::size_t, float>> floats;  // the non-zero floats
    std::vector<std::string> notes;
  };
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::pair<std::size_t, float>> mat;
  for (int k = 0; k < 16; ++k) mat.emplace_back(16 + k, float(k + 1));
  Case cases[] = {
      {R"({"hue":[0.5],"at":[1,2],"tint":[1,2,3,4],"c":[5,6,7],)"
       R"("m":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16],"big":1e300,"other":9})",
       {},
       {}},
      {"null", {}, {}},
      {R"("hue")", {}, {}},
      {"[1,2]", {}, {}},
      {R"({"hue":"1","at":2,"tint":[1,2,3],"c":[1,2,null],"m":true,"big":false})",
       {},
       {said_nothing("hue"),
        "uniforms() gave \"at\" 1 number(s) where vec2f wants 2, so the shader read zero for it",
        "uniforms() gave \"tint\" 3 number(s) where vec4f wants 4, so the shader read zero for it",
        "uniforms() gave \"c\" something that is not a finite number", said_nothing("m"),
        said_nothing("big")}},
  };
  cases[0].floats = {{0, 0.5f}, {4, 1},  {5, 2},  {8, 1},  {9, 2},   {10, 3},
                     {11, 4},   {12, 5}, {13, 6}, {14, 7}, {32, inf}};
  cases[0].floats.insert(cases[0].floats.end(), mat.begin(), mat.end());
  for (auto* empty : {&cases[1], &cases[2], &cases[3]}) {
    for (const auto& u : uniforms) empty->notes.push_back(said_nothing(u.name.c_str()));
  }
  for (const auto& c : cases) {
    std::vector<float> block(36, -1.0f);
    auto notes = pack_shader_uniforms(uniforms, js(c.answer), block);
    EXPECT_EQ(notes, c.notes) << c.answer;
    std::vector<float> expected(36, 0.0f);
    for (auto [i, v] : c.floats) expected[i] = v;
    EXPECT_EQ(block, expected) << c.answer;
  }
  // Nothing declared: nothing packed, no notes; a block too short is never written past.
  std::vector<float> none;
  EXPECT_TRUE(pack_shader_uniforms({}, js(R"({"hue":1})"), none).empty());
  std::vector<float> short_block(4, 7.0f);
  pack_shader_uniforms({{"m", "mat4x4f", 0}},
                       js(R"({"m":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]})"), short_block);
  EXPECT_EQ(short_block, (std::vector<float>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace orvane::plugin_api
