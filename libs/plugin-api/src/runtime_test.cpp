#include "orvane/plugin_api/runtime.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "orvane/plugin_api/ops.hpp"

namespace orvane::plugin_api {
namespace {

using canvas::Canvas2d;

// Limits for tests that are not about the budgets: room for slow machines and sanitizer builds.
PluginLimits roomy() {
  PluginLimits l;
  l.time_ms = 10000;
  l.tick_limit = 5000;
  return l;
}

PluginResult<std::unique_ptr<PluginInstance>> make(std::string source, std::string file = "main.js",
                                                   SourceMap sources = {},
                                                   PluginLimits limits = roomy()) {
  PluginSpec spec;
  spec.source = std::move(source);
  spec.file = std::move(file);
  spec.sources = std::move(sources);
  spec.limits = limits;
  return PluginInstance::instantiate(std::move(spec));
}

std::unique_ptr<PluginInstance> must(std::string source, std::string file = "main.js",
                                     SourceMap sources = {}, PluginLimits limits = roomy()) {
  auto r = make(std::move(source), std::move(file), std::move(sources), limits);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return r.ok() ? std::move(r.value()) : nullptr;
}

std::array<std::uint8_t, 4> pixel(const Canvas2d& c, int x, int y) {
  auto px = c.read_rgba();
  const std::size_t at = (std::size_t(y) * c.width() + x) * 4;
  return {px[at], px[at + 1], px[at + 2], px[at + 3]};
}

std::string error_of(const PluginResult<std::uint64_t>& r) {
  return r.ok() ? "" : r.error().display();
}

long rss_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST(PluginRuntime, DrawsThroughTheOpBufferAsAScriptOrAModule) {
  for (const char* source : {
           "function draw(ctx, f) { ctx.fillStyle = '#ff0000'; ctx.fillRect(0, 0, f.w, f.h); }",
           "export function draw(ctx, f) { ctx.setFillRGBA(255, 0, 0, 1); ctx.fillRect(0, 0, f.w, "
           "f.h); }",
       }) {
    auto p = must(source);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->exports().count("draw"));
    auto c = Canvas2d::new_raster_canvas_rgba(8, 8);
    auto r = p->draw(c, FrameInput{json::Value::object(), 0, 0, 8, 8, 1});
    ASSERT_TRUE(r.ok()) << error_of(r);
    EXPECT_EQ(*r, 2u);
    EXPECT_EQ(pixel(c, 4, 4), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  }
}

TEST(PluginRuntime, SandboxHasNoClockRandomnessOrEngineExtras) {
  auto p = must(
      "function draw() {}\n"
      "function bounds() { return [typeof Date, typeof performance, typeof Math.random, typeof "
      "Intl,"
      " typeof WebAssembly, typeof Atomics, typeof SharedArrayBuffer, typeof print, orvane.hash(7, "
      "40)]; }");
  ASSERT_TRUE(p);
  auto a = p->ask("bounds", json::Value::object());
  ASSERT_TRUE(a.ok()) << a.error().display();
  for (int i = 0; i < 8; ++i) EXPECT_EQ((*a)[i], "undefined") << i;
  auto again = must("function draw() {}\nfunction bounds() { return orvane.hash(7, 40); }");
  EXPECT_EQ((*a)[8], again->ask("bounds", json::Value::object()).value());
  EXPECT_GE((*a)[8].get<double>(), 0.0);
  EXPECT_LT((*a)[8].get<double>(), 1.0);
}

TEST(PluginRuntime, CreationFailuresHaveTheirTexts) {
  struct Case {
    const char* source;
    const char* text;
  } cases[] = {
      {"export function geometry() { return 1; }", "the plugin exports no draw or shader"},
      {"null.x;", "the plugin faulted: \"TypeError: null has no properties"},
      {"throw 'plain';", "the plugin faulted: \"plain\""},
      {"function draw() {}\nthrow new Error('');", "the plugin faulted: \"Error\\n"},
  };
  for (const auto& c : cases) {
    auto r = make(c.source);
    ASSERT_FALSE(r.ok()) << c.source;
    EXPECT_EQ(r.error().display().rfind(c.text, 0), 0u) << r.error().display();
  }
  EXPECT_TRUE(make("export function shader() { return {}; }").ok());
}

TEST(PluginRuntime, ImportsStayInThePluginFolder) {
  SourceMap files = {{"main.js", ""},
                     {"shaders/a.wgsl", "fn main() {}"},
                     {"lib/help.js", "export const two = 2;"},
                     {".hidden.js", "export const x = 1;"}};
  auto ok = must(
      "import text from './shaders/a.wgsl'; import { two } from './lib/help.js';\n"
      "export function draw() {}\nexport function bounds() { return [text, two]; }",
      "main.js", files);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->ask("bounds", {}).value(), json::parse(R"(["fn main() {}", 2])").value());
  struct Case {
    const char* specifier;
    const char* text;
  } cases[] = {
      {"../x.js", kImportRefused},
      {"./.hidden.js", kImportRefused},
      {"x.js", kImportRefused},
      {"./a.png",
       "a plugin may import .js, .mjs, .ts, .mts, .wgsl, .glsl, .json, .txt, and this is not one"},
      {"./missing.js", "no such file in this plugin's folder"}};
  for (const auto& c : cases) {
    auto r = make(std::string("import x from '") + c.specifier + "'; export function draw() {}",
                  "main.js", files);
    ASSERT_FALSE(r.ok()) << c.specifier;
    EXPECT_NE(r.error().display().find(c.text), std::string::npos) << r.error().display();
  }
}

TEST(PluginRuntime, ResolvesImportPathsByTheRule) {
  EXPECT_EQ(resolve_import_path("main.js", "./a/b.js"), "a/b.js");
  EXPECT_EQ(resolve_import_path("a/main.js", "../b.js"), "b.js");
  EXPECT_EQ(resolve_import_path("a/main.js", "././/c/./d.js"), "a/c/d.js");
  EXPECT_EQ(resolve_import_path("main.js", "../x.js"), std::nullopt);
  EXPECT_EQ(resolve_import_path("main.js", "./a\\b.js"), std::nullopt);
  EXPECT_EQ(resolve_import_path("main.js", "./"), std::nullopt);
  EXPECT_EQ(resolve_import_path("main.js", "/etc/x.js"), std::nullopt);
  EXPECT_EQ(resolve_import_path("main.js", "./a/../../x.js"), std::nullopt);
}

TEST(PluginRuntime, RunawayScriptsEndByTheirBudgetAndTheCanvasComesBack) {
  for (const char* source : {"function draw(ctx) { ctx.save(); for (;;) {} }",
                             "function draw() { while (true) { [1, 2, 3].map((x) => x * 2); } }"}) {
    auto p = must(source, "main.js", {}, PluginLimits{});
    ASSERT_TRUE(p);
    auto c = Canvas2d::new_raster_canvas_rgba(4, 4);
    auto r = p->draw(c, FrameInput{});
    ASSERT_FALSE(r.ok());
    const auto* b = r.error().as_budget();
    ASSERT_TRUE(b) << r.error().display();
    EXPECT_TRUE(b->reason == "ticks" || b->reason == "clock") << r.error().display();
    if (b->reason == "ticks") {
      EXPECT_EQ(b->message, "25 over 24");
    }
    EXPECT_EQ(c.width(), 4);
    EXPECT_EQ(c.save_depth(), 0u);
    // The next frame runs under a fresh budget.
    EXPECT_FALSE(p->draw(c, FrameInput{}).ok());
  }
  auto top = make("for (;;) {}\nfunction draw() {}", "main.js", {}, PluginLimits{});
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error().display(), "ticks budget: 25 over 24");
}

