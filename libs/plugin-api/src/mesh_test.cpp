#include "orvane/plugin_api/mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace orvane::plugin_api {
namespace {

void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

void chunk(std::vector<std::uint8_t>& b, std::uint32_t type,
           const std::vector<std::uint8_t>& data) {
  put32(b, std::uint32_t(data.size()));
  put32(b, type);
  b.insert(b.end(), data.begin(), data.end());
}

constexpr std::uint32_t kJson = 0x4E4F534A, kBin = 0x004E4942;

std::vector<std::uint8_t> bytes_of(const std::string& s) {
  return {s.begin(), s.end()};
}

std::vector<std::uint8_t> floats(std::initializer_list<float> v) {
  std::vector<std::uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), v.begin(), out.size());
  return out;
}

// A .glb with `json` and `bin`, BIN first when asked.
std::vector<std::uint8_t> glb(const std::string& json, const std::vector<std::uint8_t>& bin,
                              bool bin_first = false) {
  std::vector<std::uint8_t> b = {'g', 'l', 'T', 'F'};
  put32(b, 2);
  put32(b, 0);
  if (bin_first) chunk(b, kBin, bin);
  chunk(b, kJson, bytes_of(json));
  if (!bin_first) chunk(b, kBin, bin);
  return b;
}

std::string positions_doc(std::size_t count, const std::string& extra_prim = "",
                          const std::string& extra_top = "", const std::string& type = "VEC3") {
  return R"({"meshes":[{"primitives":[{"attributes":{"POSITION":0})" + extra_prim + R"(}]}],)" +
         R"("accessors":[{"bufferView":0,"componentType":5126,"count":)" + std::to_string(count) +
         R"(,"type":")" + type + R"("}],"bufferViews":[{"buffer":0,"byteLength":)" +
         std::to_string(count * 12) + "}]" + extra_top + "}";
}

std::vector<std::uint8_t> tri_positions(std::size_t vertices) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < vertices; ++i) {
    auto f = floats({float(i), float(i % 3), -1.0f});
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

std::string error_of(const std::variant<Mesh, std::string>& r) {
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

TEST(GlbMesh, RefusalsHaveTheirTexts) {
  std::vector<std::uint8_t> short_magic = {'g', 'l', 'T', 'F'};
  short_magic.resize(19);
  std::vector<std::uint8_t> only_bin = {'g', 'l', 'T', 'F'};
  put32(only_bin, 2);
  put32(only_bin, 0);
  chunk(only_bin, kBin, {});
  auto v3 = glb(positions_doc(3), tri_positions(3));
  v3[4] = 3;
  auto past = glb(positions_doc(3), tri_positions(3));
  past.resize(past.size() - 1);
  struct Case {
    std::vector<std::uint8_t> file;
    std::string text;
  } cases[] = {
      {short_magic, "not a .glb: the file does not start with the glTF magic"},
      {only_bin, "no JSON chunk"},
      {v3, "only glTF 2.0 is read"},
      {past, "a chunk runs past the end of the file"},
      {glb("{", {}), "the JSON chunk did not parse"},
      {glb(positions_doc(3, "", R"(,"extensionsRequired":["KHR_draco_mesh_compression"])"),
           tri_positions(3)),
       "the file requires the KHR_draco_mesh_compression extension, which this reader does not "
       "have"},
      {glb(positions_doc(3, R"(,"mode":1)"), tri_positions(3)), "only triangle lists are read"},
      {glb(positions_doc(7), tri_positions(7)), "the index count is not a multiple of three"},
      {glb(positions_doc(3, "", "", "VEC2"), tri_positions(3)),
       "POSITION is VEC2, and this reader wants 3 components"},
      {glb(positions_doc(0), tri_positions(3)), "POSITION reads past its buffer"},
      {glb(R"({"meshes":[]})", {}), "the file has no mesh"},
      {glb(R"({"meshes":[{"primitives":[{"attributes":{}}]}]})", {}),
       "the mesh has no POSITION attribute"},
      {glb(positions_doc(3, R"(,"indices":1)", R"(,"x":0)")
               .replace(positions_doc(3, R"(,"indices":1)", R"(,"x":0)").find("}],\"bufferViews\""),
                        0, R"(},{"bufferView":1,"componentType":5125,"count":3,"type":"SCALAR")"),
           [] {
             auto b = tri_positions(3);
             for (std::uint32_t i : {0u, 1u, 3u}) put32(b, i);
             return b;
           }()),
       "indices names bufferView 1, which is not in the file"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_glb_mesh(c.file)), c.text);
  auto nan_pos = tri_positions(3);
  float nan = std::nanf("");
  std::memcpy(nan_pos.data() + 4, &nan, 4);
  EXPECT_EQ(error_of(read_glb_mesh(glb(positions_doc(3), nan_pos))),
            "a position is not a finite number");
}

TEST(GlbMesh, ReadsTrianglesAndSummarises) {
  auto six = read_glb_mesh(glb(positions_doc(6, R"(,"mode":4.0)", R"(,"extensionsRequired":[])"),
                               tri_positions(6), true));
  ASSERT_TRUE(std::holds_alternative<Mesh>(six)) << error_of(six);
  const Mesh& m = std::get<Mesh>(six);
  EXPECT_EQ(m.triangle_count, 2u);
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(m.normals.size(), 18u);
  EXPECT_EQ(m.max[0], 5.0f);
  EXPECT_EQ(json::write(mesh_summary(&m)),
            R"({"vertices":6,"triangles":2,"bounds":{"min":[0.0,0.0,-1.0],"max":[5.0,2.0,-1.0]}})");
  EXPECT_EQ(json::write(mesh_summary(nullptr)),
            R"({"vertices":0,"triangles":0,"bounds":{"min":[0,0,0],"max":[0,0,0]}})");
  // Normalised texture coordinates: unsigned bytes and signed bytes.
  std::string doc =
      R"({"meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1}}]}],)"
      R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},)"
      R"({"bufferView":1,"componentType":5121,"normalized":true,"count":3,"type":"VEC2"}],)"
      R"("bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}]})";
  auto bin = tri_positions(3);
  for (std::uint8_t b : {255, 0, 128, 255, 0, 0}) bin.push_back(b);
  auto uv = read_glb_mesh(glb(doc, bin));
  ASSERT_TRUE(std::holds_alternative<Mesh>(uv)) << error_of(uv);
  EXPECT_EQ(std::get<Mesh>(uv).uvs[0], 1.0f);
}

TEST(GlbMesh, VertexLimit) {
  for (std::size_t n : {std::size_t(262143), std::size_t(262146)}) {
    auto r = read_glb_mesh(glb(positions_doc(n), std::vector<std::uint8_t>(n * 12, 0)));
    if (n <= kMaxMeshVertices)
      EXPECT_TRUE(std::holds_alternative<Mesh>(r)) << error_of(r);
    else
      EXPECT_EQ(error_of(r), "262146 vertices, and a mesh may have at most 262144");
  }
}

}  // namespace
}  // namespace orvane::plugin_api
