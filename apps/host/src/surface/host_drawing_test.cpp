#include <gtest/gtest.h>

#include "surface/host_drawing.hpp"

namespace orvane::surface {
namespace {

using S = HostDrawState;

void put_in(HostDrawing& d, S state) {
  switch (state) {
    case S::off: d.stop(); break;
    case S::idle:
      d.start();
      d.set_tool("none");
      break;
    case S::drawing: d.start(); break;
    case S::text_editing:
      d.start();
      d.set_text_editing(true);
      break;
  }
}

struct Transition {
  const char* what;
  S from;
  std::function<bool(HostDrawing&)> op;  // answers what the operation answered
  S to;
  const char* tool;
  bool changed;
};

TEST(HostDrawingMode, EveryOperationMovesTheStateAsTheTableSays) {
  auto tool = [](const char* t) { return [t](HostDrawing& d) { return d.set_tool(t); }; };
  auto start = [](HostDrawing& d) { d.start(); return true; };
  auto stop = [](HostDrawing& d) { d.stop(); return true; };
  auto suspend = [](HostDrawing& d) { return d.suspend(); };
  auto editing = [](bool on) { return [on](HostDrawing& d) { d.set_text_editing(on); return true; }; };
  auto style = [](const char* s) { return [s](HostDrawing& d) { return d.set_pointer_style(s); }; };
  const Transition table[] = {
      {"start from off", S::off, start, S::drawing, "pen", true},
      {"start from idle", S::idle, start, S::drawing, "pen", true},
      {"start while editing", S::text_editing, start, S::drawing, "pen", true},
      {"stop from drawing", S::drawing, stop, S::off, "none", true},
      {"stop from idle", S::idle, stop, S::off, "none", true},
      {"suspend while off", S::off, suspend, S::off, "none", false},
      {"suspend while idle", S::idle, suspend, S::idle, "none", false},
      {"suspend while drawing", S::drawing, suspend, S::idle, "none", true},
      {"suspend while editing", S::text_editing, suspend, S::idle, "none", true},
      {"none while off", S::off, tool("none"), S::off, "none", false},
      {"none while idle", S::idle, tool("none"), S::idle, "none", false},
      {"none while drawing", S::drawing, tool("none"), S::idle, "none", true},
      {"none while editing", S::text_editing, tool("none"), S::idle, "none", true},
      {"pen while off", S::off, tool("pen"), S::drawing, "pen", true},
      {"rect while idle", S::idle, tool("rect"), S::drawing, "rect", true},
      {"the same pen while drawing", S::drawing, tool("pen"), S::drawing, "pen", false},
      {"the same pen while editing", S::text_editing, tool("pen"), S::drawing, "pen", true},
      {"editing on while drawing", S::drawing, editing(true), S::text_editing, "pen", true},
      {"editing on while idle", S::idle, editing(true), S::idle, "none", true},
      {"editing off while editing", S::text_editing, editing(false), S::drawing, "pen", true},
      {"laser while off", S::off, style("laser"), S::off, "none", true},
      {"laser while drawing", S::drawing, style("laser"), S::idle, "none", true},
      {"laser while editing", S::text_editing, style("laser"), S::idle, "none", true},
  };
  for (const auto& t : table) {
    HostDrawing d;
    put_in(d, t.from);
    const bool answered = t.op(d);
    EXPECT_EQ(d.state(), t.to) << t.what;
    EXPECT_EQ(d.tool(), t.tool) << t.what;
    EXPECT_EQ(answered, t.changed) << t.what;
    // The tool is "none" exactly while off or idle.
    EXPECT_EQ(d.tool() == "none", d.state() == S::off || d.state() == S::idle) << t.what;
  }
}

TEST(HostDrawingMode, PointerStyleNamesAreKeptOrBecomeTheSystemPointer) {
  struct Case {
    std::string name;
    std::string stored;
  };
  const std::string long_part(65, 'a');
  const Case cases[] = {
      {"arrowhead", "arrowhead"},
      {"laser", "laser"},
      {"Laser", "os"},
      {"fancy/glow-ring", "fancy/glow-ring"},
      {"a1/b-2", "a1/b-2"},
      {"/glow", "os"},
      {"fancy/", "os"},
      {"a/b/c", "os"},
      {"-a/b", "os"},
      {"a/-b", "os"},
      {"Fancy/glow", "os"},
      {long_part + "/b", "os"},
      {std::string(64, 'a') + "/b", std::string(64, 'a') + "/b"},
      {"os", "os"},
      {"", "os"},
  };
  for (const auto& c : cases) {
    HostDrawing d;
    (void)d.set_pointer_style("laser");
    (void)d.set_pointer_style(c.name);
    EXPECT_EQ(d.pointer_style(), c.stored) << c.name;
  }
  HostDrawing d;
  EXPECT_FALSE(d.set_pointer_style("os"));  // already the style
  EXPECT_TRUE(d.set_pointer_style("arrowhead"));
  EXPECT_FALSE(d.set_pointer_style("arrowhead"));
  EXPECT_EQ(d.state(), S::off);
}

TEST(HostDrawingMode, TheDrawingSourceChangesOnlyWhenItDiffers) {
  HostDrawing d;
  EXPECT_FALSE(d.set_source(std::nullopt));
  EXPECT_TRUE(d.set_source("display:7"));
  EXPECT_FALSE(d.set_source("display:7"));
  EXPECT_TRUE(d.set_source(std::nullopt));
}

}  // namespace
}  // namespace orvane::surface
