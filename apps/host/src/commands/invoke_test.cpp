#include "commands/invoke.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include "commands/record_reader.hpp"
#include "commands/test_support.hpp"
#include "hub/settings/values.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::commands {
namespace {

using testing::Calls;
using testing::error_of;
using testing::local_caller;

// The decoded page arguments of a call, as JSON, so a test sees what a body receives.
json::Value echo_of(const Args& a) {
  json::Value out = json::Value::object();
  for (const auto& p : a.command().params) {
    if (is_injected(p.kind)) continue;
    const std::string key(p.key);
    auto one = [&](auto tag) -> json::Value {
      using T = decltype(tag);
      if (!p.optional) return json::Value(a.get<T>(key));
      const auto& v = a.get<std::optional<T>>(key);
      return v ? json::Value(*v) : json::Value("<none>");
    };
    switch (p.kind) {
      case ParamKind::string:
        out[key] = one(std::string());
        break;
      case ParamKind::boolean:
        out[key] = one(bool());
        break;
      case ParamKind::u32:
        out[key] = one(std::uint32_t());
        break;
      case ParamKind::u64:
        out[key] = one(std::uint64_t());
        break;
      case ParamKind::f64:
        out[key] = one(double());
        break;
      case ParamKind::json:
      case ParamKind::record:
        out[key] = one(json::Value());
        break;
      case ParamKind::strings:
        out[key] = one(std::vector<std::string>());
        break;
      case ParamKind::bytes:
        out[key] = one(std::vector<std::uint8_t>());
        break;
      case ParamKind::point:
        out[key] = one(std::array<double, 2>());
        break;
      case ParamKind::records:
        out[key] = one(std::vector<json::Value>());
        break;
      case ParamKind::enumeration: {
        if (!p.optional) {
          out[key] = std::string(a.get<Variant>(key).name);
        } else {
          const auto& v = a.get<std::optional<Variant>>(key);
          out[key] = v ? json::Value(std::string(v->name)) : json::Value("<none>");
        }
        break;
      }
      default:
        break;
    }
  }
  return out;
}

std::shared_ptr<Bodies> echo_bodies() {
  auto b = std::make_shared<Bodies>();
  for (const char* name :
       {"lent_screen_ice", "start_roam_grab", "cursor_textures", "attach_bind",
        "framing_add_picture", "respond_approval", "set_drawing_shortcuts", "hud_set_layout",
        "surface_mounted", "recording_arm", "positional_key_labels"}) {
    b->sync(name, [](const Args& a) -> Answer { return echo_of(a); });
  }
  for (const char* name : {"text_run_at", "captures_finish_capture"}) {
    b->async(name, [](Args a, Finish done) { done(echo_of(a)); });
  }
  b->record<hub::BlobRetention>("BlobRetention");
  EXPECT_TRUE(b->problems().empty());
  return b;
}

// Objects that must be present for decoding to reach the page arguments; their type does
// not matter to the echo bodies.
void register_placeholders(SharedState& s) {
  for (const char* type : {"Hub", "PendingCapture", "ArmedRecording"}) {
    s.manage(type, std::make_shared<int>(0));
  }
}

struct DecodeCase {
  const char* what;
  const char* command;
  const char* payload;
  bool ok;
  const char* expected;  // the echoed arguments as JSON, or the refusal text
};

const DecodeCase kDecodeCases[] = {
    // Missing keys.
    {"missing key", "captures_get", R"({})", false,
     "invalid args `captureId` for command `captures_get`: command captures_get missing "
     "required key captureId"},
    {"snake_case member is another key", "captures_get", R"({"capture_id": "c1"})", false,
     "invalid args `captureId` for command `captures_get`: command captures_get missing "
     "required key captureId"},
    {"array payload has no keys", "write_clipboard", R"(["hello"])", false,
     "invalid args `text` for command `write_clipboard`: command write_clipboard missing "
     "required key text"},
    {"string payload has no keys", "write_clipboard", R"("hello")", false,
     "invalid args `text` for command `write_clipboard`: command write_clipboard missing "
     "required key text"},
    // Wrong kinds and their FOUND spellings.
    {"null for a string", "write_clipboard", R"({"text": null})", false,
     "invalid args `text` for command `write_clipboard`: invalid type: null, expected a string"},
    {"boolean for a string", "write_clipboard", R"({"text": true})", false,
     "invalid args `text` for command `write_clipboard`: invalid type: boolean `true`, expected a "
     "string"},
    {"integer for a string", "write_clipboard", R"({"text": -5})", false,
     "invalid args `text` for command `write_clipboard`: invalid type: integer `-5`, expected a "
     "string"},
    {"float for a string", "write_clipboard", R"({"text": 1.5})", false,
     "invalid args `text` for command `write_clipboard`: invalid type: floating point `1.5`, "
     "expected a string"},
    {"array for a string", "write_clipboard", R"({"text": [1]})", false,
     "invalid args `text` for command `write_clipboard`: invalid type: sequence, expected a "
     "string"},
    {"object for a string", "write_clipboard", R"({"text": {}})", false,
     "invalid args `text` for command `write_clipboard`: invalid type: map, expected a string"},
    {"string for a boolean", "report_transforming", R"({"on": "yes"})", false,
     "invalid args `on` for command `report_transforming`: invalid type: string \"yes\", "
     "expected a boolean"},
    // Unsigned 32-bit integers.
    {"u32 bounds accepted", "lent_screen_ice",
     R"({"candidate": "c", "sdpMLineIndex": 4294967295, "epoch": 0})", true,
     R"({"candidate":"c","sdpMLineIndex":4294967295,"epoch":0})"},
    {"u32 negative", "lent_screen_ice", R"({"candidate": "c", "sdpMLineIndex": -1})", false,
     "invalid args `sdpMLineIndex` for command `lent_screen_ice`: invalid value: integer `-1`, "
     "expected u32"},
    {"u32 too large", "lent_screen_ice", R"({"candidate": "c", "sdpMLineIndex": 4294967296})",
     false,
     "invalid args `sdpMLineIndex` for command `lent_screen_ice`: invalid value: integer "
     "`4294967296`, expected u32"},
    {"u32 with a fraction", "lent_screen_ice", R"({"candidate": "c", "sdpMLineIndex": 2.5})", false,
     "invalid args `sdpMLineIndex` for command `lent_screen_ice`: invalid type: floating point "
     "`2.5`, expected u32"},
    {"optional null is absent", "lent_screen_ice",
     R"({"candidate": "c", "sdpMLineIndex": 1, "epoch": null})", true,
     R"({"candidate":"c","sdpMLineIndex":1,"epoch":"<none>"})"},
    {"first failing parameter wins", "lent_screen_ice",
     R"({"candidate": 5, "sdpMLineIndex": -1, "epoch": "x"})", false,
     "invalid args `candidate` for command `lent_screen_ice`: invalid type: integer `5`, expected "
     "a string"},
    // Floats.
    {"f64 from an integer", "start_roam_grab", R"({"seconds": 5})", true, R"({"seconds":5.0})"},
    {"f64 from a string", "start_roam_grab", R"({"seconds": "5"})", false,
     "invalid args `seconds` for command `start_roam_grab`: invalid type: string \"5\", expected "
     "f64"},
    // Lists.
    {"list of strings", "attach_bind", R"({"source": "s", "ids": ["a", "b"]})", true,
     R"({"source":"s","ids":["a","b"]})"},
    {"list element of the wrong kind", "attach_bind", R"({"source": "s", "ids": ["a", 1]})", false,
     "invalid args `ids` for command `attach_bind`: invalid type: integer `1`, expected a string"},
    {"list that is no array", "attach_bind", R"({"source": "s", "ids": "a"})", false,
     "invalid args `ids` for command `attach_bind`: invalid type: string \"a\", expected a "
     "sequence"},
    {"bytes", "framing_add_picture", R"({"name": "p", "bytes": [0, 255]})", true,
     R"({"name":"p","bytes":[0,255]})"},
    {"byte out of range", "framing_add_picture", R"({"name": "p", "bytes": [1, 256]})", false,
     "invalid args `bytes` for command `framing_add_picture`: invalid value: integer `256`, "
     "expected u8"},
    // Enumerations.
    {"enumeration word", "respond_approval",
     R"({"clientId": "d", "approve": true, "grant": "one-day"})", true,
     R"({"clientId":"d","approve":true,"grant":"one-day"})"},
    {"optional enumeration left out", "respond_approval", R"({"clientId": "d", "approve": true})",
     true, R"({"clientId":"d","approve":true,"grant":"<none>"})"},
    {"unknown word among many", "respond_approval",
     R"({"clientId": "d", "approve": true, "grant": "forever"})", false,
     "invalid args `grant` for command `respond_approval`: unknown variant `forever`, expected one "
     "of `session`, `one-hour`, `eight-hours`, `one-day`, `always`"},
    {"unknown word between two", "set_theme", R"({"theme": "Dark"})", false,
     "invalid args `theme` for command `set_theme`: unknown variant `Dark`, expected `dark` or "
     "`light`"},
    {"enumeration of the wrong kind", "set_theme", R"({"theme": 1})", false,
     "invalid args `theme` for command `set_theme`: invalid type: integer `1`, expected string or "
     "map"},
    // Records.
    {"typed record: missing field", "set_blob_retention", R"({"retention": {"graceDays": 3}})",
     false, "invalid args `retention` for command `set_blob_retention`: missing field `capBytes`"},
    {"typed record: wrong kind", "set_blob_retention", R"({"retention": 5})", false,
     "invalid args `retention` for command `set_blob_retention`: invalid type: integer `5`, "
     "expected struct Retention"},
    {"typed record: negative member", "set_blob_retention",
     R"({"retention": {"graceDays": 3, "capBytes": -1}})", false,
     "invalid args `retention` for command `set_blob_retention`: invalid value: integer `-1`, "
     "expected u64"},
    {"declared record: object and array forms", "set_drawing_shortcuts",
     R"({"bindings": [{"chord": "Shift+B", "action": "tool.pen", "extra": 1}, ["Shift+A", "tool.arrow"]]})",
     true,
     R"({"bindings":[{"chord":"Shift+B","action":"tool.pen"},{"chord":"Shift+A","action":"tool.arrow"}]})"},
    {"declared record: missing field", "set_drawing_shortcuts",
     R"({"bindings": [{"chord": "Shift+A"}]})", false,
     "invalid args `bindings` for command `set_drawing_shortcuts`: missing field `action`"},
    {"declared record: array form too short", "set_drawing_shortcuts",
     R"({"bindings": [["Shift+A"]]})", false,
     "invalid args `bindings` for command `set_drawing_shortcuts`: invalid length 1, expected "
     "struct ShortcutBinding with 2 elements"},
    {"open record kept as sent", "hud_set_layout", R"({"layout": {"edge": "top"}})", true,
     R"({"layout":{"edge":"top"},"panelId":"<none>"})"},
    {"open record of the wrong kind", "hud_set_layout", R"({"layout": "top"})", false,
     "invalid args `layout` for command `hud_set_layout`: invalid type: string \"top\", expected "
     "struct HudLayout"},
    {"optional record and nested record", "recording_arm",
     R"({"source": "display:1", "region": {"x": 0, "y": 0.5, "width": 1, "height": 0.5}})", true,
     R"({"source":"display:1","region":{"x":0.0,"y":0.5,"width":1.0,"height":0.5},"openEditor":"<none>"})"},
    {"nested record field refused", "recording_arm",
     R"({"source": "display:1", "region": {"x": 0, "y": 0, "width": "1", "height": 1}})", false,
     "invalid args `region` for command `recording_arm`: invalid type: string \"1\", expected "
     "f64"},
    // Keys nobody declares.
    {"extra keys and injected keys are ignored", "cursor_textures",
     R"({"shape": "arrow", "unused": 1, "hub": 2, "app": 3, "window": 4})", true,
     R"({"shape":"arrow","texture":"<none>"})"},
    {"no arguments: anything goes", "positional_key_labels", R"([1, 2])", true, R"({})"},
    // Async commands decode on the runtime.
    {"async: points", "text_run_at", R"({"source": "s", "from": [1, 2], "to": [3.5, 4]})", true,
     R"({"source":"s","from":[1.0,2.0],"to":[3.5,4.0]})"},
    {"async: refusal", "text_run_at", R"({"source": "s", "from": [1], "to": [3, 4]})", false,
     "invalid args `from` for command `text_run_at`: invalid length 1, expected an array of "
     "length 2"},
    {"async: optional members", "captures_finish_capture",
     R"({"source": "display:1", "then": "edit", "framing": {"spec": null, "pointer": null}})", true,
     R"({"source":"display:1","region":"<none>","scroll":"<none>","then":"edit","copy":"<none>","framing":{"spec":null},"area":"<none>"})"},
    // A command without a body decodes, then says so.
    {"no body yet", "write_clipboard", R"({"text": "hello"})", false,
     "write_clipboard: not available in this build"},
    {"no body yet, async", "captures_code_node_text", R"({"ids": []})", false,
     "captures_code_node_text: not available in this build"},
    {"no body yet, still refused first", "captures_code_node_text", R"({})", false,
     "invalid args `ids` for command `captures_code_node_text`: command captures_code_node_text "
     "missing required key ids"},
};

TEST(Invoke, DecodesEveryKindAndRefusesWithItsText) {
  Calls calls(echo_bodies());
  register_placeholders(*calls.state);
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(c.what);
    Reply r = calls.call(c.command, c.payload);
    if (c.ok) {
      EXPECT_TRUE(r.ok) << r.body;
      EXPECT_EQ(r.body, c.expected);
    } else {
      EXPECT_EQ(error_of(r), c.expected);
    }
  }
}