TEST(PluginRuntime, MemoryAndRecursionFaultWithoutACrash) {
  if (!plugin_memory_metered()) GTEST_SKIP() << "the sanitizer owns the allocator in this build";
  const long before = rss_kib();
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      {"const b = new ArrayBuffer(1024 * 1024 * 1024); new Uint8Array(b).fill(1);",
       "out of memory"},
      {"const a = new Float64Array(1 << 27); a.fill(1);", "out of memory"},
      {"let s = 'x'; for (;;) s = s + s; ", "allocation size overflow"},
      {"const keep = []; for (;;) keep.push({a: [1, 2, 3], b: 'xyz' + keep.length});", ""},
      {"function f(n) { return f(n + 1) + 1; } f(0);", "too much recursion"},
  };
  for (const auto& c : cases) {
    auto p = must(std::string("function draw() { ") + c.body + " }");
    ASSERT_TRUE(p);
    auto canvas = Canvas2d::new_raster_canvas_rgba(4, 4);
    auto r = p->draw(canvas, FrameInput{});
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_NE(r.error().display().find(c.text), std::string::npos) << r.error().display();
  }
  EXPECT_LT(rss_kib() - before, 400 * 1024) << "resident memory grew";
}

TEST(PluginRuntime, ReplayFaultsAndSaveDepth) {
  struct Case {
    const char* body;
    const char* text;
  } cases[] = {
      {"for (let i = 0; i < 17; i++) ctx.save();", "more than 16 nested save() (at 16)"},
      {"ctx.fillRect(0, 0, 1, 1); ctx.restore();", "restore() with nothing saved (at 5)"},
      {"ctx.drawImage({}, 0, 0, 1, 1, 0, 0, 1, 1);", "no image 0 (at 0)"},
  };
  for (const auto& c : cases) {
    auto p = must(std::string("function draw(ctx) { ") + c.body + " }");
    auto canvas = Canvas2d::new_raster_canvas_rgba(4, 4);
    auto r = p->draw(canvas, FrameInput{});
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().display(), c.text);
    EXPECT_EQ(canvas.save_depth(), 0u);
  }
  auto open =
      must("function draw(ctx) { ctx.save(); ctx.save(); ctx.save(); ctx.fillRect(0,0,1,1); }");
  auto canvas = Canvas2d::new_raster_canvas_rgba(4, 4);
  canvas.save();
  ASSERT_TRUE(open->draw(canvas, FrameInput{}).ok());
  EXPECT_EQ(canvas.save_depth(), 1u);
}

