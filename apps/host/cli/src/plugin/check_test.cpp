// The plugin check's rules as tables, and whole checks of broken and hostile plugins made
// from the fixture plugins in temporary folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <fstream>
#include <functional>
#include <tuple>
#include <nlohmann/json.hpp>

#include "orvane/gpu/context.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "plugin/check.hpp"

namespace orvane::cli::plugin {
namespace {

json::Value j(std::string_view text) {
  return json::parse(text).value();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lines_of(const CheckReport& r) {
  std::string s;
  for (const auto& l : r.lines) s += json::write(l) + "\n";
  return s;
}

TEST(ReportLines, NormalizeDetailMakesWholeFloatsIntegers) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"3.0", "3"},
      {"2.25", "2.25"},
      {"1e16", "1e16"},
      {"-640.0", "-640"},
      {"9006999999999999.0", "9006999999999999"},
      {"9007000000000000.0", "9007000000000000.0"},
      {R"({"w":640.0,"a":[1.0,0.5,{"x":-2.0}],"s":"t"})",
       R"({"w":640,"a":[1,0.5,{"x":-2}],"s":"t"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write(normalize_detail(j(c.in))), c.out) << c.in;
}

TEST(ReportLines, LevelsAndShape) {
  CheckReport r;
  r.line("ok", "plugin", "1 renderable, loadable");
  EXPECT_EQ(json::write(r.lines[0]),
            R"({"level":"ok","subject":"plugin","message":"1 renderable, loadable"})");
  r.line("warn", "x", "careful", j(R"({"count":1.0})"));
  EXPECT_FALSE(r.failed);
  r.line("error", "x", "broken");
  r.line("ok", "x", "fine");
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(json::write(r.lines[1]),
            R"({"level":"warn","subject":"x","message":"careful","detail":{"count":1}})");
}

TEST(ReportLines, FormatSeconds) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {{2.5, "2.5"},
               {4, "4"},
               {0.25, "0.25"},
               {12000, "12,000"},
               {1234.5678, "1,234.568"},
               {-0.0001, "0"},
               {-2, "-2"},
               {1000.0004, "1,000"},
               {1.5, "1.5"},
               {123456789, "123,456,789"}};
  for (const auto& c : cases) EXPECT_EQ(format_seconds(c.x), c.text) << c.x;
  EXPECT_EQ(loop_message_jumps(1.5),
            "it doesn't close its own loop, so the picture jumps every 1.5s");
}

TEST(ReportLines, WriteFrameFile) {
  testkit::TempDir tmp;
  CheckReport r;
  write_frame_file(std::nullopt, "a.png", "png", "p/a", r);
  EXPECT_TRUE(r.lines.empty());
  const fs::path blocker = tmp.path() / "blocker";
  std::ofstream(blocker) << "a file";
  write_frame_file(blocker, "a.png", "png", "p/a", r);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0]["message"], "the frame couldn't be written");
  EXPECT_EQ(r.lines[0]["detail"]["file"], (blocker / "a.png").string());
  EXPECT_FALSE(r.lines[0]["detail"]["reason"].get<std::string>().empty());
  EXPECT_TRUE(r.failed);
  CheckReport ok;
  write_frame_file(tmp.path() / "deep" / "frames", "a.png", "png", "p/a", ok);
  EXPECT_EQ(json::write(ok.lines.at(0)["detail"]),
            json::write(json::Value{{"file", (tmp.path() / "deep/frames/a.png").string()}}));
  EXPECT_FALSE(ok.failed);
  // A link planted under a frame's name is not followed out of the frames folder.
  write_text(tmp.path() / "elsewhere", "keep");
  ASSERT_EQ(
      ::symlink((tmp.path() / "elsewhere").c_str(), (tmp.path() / "deep/frames/b.png").c_str()), 0);
  write_frame_file(tmp.path() / "deep" / "frames", "b.png", "png", "p/b", ok);
  EXPECT_EQ(ok.lines.back()["message"], "the frame couldn't be written");
  EXPECT_EQ(read_text(tmp.path() / "elsewhere"), "keep");
}

TEST(ReportLines, DropSeenNotes) {
  auto n = [](const char* stage, const char* text) {
    return plugin_api::PluginNote::make("p", "l", stage, text);
  };
  auto kept = drop_seen_notes({n("render", "a"), n("ask", "b"), n("render", "c")},
                              {"render a", "render c"});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].text, "b");
}

TEST(CheckArgs, WordsAndFolders) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::vector<std::string> args;
    std::string folder;
    std::optional<std::string> frames;
    bool loop, extremes;
  } cases[] = {
      {{"."}, cwd, std::nullopt, false, false},
      {{"some/dir/../paper-frames"}, cwd + "/some/paper-frames", std::nullopt, false, false},
      {{"/a/./b/", "--frames"}, "/a/b", "/a/b/frames", false, false},
      {{"out", "--frames", "p"}, cwd + "/out", cwd + "/p", false, false},
      {{"--frames", "out", "p", "q"}, cwd + "/out", cwd + "/p", false, false},
      {{"x", "--all"}, cwd + "/x", std::nullopt, true, true},
      {{"x", "--loop", "--all"}, cwd + "/x", std::nullopt, true, true},
      {{"x", "--loop"}, cwd + "/x", std::nullopt, true, false},
      {{"x", "--extremes", "--fast", "--LOOP"}, cwd + "/x", std::nullopt, false, true},
      {{"-x"}, cwd + "/-x", std::nullopt, false, false},
      {{"/.."}, "/", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    const CheckOptions o = check_options(c.args);
    EXPECT_EQ(o.plugin_folder.string(), c.folder) << c.args[0];
    EXPECT_EQ(o.frames_dir ? std::optional(o.frames_dir->string()) : std::nullopt, c.frames)
        << c.args[0];
    EXPECT_EQ(o.loop, c.loop) << c.args[0];
    EXPECT_EQ(o.extremes, c.extremes) << c.args[0];
  }
  EXPECT_EQ(normalize_dir("").string(), "");
}

// ---- Manifest rules ------------------------------------------------------------------------

std::string problems_text(std::string_view manifest, std::string_view folder = "p") {
  auto r = validate_manifest(manifest, folder);
  if (std::holds_alternative<CheckedManifest>(r)) return "";
  std::string s;
  for (const auto& p : std::get<Problems>(r)) s += p.path + " | " + p.message + "\n";
  return s;
}

// A valid manifest with `items` under provides (a JSON object text's members).
std::string with(std::string_view top, std::string_view provides) {
  return R"({"id":"p","name":"P","api":1,"license":"MIT")" + std::string(top) + R"(,"provides":{)" +
         std::string(provides) + "}}";
}