TEST(Invoke, BytesPayloads) {
  Calls calls(echo_bodies());
  EXPECT_EQ(error_of(calls.call("captures_get", Payload::bytes("\x01\x02"))),
            "invalid args `captureId` for command `captures_get`: command captures_get expected a "
            "value for key captureId but the IPC call used a bytes payload");
  // Nothing is read from the payload of a command without arguments.
  Reply r = calls.call("positional_key_labels", Payload::bytes("raw"));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "{}");
}

// A body that answers bytes reaches the page with exactly those bytes, marked raw; a JSON
// string of the same text is still JSON.
TEST(Invoke, BytesAnswersAreRepliedRaw) {
  const std::string picture("\0\x01\xfe\xff", 4);
  const Reply raw = reply_of(bytes_answer(picture));
  EXPECT_TRUE(raw.ok);
  EXPECT_TRUE(raw.raw);
  EXPECT_EQ(raw.body, picture);
  const Reply text = reply_of(json::Value("ab"));
  EXPECT_FALSE(text.raw);
  EXPECT_EQ(text.body, "\"ab\"");
  const Reply refused = reply_of(fail("no"));
  EXPECT_FALSE(refused.ok || refused.raw);
}

TEST(Invoke, TakesSharedObjectsAndTheWindowInDeclarationOrder) {
  Calls calls(echo_bodies());
  // Nothing registered: the first shared object is named, before any page argument.
  EXPECT_EQ(error_of(calls.call("respond_approval", R"({"approve": "x"})")),
            "state not managed for field `hub` on command `respond_approval`. You must call "
            "`.manage()` before using this command");
  EXPECT_EQ(error_of(calls.call("recording_arm", R"({})")),
            "state not managed for field `hub` on command `recording_arm`. You must call "
            "`.manage()` before using this command");
  calls.state->manage("Hub", std::make_shared<int>(0));
  EXPECT_EQ(error_of(calls.call("recording_arm", R"({})")),
            "state not managed for field `pending` on command `recording_arm`. You must call "
            "`.manage()` before using this command");

  Caller not_a_window = local_caller("popup");
  not_a_window.is_webview_window = false;
  EXPECT_EQ(error_of(calls.call("surface_mounted", R"({})", not_a_window)),
            "current webview is not a WebviewWindow");
  EXPECT_TRUE(calls.call("surface_mounted", R"({})").ok);
  // The window comes before the page arguments.
  EXPECT_EQ(error_of(calls.call("lent_screen_ice", R"({})", not_a_window)),
            "current webview is not a WebviewWindow");
}

