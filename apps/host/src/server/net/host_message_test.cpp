#include "server/net/host_message.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "orvane/json/reader.hpp"
#include "server/net/turn_server.hpp"

namespace orvane::net {
namespace {

using namespace host;

struct Golden {
  HostMessage message;
  std::string text;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

ResourceAccess asks() {
  return ResourceAccess{true, true, std::nullopt};
}

std::vector<Golden> goldens() {
  Offer offer;
  offer.id = "o1";
  offer.consumer = "files";
  offer.name = "a.txt";
  offer.size = 5;
  offer.blobs = {OfferedBlob{std::string(64, 'a'), 5, "a.txt", "text/plain"}};
  Offer with_preview = offer;
  with_preview.meta = json::Value{{"k", 1}};
  with_preview.preview = Preview{std::string(64, 'b'), 9, "image/png", 2, 3};

  AttachTarget leaf{
      "e1", AttachTargetKind::element, "button", "OK", std::nullopt, {1, 2, 3, 4}, true, {}};
  AttachTarget root{"s",          AttachTargetKind::screen, std::nullopt, std::nullopt,
                    std::nullopt, {0, 0, 100, 50},          false,        {leaf}};

  return {
      {BlobOffer{offer},
       R"({"type":"blob-offer","offer":{"id":"o1","consumer":"files","name":"a.txt","size":5,"blobs":[{"hash":")" +
           std::string(64, 'a') + R"(","size":5,"path":"a.txt","type":"text/plain"}]}})"},
      {BlobOffer{with_preview},
       R"({"type":"blob-offer","offer":{"id":"o1","consumer":"files","name":"a.txt","size":5,"blobs":[{"hash":")" +
           std::string(64, 'a') +
           R"(","size":5,"path":"a.txt","type":"text/plain"}],"meta":{"k":1},"preview":{"hash":")" +
           std::string(64, 'b') + R"(","size":9,"type":"image/png","w":2,"h":3}}})"},
      {BlobOfferRetract{"o1"}, R"({"type":"blob-offer-retract","offerId":"o1"})"},
      {BlobFetch{7, "h", 0, 18446744073709551615ull},
       R"({"type":"blob-fetch","fetchId":7,"hash":"h","from":0,"to":18446744073709551615})"},
      {BlobCredit{7, 65536}, R"({"type":"blob-credit","fetchId":7,"bytes":65536})"},
      {BlobFetchEnd{7, FetchEndReason::Cancelled},
       R"({"type":"blob-fetch-end","fetchId":7,"reason":"cancelled"})"},
      {Welcome{"h1", "Desk \"A\"", 3},
       R"({"type":"welcome","hostId":"h1","hostName":"Desk \"A\"","protocolVersion":3})"},
      {Pong{"p", -5}, R"({"type":"pong","id":"p","ts":-5})"},
      {RoamGeometry{{}, std::nullopt}, R"({"type":"roam-geometry","displays":[]})"},
      {RoamGeometry{{DeskDisplay{"display:1", 0, 0, 1920, 1080}}, std::string(kHostPlatform)},
       R"({"type":"roam-geometry","displays":[{"id":"display:1","x":0.0,"y":0.0,"width":1920.0,"height":1080.0}],"platform":"linux"})"},
      {RoamCrossing{std::nullopt, "someone is using that machine"},
       R"({"type":"roam-crossing","sourceId":null,"reason":"someone is using that machine"})"},
      {RoamCrossing{"display:2", std::nullopt},
       R"({"type":"roam-crossing","sourceId":"display:2","reason":null})"},
      {RoamClipboard{"line\nbreak\\"}, R"({"type":"roam-clipboard","text":"line\nbreak\\"})"},
      {RoamPointer{true, PointerPlace{"display:1", 0.5, 0.25}},
       R"({"type":"roam-pointer","locked":true,"at":{"sourceId":"display:1","x":0.5,"y":0.25}})"},
      {RoamPointer{false, std::nullopt}, R"({"type":"roam-pointer","locked":false})"},
      {RoamReturning{"r1", {DraggedItem{"f.png", 10, "image/png"}}},
       R"({"type":"roam-returning","requestId":"r1","items":[{"name":"f.png","size":10,"type":"image/png"}]})"},
      {DeskSeal{"pk", "sig"}, R"({"type":"desk-seal","publicKey":"pk","signature":"sig"})"},
      {LoanOpened{"display:9"}, R"({"type":"loan-opened","sourceId":"display:9"})"},
      {LoanRefused{LoanRefusal::limit}, R"({"type":"loan-refused","reason":"limit"})"},
      {LoanHidden{"display:9",
                  {HiddenWindow{std::nullopt, {{1, 2, 3, 4}}}, HiddenWindow{"Vault", {}}}},
       R"({"type":"loan-hidden","sourceId":"display:9","windows":[{"parts":[[1.0,2.0,3.0,4.0]]},{"app":"Vault","parts":[]}]})"},
      {AuthChallenge{"n"}, R"({"type":"auth-challenge","nonce":"n"})"},
      {HostProof{"h", "n", "AB:CD", "s", 3},
       R"({"type":"host-proof","hostId":"h","hostName":"n","fingerprint":"AB:CD","signature":"s","protocolVersion":3})"},
      {PairResult{std::nullopt, PairRefusal::expired_code},
       R"({"type":"pair-result","reason":"expired-code"})"},
      {PairResult{PairGrant{"c", "t", "h", "n", "k"}, std::nullopt},
       R"({"type":"pair-result","grant":{"clientId":"c","token":"t","hostId":"h","hostName":"n","hostPublicKey":"k"}})"},
      {VouchResult{VouchGrant{"c", "h", "n", "k"}, std::nullopt},
       R"({"type":"vouch-result","grant":{"clientId":"c","hostId":"h","hostName":"n","hostPublicKey":"k"}})"},
      {VouchResult{std::nullopt, VouchRefusal::cloud_unreachable},
       R"({"type":"vouch-result","reason":"cloud-unreachable"})"},
      {AuthResult{AdmissionStatus::admitted, std::nullopt, "Phone"},
       R"({"type":"auth-result","status":"admitted","name":"Phone"})"},
      {AuthResult{AdmissionStatus::rejected, AuthRefusal::would_ask, std::nullopt},
       R"({"type":"auth-result","status":"rejected","reason":"would-ask"})"},
      {ResumeToken{"tok"}, R"({"type":"resume-token","token":"tok"})"},
      {Resumed{}, R"({"type":"resumed"})"},
      {Sources{{MediaSource{
                    "display:1", MediaSourceKind::display, "Screen", 1920, 1080, {}, {}, {}, {}},
                MediaSource{"window:5", MediaSourceKind::window, "Doc", 800, 600, "Editor", 800.5,
                            600.0, SourceOrigin{10, -20}}}},
       R"({"type":"sources","sources":[{"id":"display:1","kind":"display","title":"Screen","width":1920,"height":1080},{"id":"window:5","kind":"window","title":"Doc","width":800,"height":600,"app":"Editor","contentWidth":800.5,"contentHeight":600.0,"origin":{"x":10.0,"y":-20.0}}]})"},
      {Still{"q", std::nullopt}, R"({"type":"still","requestId":"q"})"},
      {Still{"q", StillImage{"display:1", "data:image/jpeg;base64,AA==", 2, 1}},
       R"({"type":"still","requestId":"q","image":{"sourceId":"display:1","dataUrl":"data:image/jpeg;base64,AA==","width":2,"height":1}})"},
      {SourcePreview{"window:5", "data:image/jpeg;base64,AA==", 4, 3, "data:image/png;base64,AA=="},
       R"({"type":"source-preview","sourceId":"window:5","image":"data:image/jpeg;base64,AA==","width":4,"height":3,"icon":"data:image/png;base64,AA=="})"},
      {AxTree{"display:1", std::nullopt, std::nullopt, std::nullopt},
       R"({"type":"ax-tree","sourceId":"display:1","root":null})"},
      {AxTree{"display:1", Rect{0, 0, 10, 10}, json::Value{{"role", "frame"}}, TreeRead{4, 120}},
       R"({"type":"ax-tree","sourceId":"display:1","captureRect":[0.0,0.0,10.0,10.0],"root":{"role":"frame"},"read":{"generation":4,"ageMs":120}})"},
      {AxSubtree{"display:1", "0.1", 3, std::nullopt},
       R"({"type":"ax-subtree","sourceId":"display:1","nodeId":"0.1","from":3,"root":null})"},
      {AxMenu{"display:1", "0.2", json::Value{{"role", "menu"}}},
       R"({"type":"ax-menu","sourceId":"display:1","nodeId":"0.2","root":{"role":"menu"}})"},
      {KeyRefused{"display:1", KeyRefusal::no_text_mapping},
       R"({"type":"key-refused","sourceId":"display:1","reason":"no-text-mapping"})"},
      {AttachTargets{"display:1", std::nullopt, root, true},
       R"({"type":"attach-targets","sourceId":"display:1","root":{"id":"s","kind":"screen","frame":[0.0,0.0,100.0,50.0],"children":[{"id":"e1","kind":"element","role":"button","label":"OK","frame":[1.0,2.0,3.0,4.0],"covered":true}]},"axReady":true})"},
      {AttachTargets{"display:1", std::nullopt, std::nullopt, false},
       R"({"type":"attach-targets","sourceId":"display:1","root":null})"},
      {AttachPoses{
           "display:1", {AttachPose{"e1", {1, 1, 2, 2}, std::vector<Rect>{{0, 0, 1, 1}}}}, {}},
       R"({"type":"attach-poses","sourceId":"display:1","poses":[{"id":"e1","frame":[1.0,1.0,2.0,2.0],"clip":[[0.0,0.0,1.0,1.0]]}]})"},
      {AttachPoses{"display:1", {}, {"e2"}},
       R"({"type":"attach-poses","sourceId":"display:1","poses":[],"gone":["e2"]})"},
      {LayoutShift{"display:1", {LayoutShiftEntry{3, 1.5, -2}}},
       R"({"type":"layout-shift","sourceId":"display:1","shifts":[[3,1.5,-2.0]]})"},
      {SourceError{SourceFailure::codec_unsupported, std::nullopt},
       R"({"type":"source-error","reason":"codec-unsupported"})"},
      {WebrtcOffer{"v=0\r\n", 2, {MirrorTrack{"0", "display:1"}}},
       R"({"type":"webrtc-offer","sdp":"v=0\r\n","epoch":2,"mirrors":[{"mid":"0","sourceId":"display:1"}]})"},
      {WebrtcOffer{"v=0", std::nullopt, {}}, R"({"type":"webrtc-offer","sdp":"v=0"})"},
      {WebrtcIce{"candidate:1", 0, std::nullopt},
       R"({"type":"webrtc-ice","candidate":"candidate:1","sdpMLineIndex":0})"},
      {InputState{}, R"({"type":"input-state","enabled":false})"},
      {InputState{ResourceAccess{false, false, "nothing-shared", "nothing is shared"}},
       R"({"type":"input-state","enabled":false,"unavailable":"nothing-shared","message":"nothing is shared"})"},
      {SourceError{SourceFailure::permission_denied, "display:2", "display:2 is not shared"},
       R"({"type":"source-error","reason":"permission-denied","sourceId":"display:2","message":"display:2 is not shared"})"},
      {InputFocus{true, FocusRect{0.1, 0.2, 0.3, 0.4}},
       R"({"type":"input-focus","focused":true,"rect":{"x":0.1,"y":0.2,"w":0.3,"h":0.4}})"},
      {PermissionResult{PermissionResource::CameraMicrophone, true},
       R"({"type":"permission-result","resource":"camera-microphone","allowed":true})"},
      {DrawingState{asks()}, R"({"type":"drawing-state","enabled":true,"ask":true})"},
      {CameraState{ResourceAccess{true, false, "no camera"}},
       R"({"type":"camera-state","enabled":true,"unavailable":"no camera"})"},
      {MicState{}, R"({"type":"mic-state","enabled":false})"},
      {AudioState{asks()}, R"({"type":"audio-state","enabled":true,"ask":true})"},
      {AxState{true}, R"({"type":"ax-state","enabled":true})"},
      {VirtualMonitorState{true, "display:7", std::nullopt},
       R"({"type":"virtual-monitor-state","enabled":true,"sourceId":"display:7"})"},
      {VirtualMonitorResult{std::nullopt, VirtualMonitorRefusal::limit_reached},
       R"({"type":"virtual-monitor-result","reason":"limit-reached"})"},
      {VirtualMonitorResult{"display:7", std::nullopt},
       R"({"type":"virtual-monitor-result","sourceId":"display:7"})"},
      {TransferState{false, "disk full"},
       R"({"type":"transfer-state","enabled":false,"unavailable":"disk full"})"},
      {DragInHand{{DraggedItem{"a", 1, "t"}}},
       R"({"type":"drag-in-hand","items":[{"name":"a","size":1,"type":"t"}]})"},
      {LibraryListed{"files"}, R"({"type":"library-listed","consumer":"files"})"},
      {TerminalState{},
       R"({"type":"terminal-state","enabled":false,"ask":false,"hostOs":"linux"})"},
      {TerminalOpened{"t1", 80, 24},
       R"({"type":"terminal-opened","tabId":"t1","cols":80,"rows":24})"},
      {TerminalOutput{"t1", "aGk=", false},
       R"({"type":"terminal-output","tabId":"t1","data":"aGk="})"},
      {TerminalOutput{"t1", "aGk=", true},
       R"({"type":"terminal-output","tabId":"t1","data":"aGk=","replay":true})"},
      {TerminalExit{"t1", std::nullopt, std::nullopt}, R"({"type":"terminal-exit","tabId":"t1"})"},
      {TerminalExit{"t1", -1, "no shell"},
       R"({"type":"terminal-exit","tabId":"t1","code":-1,"error":"no shell"})"},
      {TerminalBusy{"t1", "top"}, R"({"type":"terminal-busy","tabId":"t1","command":"top"})"},
      {TerminalSessions{{TerminalSessionInfo{"t1", "kept", std::nullopt, 1700000000000}}},
       R"({"type":"terminal-sessions","sessions":[{"tabId":"t1","state":"kept","command":null,"openedAt":1700000000000}]})"},
      {TerminalTmux{{TmuxSession{"main", true, 3}}},
       R"({"type":"terminal-tmux","sessions":[{"name":"main","attached":true,"windows":3}]})"},
      {ShellResult{"r", std::nullopt, "out", "", false, false, 0, false, false, "/tmp", 12},
       R"({"type":"shell-result","runId":"r","stdout":"out","stderr":"","exitCode":0,"cwd":"/tmp","durationMs":12})"},
      {ShellResult{"r", "timed out", "", "e", true, true, std::nullopt, true, true, std::nullopt,
                   5},
       R"({"type":"shell-result","runId":"r","error":"timed out","stdout":"","stderr":"e","stdoutTruncated":true,"stderrTruncated":true,"timedOut":true,"stopped":true,"durationMs":5})"},
      {QualityState{QualityPreset::adaptive, QualityTier::balanced, true},
       R"({"type":"quality-state","preset":"adaptive","effectiveTier":"balanced","adaptive":true})"},
      {RecordingState{RecordingPhase::idle, true, {}, {}, {}, {}, 4.0, {}},
       R"({"type":"recording-state","status":"idle","available":true,"timelapse":4.0})"},
      {RecordingState{RecordingPhase::paused, true, "display:1", "2026-01-01T00:00:00Z", 1.25, 99,
                      std::nullopt, RecordingRegion{0, 0, 10, 20}},
       R"({"type":"recording-state","status":"paused","available":true,"sourceId":"display:1","startedAt":"2026-01-01T00:00:00Z","durationSecs":1.25,"bytes":99,"region":{"x":0.0,"y":0.0,"width":10.0,"height":20.0}})"},
      {SavedAreas{"display:1", {SavedArea{"a", "Top", "#ff0000", 0, 0, 0.5, 0.5}}},
       R"({"type":"saved-areas","sourceId":"display:1","areas":[{"id":"a","name":"Top","color":"#ff0000","x":0.0,"y":0.0,"width":0.5,"height":0.5}]})"},
      {KeymapState{"CmdOrCtrl+Shift+Space"},
       R"({"type":"keymap-state","keychord":"CmdOrCtrl+Shift+Space"})"},
      {BrokerToken{"jwt", 1700086400000},
       R"({"type":"broker-token","token":"jwt","exp":1700086400000})"},
      {DrawOps{"display:1", 2, 0, json::Value::array({json::Value{{"op", "line"}}})},
       R"({"type":"draw-ops","source":"display:1","epoch":2,"base":0,"ops":[{"op":"line"}]})"},
      {DrawReadResult{"d", std::nullopt}, R"({"type":"draw-read-result","readId":"d"})"},
      {DrawTextRunResult{"d", TextRun{{0, 0, 1, 1},
                                      true,
                                      false,
                                      "Label",
                                      std::nullopt,
                                      std::vector<Rect>{{0, 0, 1, 0.5}},
                                      0,
                                      "hi"}},
       R"({"type":"draw-text-run-result","readId":"d","run":{"rect":[0.0,0.0,1.0,1.0],"line":true,"vertical":false,"owner":"Label","lines":[[0.0,0.0,1.0,0.5]],"lineIndex":0,"text":"hi"}})"},
      {DrawProvisional{json::Value{{"id", 1}}}, R"({"type":"draw-provisional","frame":{"id":1}})"},
      {DrawTransform{json::Value{{"id", 2}}}, R"({"type":"draw-transform","frame":{"id":2}})"},
      {HostPointer{std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       R"({"type":"host-pointer","at":null})"},
      {HostPointer{Point{0.5, kNaN}, "default", 2.0, "arrow"},
       R"({"type":"host-pointer","at":[0.5,null],"cursor":"default","scale":2.0,"kind":"arrow"})"},
      {HostMouse{"down",
                 {0.25, 0.75},
                 MouseButton::primary,
                 2,
                 std::nullopt,
                 std::nullopt,
                 modifier_names(0x20000 | 0x40000),
                 Actor::operator_},
       R"({"type":"host-mouse","kind":"down","at":[0.25,0.75],"button":"primary","clicks":2,"mods":["shift","ctrl"],"by":"operator"})"},
      {HostMouse{"scroll", {0, 1}, std::nullopt, std::nullopt, 0.0, -3.5, {}, Actor::client},
       R"({"type":"host-mouse","kind":"scroll","at":[0.0,1.0],"dx":0.0,"dy":-3.5,"mods":[],"by":"client"})"},
      {CursorImage{"text", "I-beam", {16, 16}, {8, 8}, "data:image/png;base64,AA=="},
       R"({"type":"cursor-image","id":"text","name":"I-beam","size_pt":[16.0,16.0],"hotspot":[8.0,8.0],"png":"data:image/png;base64,AA=="})"},
      {NetworkDisallowed{}, R"({"type":"network-disallowed"})"},
      {ClientLogging{ClientLogLevel::debug}, R"({"type":"client-logging","level":"debug"})"},
  };
}

