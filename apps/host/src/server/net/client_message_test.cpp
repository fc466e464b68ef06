#include "server/net/client_message.hpp"
#include "server/net/client_message_parts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <orvane/testkit/tree_paths.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::net {
namespace {

namespace fs = std::filesystem;
using M = ClientMessage;

PointerSample at(double x, double y) {
  PointerSample s;
  s.x = x;
  s.y = y;
  return s;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The unknown-tag expectation: every tag in table order.
std::string all_tags() {
  std::string s = "one of ";
  for (std::size_t i = 0; i < kClientMessageTags.size(); ++i) {
    if (i) s += ", ";
    s += "`";
    s += kClientMessageTags[i];
    s += "`";
  }
  return s;
}

// Every example of the corpus decodes to the message its file is named after, and what the
// writer makes of it decodes back to the same message; together they cover all 78 tags.
TEST(ClientMessageDecode, EveryExampleDecodesAndRoundTrips) {
  std::set<std::string> tags;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(ORVANE_CLIENT_MESSAGE_CORPUS)) {
    std::string name = entry.path().filename().string();
    // The cloud's answers share the fuzz corpus; they are not client messages.
    if (name.rfind("cloud-", 0) == 0) continue;
    std::string text = read_file(entry.path());
    std::string tag = name.substr(0, name.rfind('-'));
    ++files;
    auto decoded = decode_client_message(text);
    ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error_text();
    EXPECT_EQ(decoded->tag(), tag) << name;
    tags.insert(std::string(decoded->tag()));

    std::string written = write_client_message(*decoded);
    EXPECT_EQ(written.rfind("{\"type\":\"" + tag + "\"", 0), 0u) << written;
    auto again = decode_client_message(written);
    ASSERT_TRUE(again.ok()) << name << ": " << written << ": " << again.error_text();
    EXPECT_TRUE(*again == *decoded) << name << ": " << written;
    EXPECT_EQ(write_client_message(*again), written);
  }
  EXPECT_GT(files, 100);
  EXPECT_EQ(tags.size(), kClientMessageTags.size());
}

// One golden text per message: the decoder reads it, and the writer makes exactly it again,
// also when appending to a buffer that holds something already.
TEST(ClientMessageWrite, GoldenTextPerMessage) {
  std::ifstream in(ORVANE_CLIENT_MESSAGE_GOLDEN);
  ASSERT_TRUE(in);
  std::set<std::string> tags;
  std::string line;
  while (std::getline(in, line)) {
    auto decoded = decode_client_message(line);
    ASSERT_TRUE(decoded.ok()) << line << ": " << decoded.error_text();
    EXPECT_TRUE(tags.insert(std::string(decoded->tag())).second) << "twice: " << line;
    EXPECT_EQ(write_client_message(*decoded), line);
    std::string appended = "[";
    write_client_message(*decoded, appended);
    EXPECT_EQ(appended, "[" + line);
  }
  EXPECT_EQ(tags.size(), kClientMessageTags.size());
}

// The two record writers on their own.
TEST(ClientMessageWrite, PointerSampleAndLogLine) {
  std::string out;
  write_pointer_sample("pointer-down", {0.5, 1, 0, 0, 0, "mouse", 1, std::nullopt, -0.25, {}}, out);
  EXPECT_EQ(
      out,
      R"({"type":"pointer-down","x":0.5,"y":1.0,"pressure":0.0,"tiltX":0.0,"tiltY":0.0,"pointerType":"mouse","buttons":1,"dy":-0.25})");
  out.clear();
  write_pointer_sample("pointer-move",
                       {std::numeric_limits<double>::infinity(), 0, 0, 0, 0, "", 0, {}, {}, {}},
                       out);
  EXPECT_EQ(out.find(R"("x":null,"y":0.0)"), 23u) << out;
  out = "[";
  write_client_log_line({LogLineLevel::Info, 1700000000000, "a\tb"}, out);
  EXPECT_EQ(out, R"([{"level":"info","ts":1700000000000,"line":"a\tb"})");
}

struct ValueCase {
  const char* text;
  std::function<void(const ClientMessage&)> check;
};

// Field values of a representative set: defaults, none, integers read as floats, array forms,
// nested records, enumerations and values kept as received.
TEST(ClientMessageDecode, FieldValues) {
  const std::vector<ValueCase> cases = {
      {R"({"x":1,"y":0.25,"type":"pointer-move"})",
       [](const ClientMessage& m) {
         const auto* p = m.get_if<M::PointerMove>();
         ASSERT_TRUE(p);
         EXPECT_EQ(p->sample, at(1.0, 0.25));
         EXPECT_TRUE(p->sample.pointer_type.empty());
         EXPECT_FALSE(p->sample.dx || p->sample.dy || p->sample.source);
       }},
      {R"(["pointer-down",0.5,0.5,0.8,-12,30,"pen",3,0.1,null,"display:1"])",
       [](const ClientMessage& m) {
         const auto& s = m.get_if<M::PointerDown>()->sample;
         EXPECT_EQ(s.pressure, 0.8);
         EXPECT_EQ(s.tilt_x, -12.0);
         EXPECT_EQ(s.pointer_type, "pen");
         EXPECT_EQ(s.buttons, 3);
         EXPECT_EQ(s.dx, 0.1);
         EXPECT_FALSE(s.dy);
         EXPECT_EQ(s.source, "display:1");
       }},
      {R"({"type":"recording-stop","reason":"any"})",
       [](const ClientMessage& m) { EXPECT_TRUE(m.get_if<M::RecordingStop>()); }},
      {R"({"type":"blob-offer","offer":{"id":"o","consumer":"plugins","name":"n","size":3,
          "blobs":[["h",3,"a/b","text/plain"]],"meta":{"b":1,"a":[2.5],"b":-3},
          "preview":{"hash":"p","size":2,"type":"image/png","w":1,"w":7,"h":3}}})",
       [](const ClientMessage& m) {
         const Offer& o = m.get_if<M::BlobOffer>()->offer;
         EXPECT_EQ(o.blobs, (std::vector<OfferedBlob>{{"h", 3, "a/b", "text/plain"}}));
         ASSERT_TRUE(o.meta);
         EXPECT_EQ(json::write(*o.meta), R"({"b":-3,"a":[2.5]})");
         ASSERT_TRUE(o.preview);
         EXPECT_EQ(*o.preview, (Preview{"p", 2, "image/png", 7, 3}));
       }},
      {R"({"type":"blob-offer","offer":{"id":"o","consumer":"c","name":"n","size":1,"blobs":[],
          "preview":{"hash":"p","size":2.5,"type":"t","w":1,"h":1}}})",
       [](const ClientMessage& m) { EXPECT_FALSE(m.get_if<M::BlobOffer>()->offer.preview); }},
      {R"({"type":"blob-fetch-end","fetchId":7,"reason":{"gone":null}})",
       [](const ClientMessage& m) {
         EXPECT_EQ(*m.get_if<M::BlobFetchEnd>(), (M::BlobFetchEnd{7, FetchEndReason::Gone}));
       }},
      {R"({"type":"client-log","lines":[["warn",-5,"low"],{"line":"x","ts":1,"level":"info"}]})",
       [](const ClientMessage& m) {
         EXPECT_EQ(m.get_if<M::ClientLog>()->lines,
                   (std::vector<ClientLogLine>{{LogLineLevel::Warn, -5, "low"},
                                               {LogLineLevel::Info, 1, "x"}}));
       }},
      {R"(["auth-signed","c1","sig",3])",
       [](const ClientMessage& m) {
         EXPECT_EQ(*m.get_if<M::AuthSigned>(), (M::AuthSigned{"c1", "sig", 3, false}));
       }},
      {R"({"type":"roam-drag","offerId":"o1"})",
       [](const ClientMessage& m) { EXPECT_TRUE(m.get_if<M::RoamDrag>()->items.empty()); }},
      {R"({"side":"bottom","type":"loan-open","screen":[2560,1440,2,120,null]})",
       [](const ClientMessage& m) {
         EXPECT_EQ(*m.get_if<M::LoanOpen>(),
                   (M::LoanOpen{{2560.0, 1440.0, 2.0, 120.0, std::nullopt}, Side::Bottom}));
       }},
      {R"({"type":"select-source"})",
       [](const ClientMessage& m) {
         EXPECT_EQ(*m.get_if<M::SelectSource>(),
                   (M::SelectSource{std::nullopt, std::nullopt, true}));
       }},
      {R"({"type":"show-sources","sourceIds":["a","a","b"],"videoDecoders":["VP8","H264"],
          "picture":false})",
       [](const ClientMessage& m) {
         EXPECT_EQ(
             *m.get_if<M::ShowSources>(),
             (M::ShowSources{{"a", "a", "b"}, std::vector<std::string>{"VP8", "H264"}, false}));
       }},
      {R"(["webrtc-ice","candidate:1",1])",
       [](const ClientMessage& m) {
         EXPECT_EQ(*m.get_if<M::WebrtcIce>(), (M::WebrtcIce{"candidate:1", 1, std::nullopt}));
       }},
      {R"({"type":"request-ax-action","sourceId":"w","nodeId":"0/1","action":{"press":{}},
          "value":null})",
       [](const ClientMessage& m) {
         const auto& a = *m.get_if<M::RequestAxAction>();
         EXPECT_EQ(a.action, AxAction::Press);
         EXPECT_FALSE(a.value || a.expect);
       }},
      {R"(["scroll",0.5,0.5,0,1,null,"display:1"])",
       [](const ClientMessage& m) {
         EXPECT_EQ(*m.get_if<M::Scroll>(),
                   (M::Scroll{0.5, 0.5, 0.0, 1.0, std::nullopt, std::string("display:1")}));
       }},
      {R"(["key","Tab"])",
       [](const ClientMessage& m) {
         EXPECT_EQ(*m.get_if<M::Key>(), (M::Key{"Tab", false, false, false, false, std::nullopt}));
       }},
      {R"({"type":"draw-ops","ops":[{"z":1.0,"a":1,"z":-0.5}],"source":null})",
       [](const ClientMessage& m) {
         const auto& d = *m.get_if<M::DrawOps>();
         EXPECT_EQ(json::write(d.ops), R"([{"z":-0.5,"a":1}])");
         EXPECT_TRUE(d.ops[0]["a"].is_number_unsigned());
         EXPECT_FALSE(d.source);
       }},
      {R"({"type":"draw-ops","ops":null})",
       [](const ClientMessage& m) { EXPECT_TRUE(m.get_if<M::DrawOps>()->ops.is_null()); }},
      {R"({"type":"draw-sync","source":"s"})",
       [](const ClientMessage& m) {
         EXPECT_EQ(*m.get_if<M::DrawSync>(), (M::DrawSync{"s", std::nullopt, 0}));
       }},
      {R"({"type":"draw-sync","source":"s","epoch":3,"have":18446744073709551615})",
       [](const ClientMessage& m) {
         EXPECT_EQ(m.get_if<M::DrawSync>()->have, std::numeric_limits<std::uint64_t>::max());
       }},
      {R"(["draw-text-run","r",[10,20],[10.5,20.25]])",
       [](const ClientMessage& m) {
         const auto& d = *m.get_if<M::DrawTextRun>();
         EXPECT_EQ(d.from, (std::array<double, 2>{10, 20}));
         EXPECT_EQ(d.to, (std::array<double, 2>{10.5, 20.25}));
       }},
      {R"({"type":"draw-cursor","x":5,"y":6.5})",
       [](const ClientMessage& m) {
         const auto& d = *m.get_if<M::DrawCursor>();
         EXPECT_EQ(d.x, 5.0);
         EXPECT_FALSE(d.down);
         EXPECT_FALSE(d.source || d.kind || d.color || d.pressure);
       }},
      {R"({"type":"capture","region":[0.25,0.25,0.5,0.5]})",
       [](const ClientMessage& m) {
         EXPECT_EQ(m.get_if<M::Capture>()->region, (CaptureRegion{0.25, 0.25, 0.5, 0.5}));
       }},
      {R"({"type":"recording-timelapse","speed":8})",
       [](const ClientMessage& m) { EXPECT_EQ(m.get_if<M::RecordingTimelapse>()->speed, 8.0); }},
      {R"({"type":"set-saved-areas","sourceId":"d","areas":[["a2","Top","red",0.5,0,0.5,1]]})",
       [](const ClientMessage& m) {
         EXPECT_EQ(m.get_if<M::SetSavedAreas>()->areas,
                   (std::vector<SavedArea>{{"a2", "Top", "red", 0.5, 0, 0.5, 1}}));
       }},
      {R"({"type":"request-permission","resource":"camera-microphone"})",
       [](const ClientMessage& m) {
         EXPECT_EQ(m.get_if<M::RequestPermission>()->resource,
                   PermissionResource::CameraMicrophone);
       }},
      {R"(["terminal-close","t1"])",
       [](const ClientMessage& m) {
         EXPECT_EQ(*m.get_if<M::TerminalClose>(), (M::TerminalClose{"t1", false}));
       }},
      {R"(["shell-run","r","ls"])",
       [](const ClientMessage& m) {
         EXPECT_EQ(*m.get_if<M::ShellRun>(), (M::ShellRun{"r", "ls", std::nullopt, std::nullopt}));
       }},
      {R"({"type":"roam-clipboard","text":"a\u00e9\ud83d\ude00\n"})",
       [](const ClientMessage& m) {
         EXPECT_EQ(m.get_if<M::RoamClipboard>()->text, "a\xc3\xa9\xf0\x9f\x98\x80\n");
       }},
      {"\t{\"type\" : \"ping\" ,\r\n \"ts\":-9223372036854775808, \"id\":\"\\\"\"}\n  ",
       [](const ClientMessage& m) {
         EXPECT_EQ(*m.get_if<M::Ping>(), (M::Ping{"\"", std::numeric_limits<std::int64_t>::min()}));
       }},
      // An unknown key may repeat, and a key that differs from "type" only in case is unknown.
      {R"({"Type":"x","type":"list-sources","u":1,"u":[{}]})",
       [](const ClientMessage& m) { EXPECT_TRUE(m.get_if<M::ListSources>()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_client_message(c.text);
    ASSERT_TRUE(decoded.ok()) << decoded.error_text();
    c.check(*decoded);
  }
}

struct RefusalCase {
  std::string text;
  std::string error;
};

// Refusals with their exact texts: the envelope's carry the position where reading stood, the
// fields' none.
TEST(ClientMessageDecode, RefusalTexts) {
  const std::vector<RefusalCase> cases = {
      // Reading the text.
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"x", "expected value at line 1 column 1"},
      {R"("ping")",
       R"(invalid type: string "ping", expected internally tagged enum ClientMessage at line 1 column 6)"},
      {"42",
       "invalid type: integer `42`, expected internally tagged enum ClientMessage at line 1 column "
       "2"},
      {"-1.5",
       "invalid type: floating point `-1.5`, expected internally tagged enum ClientMessage at line "
       "1 "
       "column 4"},
      {"true",
       "invalid type: boolean `true`, expected internally tagged enum ClientMessage at line 1 "
       "column 4"},
      {"null",
       "invalid type: null, expected internally tagged enum ClientMessage at line 1 column 4"},
      {R"({"type":"recording-stop"}x)", "trailing characters at line 1 column 26"},
      {R"({"type":"recording-stop"} {"type":"recording-stop"})",
       "trailing characters at line 1 column 27"},
      {R"(["recording-stop"] ,)", "trailing characters at line 1 column 20"},
      {R"({"type":"recording-stop",})", "trailing comma at line 1 column 26"},
      {R"({"type":"ping","id":"a","ts":1)", "EOF while parsing an object at line 1 column 30"},
      {R"({"type":"text","text":"a)", "EOF while parsing a string at line 1 column 24"},
      {R"({"type":"text","text":"\x"})", "invalid escape at line 1 column 25"},
      {R"({"type":"text","text":"\udc00"})",
       "lone leading surrogate in hex escape at line 1 column 29"},
      {"{\"type\":\"text\",\"text\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 25"},
      {R"({"type":"ping" "id":"a"})", "expected `,` or `}` at line 1 column 16"},
      {R"({"type" "ping"})", "expected `:` at line 1 column 9"},
      {R"({type:"ping"})", "key must be a string at line 1 column 2"},
      {R"({"type":"zoom","cx":01})", "invalid number at line 1 column 22"},
      {R"({"type":"zoom","cx":1e400})", "number out of range at line 1 column 25"},
      {R"({"type":"zoom","cx":nul})", "expected ident at line 1 column 24"},
      {R"(["drag-out" 1])", "expected `,` or `]` at line 1 column 13"},
      // The tag.
      {"{}", "missing field `type` at line 1 column 2"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"({"id":"a","ts":1})", "missing field `type` at line 1 column 17"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"Ping"})",
       "unknown variant `Ping`, expected " + all_tags() + " at line 1 column 14"},
      {"{\n  \"type\": \"pointer_move\"\n}",
       "unknown variant `pointer_move`, expected " + all_tags() + " at line 2 column 24"},
      {R"({"type":7})",
       "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      {R"([{"type":"ping"}])", "invalid type: map, expected variant identifier at line 1 column 1"},
      // Array form lengths.
      {R"(["recording-stop",null])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["terminal-hello",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["ping","a"])",
       "invalid length 1, expected struct variant ClientMessage::Ping with 2 elements"},
      {R"(["pointer-up",0.25])",
       "invalid length 1, expected struct PointerSample with 10 elements"},
      {R"(["pointer-up"])", "invalid length 0, expected struct PointerSample with 10 elements"},
      {R"(["pointer-up",0,0,0,0,0,"",0,null,null,null,1])",
       "invalid length 11, expected 10 elements in sequence"},
      {R"(["auth-signed","c","s",3,true,1])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["roam-key","Shift"])",
       "invalid length 1, expected struct variant ClientMessage::RoamKey with 2 elements"},
      {R"(["viewport",1])",
       "invalid length 1, expected struct variant ClientMessage::Viewport with 2 elements"},
      {R"(["request-ax-subtree","window:42"])",
       "invalid length 1, expected struct variant ClientMessage::RequestAxSubtree with 3 elements"},
      {R"(["zoom",0.5,0.5])",
       "invalid length 2, expected struct variant ClientMessage::Zoom with 4 elements"},
      {R"(["request-still"])",
       "invalid length 0, expected struct variant ClientMessage::RequestStill with 2 elements"},
      {R"(["recording-zoom","a",[0,0,1,1]])",
       "invalid length 2, expected struct variant ClientMessage::RecordingZoom with 3 elements"},
      {R"(["select-source"])",
       "invalid length 0, expected struct variant ClientMessage::SelectSource with 3 elements"},
      {R"(["draw-cursor",null,1])",
       "invalid length 2, expected struct variant ClientMessage::DrawCursor with 7 elements"},
      {R"(["drag-out",null,1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["camera-active"])",
       "invalid length 0, expected struct variant ClientMessage::CameraActive with 1 element"},
      // Fields.
      {R"({"type":"ping","id":"a"})", "missing field `ts`"},
      {R"({"type":"pointer-move","pos":{"x":1,"y":2}})", "missing field `x`"},
      {R"({"type":"pointer-move","x":0,"x":0,"y":0})", "duplicate field `x`"},
      {R"({"type":"pointer-move","x":0,"y":0,"buttons":1.0})",
       "invalid type: floating point `1.0`, expected u16"},
      {R"({"type":"pointer-move","x":0,"y":0,"buttons":65536})",
       "invalid value: integer `65536`, expected u16"},
      {R"({"type":"pointer-move","x":0,"y":0,"pointerType":null})",
       "invalid type: null, expected a string"},
      {R"({"type":"pointer-move","x":0,"y":0,"pressure":null})",
       "invalid type: null, expected f64"},
      {R"({"type":"pointer-move","x":"0.5","y":0})", R"(invalid type: string "0.5", expected f64)"},
      {R"({"type":"pointer-move","x":0,"y":0,"source":7})",
       "invalid type: integer `7`, expected a string"},
      {R"({"type":"blob-credit","fetchId":4294967296,"bytes":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"blob-credit","fetchId":-1,"bytes":1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"type":"blob-fetch","fetchId":1,"hash":"h","from":1e3,"to":2})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"type":"blob-fetch","fetchId":1,"hash":"h","from":18446744073709551616,"to":2})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"type":"blob-fetch-end","fetchId":7,"reason":"Gone"})",
       "unknown variant `Gone`, expected one of `done`, `cancelled`, `refused`, `gone`, `error`"},
      {R"({"type":"blob-fetch-end","fetchId":7,"reason":3})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"type":"blob-fetch-end","fetchId":7,"reason":{"gone":null,"done":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"blob-offer","offer":{"id":"o","consumer":"c","name":"n","size":1,
          "blobs":[{"hash":"a","hash":"b","size":1,"path":"p","type":"t"}]}})",
       "duplicate field `hash`"},
      {R"({"type":"blob-offer","offer":{"id":"o","consumer":"c","name":"n","size":1,
          "blobs":[{"hash":"a","size":1,"type":"t"}]}})",
       "missing field `path`"},
      {R"({"type":"blob-offer","offer":{"id":"o","consumer":"c","name":"n","size":1,"blobs":[],
          "meta":"x"}})",
       R"(invalid type: string "x", expected a map)"},
      {R"({"type":"blob-offer","offer":["o","c","n",1]})",
       "invalid length 4, expected struct Offer with 7 elements"},
      {R"({"type":"library-want"})", "missing field `consumer`"},
      {R"({"type":"terminal-close","tabId":"t","force":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"terminal-close","tabId":"t","force":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"type":"terminal-open","tabId":"t","cols":80.5,"rows":1})",
       "invalid type: floating point `80.5`, expected u16"},
      {R"({"type":"terminal-attach","tabId":"t","cols":1,"rows":1})", "missing field `session`"},
      {R"({"type":"shell-run","runId":"r","command":"c","timeoutMs":1500.5})",
       "invalid type: floating point `1500.5`, expected u64"},
      {R"({"type":"client-log","lines":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"client-log","lines":{}})", "invalid type: map, expected a sequence"},
      {R"({"type":"client-log","lines":[["warn",1]]})",
       "invalid length 2, expected struct ClientLogLine with 3 elements"},
      {R"({"type":"client-log","lines":[{"level":"Info","ts":1,"line":"x"}]})",
       "unknown variant `Info`, expected one of `debug`, `info`, `warn`, `error`"},
      {R"({"type":"client-log","lines":[{"level":"info","ts":1.0,"line":"x"}]})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"type":"ping","id":"a","ts":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"type":"auth","clientId":"c","token":"t","protocolVersion":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"auth-signed","clientId":"c","signature":"s","protocolVersion":3,"quiet":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"request-permission","resource":"camera"})",
       "unknown variant `camera`, expected one of `connect`, `input`, `roam`, `terminal`, "
       "`drawing`, `camera-microphone`, `audio`, `virtual-monitor`, `record`"},
      {R"({"type":"roam-drag","offerId":"o","items":null})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"roam-drag","offerId":"o","items":[{"name":"a","size":-1,"type":"t"}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"roam-key","key":"Enter","down":1})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"type":"roam-enter","SourceId":"display:1"})", "missing field `sourceId`"},
      {R"({"type":"loan-picture","sourceId":"s","tier":"PIP"})",
       "unknown variant `PIP`, expected one of `hidden`, `pip`, `full`"},
      {R"({"type":"loan-open","screen":{"width":1,"height":1,"scale":1,"refreshHz":60}})",
       "missing field `side`"},
      {R"({"type":"loan-open","side":"left","screen":{"width":1,"height":1,"scale":1}})",
       "missing field `refreshHz`"},
      {R"({"type":"loan-open","side":"center","screen":[1,1,1,1,null]})",
       "unknown variant `center`, expected one of `left`, `right`, `top`, `bottom`"},
      {R"({"type":"drag-out","source":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"select-source","picture":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"show-sources"})", "missing field `sourceIds`"},
      {R"({"type":"show-sources","sourceIds":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"create-virtual-monitor","width":"1440","height":900,"devicePixelRatio":2})",
       R"(invalid type: string "1440", expected f64)"},
      {R"({"type":"viewport","width":1280.0,"height":1})",
       "invalid type: floating point `1280.0`, expected u32"},
      {R"({"type":"webrtc-ice","candidate":"c","sdpMid":"0"})", "missing field `sdpMLineIndex`"},
      {R"({"type":"camera-active","on":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"request-audio","on":true})", "missing field `enabled`"},
      {R"({"type":"bring-to-front","sourceId":42})",
       "invalid type: integer `42`, expected a string"},
      {R"({"type":"request-ax-tree"})", "missing field `sourceId`"},
      {R"({"type":"request-ax-subtree","sourceId":"w","nodeId":"n","from":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"type":"request-ax-subtree","sourceId":"w","nodeId":"n","from":2.0})",
       "invalid type: floating point `2.0`, expected u64"},
      {R"({"type":"request-ax-action","sourceId":"w","nodeId":"n","action":"double-click"})",
       "unknown variant `double-click`, expected one of `press`, `showMenu`, `increment`, "
       "`decrement`, `confirm`, `focus`, `setValue`, `pick`, `doubleClick`, `perform`"},
      {R"({"type":"request-ax-action","sourceId":"w","nodeId":"n","action":{"press":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"type":"request-ax-action","sourceId":"w","nodeId":"n","action":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"request-ax-action","sourceId":"w","nodeId":"n","action":null})",
       "invalid type: null, expected string or map"},
      {R"({"type":"attach-bindings","sourceId":"w","ids":"a"})",
       R"(invalid type: string "a", expected a sequence)"},
      {R"({"type":"attach-bindings","sourceId":"w","ids":["a",1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"type":"key","key":"a","shift":null})", "invalid type: null, expected a boolean"},
      {R"({"type":"zoom","cx":0.5,"cy":0.5,"delta":"1"})",
       R"(invalid type: string "1", expected f64)"},
      {R"({"type":"scroll","cx":0.5,"cy":0.5,"dy":1})", "missing field `dx`"},
      {R"({"type":"draw-sync","source":"s","have":null})", "invalid type: null, expected u64"},
      {R"({"type":"draw-sync","source":"s","have":3e0})",
       "invalid type: floating point `3.0`, expected u64"},
      {R"({"type":"draw-sync","source":"s","have":3,"have":3})", "duplicate field `have`"},
      {R"({"type":"draw-text-run","readId":"r","from":[1,2,3],"to":[1,2]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"draw-text-run","readId":"r","from":[1],"to":[1,2]})",
       "invalid length 1, expected an array of length 2"},
      {R"({"type":"draw-text-run","readId":"r","from":{"x":1,"y":2},"to":[1,2]})",
       "invalid type: map, expected an array of length 2"},
      {R"({"type":"draw-provisional","source":"s"})", "missing field `frame`"},
      {R"({"type":"draw-cursor","x":1,"y":1,"down":"true"})",
       R"(invalid type: string "true", expected a boolean)"},
      {R"({"type":"request-still","source":"display:1"})", "missing field `requestId`"},
      {R"({"type":"recording-zoom","areaId":"a","region":null,"atSecs":1})",
       "invalid type: null, expected struct CaptureRegion"},
      {R"({"type":"capture","region":{"x":0,"y":0,"width":1}})", "missing field `height`"},
      {R"({"type":"capture","region":[0,0,1]})",
       "invalid length 3, expected struct CaptureRegion with 4 elements"},
      {R"({"type":"capture","region":[0,0,1,1,1]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"type":"capture","region":"all"})",
       R"(invalid type: string "all", expected struct CaptureRegion)"},
      {R"({"type":"set-saved-areas","sourceId":"d","areas":null})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"set-saved-areas","sourceId":"d","areas":[["a","n","c",0,0,1,1],
          {"id":"b","name":"n","x":0,"y":0,"width":1,"height":1}]})",
       "missing field `color`"},
      {R"({"type":"set-saved-areas","sourceId":"d","areas":[{"id":"b","color":"c","y":0,
          "width":1,"height":1}]})",
       "missing field `name`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_client_message(c.text);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error_text(), c.error);
  }
}