TEST(Invoke, UnknownNamesAreNotFound) {
  Calls calls;
  for (const char* name : {"get_themes", "Get_theme", "get_theme ", "x", "plugin_x"}) {
    EXPECT_EQ(error_of(calls.call(name, "{}")), "Command " + std::string(name) + " not found");
  }
}

TEST(Invoke, PagesOfAnotherOriginReachNothing) {
  auto bodies = std::make_shared<Bodies>();
  std::atomic<int> runs{0};
  bodies->sync("relocate_status", [&](const Args&) -> Answer {
    ++runs;
    return json::Value();
  });
  bodies->async("check_for_update", [&](Args, Finish done) {
    ++runs;
    done(json::Value());
  });
  Calls calls(bodies);
  for (const char* origin :
       {"https://example.com", "http://localhost:36400", "orvane://localhost.evil",
        "ORVANE://localhost", "orvane://localhost/", "null", ""}) {
    Caller foreign{"main", origin, true};
    for (const char* name : {"relocate_status", "check_for_update", "no_such_command_here"}) {
      EXPECT_EQ(error_of(calls.call(name, "{}", foreign)),
                "Command " + std::string(name) + " not allowed by ACL")
          << origin;
    }
  }
  EXPECT_EQ(runs.load(), 0);
  EXPECT_TRUE(calls.call("relocate_status", "{}").ok);
  EXPECT_EQ(runs.load(), 1);
}