TEST(PluginRuntime, MidFrameFlushesReplayEveryOpAndTheOpBudgetHolds) {
  const char* source =
      "function draw(ctx) { ctx.beginPath(); ctx.moveTo(0, 0);"
      " for (let i = 0; i < 70000; i++) ctx.lineTo(i % 8, 1); ctx.stroke(); }";
  PluginLimits wide = roomy();
  wide.op_limit = 100000;
  auto p = must(source, "main.js", {}, wide);
  auto c = Canvas2d::new_raster_canvas_rgba(8, 8);
  auto r = p->draw(c, FrameInput{});
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(*r, 70003u);
  auto tight = must(source);
  auto over = tight->draw(c, FrameInput{});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().as_budget()->reason, "ops");
}

TEST(PluginRuntime, AsksAndTheirFailures) {
  auto p = must(
      "function draw() {}\nfunction bounds(i) { return i.want === 'null' ? null : undefined; }");
  EXPECT_EQ(p->ask("scroll", {}).error().display(), "scroll is not something a plugin is asked");
  EXPECT_EQ(p->ask("shader", {}).error().display(), "the plugin exports no shader");
  EXPECT_EQ(p->ask("bounds", json::parse(R"({"want":"x"})").value()).error().display(),
            "bounds returned nothing");
  auto null_answer = p->ask("bounds", json::parse(R"({"want":"null"})").value());
  ASSERT_TRUE(null_answer.ok());
  EXPECT_TRUE(null_answer->is_null());
}