TEST(HostMessage, EveryKindWritesItsGoldenText) {
  std::set<std::size_t> kinds;
  for (const auto& g : goldens()) {
    kinds.insert(g.message.index());
    EXPECT_EQ(write_host_message(g.message), g.text) << host_message_tag(g.message);
  }
  EXPECT_EQ(kinds.size(), 72u) << "a golden text for every kind";
}

TEST(HostMessage, TextsReadBackWithTypeFirst) {
  for (const auto& g : goldens()) {
    const std::string text = write_host_message(g.message);
    auto value = json::parse(text, json::ParseOptions{128, true});
    ASSERT_TRUE(value.ok()) << text << ": " << value.error_text();
    ASSERT_TRUE(value->is_object());
    EXPECT_EQ(value->begin().key(), "type");
    EXPECT_EQ(value->begin().value(), std::string(host_message_tag(g.message)));
    // The same reader and writer give the text back: numbers keep their kind and form.
    EXPECT_EQ(json::write(*value), text);
  }
}

TEST(HostMessage, NumbersAndStringsAsTheRulesSay) {
  struct Case {
    HostMessage message;
    std::string text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {InputFocus{false, FocusRect{1, kNaN, inf, -inf}},
       R"({"type":"input-focus","focused":false,"rect":{"x":1.0,"y":null,"w":null,"h":null}})"},
      {RoamClipboard{std::string("q\"b\\s/\x01\t\xC3\xA9", 10)},
       R"({"type":"roam-clipboard","text":"q\"b\\s/\u0001\té"})"},
      {Pong{"", std::numeric_limits<std::int64_t>::min()},
       R"({"type":"pong","id":"","ts":-9223372036854775808})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_host_message(c.message), c.text);
  auto back = json::parse(write_host_message(RoamClipboard{"a\"b\\c\nd"}));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)["text"].get<std::string>(), "a\"b\\c\nd");
}

