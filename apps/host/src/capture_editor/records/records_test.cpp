// Reading the editor's records: one table of cases per record, with the refusal texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "capture_editor/records/records.hpp"

namespace orvane::capture_edit {
namespace {

template <class T>
std::string read_outcome(std::string_view text) {
  auto r = json::decode_text<T>(text);
  return r.ok() ? "OK" : r.error_text();
}

std::string mosaic_list_outcome(std::string_view text) {
  auto r = read_mosaic_list(text);
  return r.ok() ? "OK" : r.error_text();
}

std::string annotation_outcome(std::string_view text) {
  auto v = json::parse(text);
  if (!v.ok()) return v.error_text();
  auto r = read_logical_annotation(*v);
  return r.ok() ? "OK" : r.error_text();
}

using Reader = std::string (*)(std::string_view);

struct Case {
  const char* record;
  Reader read;
  const char* text;
  const char* outcome;  // "OK" or the whole refusal text
};

constexpr const char* kFrame = R"({"file":"a.png","width":10,"height":20,"scale":2,"kind":"display"})";

std::string edit(std::string_view rest) {
  std::string s = R"({"schema":"orvane/captureedit@1","frame":)";
  s += kFrame;
  s += rest;
  s += "}";
  return s;
}

TEST(CaptureRecords, TableOfCases) {
  const std::string e_min = edit("");
  const std::string e_crop_null = edit(R"(,"crop":null)");
  const std::string e_crop_twice = edit(R"(,"crop":null,"crop":null)");
  const std::string e_burned_null = edit(R"(,"mosaicsBurned":null)");
  const std::string e_mosaics_null = edit(R"(,"mosaics":null)");
  const std::string e_mosaics_ok = edit(R"(,"mosaics":[[0,0,10,10],[5,5,1,1]])");
  const std::string e_mosaics_short = edit(R"(,"mosaics":[[0,0,10]])");
  const std::string e_mosaics_long = edit(R"(,"mosaics":[[0,0,10,10,1]])");
  const std::string e_mosaics_frac = edit(R"(,"mosaics":[[0.5,0,10,10]])");
  const std::string e_unknown = edit(R"(,"Crop":{"deep":[[[{"a":[1]}]]]})");
  const std::string e_cursor_array = edit(R"(,"cursor":[[1,2]])");
  const std::string e_trailing = edit("") + " x";
  const std::string e_ocr_array = edit(R"(,"ocr":[])");
  const std::string e_ocr_lines =
      edit(R"(,"ocr":{"engine":"tesseract","lines":[{"id":"l1","text":"a","bbox":[0,0,1,1]}]})");
  const std::string e_ax_bad = edit(R"(,"ax":{"engine":"atspi","windows":[{"id":1}]})");
  const std::string e_guess = edit(R"(,"guessWithheld":{"engine":"e","headline":"h","summary":"s"})");
  const std::string e_guess_short = edit(R"(,"guessWithheld":{"engine":"e","headline":"h"})");
  const Case cases[] = {
      // Edit record.
      {"EditRecord", read_outcome<EditRecord>, e_min.c_str(), "OK"},
      {"EditRecord", read_outcome<EditRecord>, "{}", "missing field `schema` at line 1 column 2"},
      {"EditRecord", read_outcome<EditRecord>, R"({"schema":"x"})",
       "missing field `frame` at line 1 column 14"},
      {"EditRecord", read_outcome<EditRecord>, e_crop_null.c_str(), "OK"},
      {"EditRecord", read_outcome<EditRecord>, e_crop_twice.c_str(),
       "duplicate field `crop` at line 1 column 126"},
      {"EditRecord", read_outcome<EditRecord>, e_burned_null.c_str(),
       "invalid type: null, expected a boolean at line 1 column 128"},
      {"EditRecord", read_outcome<EditRecord>, e_mosaics_null.c_str(),
       "invalid type: null, expected a sequence at line 1 column 122"},
      {"EditRecord", read_outcome<EditRecord>, e_mosaics_ok.c_str(), "OK"},
      {"EditRecord", read_outcome<EditRecord>, e_mosaics_short.c_str(),
       "invalid length 3, expected an array of length 4 at line 1 column 127"},
      {"EditRecord", read_outcome<EditRecord>, e_mosaics_long.c_str(),
       "trailing characters at line 1 column 131"},
      {"EditRecord", read_outcome<EditRecord>, e_mosaics_frac.c_str(),
       "invalid type: floating point `0.5`, expected i64 at line 1 column 123"},
      {"EditRecord", read_outcome<EditRecord>, e_unknown.c_str(), "OK"},
      {"EditRecord", read_outcome<EditRecord>, e_cursor_array.c_str(),
       "invalid type: sequence, expected struct CursorMark at line 1 column 117"},
      {"EditRecord", read_outcome<EditRecord>, e_ocr_array.c_str(),
       "invalid length 0, expected struct TextPass with 2 elements at line 1 column 116"},
      {"EditRecord", read_outcome<EditRecord>, "[]",
       "invalid length 0, expected struct EditRecord with 22 elements at line 1 column 2"},
      {"EditRecord", read_outcome<EditRecord>, R"(["orvane/captureedit@1"])",
       "invalid length 1, expected struct EditRecord with 22 elements at line 1 column 24"},
      {"EditRecord", read_outcome<EditRecord>, R"(["s",["f",1,2,3,null,"window"]])", "OK"},
      {"EditRecord", read_outcome<EditRecord>, "\"x\"",
       "invalid type: string \"x\", expected struct EditRecord at line 1 column 3"},
      {"EditRecord", read_outcome<EditRecord>, "", "EOF while parsing a value at line 1 column 0"},
      {"EditRecord", read_outcome<EditRecord>, e_trailing.c_str(),
       "trailing characters at line 1 column 110"},
      // The readings an edit record keeps: text, interface elements, a withheld guess.
      {"EditRecord", read_outcome<EditRecord>, e_ocr_lines.c_str(), "OK"},
      {"EditRecord", read_outcome<EditRecord>, e_ax_bad.c_str(), "invalid type: integer `1`, expected a string at line 1 column 149"},
      {"EditRecord", read_outcome<EditRecord>, e_guess.c_str(), "OK"},
      {"EditRecord", read_outcome<EditRecord>, e_guess_short.c_str(), "missing field `summary` at line 1 column 153"},
      {"TextPass", read_outcome<TextPass>, R"({"engine":"tesseract","lines":[]})", "OK"},
      {"TextPass", read_outcome<TextPass>, R"({"engine":"tesseract"})", "missing field `lines` at line 1 column 22"},
      {"TextPass", read_outcome<TextPass>, R"(["tesseract",[["l1","a",[0,0,1,1]]]])", "OK"},
      {"TextLine", read_outcome<TextLine>, R"({"id":"l","text":"a","bbox":[0,0,1,1],"clipped":true,"confidence":null})", "OK"},
      {"TextLine", read_outcome<TextLine>, R"({"id":"l","text":"a","bbox":[0,0.5,1,1]})", "invalid type: floating point `0.5`, expected i64 at line 1 column 34"},
      {"TextLine", read_outcome<TextLine>, R"({"id":"l","text":"a","bbox":[0,0,1,1],"clipped":null})", "invalid type: null, expected a boolean at line 1 column 52"},
      {"TextLine", read_outcome<TextLine>, R"({"id":"l","bbox":[0,0,1,1]})", "missing field `text` at line 1 column 27"},
      {"UiPass", read_outcome<UiPass>, R"({"engine":"atspi","windows":[]})", "OK"},
      {"UiPass", read_outcome<UiPass>, R"({"windows":[],"engine":"atspi","engine":"x"})", "duplicate field `engine` at line 1 column 39"},
      {"UiWindow", read_outcome<UiWindow>, R"({"id":"window:1","app":"a","bbox":[0,0,-5,1],"title":null,"root":{"id":"0","role":"AXWindow","bbox":[0,0,1,1]}})", "OK"},
      {"UiWindow", read_outcome<UiWindow>, R"({"id":"window:1","app":"a","bbox":[0,0,1.5,1],"root":{"id":"0","role":"AXWindow","bbox":[0,0,1,1]}})", "invalid type: floating point `1.5`, expected i64 at line 1 column 42"},
      {"UiWindow", read_outcome<UiWindow>, R"({"id":"window:1","app":"a","bbox":[0,0,1],"root":{"id":"0","role":"AXWindow","bbox":[0,0,1,1]}})", "invalid length 3, expected an array of length 4 at line 1 column 41"},
      {"UiWindow", read_outcome<UiWindow>, R"({"id":"window:1","bbox":[0,0,1,1],"root":{"id":"0","role":"AXWindow","bbox":[0,0,1,1]}})", "missing field `app` at line 1 column 87"},
      {"UiWindow", read_outcome<UiWindow>, R"({"id":"window:1","app":"a","bbox":[0,0,1,1]})", "missing field `root` at line 1 column 44"},
      {"UiNode", read_outcome<UiNode>, R"({"id":"0","role":"AXButton","bbox":[0,0,1,1],"enabled":false,"children":[{"id":"0/0","role":"AXStaticText","bbox":[1,1,1,1]}]})", "OK"},
      {"UiNode", read_outcome<UiNode>, R"({"id":"0","role":"AXButton","bbox":[0,0,1,1],"valueLen":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 58"},
      {"UiNode", read_outcome<UiNode>, R"({"id":"0","role":"AXButton","bbox":[0,0,1,1],"enabled":null})", "invalid type: null, expected a boolean at line 1 column 59"},
      {"UiNode", read_outcome<UiNode>, R"({"id":"0","role":"AXButton","bbox":[0,0,1,1],"actions":["press",1]})", "invalid type: integer `1`, expected a string at line 1 column 65"},
      {"UiNode", read_outcome<UiNode>, R"({"id":"0","role":"AXButton","bbox":[0,0,1,1],"view":[1]})", "invalid length 1, expected an array of length 2 at line 1 column 55"},
      {"UiNode", read_outcome<UiNode>, R"({"id":"0","bbox":[0,0,1,1]})", "missing field `role` at line 1 column 27"},
      {"UiNode", read_outcome<UiNode>, R"(["0","AXButton"])", "invalid length 9, expected struct UiNode with 19 elements at line 1 column 16"},
      {"Insight", read_outcome<Insight>, R"({"engine":"e","headline":"h","summary":"s"})", "OK"},
      {"Insight", read_outcome<Insight>, R"({"engine":"e","headline":null,"summary":"s"})", "invalid type: null, expected a string at line 1 column 29"},
      {"Insight", read_outcome<Insight>, R"(["e","h"])", "invalid length 2, expected struct Insight with 3 elements at line 1 column 9"},
      // The ink scene of a submission.
      {"InkScene", read_outcome<InkScene>, R"({"shapes":[1,{"a":[]}],"clips":{"s":[{"x":0,"y":0,"w":1,"h":2.5}]}})", "OK"},
      {"InkScene", read_outcome<InkScene>, R"({"clips":{}})", "missing field `shapes` at line 1 column 12"},
      {"InkScene", read_outcome<InkScene>, R"({"shapes":[],"clips":null})", "invalid type: null, expected a map at line 1 column 25"},
      {"InkScene", read_outcome<InkScene>, R"({"shapes":[],"clips":{"s":[{"x":0,"y":0,"w":1}]}})", "missing field `h` at line 1 column 46"},
      {"InkScene", read_outcome<InkScene>, R"({"shapes":[],"clips":{"s":{"x":0}}})", "invalid type: map, expected a sequence at line 1 column 26"},
      // Frame reference.
      {"FrameRef", read_outcome<FrameRef>, kFrame, "OK"},
      {"FrameRef", read_outcome<FrameRef>, R"({"file":"a","width":1,"height":2,"scale":1})",
       "missing field `kind` at line 1 column 43"},
      {"FrameRef", read_outcome<FrameRef>, R"({"width":1,"height":2,"scale":1})",
       "missing field `file` at line 1 column 32"},
      {"FrameRef", read_outcome<FrameRef>,
       R"({"file":"a","width":1920.0,"height":2,"scale":1,"kind":"d"})",
       "invalid type: floating point `1920.0`, expected u32 at line 1 column 26"},
      {"FrameRef", read_outcome<FrameRef>, R"(["a",1,2,3])",
       "invalid length 5, expected struct FrameRef with 6 elements at line 1 column 11"},
      {"FrameRef", read_outcome<FrameRef>, R"(["a",1,2,3,null,"window"])", "OK"},
      // Region, placement, four numbers, channel map.
      {"Region", read_outcome<Region>, R"({"x":1,"y":2,"width":3,"height":4,"z":9})", "OK"},
      {"Region", read_outcome<Region>, R"({"x":1,"y":2,"width":3})",
       "missing field `height` at line 1 column 23"},
      {"Region", read_outcome<Region>, "{}", "missing field `x` at line 1 column 2"},
      {"Region", read_outcome<Region>, "[1,2,3]",
       "invalid length 3, expected struct Region with 4 elements at line 1 column 7"},
      {"Region", read_outcome<Region>, R"({"x":"1"})",
       "invalid type: string \"1\", expected f64 at line 1 column 8"},
      {"Crop4", read_outcome<Crop4>, "[1,2]",
       "invalid length 2, expected struct Crop4 with 4 elements at line 1 column 5"},
      {"Placement", read_outcome<Placement>, R"({"width":2160,"height":1400,"x":-20,"y":136})",
       "OK"},
      {"Placement", read_outcome<Placement>, R"({"width":-1,"height":1,"x":0,"y":0})",
       "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {"Placement", read_outcome<Placement>, R"({"width":4294967296,"height":1,"x":0,"y":0})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {"Placement", read_outcome<Placement>, R"({"width":1,"height":1,"x":0.5,"y":0})",
       "invalid type: floating point `0.5`, expected i64 at line 1 column 29"},
      {"FourNumbers", read_outcome<FourNumbers>, "[0,0,1,1]", "OK"},
      {"FourNumbers", read_outcome<FourNumbers>, "[0,0,1]",
       "invalid length 3, expected an array of length 4 at line 1 column 7"},
      {"FourNumbers", read_outcome<FourNumbers>, "[0,0,1,1,1]",
       "trailing characters at line 1 column 10"},
      {"ChannelMap", read_outcome<ChannelMap>, "null",
       "invalid type: null, expected a map at line 1 column 4"},
      {"ChannelMap", read_outcome<ChannelMap>, "[]",
       "invalid type: sequence, expected a map at line 1 column 0"},
      // Channel choices and the export edit.
      {"ChannelChoice", read_outcome<ChannelChoice>, R"({"on":false})", "OK"},
      {"ChannelChoice", read_outcome<ChannelChoice>, R"({"level":0.5})",
       "missing field `on` at line 1 column 13"},
      {"ChannelChoice", read_outcome<ChannelChoice>, R"({"on":true,"level":null})",
       "invalid type: null, expected f64 at line 1 column 23"},
      {"ChannelChoice", read_outcome<ChannelChoice>, "[]",
       "invalid length 0, expected struct ChannelChoice with 2 elements at line 1 column 2"},
      {"ChannelChoice", read_outcome<ChannelChoice>, "[true]", "OK"},
      {"Channel", read_outcome<Channel>, "{}", "OK"},
      {"Channel", read_outcome<Channel>, "[]", "OK"},
      {"Edit", read_outcome<Edit>, R"({"channels":null})",
       "invalid type: null, expected a map at line 1 column 16"},
      {"Edit", read_outcome<Edit>, R"({"marksOn":null})",
       "invalid type: null, expected a boolean at line 1 column 15"},
      {"Edit", read_outcome<Edit>, R"({"channels":{"mouse":null}})",
       "invalid type: null, expected struct Channel at line 1 column 25"},
      {"Edit", read_outcome<Edit>, R"({"framing":null})", "OK"},
      {"Edit", read_outcome<Edit>, R"({"framing":{"spec":{}}})",
       "missing field `placement` at line 1 column 22"},
      {"Edit", read_outcome<Edit>, R"({"channels":{"any":{"on":false}}})", "OK"},
      // Render job, style, play, body.
      {"Job", read_outcome<Job>,
       R"([1,2,3,4,30,10,0,null,{}])",
       "invalid length 9, expected struct Job with 10 elements at line 1 column 25"},
      {"Job", read_outcome<Job>,
       R"({"width":1,"height":1,"pictureWidth":1,"pictureHeight":1,"fps":29.97,"frames":1})",
       "invalid type: floating point `29.97`, expected u32 at line 1 column 68"},
      {"Job", read_outcome<Job>,
       R"({"width":1,"height":1,"pictureWidth":1,"pictureHeight":1,"fps":30,"frames":1,"startSecs":3,"edit":{}})",
       "missing field `pointer` at line 1 column 101"},
      {"Style", read_outcome<Style>, R"({"texture":"t","size":1,"opacity":1})", "OK"},
      {"Style", read_outcome<Style>, "[]",
       "invalid length 1, expected struct Style with 4 elements at line 1 column 2"},
      {"Style", read_outcome<Style>, R"({"off":null,"texture":"t","size":1,"opacity":1})",
       "invalid type: null, expected a boolean at line 1 column 11"},
      {"Play", read_outcome<Play>, "[1,2,3]",
       "invalid length 4, expected struct Play with 7 elements at line 1 column 7"},
      {"Play", read_outcome<Play>, R"([1,2,3,null,"display:1"])", "OK"},
      {"Play", read_outcome<Play>, R"({"width":1,"height":2,"scale":1,"sourceId":"s","tracks":null})",
       "invalid type: null, expected a map at line 1 column 60"},
      {"Play", read_outcome<Play>, R"({"height":2})", "missing field `width` at line 1 column 12"},
      {"Body", read_outcome<Body>,
       R"({"kind":"k","at":[1,2],"unit":1,"alpha":1,"t":0,"project":[0,0,1,1],"clip":[0,0,1,1],"x":{}})",
       "OK"},
      {"Body", read_outcome<Body>, R"(["k",[1,2],1,1,0,[0,0,1,1],[0,0,1,1]])", "OK"},
      {"Body", read_outcome<Body>,
       R"({"kind":"k","at":[1,2],"unit":1,"t":0,"project":[0,0,1,1],"clip":[0,0,1,1]})",
       "missing field `alpha` at line 1 column 75"},
      {"Body", read_outcome<Body>, R"({"unit":1})", "missing field `kind` at line 1 column 10"},
      {"Body", read_outcome<Body>, R"({"at":{"x":1,"y":2}})",
       "invalid type: map, expected an array of length 2 at line 1 column 6"},
      {"Body", read_outcome<Body>, R"({"at":[1,2,3]})", "trailing characters at line 1 column 12"},
      {"Body", read_outcome<Body>, R"({"project":[1,2,3]})",
       "invalid length 3, expected an array of length 4 at line 1 column 18"},
      {"Body", read_outcome<Body>, "[\"k\"]",
       "invalid length 1, expected struct Body with 7 elements at line 1 column 5"},
      // Code source and its parts.
      {"CodeSource", read_outcome<CodeSource>, R"({"text":"x","lang":"json"})",
       "missing field `theme` at line 1 column 26"},
      {"CodeSource", read_outcome<CodeSource>, "{}", "missing field `text` at line 1 column 2"},
      {"CodeSource", read_outcome<CodeSource>,
       R"({"text":"x","lang":"j","theme":"t","origin":"Typed"})",
       "unknown variant `Typed`, expected one of `selection`, `text`, `elements`, `typed` at "
       "line 1 column 51"},
      {"CodeSource", read_outcome<CodeSource>,
       R"({"text":"x","lang":"j","theme":"t","origin":null})",
       "expected value at line 1 column 45"},
      {"CodeSource", read_outcome<CodeSource>,
       R"({"text":"x","lang":"j","theme":"t","filename":null})",
       "invalid type: null, expected a string at line 1 column 50"},
      {"CodeSource", read_outcome<CodeSource>,
       R"({"text":"x","lang":"j","theme":"t","diff":{"layout":"split"}})",
       "missing field `before` at line 1 column 60"},
      {"CodeSource", read_outcome<CodeSource>,
       R"({"text":"x","lang":"j","theme":"t","numbers":{"from":-1}})",
       "invalid value: integer `-1`, expected u32 at line 1 column 55"},
      {"CodeSource", read_outcome<CodeSource>, R"(["x","json","nord"])", "OK"},
      {"CodeSource", read_outcome<CodeSource>, R"(["x","json"])",
       "invalid length 2, expected struct CodeSource with 7 elements at line 1 column 12"},
      {"CodeDiff", read_outcome<CodeDiff>, "[]",
       "invalid length 0, expected struct CodeDiff with 2 elements at line 1 column 2"},
      {"CodeNumbers", read_outcome<CodeNumbers>, "[1]", "OK"},
      {"CodeNumbers", read_outcome<CodeNumbers>, R"({"from":4294967295})", "OK"},
      {"CodeNumbers", read_outcome<CodeNumbers>, R"({"from":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {"CodeNumbers", read_outcome<CodeNumbers>, R"({"from":1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 11"},
      {"CodeNumbers", read_outcome<CodeNumbers>, R"({"from":"3"})",
       "invalid type: string \"3\", expected u32 at line 1 column 11"},
      {"CodeNumbers", read_outcome<CodeNumbers>, "{}", "missing field `from` at line 1 column 2"},
      {"CodeNumbers", read_outcome<CodeNumbers>, R"({"from":2,"from":3})",
       "duplicate field `from` at line 1 column 16"},
      {"CodeNumbers", read_outcome<CodeNumbers>, "[]",
       "invalid length 0, expected struct CodeNumbers with 1 element at line 1 column 2"},
      {"CodeNumbers", read_outcome<CodeNumbers>, "null",
       "invalid type: null, expected struct CodeNumbers at line 1 column 4"},
      // Document.
      {"Document", read_outcome<Document>,
       R"({"viewports":1,"viewport_px":2,"sticky_top_px":0,"sticky_bottom_px":0})", "OK"},
      {"Document", read_outcome<Document>,
       R"({"viewports":1,"sticky_top_px":0,"sticky_bottom_px":0})",
       "missing field `viewport_px` at line 1 column 54"},
      {"Document", read_outcome<Document>, "[\"vertical\",1]",
       "invalid length 2, expected struct Document with 7 elements at line 1 column 14"},
      // Draft.
      {"Draft", read_outcome<Draft>, "{}", "OK"},
      {"Draft", read_outcome<Draft>, "[]", "OK"},
      {"Draft", read_outcome<Draft>, R"({"annotationsOff":null})",
       "invalid type: null, expected a boolean at line 1 column 22"},
      {"Draft", read_outcome<Draft>, R"({"savedAt":null})",
       "invalid type: null, expected a string at line 1 column 15"},
      {"Draft", read_outcome<Draft>, R"({"textOff":null})", "OK"},
      {"Draft", read_outcome<Draft>, R"({"crop":{"x":0,"y":0,"width":1}})",
       "missing field `height` at line 1 column 31"},
      {"Draft", read_outcome<Draft>, R"({"crop":null,"crop":null})",
       "duplicate field `crop` at line 1 column 19"},
      {"Draft", read_outcome<Draft>, R"({"guess":{"off":true,"headline":"","summary":""}})",
       "OK"},
      {"Draft", read_outcome<Draft>, R"({"guess":{"off":true}})",
       "missing field `headline` at line 1 column 21"},
      {"Draft", read_outcome<Draft>, R"({"guess":[true,""]})",
       "invalid length 2, expected struct GuessEdit with 3 elements at line 1 column 18"},
      {"Draft", read_outcome<Draft>, "[null, null, true]", "OK"},
      {"Draft", read_outcome<Draft>, "3",
       "invalid type: integer `3`, expected struct Draft at line 1 column 1"},
      {"Draft", read_outcome<Draft>, R"({"later":1})", "OK"},
      // Mosaic lists.
      {"MosaicList", mosaic_list_outcome, R"([{"id":"m1","quad":[[0,0],[10,0],[10,10],[0,10]],"cell":8}])",
       "OK"},
      {"MosaicList", mosaic_list_outcome, R"([{"id":"m1","quad":[[0,0]]}])",
       "missing field `cell` at line 1 column 27"},
      {"MosaicList", mosaic_list_outcome, R"([{"cell":1}])", "missing field `id` at line 1 column 11"},
      {"MosaicList", mosaic_list_outcome, R"([{"id":"m","quad":[],"cell":1,"effect":"Blur"}])",
       "field `effect`: unknown variant `Blur`, expected one of `mosaic`, `blur`, `honeycomb` at line 1 column 45"},
      {"MosaicList", mosaic_list_outcome, R"([{"id":"m","quad":[],"cell":1,"effect":null}])",
       "field `effect`: expected value at line 1 column 40"},
      {"MosaicList", mosaic_list_outcome, R"([["m2",[[0,0],[4,0],[4,4],[0,4]],2]])", "OK"},
      {"MosaicList", mosaic_list_outcome, R"([["m2",[]]])",
       "invalid length 2, expected struct LogicalMosaic with 6 elements at line 1 column 10"},
      {"MosaicList", mosaic_list_outcome, "[]", "OK"},
      {"MosaicList", mosaic_list_outcome, "", "OK"},
      {"MosaicList", mosaic_list_outcome, "{}",
       "invalid type: map, expected a sequence at line 1 column 0"},
      {"MosaicList", mosaic_list_outcome, R"([{"id":"m","quad":[{"x":1}],"cell":1}])",
       "field `quad`: invalid type: map, expected an array of length 2 at line 1 column 19"},
      // Annotations as the pages hand them over.
      {"LogicalAnnotation", annotation_outcome,
       R"({"type":"arrow","id":"a1","order":1,"from":[0,0],"to":[10.5,3],"color":"#ff0000","via":null})",
       "OK"},
      {"LogicalAnnotation", annotation_outcome,
       R"({"type":"arrow","id":"a1","order":1,"from":[0,0],"to":[10.5,3]})",
       "missing field `color`"},
      {"LogicalAnnotation", annotation_outcome,
       R"({"type":"arrow","order":1,"from":[0,0],"to":[10.5,3]})", "missing field `id`"},
      {"LogicalAnnotation", annotation_outcome, R"({"type":"cursor","id":"c1","at":[1,2]})",
       "unknown variant `cursor`, expected one of `freehand`, `arrow`, `text`, `highlight`, "
       "`shape`, `image`, `mosaic`"},
      {"LogicalAnnotation", annotation_outcome, R"({"id":"c1"})", "missing field `type`"},
      {"LogicalAnnotation", annotation_outcome,
       R"({"type":"text","id":"t","order":1,"bbox":[0,0,1,1],"content":"x","shape":"rect"})", "OK"},
      {"LogicalAnnotation", annotation_outcome,
       R"({"type":"text","id":"t","order":3.0,"bbox":[0,0,1,1],"content":"x"})",
       "invalid type: floating point `3.0`, expected u32"},
      {"LogicalAnnotation", annotation_outcome,
       R"({"type":"text","id":"t","order":1,"bbox":[1,2,3],"content":"x"})",
       "invalid length 3, expected an array of length 4"},
      {"LogicalAnnotation", annotation_outcome,
       R"({"type":"mosaic","id":"m","order":1,"bbox":[0,0,1,1],"cell":4,"effect":{"blur":null}})",
       "OK"},
      {"LogicalAnnotation", annotation_outcome,
       R"({"type":"mosaic","id":"m","order":1,"bbox":[0,0,1,1],"cell":4,"effect":"pixelate"})",
       "unknown variant `pixelate`, expected one of `mosaic`, `blur`, `honeycomb`"},
      {"LogicalAnnotation", annotation_outcome, R"(["arrow","a",1,[0,0],[1,1]])",
       "invalid length 4, expected struct variant LogicalAnnotation::Arrow with 9 elements"},
      {"LogicalAnnotation", annotation_outcome, "3",
       "invalid type: integer `3`, expected internally tagged enum LogicalAnnotation"},
      // Segments, time maps and speed spans.
      {"Segment", read_outcome<Segment>, R"({"from_secs":8.0,"to_secs":11.0,"kind":"pause","speed":2})",
       "OK"},
      {"Segment", read_outcome<Segment>, R"({"from_secs":0,"to_secs":4,"kind":"timelapse"})",
       "missing field `speed`"},
      {"Segment", read_outcome<Segment>, R"({"from_secs":0,"to_secs":4,"kind":"Play"})",
       "unknown variant `Play`, expected one of `play`, `pause`, `timelapse` at line 1 column 40"},
      {"Segment", read_outcome<Segment>, R"({"from_secs":0,"kind":"play"})",
       "missing field `to_secs`"},
      {"TimeMap", read_outcome<TimeMap>, "{}", "missing field `segments` at line 1 column 2"},
      {"TimeMap", read_outcome<TimeMap>, "[]",
       "invalid length 0, expected struct TimeMap with 1 element at line 1 column 2"},
      {"SpeedSpan", read_outcome<SpeedSpan>, R"({"fromSecs":0,"toSecs":1})",
       "missing field `speed` at line 1 column 25"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.read(c.text), c.outcome) << c.record << ": " << c.text;
  }
}

TEST(CaptureRecords, EditRecordDefaultsAndNesting) {
  auto r = read_edit_record_text(edit(""));
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r->source_id, "");
  EXPECT_FALSE(r->annotations_off || r->reading_off || r->text_off || r->ui_off ||
               r->ui_deleted || r->mosaics_burned);
  EXPECT_TRUE(r->mosaics.empty());
  EXPECT_FALSE(r->crop || r->scene || r->cursor || r->ocr || r->code || r->framing);

  auto boxes = read_edit_record_text(edit(R"(,"mosaics":[[0,0,10,10],[5,5,1,1]])"));
  ASSERT_TRUE(boxes.ok());
  ASSERT_EQ(boxes->mosaics.size(), 2u);
  EXPECT_EQ(boxes->mosaics[1], (IntBox{5, 5, 1, 1}));

  // 127 open containers are admitted, 128 are refused, the scene's trees included.
  auto nest = [](int n) {
    std::string s(n, '[');
    s += std::string(n, ']');
    return edit(",\"scene\":" + s);
  };
  EXPECT_TRUE(read_edit_record_text(nest(126)).ok());
  auto deep = read_edit_record_text(nest(127));
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error_text().find("recursion limit exceeded"), std::string::npos);
}

TEST(CaptureRecords, ChannelMapsAndPlayKeepTheirOrders) {
  auto map = json::decode_text<ChannelMap>(R"({"mic":{"on":true},"camera":{"on":false},"mic":{"on":false,"level":0.5}})");
  ASSERT_TRUE(map.ok());
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->begin()->first, "camera");
  EXPECT_EQ(map->at("mic"), (ChannelChoice{false, 0.5}));

  auto edit = json::decode_text<Edit>(R"({"channels":{"mouse":{"on":false},"mouse":{"on":true}}})");
  ASSERT_TRUE(edit.ok());
  EXPECT_TRUE(edit->channels.at("mouse").on);
  EXPECT_TRUE(edit->marks_on);

  auto play = json::decode_text<Play>(
      R"({"width":1,"height":2,"scale":1,"sourceId":"s","tracks":{"b":1,"a":2,"b":3}})");
  ASSERT_TRUE(play.ok());
  EXPECT_EQ(json::write(play->tracks), R"({"b":3,"a":2})");
  EXPECT_EQ(json::write(play->track_data), "{}");
}

TEST(CaptureRecords, FindCursorAnnotation) {
  std::vector<json::Value> list = {json::Value(1), json::parse(R"({"type":"text"})").value(),
                                   json::parse(R"({"type":"cursor","id":"c"})").value()};
  EXPECT_EQ(find_cursor_annotation(list), &list[2]);
  EXPECT_EQ(find_cursor_annotation({}), nullptr);
}

TEST(CaptureRecords, MosaicEffectFromText) {
  struct EffectCase {
    const char* text;
    const char* outcome;
  };
  const EffectCase cases[] = {
      {R"("honeycomb")", "OK"},
      {R"({"blur":null})", "OK"},
      {R"({"blur":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
      {R"( "pixelate")",
       "unknown variant `pixelate`, expected one of `mosaic`, `blur`, `honeycomb` at line 1 "
       "column 11"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"7", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = read_mosaic_effect(c.text);
    EXPECT_EQ(r.ok() ? "OK" : r.error_text(), c.outcome) << c.text;
  }
}

}  // namespace
}  // namespace orvane::capture_edit