TEST(PluginRuntime, HostFunctionsInternGradientsAndNotes) {
  auto p = must(
      "var loose = [];\n"
      "function draw(ctx, f) {\n"
      "  const g = ctx.createLinearGradient(0, 0, 4, 0); g.addColorStop(0, 'red'); "
      "g.addColorStop(1, 'blue');\n"
      "  ctx.fillStyle = g; ctx.fillRect(0, 0, 4, 4); ctx.fillRect(NaN, 0, 1, 1); "
      "ctx.fillRect(NaN, 0, 1, 1);\n"
      "  loose.push(g.__h, ctx.fillStyle === g);\n"
      "}\n"
      "function bounds() {\n"
      "  return [__intern('a'), __intern('b'), __intern('a'), __intern(''),\n"
      "          __gradient(0, [0, 0, 1, 1]), __gradient(0, [0, 0, 1, 1]), loose,\n"
      "          (() => { try { __gradient(0, ['x']); return 'no'; } catch (e) { return 'threw'; } "
      "})(),\n"
      "          (() => { try { __intern(); return 'no'; } catch (e) { return 'threw'; } })(),\n"
      "          __measureText(-1), __measureText(NaN)];\n"
      "}");
  auto c = Canvas2d::new_raster_canvas_rgba(4, 4);
  ASSERT_TRUE(p->draw(c, FrameInput{}).ok());
  ASSERT_TRUE(p->draw(c, FrameInput{}).ok());
  EXPECT_EQ(p->notes(),
            std::vector<std::string>{
                "passed NaN where a number was wanted, so part of this layer drew nothing"});
  auto a = p->ask("bounds", {});
  ASSERT_TRUE(a.ok()) << a.error().display();
  const auto& v = *a;
  EXPECT_EQ(v[0], v[2]);
  EXPECT_EQ(v[1].get<int>(), v[0].get<int>() + 1);
  EXPECT_GT(v[3].get<int>(), 0);
  EXPECT_EQ(v[4], 1);
  EXPECT_EQ(v[5], 2);
  EXPECT_EQ(v[6], json::parse("[1048576, true, 1048576, true]").value());
  EXPECT_EQ(v[7], "threw");
  EXPECT_EQ(v[8], "threw");
  EXPECT_EQ(v[9], 0);
  EXPECT_EQ(v[10], 0);
}

TEST(PluginRuntime, SceneReachesTheScriptAndFramePicturesDraw) {
  auto p = must(
      "var parsed = 0;\n"
      "var __sceneSeen = 0;\n"
      "function draw(ctx, f) { ctx.drawImage({__h: 1048576}, 0, 0, 1, 1, 0, 0, f.w, f.h);"
      " if (f.color) { ctx.fillStyle = f.color; ctx.fillRect(0, 0, 1, 1); } }");
  std::vector<std::uint8_t> green = {0, 255, 0, 255};
  p->set_frame_pictures({*canvas::image_from_rgba(1, 1, green, false)});
  auto c = Canvas2d::new_raster_canvas_rgba(4, 4);
  auto r = p->draw(c, FrameInput{json::parse(R"({"color":"#0000ff"})").value(), 0, 0, 4, 4, 1});
  ASSERT_TRUE(r.ok()) << error_of(r);
  EXPECT_EQ(pixel(c, 3, 3), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(c, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
}

TEST(PluginRuntime, EightInstancesOnEightThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&good, i] {
      auto p = PluginInstance::instantiate(PluginSpec{
          "function draw(ctx, f) { for (let k = 0; k < 200; k++) ctx.fillRect(k % 4, 0, 1, 1); }",
          "main.js",
          {},
          {},
          roomy()});
      if (!p.ok()) return;
      auto c = Canvas2d::new_raster_canvas_rgba(4, 4);
      int frames = 0;
      for (int f = 0; f < 20; ++f)
        if ((*p)->draw(c, FrameInput{json::Value::object(), double(f), 0, 4, 4, 1}).ok()) ++frames;
      if (frames == 20 && i >= 0) good.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
}

}  // namespace
}  // namespace orvane::plugin_api