// The nesting limit holds for the message itself, a known field and an unknown key alike:
// 127 levels (the message's own object or array counted) decode, 128 are refused.
TEST(ClientMessageDecode, NestingLimit) {
  auto nested = [](const std::string& before, int levels, const std::string& after) {
    return before + std::string(levels, '[') + std::string(levels, ']') + after;
  };
  struct Place {
    std::string before, after;
  };
  const std::vector<Place> places = {
      {R"({"type":"drag-out","deep":)", "}"},
      {R"({"type":"draw-ops","ops":)", "}"},
      {R"(["draw-provisional",)", "]"},
  };
  for (const auto& p : places) {
    SCOPED_TRACE(p.before);
    EXPECT_TRUE(decode_client_message(nested(p.before, 126, p.after)).ok());
    auto refused = decode_client_message(nested(p.before, 127, p.after));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_text(),
              "recursion limit exceeded at line 1 column " + std::to_string(p.before.size() + 127));
  }
  // Deep values that decode keep their depth.
  auto kept = decode_client_message(nested(R"({"type":"draw-ops","ops":)", 126, "}"));
  ASSERT_TRUE(kept.ok());
  const json::Value* v = &kept->get_if<M::DrawOps>()->ops;
  int depth = 0;
  while (v->is_array() && !v->empty()) {
    v = &(*v)[0];
    ++depth;
  }
  EXPECT_EQ(depth, 125);
  // The tag comes first in the array form, so a message of nested arrays is refused at its tag.
  auto arrays = decode_client_message(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(arrays.ok());
  EXPECT_EQ(arrays.error_text(),
            "invalid type: sequence, expected variant identifier at line 1 column 1");
}

