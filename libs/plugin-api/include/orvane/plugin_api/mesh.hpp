// Meshes of shader plugins: the subset of binary glTF 2.0 (.glb) files that plugins ship
// (the first primitive of the first mesh, triangles, positions, normals, texture
// coordinates and indices in the file's own binary chunk).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/json/value.hpp"

namespace orvane::plugin_api {

struct Mesh {
  std::vector<float> positions;  // x, y, z per vertex
  std::vector<float> normals;    // x, y, z per vertex
  std::vector<float> uvs;        // u, v per vertex
  std::vector<std::uint32_t> indices;
  std::size_t vertex_count = 0;
  std::size_t triangle_count = 0;
  std::array<float, 3> min{};
  std::array<float, 3> max{};
};

inline constexpr std::size_t kMaxMeshVertices = 262144;
inline constexpr std::size_t kMaxMeshTriangles = 524288;

// The mesh of a .glb file, or the one message that says why it is refused.
std::variant<Mesh, std::string> read_glb_mesh(std::span<const std::uint8_t> bytes);
// {"vertices", "triangles", "bounds": {"min", "max"}}; zeros without a mesh.
json::Value mesh_summary(const Mesh* mesh);

}  // namespace orvane::plugin_api
