// The shared context for the GPU tests: they fail loudly when the machine should have one
// (the library is installed by scripts/setup) and skip only when ORVANE_GPU=off asks for none.
#pragma once

#include <gtest/gtest.h>
#include <orvane/gpu/context.hpp>

#include <cstdlib>
#include <cstring>

namespace orvane::gpu::test {

inline bool gpu_switched_off() {
  const char* v = std::getenv("ORVANE_GPU");
  return v != nullptr && std::strcmp(v, "off") == 0;
}

}  // namespace orvane::gpu::test

#define ORVANE_REQUIRE_GPU(var)                                                          \
  auto var = ::orvane::gpu::plugin_gpu();                                                \
  if (!var && ::orvane::gpu::test::gpu_switched_off()) GTEST_SKIP() << "ORVANE_GPU=off"; \
  ASSERT_TRUE(var) << "no GPU context: see the warning of orvane_plugin_api::gpu above"