TEST(HostMessage, ModifierNamesKeepTheirOrder) {
  EXPECT_EQ(modifier_names(0), std::vector<std::string>{});
  EXPECT_EQ(modifier_names(0x40000 | 0x20000), (std::vector<std::string>{"shift", "ctrl"}));
  EXPECT_EQ(modifier_names(0xFFFFFFFF),
            (std::vector<std::string>{"cmd", "shift", "alt", "ctrl", "fn", "caps"}));
  EXPECT_EQ(modifier_names(0x1), std::vector<std::string>{});
}

TEST(TurnServerRecord, ReadsTheTableOfCases) {
  struct Case {
    std::string text;
    std::optional<TurnServer> expected;  // none: an error
  };
  const TurnServer two{{"turn:a:3478", "turns:b:5349"}, "u", "p", std::nullopt};
  const Case cases[] = {
      {R"({"urls":["turn:a:3478","turns:b:5349"],"username":"u","credential":"p"})", two},
      {R"({"credential":"p","expiresAt":null,"username":"u","urls":["turn:a:3478","turns:b:5349"]})",
       two},
      {R"({"urls":["x"],"username":"u","credential":"p","expiresAt":1700000000,"extra":{"a":[1]}})",
       TurnServer{{"x"}, "u", "p", 1700000000}},
      {R"({"urls":[],"username":"","credential":"","expiresAt":18446744073709551615})",
       TurnServer{{}, "", "", 18446744073709551615ull}},
      {R"([["x"],"u","p"])", TurnServer{{"x"}, "u", "p", std::nullopt}},
      {R"([["x"],"u","p",5])", TurnServer{{"x"}, "u", "p", 5}},
      {R"({"urls":["x"],"username":"u","credential":"p","expiresAt":-1})", std::nullopt},
      {R"({"urls":["x"],"username":"u","credential":"p","expiresAt":1.5})", std::nullopt},
      {R"({"urls":["x"],"username":"u","credential":"p","expiresAt":"1"})", std::nullopt},
      {R"({"urls":"turn:a","username":"u","credential":"p"})", std::nullopt},
      {R"({"urls":["x",1],"username":"u","credential":"p"})", std::nullopt},
      {R"({"urls":["x"],"username":"u"})", std::nullopt},
      {R"({"urls":["x"],"username":"u","username":"v","credential":"p"})", std::nullopt},
      {R"([["x"],"u"])", std::nullopt},
      {R"([["x"],"u","p",5,6])", std::nullopt},
      {R"("turn:a")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.text);
    ASSERT_TRUE(value.ok()) << c.text;
    // Repeated keys are kept by the reader of a whole message text, so read from the text.
    auto read = json::decode_text<TurnServer>(c.text);
    if (c.expected) {
      ASSERT_TRUE(read.ok()) << c.text << ": " << read.error_text();
      EXPECT_EQ(*read, *c.expected) << c.text;
      auto from_value = read_turn_server(*value);
      ASSERT_TRUE(from_value.ok()) << c.text;
      EXPECT_EQ(*from_value, *c.expected);
    } else {
      EXPECT_FALSE(read.ok()) << c.text;
    }
  }
}

}  // namespace
}  // namespace orvane::net