TEST(Manifest, DocumentRules) {
  const std::string frame = R"("frames":[{"id":"f","label":"F","file":"f.js"}])";
  struct Case {
    std::string manifest;
    std::string folder;
    std::string problems;
  } cases[] = {
      {"", "p", " | not valid JSON: EOF while parsing a value at line 1 column 0\n"},
      {"{} {}", "p", " | not valid JSON: trailing characters at line 1 column 4\n"},
      {"[]", "p", " | must be a JSON object\n"},
      {"\"x\"", "p", " | must be a JSON object\n"},
      {with("", frame), "p", ""},
      {R"({"id":"my-plugin","name":"P","api":1,"license":"MIT","provides":{)" + frame + "}}",
       "My-Plugin",
       "id | must equal the directory's name, which is \"My-Plugin\": a capture records this id\n"},
      {R"({"id":"-plugin","name":"P","api":1,"license":"MIT","provides":{)" + frame + "}}",
       "-plugin", "id | must be lowercase letters, digits and dashes, 1-64 long\n"},
      {R"({"id":"a--","name":"P","api":1,"license":"MIT","provides":{)" + frame + "}}", "a--", ""},
      {R"({"name":"   ","api":2,"license":"   ","provides":{)" + frame + "}}", "p",
       "id | required: a lowercase url-safe id\nname | required: what to call this in the UI\n"
       "api | this build understands api 1, not 2\nlicense | required: an SPDX id like MIT, or the "
       "licence's name\n"},
      {R"({"id":"p","name":"P","api":1.5,"license":"MIT","provides":{)" + frame + "}}", "p",
       "api | this build understands api 1, not 1.5\n"},
      {R"({"id":"p","name":"P","api":-3,"license":"MIT","provides":{)" + frame + "}}", "p",
       "api | this build understands api 1, not -3\n"},
      {R"({"id":"p","name":"P","api":"1","license":"MIT","provides":{)" + frame + "}}", "p",
       "api | required: 1\n"},
      {R"({"id":"p","name":"P","api":1e0,"license":"MIT","provides":{)" + frame + "}}", "p", ""},
      {with(R"(,"icon":"a/b/c/d/e/f/g/h.png","readme":"a/b/c/d/e/f/g/h/i.png")", frame), "p",
       "readme | must be a file inside the plugin's own folder, named relative to the manifest\n"},
      {with(R"(,"icon":"../icon.png")", frame), "p",
       "icon | must be a file inside the plugin's own folder, named relative to the manifest\n"},
      {with(R"(,"icon":"img\\icon.png")", frame), "p",
       "icon | must be a file inside the plugin's own folder, named relative to the manifest\n"},
      {with(R"(,"icon":3)", frame), "p",
       "icon | must be a file inside the plugin's own folder, named relative to the manifest\n"},
      {with(R"(,"assets":null)", frame), "p",
       "assets | must map a name to { kind, file }, like { \"skin\": { \"kind\": \"image\", "
       "\"file\": \"skin.png\" } }\n"},
      {with(
           R"(,"assets":{"Skin":1,"orvaneSkin":{},"skin":{"kind":"Image","file":"a.png"},"mesh2":{"kind":"mesh"},"x":3})",
           frame),
       "p",
       "assets.Skin | an asset name is lower camel, at most 32 characters, not starting "
       "\"orvane\"\n"
       "assets.orvaneSkin | an asset name is lower camel, at most 32 characters, not starting "
       "\"orvane\"\n"
       "assets.skin.kind | must be one of: image, mesh\n"
       "assets.mesh2.file | required: the asset's file, inside the plugin's folder\n"
       "assets.x | must be an object with a kind and a file\n"},
      {R"({"id":"p","name":"P","api":1,"license":"MIT"})", "p",
       "provides | required: at least one thing this plugin provides\n"},
      {with("", ""), "p",
       "provides | expected one of codeThemes, cursors, frames, grounds, surfaces\n"},
      {with("", R"("widgets":[])"), "p",
       "provides.widgets | this build understands codeThemes, cursors, frames, grounds, "
       "surfaces\n"},
      {with("", R"("Frames":[],"frames":[])"), "p",
       "provides.frames | either list a frame or leave the key out\n"
       "provides.Frames | this build understands codeThemes, cursors, frames, grounds, surfaces\n"},
      {with(
           "",
           R"("frames":["x",{"id":"glow","label":"G","file":"g.js"},{"id":"glow","label":"G","file":"g.js"},{"id":"Glow","label":" ","file":"../g.js"}],
                  "cursors":[{"id":"glow","label":"G","file":"g.js","bounds":{"x":0,"y":0,"w":1,"h":1}},{"label":"G"}])"),
       "p",
       "provides.cursors[1].id | required: a lowercase url-safe id\n"
       "provides.cursors[1].file | required: the cursor's file, beside the manifest\n"
       "provides.cursors[1].bounds | required: { x, y, w, h } in logical points, with the hotspot "
       "at the origin\n"
       "provides.frames[0] | must be an object\n"
       "provides.frames[2].id | already used by an earlier frame: \"glow\"\n"
       "provides.frames[3].id | must be lowercase letters, digits and dashes\n"
       "provides.frames[3].label | required: what the picker shows\n"
       "provides.frames[3].file | must be a file inside the plugin's own folder, named relative to "
       "the manifest\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(problems_text(c.manifest, c.folder), c.problems) << c.manifest;

  std::string assets17 = R"(,"assets":{)";
  for (int i = 0; i < 17; ++i)
    assets17 += std::string(i ? "," : "") + "\"A" + std::to_string(i) + "\":1";
  EXPECT_EQ(problems_text(with(assets17 + "}", frame)),
            "assets | at most 16 assets, and this plugin bundles 17\n");
  std::string astral;
  for (int i = 0; i < 40; ++i) astral += "\xF0\x9F\x98\x80";
  EXPECT_EQ(problems_text(R"({"id":"p","name":")" + astral +
                          R"(","api":1,"license":"MIT","provides":{)" + frame + "}}"),
            "");
  EXPECT_EQ(problems_text(R"({"id":"p","name":")" + astral + "\xF0\x9F\x98\x80" +
                          R"(","api":1,"license":"MIT","provides":{)" + frame + "}}"),
            "name | at most 80 characters\n");
  EXPECT_EQ(problems_text(R"({"id":")" + std::string(65, 'a') +
                          R"(","name":"P","api":1,"license":"MIT","provides":{)" + frame + "}}"),
            "id | must be lowercase letters, digits and dashes, 1-64 long\n");
}