TEST(Invoke, OwnCommandsAnswerEveryWindowOfTheLocalOriginOnly) {
  const char* labels[] = {"main",
                          "capture:1",
                          "controls-hud",
                          "crop:display:1",
                          "hud",
                          "lent-screen:k",
                          "overlay:display:1",
                          "overlay-grid:display:1",
                          "record-outline:display:1",
                          "scroll-outline:display:1",
                          "overlay-pointer:p",
                          "popup"};
  for (const char* label : labels) {
    EXPECT_TRUE(check_call("get_theme", local_caller(label)).ok()) << label;
    Status foreign = check_call("get_theme", Caller{label, "https://example.com", true});
    ASSERT_FALSE(foreign.ok()) << label;
    EXPECT_EQ(foreign.error().text(), "Command get_theme not allowed by ACL");
    EXPECT_EQ(foreign.error().kind(), ErrorKind::denied);
  }
}

TEST(Invoke, ShellCommandsGoThroughTheShellsGrantCheck) {
  const Caller main = local_caller("main");
  EXPECT_EQ(check_call("plugin:window|title", main).error().text(),
            "Command plugin:window|title not allowed by ACL");
  std::vector<std::string> asked;
  ShellGrantCheck shell = [&](std::string_view id, const Caller& c) -> Status {
    asked.push_back(std::string(id) + "@" + c.window_label);
    if (c.window_label == "main") return {};
    return fail("Command " + std::string(id) + " not allowed by ACL");
  };
  EXPECT_TRUE(check_call("plugin:opener|open_url", main, shell).ok());
  EXPECT_FALSE(check_call("plugin:opener|open_url", local_caller("capture:1"), shell).ok());
  EXPECT_TRUE(check_call("get_theme", local_caller("any-label"), shell).ok());
  EXPECT_EQ(asked, (std::vector<std::string>{"plugin:opener|open_url@main",
                                             "plugin:opener|open_url@capture:1"}));
}