// The parts of a refusal, for callers that log them apart.
TEST(ClientMessageDecode, FaultParts) {
  json::Fault fault;
  auto refused = decode_client_message("{\n\"type\":7}", &fault);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(fault.kind, json::FaultKind::Data);
  EXPECT_EQ(fault.message, "invalid type: integer `7`, expected variant identifier");
  EXPECT_EQ(fault.line, 2u);
  EXPECT_EQ(fault.column, 8u);

  refused = decode_client_message(R"({"type":"ping","id":1,"ts":1})", &fault);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(fault.has_position());
  EXPECT_EQ(fault.message, "invalid type: integer `1`, expected a string");

  refused = decode_client_message(R"({"type":"ping")", &fault);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(fault.kind, json::FaultKind::Eof);
}

// The writer's exact forms: "type" first, fields in order, none left out or written as null as
// each message's format has it.
TEST(ClientMessageWrite, ExactForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    ClientMessage message;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{M::PointerMove{at(0.5, 0.25)}},
       R"({"type":"pointer-move","x":0.5,"y":0.25,"pressure":0.0,"tiltX":0.0,"tiltY":0.0,"pointerType":"","buttons":0})"},
      {{M::PointerUp{{1, 2, 0.5, 1, -1, "pen", 3, 0.1, std::nullopt, std::string("display:1")}}},
       R"({"type":"pointer-up","x":1.0,"y":2.0,"pressure":0.5,"tiltX":1.0,"tiltY":-1.0,"pointerType":"pen","buttons":3,"dx":0.1,"source":"display:1"})"},
      {{M::AuthSigned{"c", "s", 3, false}},
       R"({"type":"auth-signed","clientId":"c","signature":"s","protocolVersion":3,"quiet":false})"},
      {{M::ClientLog{{{LogLineLevel::Warn, -1, "l"}}}},
       R"({"type":"client-log","lines":[{"level":"warn","ts":-1,"line":"l"}]})"},
      {{M::RoamDrag{"o", {}}}, R"({"type":"roam-drag","offerId":"o","items":[]})"},
      {{M::RoamDrag{"o", {{"a/b", 5, "text/plain"}}}},
       R"({"type":"roam-drag","offerId":"o","items":[{"name":"a/b","size":5,"type":"text/plain"}]})"},
      {{M::DragOut{}}, R"({"type":"drag-out","source":null})"},
      {{M::LoanOpen{{1920, 1080, 1, 60, std::nullopt}, Side::Top}},
       R"({"type":"loan-open","screen":{"width":1920.0,"height":1080.0,"scale":1.0,"refreshHz":60.0},"side":"top"})"},
      {{M::LoanPicture{"d", PictureTier::Pip}},
       R"({"type":"loan-picture","sourceId":"d","tier":"pip"})"},
      {{M::RequestAxSubtree{"w", "n", std::nullopt}},
       R"({"type":"request-ax-subtree","sourceId":"w","nodeId":"n","from":null})"},
      {{M::RequestAxAction{"w", "n", AxAction::DoubleClick, std::nullopt, std::nullopt}},
       R"({"type":"request-ax-action","sourceId":"w","nodeId":"n","action":"doubleClick","value":null,"expect":null})"},
      {{M::Scroll{0.5, 0.5, 0, 1, std::nullopt, std::nullopt}},
       R"({"type":"scroll","cx":0.5,"cy":0.5,"dx":0.0,"dy":1.0,"nodeId":null})"},
      {{M::Zoom{0.5, 0.5, -1, std::string("display:1")}},
       R"({"type":"zoom","cx":0.5,"cy":0.5,"delta":-1.0,"source":"display:1"})"},
      {{M::Key{"a", true, false, false, false, std::nullopt}},
       R"({"type":"key","key":"a","ctrl":true,"shift":false,"alt":false,"meta":false})"},
      {{M::Text{"t\n\"", std::nullopt}}, R"({"type":"text","text":"t\n\""})"},
      {{M::DrawSync{"s", std::nullopt, 0}},
       R"({"type":"draw-sync","source":"s","epoch":null,"have":0})"},
      {{M::DrawCursor{std::nullopt, 1, 2, std::nullopt, false, std::nullopt, std::nullopt}},
       R"({"type":"draw-cursor","x":1.0,"y":2.0})"},
      {{M::DrawCursor{std::string("d"), 1, 2, std::string("laser"), true, std::nullopt, 0.5}},
       R"({"type":"draw-cursor","source":"d","x":1.0,"y":2.0,"kind":"laser","down":true,"pressure":0.5})"},
      {{M::DrawOps{json::Value::parse(R"({"b":1,"a":[2.5,null]})"), std::nullopt}},
       R"({"type":"draw-ops","ops":{"b":1,"a":[2.5,null]}})"},
      {{M::DrawTextRun{"r", {1, 2}, {3, 4.5}, std::nullopt}},
       R"({"type":"draw-text-run","readId":"r","from":[1.0,2.0],"to":[3.0,4.5]})"},
      {{M::RequestStill{"q", std::nullopt}}, R"({"type":"request-still","requestId":"q"})"},
      {{M::Capture{}}, R"({"type":"capture","region":null})"},
      {{M::Capture{CaptureRegion{nan, 0, 1, 1}, std::string("d")}},
       R"({"type":"capture","region":{"x":null,"y":0.0,"width":1.0,"height":1.0},"source":"d"})"},
      {{M::RecordingStart{"d", std::nullopt}},
       R"({"type":"recording-start","sourceId":"d","region":null})"},
      {{M::RecordingTimelapse{}}, R"({"type":"recording-timelapse","speed":null})"},
      {{M::SetSavedAreas{"d", {{"a", "", "red", 0, 0, 0.5, 1}}}},
       R"({"type":"set-saved-areas","sourceId":"d","areas":[{"id":"a","name":"","color":"red","x":0.0,"y":0.0,"width":0.5,"height":1.0}]})"},
      {{M::BlobOffer{{"o", "c", "n", 1, {}, std::nullopt, std::nullopt}}},
       R"({"type":"blob-offer","offer":{"id":"o","consumer":"c","name":"n","size":1,"blobs":[],"meta":null,"preview":null}})"},
      {{M::BlobFetchEnd{1, FetchEndReason::Cancelled}},
       R"({"type":"blob-fetch-end","fetchId":1,"reason":"cancelled"})"},
      {{M::RequestPermission{PermissionResource::VirtualMonitor}},
       R"({"type":"request-permission","resource":"virtual-monitor"})"},
      {{M::ShellRun{"r", "ls", std::nullopt, 0}},
       R"({"type":"shell-run","runId":"r","command":"ls","cwd":null,"timeoutMs":0})"},
      {{M::Ping{"p", std::numeric_limits<std::int64_t>::min()}},
       R"({"type":"ping","id":"p","ts":-9223372036854775808})"},
      {{M::RoamLeave{}}, R"({"type":"roam-leave"})"},
      {{M::TerminalHello{}}, R"({"type":"terminal-hello"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_client_message(c.message), c.text);
  }
}