TEST(Manifest, Predicates) {
  for (const char* ok : {"img/icon.png", "a/b/c/d/e/f/g/h.png", "x"})
    EXPECT_TRUE(is_plugin_relative_file(ok)) << ok;
  for (const char* bad :
       {"/icon.png", "img//icon.png", "img/", "../icon.png", "./icon.png", ".hidden/x.png",
        "C:icon.png", "img\\icon.png", "a/b/c/d/e/f/g/h/i.png", ""}) {
    EXPECT_FALSE(is_plugin_relative_file(bad)) << bad;
  }
  for (const char* ok : {"skin", "skin2", "skinDark"}) EXPECT_TRUE(is_lower_camel_name(ok));
  for (const char* bad : {"Skin", "2skin", "skin_dark", ""}) EXPECT_FALSE(is_lower_camel_name(bad));
  EXPECT_FALSE(is_lower_camel_name(std::string(33, 'a')));
  for (const char* ok : {"9lives", "a--", "my-plugin"}) EXPECT_TRUE(is_plugin_id(ok));
  for (const char* bad : {"-plugin", "My-plugin", "a_b", "a.b"}) EXPECT_FALSE(is_plugin_id(bad));
}

std::string item_problems(std::string_view kind, std::string_view item,
                          json::Value* options = nullptr) {
  Problems out;
  json::Value o = validate_provides(kind, j(item), "I", out);
  if (options) *options = o;
  std::string s;
  for (const auto& p : out) s += p.path + " | " + p.message + "\n";
  return s;
}