TEST(Invoke, AsyncCommandsAnswerExactlyOnce) {
  auto bodies = std::make_shared<Bodies>();
  bodies->async("check_for_update", [](Args, Finish done) {
    done(json::Value("first"));
    done(json::Value("second"));
  });
  bodies->async("install_update", [](Args, Finish) {});  // lets its answer go
  std::shared_ptr<Finish> kept;
  std::mutex kept_mu;
  bodies->async("sample_screen_color", [&](Args, Finish done) {
    std::lock_guard lock(kept_mu);
    kept = std::make_shared<Finish>(done);
  });
  bodies->sync("relocate_status", [](const Args&) -> Answer { throw std::runtime_error("boom"); });
  Calls calls(bodies);

  Reply r = calls.call("check_for_update", "{}");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.body, "\"first\"");
  EXPECT_EQ(error_of(calls.call("install_update", "{}")),
            "install_update: the command ended without an answer");
  EXPECT_EQ(error_of(calls.call("relocate_status", "{}")),
            "relocate_status: the command ended abnormally");

  // The handler takes an async call at once and the answer follows from the runtime.
  auto replies = std::make_shared<testing::Replies>();
  Handler handler(bodies, calls.runtime);
  EXPECT_TRUE(handler.invoke("sample_screen_color", Payload::json(json::Value::object()),
                             local_caller(), calls.state, replies->respond()));
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(kept_mu);
      if (kept) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(replies->count(), 0u);
  {
    std::lock_guard lock(kept_mu);
    ASSERT_TRUE(kept);
    (*kept)(json::Value(7));
  }
  EXPECT_EQ(replies->wait().body, "7");
  EXPECT_EQ(replies->count(), 1u);
}