// What a host requires of a drag's items, refused in the order of the checks.
TEST(DragItemsTest, TheChecksRefuseInTheirOrder) {
  using Items = std::vector<DraggedItem>;
  auto item = [](std::string name, std::uint64_t size = 1, std::string type = "text/plain") {
    return DraggedItem{std::move(name), size, std::move(type)};
  };
  Items many(4097, item("x"));
  for (std::size_t i = 0; i < many.size(); ++i) many[i].name = "f" + std::to_string(i);
  Items most(many.begin(), many.end() - 1);
  struct Case {
    const char* name;
    Items items;
    std::optional<std::string> error;
  };
  const std::uint64_t half = std::uint64_t{1} << 52;
  const Case cases[] = {
      {"none", {}, "nothing dragged"},
      {"4097", many, "too many items"},
      {"4096", most, std::nullopt},
      {"backslash", {item("a\\b")}, "bad name"},
      {"dot dot", {item("a/../b")}, "bad name"},
      {"twice", {item("a/b"), item("c"), item("a/b")}, "duplicate name"},
      {"empty type", {item("a", 1, "")}, "bad type"},
      {"type of 129 bytes", {item("a", 1, std::string(129, 't'))}, "bad type"},
      {"type of 128 bytes", {item("a", 1, std::string(128, 't'))}, std::nullopt},
      {"sizes reaching 2^53", {item("a", half), item("b", half)}, "bad size"},
      {"sizes below 2^53", {item("a", half), item("b", half - 1)}, std::nullopt},
      {"a name before a type", {item("a\\", 1, "")}, "bad name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_drag_items(c.items), c.error);
  }
}

}  // namespace
}  // namespace orvane::net