TEST(Manifest, DrawingOptionsAndParams) {
  struct Case {
    const char* item;
    const char* problems;
    const char* options;  // the frame's options, or empty to skip
  } cases[] = {
      {"{}", "",
       R"({"space":"chrome","animated":false,"params":[],"backend":"2d","deterministic":true})"},
      {R"({"scale":2})", "",
       R"({"space":"chrome","animated":false,"params":[],"backend":"2d","deterministic":true,"scale":2})"},
      {R"({"params":{}})", "I.params | must be an array of parameter declarations, or left out\n",
       ""},
      {R"({"backend":"WebGPU","scale":0.2,"deterministic":"false"})",
       "I.backend | must be \"2d\", or \"webgpu\" for a shader layer\n"
       "I.scale | must be between 0.25 and 4 backing-store pixels per space unit\n"
       "I.deterministic | must be true or false\n",
       R"({"space":"chrome","animated":false,"params":[],"backend":"2d","deterministic":true})"},
      {R"({"deterministic":false,"scale":4})", "",
       R"({"space":"chrome","animated":false,"params":[],"backend":"2d","deterministic":false,"scale":4})"},
      {R"({"params":[{"key":"warmth","label":"W","kind":"fraction","value":1.5},{"key":"warmth","label":"W","kind":"fraction"},
                     {"key":"warm_th","label":"W","kind":"fraction"},{"key":"x","label":"  )"
       "12345678901234567890123456789012345678901"
       R"(","kind":"toggle"},{"key":"c","label":"C","kind":"Color"},{"label":"L","kind":"seed","value":7}]})",
       "I.params[1].key | already declared by an earlier parameter: \"warmth\"\n"
       "I.params[2].key | must start with a lowercase letter and hold only letters and digits\n"
       "I.params[3].label | at most 40 characters, since it sits in a panel\n"
       "I.params[4].kind | not a kind a panel can draw. Expected one of length, fraction, color, "
       "gradient, text, toggle, choice, picture, seed\n"
       "I.params[5].key | required: what this value is stored under\n"
       "I.params[5].value | a seed has no default, so leave this out\n",
       ""},
      {R"({"params":[{"key":"a","label":"A","kind":"length","min":0,"max":10,"value":25},
                     {"key":"b","label":"B","kind":"length","min":10,"max":10,"step":0},
                     {"key":"c","label":"C","kind":"length","min":0,"max":10,"value":"5"}]})",
       "I.params[1].max | must be greater than min\nI.params[1].step | must be greater than zero\n",
       R"({"space":"chrome","animated":false,"params":[{"key":"a","label":"A","kind":"length","min":0.0,"max":10.0,"step":1.0,"value":10.0},)"
       R"({"key":"b","label":"B","kind":"length","min":10.0,"max":10.0,"step":1.0,"value":10.0},)"
       R"({"key":"c","label":"C","kind":"length","min":0.0,"max":10.0,"step":1.0,"value":0.0}],"backend":"2d","deterministic":true})"},
      {R"({"params":[{"key":"c","label":"C","kind":"color","value":""},{"key":"g","label":"G","kind":"gradient","value":{"from":"#000"}},
                     {"key":"p","label":"P","kind":"picture","value":null,"maxPx":4097},{"key":"q","label":"Q","kind":"picture","maxPx":100.5}]})",
       "I.params[0].value | required: the colour this starts at, as a CSS colour\n"
       "I.params[1].value | required: a ramp with at least `from` and `to`\n"
       "I.params[2].value | a picture has no default, so leave this out\n"
       "I.params[2].maxPx | the longest side this layer wants, 16 to 4096 pixels\n",
       ""},
      {R"({"params":[{"key":"c","label":"C","kind":"choice","value":"a","options":[{"value":"a","label":"A"},{"value":"a","label":"B"}]},
                     {"key":"d","label":"D","kind":"choice","options":[{"value":"x","label":" X "}]}]})",
       "I.params[0].options[1].value | already used: \"a\"\nI.params[1].value | must be one of "
       "this parameter's own options\n",
       R"({"space":"chrome","animated":false,"params":[{"key":"c","label":"C","kind":"choice","options":[{"value":"a","label":"A"},{"value":"a","label":"B"}],"value":"a"},)"
       R"({"key":"d","label":"D","kind":"choice","options":[{"value":"x","label":"X"}],"value":"x"}],"backend":"2d","deterministic":true})"},
  };
  for (const auto& c : cases) {
    json::Value options;
    EXPECT_EQ(item_problems("frames", c.item, &options), c.problems) << c.item;
    if (*c.options) {
      EXPECT_EQ(json::write(options), c.options) << c.item;
    }
  }
  std::string many = R"({"params":[)";
  for (int i = 0; i < 17; ++i) many += std::string(i ? "," : "") + "1";
  EXPECT_EQ(item_problems("frames", many + "]}"),
            "I.params | at most 16 parameters, since a panel has to draw all of them\n");
  std::string opts = R"({"params":[{"key":"c","label":"C","kind":"choice","options":[)";
  for (int i = 0; i < 25; ++i)
    opts += std::string(i ? "," : "") + R"({"value":"v)" + std::to_string(i) + R"(","label":"L"})";
  json::Value o;
  EXPECT_EQ(item_problems("frames", opts + "]}]}", &o),
            "I.params[0].options | at most 24 options\n");
  EXPECT_EQ(json::write(o["params"][0]),
            R"({"key":"c","label":"C","kind":"choice","options":[],"value":""})");
  EXPECT_EQ(
      json::write(param_defaults(j(
          R"({"params":[{"key":"warmth","kind":"fraction","value":0.4},{"key":"tint","kind":"color","value":"#ffffff"}]})"))),
      R"({"warmth":0.4,"tint":"#ffffff"})");
}

TEST(Manifest, LayerCursorThemeAndSurfaceRules) {
  struct Case {
    const char* kind;
    const char* item;
    const char* problems;
  } cases[] = {
      {"grounds", R"({"space":"artifact"})", ""},
      {"grounds", R"({"space":"chrome"})",
       "I.space | this kind is drawn in \"artifact\" space: leave this out or say so\n"},
      {"grounds", R"({"space":null})",
       "I.space | this kind is drawn in \"artifact\" space: leave this out or say so\n"},
      {"frames", R"({"loop":12})",
       "I.loop | only means something for an animated layer: add animated: true, or animated: "
       "false\n"},
      {"frames", R"({"loop":12,"animated":false})", ""},
      {"frames", R"({"loop":0,"animated":true})",
       "I.loop | how long the layer takes to repeat, so above zero\n"},
      {"frames", R"({"loop":-1,"animated":true})", "I.loop | seconds, between 0 and 3600\n"},
      {"frames", R"({"loop":3600,"at":0,"animated":true})", ""},
      {"frames", R"({"animated":"yes","loop":2})", "I.animated | must be true or false\n"},
      {"frames", R"({"pointer":5.5})", "I.pointer | seconds of pointer this layer reads, 0 to 5\n"},
      {"frames", R"({"loop":0,"at":4000,"animated":true})",
       "I.at | seconds, between 0 and 3600\nI.loop | how long the layer takes to repeat, so above "
       "zero\n"},
      {"surfaces", "{}",
       "I.backend | a surface reads the picture through a shader, so it is \"webgpu\"\n"},
      {"surfaces", R"({"backend":"webgpu"})", ""},
      {"codeThemes", "{}",
       "I.appearance | must be \"dark\" or \"light\": it picks which list the theme is under\n"},
      {"codeThemes", R"({"appearance":"Dark"})",
       "I.appearance | must be \"dark\" or \"light\": it picks which list the theme is under\n"},
      {"cursors", R"({"bounds":{"x":-8,"y":-8,"w":16,"h":16}})", ""},
      {"cursors", "{}",
       "I.bounds | required: { x, y, w, h } in logical points, with the hotspot at the origin\n"},
      {"cursors", R"({"bounds":{"x":0,"y":0,"w":600,"h":10}})",
       "I.bounds.w | a number between -512 and 512, in logical points\n"
       "I.bounds | w and h are how wide and tall the drawing is, so both are above zero\n"},
      {"cursors", R"({"bounds":[]})",
       "I.bounds.x | a number between -512 and 512, in logical points\nI.bounds.y | a number "
       "between -512 and 512, in logical points\n"
       "I.bounds.w | a number between -512 and 512, in logical points\nI.bounds.h | a number "
       "between -512 and 512, in logical points\n"
       "I.bounds | w and h are how wide and tall the drawing is, so both are above zero\n"},
      {"cursors",
       R"({"space":"Heading","bounds":{"x":0,"y":0,"w":1,"h":1},"articulated":["press.primary","click",3],"history":5.5,"pointer":0,"loop":1,"at":1})",
       "I.space | a cursor is drawn in \"hotspot\" or \"heading\" space: leave this out for "
       "\"hotspot\"\n"
       "I.articulated[1] | must be one of: press.primary, press.secondary, press.middle, scroll, "
       "modifier\n"
       "I.articulated[2] | must be one of: press.primary, press.secondary, press.middle, scroll, "
       "modifier\n"
       "I.history | seconds this cursor looks back, 0 to 5\n"
       "I.pointer | a cursor already draws from the pointer: its look-back is `history`\n"
       "I.loop | means nothing for a cursor: its clock is the pointer's, and a still's instant is "
       "the capture's own\n"
       "I.at | means nothing for a cursor: its clock is the pointer's, and a still's instant is "
       "the capture's own\n"},
      {"cursors",
       R"({"bounds":{"x":0,"y":0,"w":1,"h":1},"articulated":"scroll","backdrop":true,"icon":"../icon.png","recorded":1})",
       "I.recorded | must be true or false: whether this belongs in a recording or is only ever "
       "live\n"
       "I.articulated | a list of the letters this cursor draws itself: press.primary, "
       "press.secondary, press.middle, scroll, modifier\n"
       "I.backdrop | the backdrop is read through a shader, so a cursor declaring it is "
       "\"webgpu\"\n"
       "I.icon | the picture a picker shows for this cursor, drawn over its bounds: a file inside "
       "the plugin's own folder, named relative to the manifest\n"},
      {"cursors", R"({"bounds":{"x":0,"y":0,"w":1,"h":1},"backdrop":"yes","backend":"webgpu"})",
       "I.backdrop | must be true or false: whether the shader samples the screen behind the "
       "cursor\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(item_problems(c.kind, c.item), c.problems) << c.kind << " " << c.item;
  json::Value o;
  item_problems("cursors", R"({"bounds":{"x":-8,"y":-8,"w":16,"h":16},"animated":"x"})", &o);
  EXPECT_EQ(
      json::write(o),
      R"({"space":"hotspot","bounds":{"x":-8.0,"y":-8.0,"w":16.0,"h":16.0},"recorded":true,"articulated":[],"history":0,"animated":false,"backdrop":false,"params":[],"backend":"2d","deterministic":true})");
  EXPECT_EQ(
      json::write(with_fixture_pictures(
          j(R"({"params":[{"key":"photo","kind":"picture"},{"key":"tint","kind":"color"},{"key":"p2","kind":"Picture"}]})"),
          j(R"({"tint":"#fff"})"))),
      R"({"tint":"#fff","photo":{"path":"fixture","version":"1"}})");
}

// ---- Code themes ---------------------------------------------------------------------------

TEST(CodeTheme, Palettes) {
  struct Case {
    const char* theme;
    const char* palette;  // "bg fg comment keyword type string number function", or "none"
  } cases[] = {
      {"{}", "#1e1e1e #bbbbbb #bbbbbb #bbbbbb #bbbbbb #bbbbbb #bbbbbb #bbbbbb"},
      {R"({"type":"light"})", "#fffffe #333333 #333333 #333333 #333333 #333333 #333333 #333333"},
      {R"({"type":"Light"})", "#1e1e1e #bbbbbb #bbbbbb #bbbbbb #bbbbbb #bbbbbb #bbbbbb #bbbbbb"},
      {R"({"default":{"type":"light"}})",
       "#fffffe #333333 #333333 #333333 #333333 #333333 #333333 #333333"},
      {R"({"tokenColors":[{"scope":"keyword","settings":{"foreground":"#111111"}}]})",
       "#1e1e1e #bbbbbb #bbbbbb #111111 #bbbbbb #bbbbbb #bbbbbb #bbbbbb"},
      {R"({"settings":[],"tokenColors":[{"scope":"keyword","settings":{"foreground":"#111111"}}]})",
       "#1e1e1e #bbbbbb #bbbbbb #bbbbbb #bbbbbb #bbbbbb #bbbbbb #bbbbbb"},
      {R"({"settings":[{"scope":"keyword","settings":{"foreground":"#111111"}},{"scope":"meta.function keyword","settings":{"foreground":"#222222"}}]})",
       "#1e1e1e #bbbbbb #bbbbbb #222222 #bbbbbb #bbbbbb #bbbbbb #bbbbbb"},
      {R"({"settings":[{"scope":"keyword","settings":{"foreground":"#111111"}},{"scope":"keyword.control","settings":{"foreground":"#333334"}}]})",
       "#1e1e1e #bbbbbb #bbbbbb #333334 #bbbbbb #bbbbbb #bbbbbb #bbbbbb"},
      {R"({"settings":[{"scope":"keyword","settings":{"foreground":"#111111"}},{"scope":"source.ts > keyword","settings":{"foreground":"#222222"}}]})",
       "#1e1e1e #bbbbbb #bbbbbb #111111 #bbbbbb #bbbbbb #bbbbbb #bbbbbb"},
      {R"j({"settings":[{"scope":"comment","settings":{"foreground":"#abc"}},{"scope":"string","settings":{"foreground":"#12345"}},{"scope":"constant","settings":{"foreground":"var(--x)"}},{"scope":"entity.name.function","settings":{"foreground":"#ABCDEF80"}}]})j",
       "#1e1e1e #bbbbbb #abc #bbbbbb #bbbbbb #bbbbbb var(--x) #ABCDEF80"},
      {R"({"settings":[{"scope":"comment","settings":{"foreground":"#FF0000"}},{"scope":"punctuation","settings":{"foreground":"#0000ff"}}],"colorReplacements":{"#FF0000":"#00ff00"}})",
       "#1e1e1e #bbbbbb #0000ff #bbbbbb #bbbbbb #bbbbbb #bbbbbb #bbbbbb"},
      {R"({"settings":[{"scope":"comment","settings":{"foreground":"#FF0000"}}],"colorReplacements":{"#FF0000":"#00ff00"}})",
       "#1e1e1e #bbbbbb #00ff00 #bbbbbb #bbbbbb #bbbbbb #bbbbbb #bbbbbb"},
      {R"({"settings":[{"settings":{"foreground":"#010101","background":"#020202"}}]})",
       "#020202 #010101 #010101 #010101 #010101 #010101 #010101 #010101"},
      {R"({"colors":{"terminal.ansiBlue":5}})", "none"},
      {R"({"colors":{"editor.background":null}})",
       "#1e1e1e #bbbbbb #bbbbbb #bbbbbb #bbbbbb #bbbbbb #bbbbbb #bbbbbb"},
      {R"({"settings":{"a":1}})", "none"},
      {R"({"fg":3})", "none"},
      {R"({"settings":[null]})", "none"},
      {R"({"settings":[{"scope":[1],"settings":{"foreground":"#111111"}}]})", "none"},
      {"[1]", "none"},
  };
  for (const auto& c : cases) {
    auto p = check_code_theme(j(c.theme));
    std::string got = "none";
    if (p) {
      got = p->background + " " + p->foreground;
      for (const auto& [kind, colour] : p->scopes) got += " " + colour.value_or("?");
    }
    EXPECT_EQ(got, c.palette) << c.theme;
  }
}

// ---- Whole checks --------------------------------------------------------------------------

const fs::path kFixtures = fs::path(std::string(ORVANE_PLUGIN_TESTDATA));

// A copy of the fixture plugin `name` in a temporary folder, as `as`.
fs::path copy_fixture(const testkit::TempDir& tmp, const std::string& name, const std::string& as) {
  const fs::path to = tmp.path() / as;
  fs::copy(kFixtures / name, to, fs::copy_options::recursive);
  return to;
}

std::string check_lines(const fs::path& folder, bool loop = false, bool extremes = false,
                        std::optional<fs::path> frames = std::nullopt, bool* failed = nullptr) {
  CheckReport r;
  plugin_check_main(folder, frames, loop, extremes, r);
  if (failed) *failed = r.failed;
  std::string s = lines_of(r);
  const std::string dir = folder.string();
  for (std::size_t at; (at = s.find(dir)) != std::string::npos;) s.replace(at, dir.size(), "DIR");
  return s;
}

TEST(PluginCheck, MissingManifestAndProblemIndexes) {
  testkit::TempDir tmp;
  bool failed = false;
  EXPECT_EQ(
      check_lines(tmp.path(), false, false, std::nullopt, &failed),
      R"({"level":"error","subject":"manifest","message":"no manifest.json here","detail":{"dir":"DIR"}})"
      "\n");
  EXPECT_TRUE(failed);
  const fs::path p = tmp.path() / "paper";
  fs::create_directory(p);
  write_text(p / "manifest.json",
             R"({"id":"paper","api":2,"license":"MIT","provides":{"frames":[]}})");
  EXPECT_EQ(
      check_lines(p),
      R"({"level":"error","subject":"manifest","message":"paper/manifest.json `name`: required: what to call this in the UI","detail":{"path":"name","index":0}})"
      "\n"
      R"({"level":"error","subject":"manifest","message":"paper/manifest.json `api`: this build understands api 1, not 2","detail":{"path":"api","index":1}})"
      "\n"
      R"({"level":"error","subject":"manifest","message":"paper/manifest.json `provides.frames`: either list a frame or leave the key out","detail":{"path":"provides.frames","index":2}})"
      "\n");
  write_text(p / "manifest.json", "[1]");
  EXPECT_EQ(
      check_lines(p),
      R"({"level":"error","subject":"manifest","message":"paper/manifest.json: must be a JSON object","detail":{"path":"","index":0}})"
      "\n");
}

TEST(PluginCheck, ManifestsTheProgramWouldRefuseAreRefusedUnread) {
  testkit::TempDir tmp;
  const fs::path p = tmp.path() / "paper";
  fs::create_directory(p);
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"over the program's limit",
       [&] {
         // Valid JSON of 262,145 bytes: refused for its size, not for what it holds.
         write_text(p / "manifest.json",
                    "{\"id\":\"paper\",\"pad\":\"" + std::string(262145 - 23, 'x') + "\"}");
         ASSERT_EQ(fs::file_size(p / "manifest.json"), 262145u);
       },
       "paper/manifest.json: manifest.json holds more than the 262144 bytes a manifest may "
       "hold"},
      {"a link that leads out of the folder",
       [&] {
         fs::remove(p / "manifest.json");
         write_text(tmp.path() / "elsewhere.json", R"({"id":"paper"})");
         fs::create_symlink(tmp.path() / "elsewhere.json", p / "manifest.json");
       },
       "paper/manifest.json: manifest.json links outside the plugin folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    bool failed = false;
    EXPECT_EQ(check_lines(p, false, false, std::nullopt, &failed),
              std::string(R"({"level":"error","subject":"manifest","message":")") + c.message +
                  R"(","detail":{"dir":"DIR"}})"
                  "\n");
    EXPECT_TRUE(failed);
  }
  // A link to a file inside the folder is the folder's own file.
  fs::remove(p / "manifest.json");
  write_text(p / "real.json", R"({"id":"paper"})");
  fs::create_symlink("real.json", p / "manifest.json");
  EXPECT_EQ(check_lines(p).find("links outside"), std::string::npos);
}

TEST(PluginCheck, MissingFilesAndFolders) {
  testkit::TempDir tmp;
  const fs::path p = copy_fixture(tmp, "paper", "paper");
  fs::remove(p / "halo.js");
  fs::remove(p / "nib.js");
  json::Value m = j(read_text(p / "manifest.json"));
  m["icon"] = "img";
  fs::create_directory(p / "img");
  write_text(p / "manifest.json", json::write(m));
  bool failed = false;
  const std::string lines = check_lines(p, false, false, std::nullopt, &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(
      lines,
      R"({"level":"info","subject":"manifest","message":"Paper · api 1, MIT","detail":{"id":"paper","dir":"DIR"}})"
      "\n"
      R"({"level":"error","subject":"manifest","message":"icon: img isn't a file"})"
      "\n"
      R"({"level":"error","subject":"manifest","message":"provides.cursors[nib].file: nib.js isn't there"})"
      "\n"
      R"({"level":"error","subject":"manifest","message":"provides.frames[halo].file: halo.js isn't there"})"
      "\n"
      R"({"level":"error","subject":"paper/halo","message":"halo.js couldn't be read","detail":{"reason":"No such file or directory"}})"
      "\n"
      R"({"level":"ok","subject":"paper/flat","message":"Flat painted the fixture","detail":{"artifact":{"width":816,"height":576}}})"
      "\n"
      R"({"level":"error","subject":"paper/nib","message":"nib.js couldn't be read","detail":{"reason":"No such file or directory"}})"
      "\n"
      R"({"level":"error","subject":"plugin","message":"not loadable as it stands"})"
      "\n");
}

// What `orvane_cli plugin check <folder>` printed and how it ended, run as a user runs it,
// in 3 GB of address space, killed after 60 s.
struct CheckRun {
  int status = -1;  // the exit status; -1 when a signal ended it
  std::chrono::steady_clock::duration took{};
  std::string lines;
};

CheckRun run_check_command(const fs::path& folder, const fs::path& out) {
  std::vector<std::string> args = {"/usr/bin/prlimit", "--as=3000000000", "--",
                                   "/usr/bin/timeout", "-s",               "KILL",
                                   "60",               ORVANE_CLI,         "plugin",
                                   "check",            folder.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  CheckRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return run;
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  run.took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.lines = read_text(out);
  return run;
}

// The last line of a report's text ("" when there is none).
std::string last_line(std::string lines) {
  if (!lines.empty() && lines.back() == '\n') lines.pop_back();
  const std::size_t at = lines.rfind('\n');
  return at == std::string::npos ? lines : lines.substr(at + 1);
}

// The plugins the program's own tests load are loadable as the check sees them, by the
// command as a user runs it in 3 GB of address space (where the GPU device's threads and the
// script engine's code space must both fit): it ends with status 0 on its verdict that every
// renderable loads. The one that is faulty on purpose is not.
TEST(PluginCheck, TheProgramsFixturePluginsAreLoadable) {
  testkit::TempDir tmp;
  const fs::path fixtures(ORVANE_PROGRAM_FIXTURES);
  struct Case {
    const char* name;
    int status;
    const char* verdict;
  } cases[] = {
      {"ring-cursor", 0, R"({"level":"ok","subject":"plugin","message":"1 renderable, loadable"})"},
      {"sample-frame", 0,
       R"({"level":"ok","subject":"plugin","message":"1 renderable, loadable"})"},
      {"shade-surface", 0,
       R"({"level":"ok","subject":"plugin","message":"5 renderables, all loadable"})"},
      {"faulty-surface", 1,
       R"({"level":"error","subject":"plugin","message":"not loadable as it stands"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckRun run = run_check_command(fixtures / c.name, tmp.path() / "out.jsonl");
    EXPECT_EQ(run.status, c.status) << run.lines;
    EXPECT_EQ(last_line(run.lines), c.verdict) << run.lines;
    // No line of a loadable fixture is an error.
    if (c.status == 0) {
      EXPECT_EQ(run.lines.find(R"("level":"error")"), std::string::npos) << run.lines;
    }
  }
}

// Item files that are no regular file, or too large, are each told and passed over, by the
// command as a user runs it: within seconds, in 3 GB of address space, with status 1. A FIFO
// and a link to /dev/zero are each checked in a run of their own, then all three together.
TEST(PluginCheck, ItemFilesThatAreNoFileOrTooLargeAreToldAndPassedOver) {
  const std::string verdict =
      R"({"level":"error","subject":"plugin","message":"not loadable as it stands"})";
  const std::string fifo_line =
      R"({"level":"error","subject":"paper/halo","message":"halo.js couldn't be read","detail":{"reason":"not a regular file"}})";
  const std::string zero_line =
      R"({"level":"error","subject":"paper/nib","message":"nib.js couldn't be read","detail":{"reason":"not a regular file"}})";
  const auto fifo = [](const fs::path& p) {
    fs::remove(p / "halo.js");
    ASSERT_EQ(::mkfifo((p / "halo.js").c_str(), 0600), 0);
  };
  const auto zero = [](const fs::path& p) {
    fs::remove(p / "nib.js");
    fs::create_symlink("/dev/zero", p / "nib.js");
  };
  for (const auto& [what, make, line] :
       {std::tuple<const char*, std::function<void(const fs::path&)>, std::string>{
            "a FIFO", fifo, fifo_line},
        {"a link to /dev/zero", zero, zero_line}}) {
    SCOPED_TRACE(what);
    testkit::TempDir tmp;
    const fs::path p = copy_fixture(tmp, "paper", "paper");
    make(p);
    const CheckRun run = run_check_command(p, tmp.path() / "out.jsonl");
    EXPECT_EQ(run.status, 1);
    EXPECT_LT(run.took, std::chrono::seconds(20));
    EXPECT_NE(run.lines.find(line + "\n"), std::string::npos) << run.lines;
    EXPECT_EQ(last_line(run.lines), verdict) << run.lines;
  }

  testkit::TempDir tmp;
  const fs::path p = copy_fixture(tmp, "paper", "paper");
  fifo(p);
  zero(p);
  {
    // Sparse: one byte over the limit without filling the disk.
    std::ofstream big(p / "flat.js", std::ios::binary | std::ios::trunc);
    big.seekp(16 * 1024 * 1024);
    big.put('\n');
  }
  const CheckRun run = run_check_command(p, tmp.path() / "out.jsonl");
  EXPECT_EQ(run.status, 1);
  EXPECT_LT(run.took, std::chrono::seconds(20));
  const std::string& lines = run.lines;
  for (
      const char* line : {
          R"({"level":"error","subject":"manifest","message":"provides.cursors[nib].file: nib.js isn't a file"})",
          R"({"level":"error","subject":"manifest","message":"provides.frames[halo].file: halo.js isn't a file"})",
          R"({"level":"error","subject":"paper/halo","message":"halo.js couldn't be read","detail":{"reason":"not a regular file"}})",
          R"({"level":"error","subject":"paper/flat","message":"flat.js couldn't be read","detail":{"reason":"larger than the 16 MiB a plugin file may hold"}})",
          R"({"level":"error","subject":"paper/nib","message":"nib.js couldn't be read","detail":{"reason":"not a regular file"}})",
      }) {
    EXPECT_NE(lines.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << lines;
  }
  EXPECT_EQ(last_line(lines), verdict) << lines;
}

TEST(PluginCheck, AssetsOutsideLinkedTooLargeAndMisnamed) {
  testkit::TempDir tmp;
  const fs::path p = copy_fixture(tmp, "shade", "shade");
  write_text(tmp.path() / "beside.png", "x");
  ASSERT_EQ(::symlink((tmp.path() / "beside.png").c_str(), (p / "assets/out.png").c_str()), 0);
  ASSERT_EQ(::symlink("cube.glb", (p / "assets/inner.glb").c_str()), 0);
  fs::copy_file(p / "assets/badge.png", p / "assets/badge-mesh.glb");
  fs::create_directory(p / "assets/dir.png");
  {
    std::ofstream big(p / "assets/big.png", std::ios::binary);
    big.seekp(16777216);
    big.put('\0');
  }
  {
    std::ofstream edge(p / "assets/edge.png", std::ios::binary);
    edge.seekp(16777215);
    edge.put('\0');
  }
  json::Value m = j(R"({"id":"shade","name":"Shade","api":1,"license":"MIT","assets":{
      "gone":{"kind":"image","file":"assets/gone.png"},
      "out":{"kind":"image","file":"assets/out.png"},
      "inner":{"kind":"mesh","file":"assets/inner.glb"},
      "dir":{"kind":"image","file":"assets/dir.png"},
      "big":{"kind":"image","file":"assets/big.png"},
      "edge":{"kind":"image","file":"assets/edge.png"},
      "misnamed":{"kind":"mesh","file":"assets/badge-mesh.glb"},
      "cube":{"kind":"mesh","file":"assets/cube.glb"}},
    "provides":{"surfaces":[{"id":"cube","file":"cube.js","label":"Cube","backend":"webgpu"}]}})");
  write_text(p / "manifest.json", json::write(m));
  CheckReport r;
  plugin_check_main(p, std::nullopt, false, false, r);
  std::string asset_lines;
  for (const auto& l : r.lines) {
    if (l["subject"] == "manifest" && l["level"] != "info") asset_lines += json::write(l) + "\n";
  }
  auto error = [](const std::string& message) {
    return R"({"level":"error","subject":"manifest","message":")" + message + "\"}\n";
  };
  EXPECT_EQ(
      asset_lines,
      // The command's own file step first, then the asset checks.
      error("assets.gone.file: assets/gone.png isn't there") +
          error("assets.dir.file: assets/dir.png isn't a file") +
          error("shade: asset gone: assets/gone.png is not there") +
          error("shade: asset out: assets/out.png is outside the plugin") +
          error("shade: asset inner: assets/inner.glb is not a file") +
          error("shade: asset dir: assets/dir.png is not a file") +
          error("shade: asset big: assets/big.png is larger than 16777216 bytes") +
          error("shade: asset edge: assets/edge.png did not decode: Error: not a PNG, JPEG, WebP "
                "or GIF picture") +
          error("shade: asset misnamed: assets/badge-mesh.glb did not decode: Error: not a .glb: "
                "the file "
                "does not start with the glTF magic") +
          R"({"level":"ok","subject":"manifest","message":"asset cube decoded","detail":{"vertices":24,"triangles":12,"bounds":{"min":[-0.5,-0.5,-0.5],"max":[0.5,0.5,0.5]}}})"
          "\n");
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.lines.back()["message"], "not loadable as it stands");

  // ".." never reaches the file: the manifest refuses it.
  m["assets"] = j(R"({"up":{"kind":"image","file":"../beside.png"}})");
  write_text(p / "manifest.json", json::write(m));
  EXPECT_EQ(
      check_lines(p),
      R"({"level":"error","subject":"manifest","message":"shade/manifest.json `assets.up.file`: must be a file inside the plugin's own folder, named relative to the manifest","detail":{"path":"assets.up.file","index":0}})"
      "\n");
}

TEST(PluginCheck, HostilePluginsEndInTheirErrorLines) {
  testkit::TempDir tmp;
  const fs::path p = copy_fixture(tmp, "hostile", "hostile");
  CheckReport r;
  plugin_check_main(p, std::nullopt, false, false, r);
  std::vector<std::string> got;
  for (const auto& l : r.lines)
    got.push_back(l["level"].get<std::string>() + " " + l["subject"].get<std::string>() + " " +
                  l["message"].get<std::string>());
  ASSERT_EQ(got.size(), 6u) << lines_of(r);
  EXPECT_EQ(got[1], "error hostile/leaves didn't load: load");
  EXPECT_NE(r.lines[1]["detail"]["pluginMessage"].get<std::string>().find(
                "a plugin may import from its own folder only"),
            std::string::npos);
  // The budget that stops it first (the interrupt ticks or the wall clock) depends on the machine.
  EXPECT_EQ(got[2].rfind("error hostile/endless threw while painting (render, draw: ", 0), 0u)
      << got[2];
  EXPECT_NE(got[2].find(" budget: "), std::string::npos) << got[2];
  EXPECT_EQ(got[3], "error hostile/hungry threw while painting (render, draw)");
  EXPECT_EQ(r.lines[3]["detail"]["pluginMessage"], "out of memory");
  if (gpu::plugin_gpu() != nullptr) {
    EXPECT_EQ(got[4].rfind("error hostile/spin didn't load: load: the shader did not compile:", 0),
              0u)
        << got[4];
  } else {
    EXPECT_EQ(got[4],
              "warn hostile/spin this is a shader layer and this surface has no GPU, so it drew "
              "nothing here");
  }
  EXPECT_EQ(got[5], "error plugin not loadable as it stands");
}

TEST(PluginCheck, LoopClosureAndExtremes) {
  testkit::TempDir tmp;
  const fs::path p = copy_fixture(tmp, "loops", "loops");
  CheckReport r;
  plugin_check_main(p, std::nullopt, true, true, r);
  std::vector<std::string> got;
  for (const auto& l : r.lines)
    got.push_back(l["level"].get<std::string>() + " " + l["subject"].get<std::string>() + " " +
                  l["message"].get<std::string>());
  const std::vector<std::string> expected = {
      "info manifest Loops · api 1, MIT",
      "ok loops/wave Wave painted the fixture",
      "ok loops/wave the picture closes its 2s loop",
      "ok loops/sweep Sweep painted the fixture",
      "error loops/sweep it doesn't close its own loop, so the picture jumps every 2s",
      "ok loops/still Still painted the fixture",
      "warn loops/still declares animated and a 2s loop, but the picture never moves",
      "ok loops/still painted with every slider at its min",
      "ok loops/still painted with every slider at its max",
      "error plugin not loadable as it stands",
  };
  EXPECT_EQ(got, expected) << lines_of(r);
  EXPECT_EQ(json::write(r.lines[6]["detail"]), R"({"loop":2,"seam":0,"travel":0,"far":0})");
  // Without the flags nothing of either check appears.
  CheckReport plain;
  plugin_check_main(p, std::nullopt, false, false, plain);
  EXPECT_EQ(plain.lines.size(), 5u) << lines_of(plain);
}

TEST(PluginCheck, ThemeStepLines) {
  testkit::TempDir tmp;
  const fs::path p = copy_fixture(tmp, "night", "night");
  struct Case {
    const char* theme;
    const char* lines;  // the theme's own lines
  } cases[] = {
      {R"({"bg":"#1E1E1E"})",
       R"({"level":"warn","subject":"night/night","message":"the fixture has scopes this palette doesn't color","detail":{"uncoloured":["comment","keyword","type","string","number","function"]}})"
       "\n"
       R"({"level":"ok","subject":"night/night","message":"Night (dark) typeset the fixture","detail":{"background":"#1E1E1E","foreground":"#bbbbbb","scopes":{"comment":"#bbbbbb","keyword":"#bbbbbb","type":"#bbbbbb","string":"#bbbbbb","number":"#bbbbbb","function":"#bbbbbb"}}})"
       "\n"},
      {R"({"bg":"#ffffff","colors":{"editor.background":"#000000"},"settings":[{"settings":{"background":"#000000"}}]})",
       R"({"level":"error","subject":"night/night","message":"the palette didn't load, so the fixture was typeset in the fallback","detail":{"declared":"#ffffff","drawnIn":"#000000"}})"
       "\n"},
      {R"({"bg":5,"settings":{}})",
       R"({"level":"error","subject":"night/night","message":"the palette didn't load, so the fixture was typeset in the fallback","detail":{"declared":5,"drawnIn":"#0d1117"}})"
       "\n"},
      {R"({"settings":[{"scope":"comment,constant.numeric","settings":{"foreground":"#BBBBBB"}},{"scope":"keyword","settings":{"foreground":"#c792ea"}},{"scope":"entity.name","settings":{"foreground":"#ffcb6b"}},{"scope":"string","settings":{"foreground":"#c3e88d"}}]})",
       R"({"level":"warn","subject":"night/night","message":"the fixture has scopes this palette doesn't color","detail":{"uncoloured":["comment","number"]}})"
       "\n"
       R"({"level":"ok","subject":"night/night","message":"Night (dark) typeset the fixture","detail":{"background":"#1e1e1e","foreground":"#bbbbbb","scopes":{"comment":"#BBBBBB","keyword":"#c792ea","type":"#ffcb6b","string":"#c3e88d","number":"#BBBBBB","function":"#ffcb6b"}}})"
       "\n"},
      {"{",
       R"({"level":"error","subject":"night/night","message":"theme.json couldn't be read as JSON","detail":{"reason":"EOF while parsing an object at line 1 column 1"}})"
       "\n"},
  };
  const std::string head =
      R"({"level":"info","subject":"manifest","message":"Night · api 1, MIT","detail":{"id":"night","dir":"DIR"}})"
      "\n";
  for (const auto& c : cases) {
    write_text(p / "theme.json", c.theme);
    const bool bad = std::string(c.lines).find("\"error\"") != std::string::npos;
    EXPECT_EQ(
        check_lines(p),
        head + c.lines +
            (bad ? R"({"level":"error","subject":"plugin","message":"not loadable as it stands"})"
                 : R"({"level":"ok","subject":"plugin","message":"1 renderable, loadable"})") +
            "\n")
        << c.theme;
  }
  fs::remove(p / "theme.json");
  EXPECT_NE(
      check_lines(p).find(
          R"("message":"theme.json couldn't be read as JSON","detail":{"reason":"No such file or directory"})"),
      std::string::npos);
  write_text(
      p / "manifest.json",
      R"({"id":"night","name":"N","api":1,"license":"MIT","provides":{"codeThemes":[{"id":"t","label":"T","file":"t.json","appearance":"light"}]}})");
  write_text(p / "t.json", R"({"type":"light"})");
  EXPECT_NE(check_lines(p).find(R"("message":"T (light) typeset the fixture")"), std::string::npos);
}

TEST(PluginCheck, CursorThatThrowsKeepsItsPreview) {
  testkit::TempDir tmp;
  const fs::path p = copy_fixture(tmp, "paper", "paper");
  write_text(p / "nib.js",
             "export function draw(ctx) {\n  ctx.fillRect(-4, -4, 8, 8);\n  throw new Error('the "
             "nib broke');\n}\n");
  CheckReport r;
  plugin_check_main(p, tmp.path() / "frames", false, false, r);
  std::vector<std::string> nib;
  for (const auto& l : r.lines) {
    if (l["subject"] == "paper/nib") nib.push_back(json::write(l));
  }
  ASSERT_EQ(nib.size(), 3u) << lines_of(r);
  EXPECT_NE(nib[0].find("Nib declared its shape"), std::string::npos);
  EXPECT_EQ(
      nib[1].rfind(
          R"j({"level":"error","subject":"paper/nib","message":"threw while drawing (render, draw)","detail":{"count":1,"phase":"render","pluginMessage":)j",
          0),
      0u)
      << nib[1];
  EXPECT_NE(nib[1].find("the nib broke"), std::string::npos);
  EXPECT_NE(nib[2].find("wrote a frame"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "frames" / "paper-cursor-nib.png"));
  EXPECT_EQ(json::write(r.lines.back()),
            R"({"level":"error","subject":"plugin","message":"not loadable as it stands"})");
}

}  // namespace
}  // namespace orvane::cli::plugin