// An async command's body runs on the runtime's blocking pool: four bodies that wait at
// once leave the runtime's workers free, and each is answered when it ends.
TEST(Invoke, AsyncBodiesRunOnTheBlockingPoolAndLeaveTheWorkersFree) {
  auto bodies = std::make_shared<Bodies>();
  std::mutex mu;
  std::condition_variable cv;
  bool let_go = false;
  int waiting = 0;
  std::vector<std::string> threads;
  bodies->async("check_for_update", [&](Args, Finish done) {
    std::unique_lock lock(mu);
    threads.push_back(base::current_thread_name());
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return let_go; });
    // Let go of the test's lock first: once the last answer is in, the test ends and its
    // mutex goes.
    lock.unlock();
    done(json::Value("checked"));
  });
  Calls calls(bodies);
  Handler handler(bodies, calls.runtime);
  std::vector<std::shared_ptr<testing::Replies>> replies;
  for (int i = 0; i < 4; ++i) {
    replies.push_back(std::make_shared<testing::Replies>());
    handler.invoke("check_for_update", Payload::json(json::Value::object()), local_caller(),
                   calls.state, replies.back()->respond());
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return waiting == 4; }));
    for (const auto& t : threads) EXPECT_EQ(t.rfind("orvane-blocking-", 0), 0u) << t;
  }
  std::promise<void> ping;
  ASSERT_TRUE(calls.runtime->post([&] { ping.set_value(); }));
  EXPECT_EQ(ping.get_future().wait_for(std::chrono::seconds(2)), std::future_status::ready);
  {
    std::lock_guard lock(mu);
    let_go = true;
    cv.notify_all();
  }
  for (auto& r : replies) EXPECT_EQ(r->wait().body, "\"checked\"");
}

TEST(Invoke, AStoppedRuntimeStillAnswers) {
  Calls calls;
  calls.runtime->stop();
  EXPECT_EQ(error_of(calls.call("captures_code_node_text", R"({"ids": []})")),
            "captures_code_node_text: the program is shutting down");
}

TEST(Bodies, RefusesWhatDoesNotFitTheTable) {
  Bodies b;
  b.sync("no_such_command", [](const Args&) -> Answer { return json::Value(); });
  b.sync("check_for_update", [](const Args&) -> Answer { return json::Value(); });
  b.async("get_theme", [](Args, Finish) {});
  b.sync("get_theme", [](const Args&) -> Answer { return json::Value(); });
  b.sync("get_theme", [](const Args&) -> Answer { return json::Value(); });
  b.record<hub::BlobRetention>("NoSuchRecord");
  EXPECT_EQ(b.problems(),
            (std::vector<std::string>{"no_such_command: no such command",
                                      "check_for_update: a sync body for a command of kind async",
                                      "get_theme: an async body for a command of kind inline",
                                      "get_theme: a second body", "NoSuchRecord: no such record"}));
  EXPECT_TRUE(b.has_body("get_theme"));
  EXPECT_FALSE(b.has_body("check_for_update"));
}

TEST(SharedState, KeepsTheFirstObjectOfAType) {
  SharedState s;
  auto first = std::make_shared<std::string>("first");
  EXPECT_TRUE(s.manage("Thing", first));
  EXPECT_FALSE(s.manage("Thing", std::make_shared<std::string>("second")));
  EXPECT_EQ(*s.get<std::string>("Thing"), "first");
  EXPECT_EQ(s.get<std::string>("Other"), nullptr);
  EXPECT_THROW(s.get<int>("Thing"), std::logic_error);
}

}  // namespace
}  // namespace orvane::commands
