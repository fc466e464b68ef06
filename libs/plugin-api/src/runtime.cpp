// The plugin runtime over SpiderMonkey: each instance owns a JSContext on a thread of its own.
#include "orvane/plugin_api/runtime.hpp"

#include <js/ArrayBuffer.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/MemoryCallbacks.h>
#include <js/Modules.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/RealmOptions.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/experimental/TypedData.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "memory_meter.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/plugin_api/eraser.hpp"
#include "orvane/plugin_api/ops.hpp"

namespace orvane::plugin_api {
namespace detail {
extern const char kLibraryScript[];
extern const char kEncoderScript[];
}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
constexpr char kLog[] = "orvane_plugin_api::runtime";
// What a new instance may take beyond its budget for the engine's own start (making the
// context and its built-in code), before the plugin's code runs under the budget.
constexpr std::chrono::milliseconds kEngineStart{5000};
constexpr char kNanNote[] =
    "passed NaN where a number was wanted, so part of this layer drew nothing";

// ----- process-wide engine start and the watchdog -----

std::atomic<int> g_live_contexts{0};

void init_engine_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!JS_Init()) {
      std::fprintf(stderr, "the script engine did not start\n");
      std::abort();
    }
    // The engine's helper threads are stopped before its own statics go away; with a
    // context still alive (an abandoned instance) the process ends without that step.
    std::atexit([] {
      if (g_live_contexts.load() == 0) JS_ShutDown();
    });
  });
}

// Asks every running script to check its budgets once per tick.
class Watchdog {
 public:
  static Watchdog& get() {
    static Watchdog w;
    return w;
  }
  ~Watchdog() {
    base::OwnedThread thread;
    {
      std::lock_guard lock(mu_);
      thread = std::move(thread_);
    }
    thread.stop();
  }
  void add(JSContext* cx) {
    std::lock_guard lock(mu_);
    running_.insert(cx);
    if (!thread_.running()) {
      thread_ = base::OwnedThread("plugin-watchdog", [this](const base::CancelToken& token) {
        while (!token.wait_for(std::chrono::milliseconds(kTickMilliseconds))) {
          std::lock_guard l(mu_);
          for (JSContext* c : running_) JS_RequestInterruptCallback(c);
        }
      });
    }
  }
  void remove(JSContext* cx) {
    std::lock_guard lock(mu_);
    running_.erase(cx);
  }
  // Asks once, now (an abandoned instance is told to stop).
  void poke(JSContext* cx) {
    std::lock_guard lock(mu_);
    if (running_.count(cx)) JS_RequestInterruptCallback(cx);
  }

 private:
  std::mutex mu_;
  std::set<JSContext*> running_;
  base::OwnedThread thread_;
};

// ----- per-instance state -----

struct HostState {
  std::optional<canvas::Canvas2d> canvas;
  std::vector<std::string> strings{std::string()};
  std::vector<std::string> notes;
  std::map<std::string, std::uint32_t> interned;
  std::map<std::uint32_t, canvas::Image> images;
  std::uint64_t ops = 0;
  std::uint64_t op_budget = 0;
  std::uint64_t depth = 0;
  std::uint32_t frame_gradient = kFrameImageBase;
  std::uint32_t loose_gradient = 1;
  bool in_frame = false;
  bool nan_noted = false;
  // What the host keeps for the script (interned texts, gradients of this frame), counted
  // against the instance's memory.
  std::uint64_t interned_bytes = 0;
  std::uint64_t frame_gradient_bytes = 0;
};

struct WatchState {
  std::optional<Clock::time_point> deadline;
  std::optional<PluginError> fault;
  std::uint32_t ticks = 0;
  std::uint32_t tick_budget = 0;
};

}  // namespace

struct PluginInstance::Impl {
  PluginLimits limits;
  std::string file;
  SourceMap sources;
  std::set<std::string> exports;
  HostState host;
  WatchState watch;
  std::optional<std::string> last_scene;
  detail::MemoryMeter meter;

  // Worker thread and its queue.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool closing = false;
  std::thread thread;
  std::atomic<bool> abandoned{false};
  std::optional<PluginError> abandon_error;

  // Engine objects, touched only on the worker thread.
  // Set and cleared on the worker; read by a caller that abandons the instance.
  std::atomic<JSContext*> cx{nullptr};
  std::unique_ptr<JS::PersistentRootedObject> global;
  std::map<std::string, std::unique_ptr<JS::PersistentRootedObject>> modules;
  bool out_of_memory = false;

  ~Impl();
  void worker_loop();
  // Runs `job` on the worker and waits for it, at most the time budget plus a second (plus
  // `allowance` for the engine's own start, which is not the script's time).
  bool run(std::function<void()> job, std::chrono::milliseconds allowance = {});
  void abandon(const std::string& what);
};

namespace {

PluginInstance::Impl* impl_of(JSContext* cx) {
  return static_cast<PluginInstance::Impl*>(JS_GetContextPrivate(cx));
}

std::string utf8_of(JSContext* cx, JS::HandleString s) {
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, s);
  return chars ? std::string(chars.get()) : std::string();
}

std::string string_property(JSContext* cx, JS::HandleObject obj, const char* name) {
  JS::RootedValue v(cx);
  if (!JS_GetProperty(cx, obj, name, &v)) {
    JS_ClearPendingException(cx);
    return {};
  }
  if (!v.isString()) return {};
  JS::RootedString s(cx, v.toString());
  return utf8_of(cx, s);
}

std::string trim(std::string s) {
  auto ws = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && ws(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && ws(s[i])) ++i;
  return s.substr(i);
}

// (name, text) of the pending exception, which is cleared.
std::pair<std::string, std::string> script_error_text(JSContext* cx) {
  if (!JS_IsExceptionPending(cx)) {
    auto* impl = impl_of(cx);
    if (impl && impl->out_of_memory) return {"", "out of memory"};
    return {"", "the script was stopped"};
  }
  JS::RootedValue exc(cx);
  if (!JS_GetPendingException(cx, &exc)) return {"", "the script was stopped"};
  JS_ClearPendingException(cx);
  if (exc.isString()) {
    JS::RootedString s(cx, exc.toString());
    return {"", utf8_of(cx, s)};
  }
  if (exc.isObject()) {
    JS::RootedObject obj(cx, &exc.toObject());
    std::string name = string_property(cx, obj, "name");
    std::string message = string_property(cx, obj, "message");
    std::string stack = trim(string_property(cx, obj, "stack"));
    std::string text = name;
    if (!message.empty()) text += (text.empty() ? "" : ": ") + message;
    if (!stack.empty()) text += "\n" + stack;
    JS_ClearPendingException(cx);
    return {name, text};
  }
  JS::RootedString s(cx, JS::ToString(cx, exc));
  JS_ClearPendingException(cx);
  return {"", s ? utf8_of(cx, s) : std::string("an exception")};
}

PluginError take_fault_or(JSContext* cx, PluginInstance::Impl& impl) {
  auto [name, text] = script_error_text(cx);
  if (impl.watch.fault) {
    PluginError e = *impl.watch.fault;
    impl.watch.fault.reset();
    return e;
  }
  return PluginError::faulted(text);
}

bool report(JSContext* cx, const std::string& text) {
  JS_ReportErrorUTF8(cx, "%s", text.c_str());
  return false;
}

bool finite_number(JSContext* cx, JS::HandleValue v, const char* fn, double& out) {
  if (!v.isNumber()) return report(cx, std::string(fn) + " wants a number");
  out = v.toNumber();
  return true;
}

// ----- the interrupt hook -----

bool on_interrupt(JSContext* cx) {
  auto* impl = impl_of(cx);
  if (!impl) return true;
  if (impl->abandoned.load()) return false;
  auto& w = impl->watch;
  ++w.ticks;
  if (w.ticks > w.tick_budget) {
    if (!w.fault)
      w.fault = PluginError::budget(
          "ticks", std::to_string(w.ticks) + " over " + std::to_string(w.tick_budget));
    return false;
  }
  if (w.deadline && Clock::now() > *w.deadline) {
    if (!w.fault) w.fault = PluginError::budget("clock", "past the frame's deadline");
    return false;
  }
  return !w.fault.has_value() || !w.fault->as_budget();
}

void on_out_of_memory(JSContext* cx, void* data) {
  (void)cx;
  static_cast<PluginInstance::Impl*>(data)->out_of_memory = true;
}

// ----- replay of runs -----

std::optional<PluginError> replay_op_run(PluginInstance::Impl& impl, std::span<const double> run) {
  HostState& h = impl.host;
  if (!h.nan_noted && std::any_of(run.begin(), run.end(), [](double d) { return std::isnan(d); })) {
    h.nan_noted = true;
    h.notes.push_back(kNanNote);
  }
  if (!h.canvas) return std::nullopt;
  auto n = replay_ops(*h.canvas, run, ReplayState{h.strings, h.images, h.depth});
  if (!n.ok()) return PluginError::other(n.error_text());
  h.ops += *n;
  if (h.ops > h.op_budget)
    return PluginError::budget("ops",
                               std::to_string(h.ops) + " over " + std::to_string(h.op_budget));
  return std::nullopt;
}

// Reads up to `count` doubles of the global `__b`; none when it is missing or detached.
std::optional<std::vector<double>> read_buffer(JSContext* cx, JS::HandleObject global, double count,
                                               bool& detached) {
  detached = false;
  JS::RootedValue bv(cx);
  if (!JS_GetProperty(cx, global, "__b", &bv)) return std::nullopt;
  if (!bv.isObject()) return std::nullopt;
  JS::RootedObject b(cx, &bv.toObject());
  if (!JS_IsFloat64Array(b)) return std::nullopt;
  bool shared = false;
  JS::RootedObject buffer(cx, JS_GetArrayBufferViewBuffer(cx, b, &shared));
  if (buffer && JS::IsDetachedArrayBufferObject(buffer)) {
    detached = true;
    return std::nullopt;
  }
  const std::size_t length = JS_GetTypedArrayLength(b);
  std::size_t n = !(count > 0) ? 0 : count >= double(length) ? length : std::size_t(count);
  std::vector<double> out(n);
  JS::AutoCheckCannotGC nogc;
  const double* data = JS_GetFloat64ArrayData(b, &shared, nogc);
  if (data && n) std::copy(data, data + n, out.begin());
  return out;
}

// ----- host functions -----

bool host_intern(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!args.requireAtLeast(cx, "__intern", 1)) return false;
  if (!args[0].isString()) return report(cx, "__intern wants a string");
  auto& h = impl_of(cx)->host;
  JS::RootedString s(cx, args[0].toString());
  std::string text = utf8_of(cx, s);
  auto it = h.interned.find(text);
  if (it != h.interned.end()) {
    args.rval().setNumber(it->second);
    return true;
  }
  const std::uint64_t cost = text.size() * 2 + 64;
  if (h.interned_bytes + cost > impl_of(cx)->limits.memory_limit)
    return report(cx, "the plugin's texts are over its memory limit");
  h.interned_bytes += cost;
  const auto id = static_cast<std::uint32_t>(h.strings.size());
  h.strings.push_back(text);
  h.interned.emplace(std::move(text), id);
  args.rval().setNumber(id);
  return true;
}

bool host_measure_text(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!args.requireAtLeast(cx, "__measureText", 1)) return false;
  double d = 0;
  if (!JS::ToNumber(cx, args[0], &d)) return false;
  auto& h = impl_of(cx)->host;
  std::size_t i = !(d > 0) ? 0 : d >= 1e18 ? std::size_t(-1) : std::size_t(d);
  const std::string& text = i < h.strings.size() ? h.strings[i] : h.strings[0];
  args.rval().setNumber(h.canvas ? h.canvas->measure_text(text) : 0.0);
  return true;
}

bool host_gradient(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!args.requireAtLeast(cx, "__gradient", 2)) return false;
  double kind = 0;
  if (!finite_number(cx, args[0], "__gradient", kind)) return false;
  bool is_array = false;
  if (!JS::IsArrayObject(cx, args[1], &is_array)) return false;
  if (!is_array) return report(cx, "__gradient wants a list of numbers");
  JS::RootedObject list(cx, &args[1].toObject());
  uint32_t length = 0;
  if (!JS::GetArrayLength(cx, list, &length)) return false;
  if (length > 16) return report(cx, "__gradient takes at most 16 numbers");
  std::vector<double> values;
  for (uint32_t i = 0; i < length; ++i) {
    JS::RootedValue v(cx);
    if (!JS_GetElement(cx, list, i, &v)) return false;
    double d = 0;
    if (!finite_number(cx, v, "__gradient", d)) return false;
    values.push_back(d);
  }
  auto* impl = impl_of(cx);
  auto& h = impl->host;
  if (h.in_frame) {
    h.frame_gradient_bytes += 256 + values.size() * 8;
    if (h.frame_gradient_bytes > impl->limits.memory_limit)
      return report(cx, "the plugin's gradients are over its memory limit");
  }
  std::uint32_t& counter = h.in_frame ? h.frame_gradient : h.loose_gradient;
  const std::uint32_t handle = counter;
  if (counter < 0xFFFFFFFFu) ++counter;
  if (h.canvas) {
    const double k = std::clamp(kind, 0.0, 4294967295.0);
    h.canvas->create_gradient(handle, static_cast<canvas::GradientKind>(std::uint32_t(k)), values);
  }
  args.rval().setNumber(handle);
  return true;
}

bool host_flush(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  if (!args.requireAtLeast(cx, "__flushHost", 1)) return false;
  double count = 0;
  if (!JS::ToNumber(cx, args[0], &count)) return false;
  auto* impl = impl_of(cx);
  bool detached = false;
  JS::RootedObject global(cx, *impl->global);
  auto run = read_buffer(cx, global, count, detached);
  if (!run) {
    JS_ClearPendingException(cx);
    args.rval().setUndefined();
    return true;
  }
  if (auto e = replay_op_run(*impl, *run); e && !impl->watch.fault)
    impl->watch.fault = std::move(e);
  args.rval().setUndefined();
  return true;
}

// ----- modules -----

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// The extension of the last component, from its last "." that does not begin it.
std::string extension_of(const std::string& name) {
  std::string last = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return lower(last.substr(dot));
}

bool is_typed(const std::string& name) {
  const std::string ext = extension_of(name);
  return ext == ".ts" || ext == ".mts";
}

JSObject* compile_module(JSContext* cx, const std::string& name, const std::string& text) {
  JS::CompileOptions opts(cx);
  opts.setFileAndLine(name.c_str(), 1);
  JS::SourceText<mozilla::Utf8Unit> src;
  if (!src.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed)) return nullptr;
  JS::RootedObject module(cx, JS::CompileModule(cx, opts, src));
  if (!module) return nullptr;
  JS::RootedString private_name(cx,
                                JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(name.data(), name.size())));
  if (!private_name) return nullptr;
  JS::SetModulePrivate(module, JS::StringValue(private_name));
  return module;
}

// The module text of a file of the plugin, or false with the error reported.
bool module_text(JSContext* cx, const std::string& name, const SourceMap& files, std::string& out) {
  const std::string ext = extension_of(name);
  const bool script = ext == ".js" || ext == ".mjs" || ext == ".ts" || ext == ".mts";
  const bool text = ext == ".wgsl" || ext == ".glsl" || ext == ".json" || ext == ".txt";
  if (!script && !text)
    return report(
        cx,
        "a plugin may import .js, .mjs, .ts, .mts, .wgsl, .glsl, .json, .txt, and this is not one");
  auto it = files.find(name);
  if (it == files.end()) return report(cx, "no such file in this plugin's folder");
  if (text) {
    out = "export default " + json::json_string(it->second) + ";\n";
    return true;
  }
  if (is_typed(name)) {
    auto erased = erase_typescript(it->second);
    if (!erased.ok()) return report(cx, name + ":" + erased.error_text());
    out = std::move(*erased);
    return true;
  }
  out = it->second;
  return true;
}

JSObject* resolve_hook(JSContext* cx, JS::HandleValue referencing, JS::HandleObject request) {
  auto* impl = impl_of(cx);
  JS::RootedString spec_str(cx, JS::GetModuleRequestSpecifier(cx, request));
  if (!spec_str) return nullptr;
  const std::string specifier = utf8_of(cx, spec_str);
  std::string base = impl->file;
  if (referencing.isString()) {
    JS::RootedString b(cx, referencing.toString());
    base = utf8_of(cx, b);
  }
  auto resolved = resolve_import_path(base, specifier);
  if (!resolved) {
    report(cx, "import of " + specifier + " from " + base + ": " + kImportRefused);
    return nullptr;
  }
  if (auto it = impl->modules.find(*resolved); it != impl->modules.end()) return it->second->get();
  std::string text;
  if (!module_text(cx, *resolved, impl->sources, text)) return nullptr;
  JS::RootedObject module(cx, compile_module(cx, *resolved, text));
  if (!module) return nullptr;
  impl->modules[*resolved] = std::make_unique<JS::PersistentRootedObject>(cx, module);
  return module;
}

// ----- evaluation -----

std::optional<PluginError> eval_script(JSContext* cx, const std::string& name,
                                       const std::string& text, std::string* error_name = nullptr) {
  JS::CompileOptions opts(cx);
  opts.setFileAndLine(name.c_str(), 1);
  JS::SourceText<mozilla::Utf8Unit> src;
  if (!src.init(cx, text.data(), text.size(), JS::SourceOwnership::Borrowed))
    return PluginError::faulted(script_error_text(cx).second);
  JS::RootedValue rval(cx);
  if (JS::Evaluate(cx, opts, src, &rval)) return std::nullopt;
  auto* impl = impl_of(cx);
  if (impl->watch.fault) {
    script_error_text(cx);
    return *impl->watch.fault;
  }
  auto [ename, etext] = script_error_text(cx);
  if (error_name) *error_name = ename;
  return PluginError::faulted(etext);
}

std::optional<PluginError> load_plugin_entry(JSContext* cx, JS::HandleObject global,
                                             const std::string& file, std::string source) {
  auto* impl = impl_of(cx);
  if (is_typed(file)) {
    auto erased = erase_typescript(source);
    if (!erased.ok()) return PluginError::faulted(file + ":" + erased.error_text());
    source = std::move(*erased);
  }
  std::string name;
  auto classic = eval_script(cx, file, source, &name);
  if (!classic) {
    JS::RootedValue undef(cx);
    if (!JS_SetProperty(cx, global, "__module", undef)) return PluginError::other("no __module");
    return std::nullopt;
  }
  if (name != "SyntaxError" || impl->watch.fault) return classic;
  auto fault = [&]() -> PluginError {
    if (impl->watch.fault) {
      script_error_text(cx);
      return *impl->watch.fault;
    }
    return PluginError::faulted(script_error_text(cx).second);
  };
  JS::RootedObject module(cx, compile_module(cx, file, source));
  if (!module) return fault();
  impl->modules[file] = std::make_unique<JS::PersistentRootedObject>(cx, module);
  if (!JS::ModuleInstantiate(cx, module)) return fault();
  JS::RootedValue result(cx);
  if (!JS::ModuleEvaluate(cx, module, &result)) return fault();
  if (result.isObject()) {
    JS::RootedObject promise(cx, &result.toObject());
    js::RunJobs(cx);
    if (!JS::ThrowOnModuleEvaluationFailure(cx, promise, JS::ThrowModuleErrorsSync)) return fault();
  }
  JS::RootedObject ns(cx, JS::GetModuleNamespace(cx, module));
  if (!ns) return fault();
  JS::RootedValue nsv(cx, JS::ObjectValue(*ns));
  if (!JS_SetProperty(cx, global, "__module", nsv))
    return PluginError::other(script_error_text(cx).second);
  return std::nullopt;
}

std::string op_constants() {
  const Table& t = op_table();
  std::string s = "var __BUF = " + std::to_string(t.bufDoubles) +
                  ";\nvar __DEPTH = " + std::to_string(t.maxDepth) + ";\nvar __O = Object.freeze({";
  for (const auto& op : t.ops) s += "\"" + op.name + "\": " + std::to_string(op.code) + ", ";
  s += "});\n";
  return s;
}

constexpr char kSandboxLine[] =
    "delete globalThis.Date; delete globalThis.performance; delete Math.random; "
    "delete globalThis.Intl; delete globalThis.WebAssembly; delete globalThis.Atomics; "
    "delete globalThis.SharedArrayBuffer; globalThis.__now = undefined;";

const JSClass kGlobalClass = {"OrvanePluginGlobal",
                              JSCLASS_GLOBAL_FLAGS,
                              &JS::DefaultGlobalClassOps,
                              nullptr,
                              nullptr,
                              nullptr};

// Context creation; on the worker thread.
std::optional<PluginError> create_context(PluginInstance::Impl& impl, const std::string& source) {
  JSContext* cx = impl.cx;
  JS::RealmOptions options;
  options.creationOptions().setSharedMemoryAndAtomicsEnabled(false);
  JS::RootedObject global(
      cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (!global) return PluginError::other("no context: " + script_error_text(cx).second);
  impl.global = std::make_unique<JS::PersistentRootedObject>(cx, global);
  JSAutoRealm realm(cx, global);
  if (!JS::InitRealmStandardClasses(cx))
    return PluginError::other("no context: " + script_error_text(cx).second);
  // 1. host functions.
  if (!JS_DefineFunction(cx, global, "__intern", host_intern, 1, 0) ||
      !JS_DefineFunction(cx, global, "__measureText", host_measure_text, 1, 0) ||
      !JS_DefineFunction(cx, global, "__gradient", host_gradient, 2, 0)) {
    return PluginError::other("installing host functions: " + script_error_text(cx).second);
  }
  {
    JS::RootedValue undef(cx);
    if (!JS_SetProperty(cx, global, "__flushHost", undef))
      return PluginError::other("installing host functions: " + script_error_text(cx).second);
  }
  // 2. the sandbox line; 3. the library; 4. the plugin; 5. the encoder.
  if (auto e = eval_script(cx, "sandbox", kSandboxLine)) return e;
  if (auto e = eval_script(cx, "orvane", detail::kLibraryScript)) return e;
  if (auto e = load_plugin_entry(cx, global, impl.file, source)) return e;
  if (auto e = eval_script(cx, "encoder", op_constants() + detail::kEncoderScript)) return e;
  // 6. __b; 7. the real __flushHost.
  {
    JS::RootedValue b(cx);
    if (!JS_GetProperty(cx, global, "__b", &b))
      return PluginError::other("no __b: " + script_error_text(cx).second);
  }
  if (!JS_DefineFunction(cx, global, "__flushHost", host_flush, 1, 0))
    return PluginError::other("no __flushHost: " + script_error_text(cx).second);
  // 8. the exports.
  JS::RootedValue ex(cx);
  if (!JS_GetProperty(cx, global, "__exports", &ex) || !ex.isString())
    return PluginError::other("no __exports: " + script_error_text(cx).second);
  JS::RootedString exs(cx, ex.toString());
  auto parsed = json::parse(utf8_of(cx, exs));
  if (parsed.ok() && parsed->is_object()) {
    for (auto it = parsed->begin(); it != parsed->end(); ++it)
      if (it->is_boolean() && it->get<bool>()) impl.exports.insert(it.key());
  }
  if (!impl.exports.count("draw") && !impl.exports.count("shader"))
    return PluginError::other("the plugin exports no draw or shader");
  return std::nullopt;
}

PluginError abandon_error(const PluginInstance::Impl& impl) {
  return PluginError::budget("clock", "the plugin did not come back within " +
                                          std::to_string(impl.limits.time_ms + 1000) + "ms");
}

std::string elapsed_text(Clock::duration elapsed, std::uint64_t ms) {
  const double exact = std::chrono::duration<double, std::milli>(elapsed).count();
  return fmt::format("{:.1f}ms over {}ms", exact, ms);
}

bool over_clock(Clock::duration elapsed, std::uint64_t ms) {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) > ms;
}

// Holds the context registered with the watchdog while script runs.
struct Running {
  JSContext* cx;
  explicit Running(JSContext* c) : cx(c) { Watchdog::get().add(cx); }
  ~Running() { Watchdog::get().remove(cx); }
};

}  // namespace

// ----- the worker -----

PluginInstance::Impl::~Impl() {
  // Runs on whichever thread lets go last; the worker has ended by then (it holds a
  // reference while it runs).
}

void PluginInstance::Impl::worker_loop() {
  detail::MemoryMeter::Scope scope(&meter);
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return closing || !jobs.empty(); });
      if (jobs.empty()) break;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      // Out of memory in the host's own work for the script: the call ends unanswered.
      log::warn(kLog, "plugin {}: {}", file, e.what());
    }
  }
  if (cx) {
    modules.clear();
    global.reset();
    JS_DestroyContext(cx);
    g_live_contexts.fetch_sub(1);
    cx = nullptr;
  }
}

bool PluginInstance::Impl::run(std::function<void()> job, std::chrono::milliseconds allowance) {
  if (abandoned.load()) return false;
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  {
    std::lock_guard lock(mu);
    jobs.push_back([this, job = std::move(job), done] {
      try {
        job();
      } catch (const std::exception& e) {
        // Out of memory in the host's own work for the script: the call ends unanswered.
        log::warn(kLog, "plugin {}: {}", file, e.what());
      }
      std::lock_guard l(done->mu);
      done->done = true;
      done->cv.notify_all();
    });
  }
  cv.notify_all();
  std::unique_lock lock(done->mu);
  if (done->cv.wait_for(lock, std::chrono::milliseconds(limits.time_ms + 1000) + allowance,
                        [&] { return done->done; }))
    return true;
  abandon("a call did not come back");
  return false;
}

void PluginInstance::Impl::abandon(const std::string& what) {
  if (abandoned.exchange(true)) return;
  log::warn(kLog, "plugin {} abandoned: {}", file, what);
  if (cx) Watchdog::get().poke(cx);
}

PluginInstance::PluginInstance(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PluginInstance::~PluginInstance() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->closing = true;
  }
  impl_->cv.notify_all();
  if (impl_->abandoned.load()) {
    // Its thread may still be inside the engine; it ends by itself once it comes back.
    base::join_when_ended(std::move(impl_->thread));
  } else if (impl_->thread.joinable()) {
    impl_->thread.join();
  }
}

PluginResult<std::unique_ptr<PluginInstance>> PluginInstance::instantiate(PluginSpec spec) {
  init_engine_once();
  auto impl = std::make_shared<Impl>();
  impl->limits = spec.limits;
  impl->file = spec.file;
  impl->sources = std::move(spec.sources);
  impl->host.images = std::move(spec.images);
  impl->host.op_budget = spec.limits.op_limit;
  impl->watch.tick_budget = spec.limits.tick_limit;
  impl->meter.limit = spec.limits.memory_limit;
  try {
    impl->thread = base::spawn_named("plugin-script", [impl] { impl->worker_loop(); });
  } catch (const std::exception& e) {
    return PluginError::other(std::string("no interpreter: ") + e.what());
  }
  std::unique_ptr<PluginInstance> instance(new PluginInstance(impl));
  auto error_held = std::make_shared<std::optional<PluginError>>();
  const std::string source = std::move(spec.source);
  bool came_back = impl->run(
      [impl = impl.get(), error_held, source] {
        auto& error = *error_held;
        JSContext* cx = JS_NewContext(impl->limits.memory_limit);
        if (cx) g_live_contexts.fetch_add(1);
        if (!cx) {
          error = PluginError::other("no interpreter: the script engine could not make a context");
          return;
        }
        impl->cx = cx;
        JS_SetContextPrivate(cx, impl);
        JS_SetGCParameter(
            cx, JSGC_MAX_BYTES,
            std::uint32_t(std::min<std::uint64_t>(impl->limits.memory_limit, 0xFFFFFFFFu)));
        JS_SetNativeStackQuota(cx, std::size_t(impl->limits.stack_limit));
        JS::SetOutOfMemoryCallback(cx, on_out_of_memory, impl);
        if (!js::UseInternalJobQueues(cx) || !JS::InitSelfHostedCode(cx)) {
          error = PluginError::other("no context: the script engine's own code did not load");
          return;
        }
        JS_AddInterruptCallback(cx, on_interrupt);
        if (!impl->sources.empty()) JS::SetModuleResolveHook(JS_GetRuntime(cx), resolve_hook);
        Running running(cx);
        impl->watch.ticks = 0;
        error = create_context(*impl, source);
      },
      kEngineStart);
  if (!came_back) return abandon_error(*impl);
  if (*error_held) return **error_held;
  return instance;
}

PluginResult<std::uint64_t> PluginInstance::render_onto_canvas(canvas::Canvas2d& target,
                                                               const FrameInput& frame,
                                                               std::string_view entry) {
  Impl& impl = *impl_;
  if (impl.abandoned.load()) return abandon_error(impl);
  const int which = entry == "drawFront" ? 1 : 0;
  const int width = target.width(), height = target.height();
  const auto type = target.color_type();
  auto held = std::make_shared<std::optional<canvas::Canvas2d>>(std::move(target));
  auto outcome = std::make_shared<std::optional<PluginResult<std::uint64_t>>>();
  bool came_back = impl.run([&impl, held, outcome, frame, which] {
    JSContext* cx = impl.cx;
    HostState& h = impl.host;
    h.canvas = std::move(**held);
    held->reset();
    h.ops = 0;
    h.depth = 0;
    h.in_frame = true;
    h.notes.clear();
    h.nan_noted = false;
    h.frame_gradient = kFrameImageBase;
    h.frame_gradient_bytes = 0;
    impl.watch.ticks = 0;
    impl.watch.fault.reset();
    const auto start = Clock::now();
    auto result = [&]() -> PluginResult<std::uint64_t> {
      JSAutoRealm realm(cx, *impl.global);
      JS::RootedObject global(cx, *impl.global);
      Running running(cx);
      // 1-2. the scene, handed over only when it changed.
      std::string scene = json::write(frame.scene);
      if (!impl.last_scene || *impl.last_scene != scene) {
        JS::RootedValue fn(cx), rval(cx);
        if (!JS_GetProperty(cx, global, "__scene", &fn))
          return PluginError::other(script_error_text(cx).second);
        JS::RootedString text(cx,
                              JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(scene.data(), scene.size())));
        if (!text) return PluginError::faulted(script_error_text(cx).second);
        JS::RootedValueArray<1> argv(cx);
        argv[0].setString(text);
        if (!JS_CallFunctionValue(cx, global, fn, argv, &rval))
          return PluginError::faulted(script_error_text(cx).second);
        impl.last_scene = scene;
      }
      // 3-4. the render entry under the deadline.
      impl.watch.deadline = start + std::chrono::milliseconds(impl.limits.time_ms);
      JS::RootedValue fn(cx), rval(cx);
      if (!JS_GetProperty(cx, global, "__render", &fn))
        return PluginError::other(script_error_text(cx).second);
      JS::RootedValueArray<6> argv(cx);
      argv[0].setInt32(which);
      argv[1].setDouble(frame.t);
      argv[2].setDouble(frame.dt);
      argv[3].setDouble(frame.w);
      argv[4].setDouble(frame.h);
      argv[5].setDouble(frame.unit);
      if (!JS_CallFunctionValue(cx, global, fn, argv, &rval)) return take_fault_or(cx, impl);
      double n = rval.isNumber() ? rval.toNumber() : 0;
      // 5-6. the final run.
      bool detached = false;
      auto run = read_buffer(cx, global, n, detached);
      if (detached) return PluginError::other("__b is detached");
      if (!run) return PluginError::other(script_error_text(cx).second);
      if (auto e = replay_op_run(impl, *run)) return *e;
      // 7-8. faults kept during the frame, then the clock.
      if (impl.watch.fault) return *impl.watch.fault;
      const auto elapsed = Clock::now() - start;
      if (over_clock(elapsed, impl.limits.time_ms))
        return PluginError::budget("clock", elapsed_text(elapsed, impl.limits.time_ms));
      return h.ops;
    }();
    impl.watch.deadline.reset();
    JS_ClearPendingException(cx);
    // The canvas goes back with the saves the plugin left open restored.
    canvas::Canvas2d c = std::move(*h.canvas);
    h.canvas.reset();
    for (; h.depth > 0; --h.depth) c.restore();
    h.in_frame = false;
    *held = std::move(c);
    *outcome = std::move(result);
  });
  if (!came_back) {
    // The instance keeps the canvas it was lent; the caller draws on a fresh one.
    target = canvas::Canvas2d::new_raster_canvas(std::max(width, 1), std::max(height, 1), type);
    return abandon_error(impl);
  }
  if (*held) target = std::move(**held);
  if (!*outcome) return PluginError::faulted("out of memory");
  return std::move(**outcome);
}

PluginResult<json::Value> PluginInstance::ask(std::string_view name, const json::Value& input) {
  static const std::map<std::string_view, int> codes = {
      {"geometry", 0}, {"shader", 1}, {"uniforms", 2}, {"bounds", 3}};
  auto code = codes.find(name);
  if (code == codes.end())
    return PluginError::other(std::string(name) + " is not something a plugin is asked");
  Impl& impl = *impl_;
  if (!impl.exports.count(std::string(name)))
    return PluginError::other("the plugin exports no " + std::string(name));
  if (impl.abandoned.load()) return abandon_error(impl);
  auto outcome = std::make_shared<std::optional<PluginResult<json::Value>>>();
  const std::string ask_name(name);
  const std::string text = json::write(input);
  const int which = code->second;
  bool came_back = impl.run([&impl, outcome, ask_name, text, which] {
    JSContext* cx = impl.cx;
    impl.watch.ticks = 0;
    impl.watch.fault.reset();
    const auto start = Clock::now();
    impl.watch.deadline = start + std::chrono::milliseconds(impl.limits.time_ms);
    auto result = [&]() -> PluginResult<json::Value> {
      JSAutoRealm realm(cx, *impl.global);
      JS::RootedObject global(cx, *impl.global);
      Running running(cx);
      JS::RootedValue fn(cx), rval(cx);
      if (!JS_GetProperty(cx, global, "__ask", &fn))
        return PluginError::other(script_error_text(cx).second);
      JS::RootedString arg(cx, JS_NewStringCopyUTF8N(cx, JS::UTF8Chars(text.data(), text.size())));
      if (!arg) return PluginError::faulted(script_error_text(cx).second);
      JS::RootedValueArray<2> argv(cx);
      argv[0].setInt32(which);
      argv[1].setString(arg);
      if (!JS_CallFunctionValue(cx, global, fn, argv, &rval)) return take_fault_or(cx, impl);
      if (impl.watch.fault) return *impl.watch.fault;
      const auto elapsed = Clock::now() - start;
      if (over_clock(elapsed, impl.limits.time_ms))
        return PluginError::budget("clock", elapsed_text(elapsed, impl.limits.time_ms));
      if (rval.isString()) {
        JS::RootedString s(cx, rval.toString());
        auto parsed = json::parse(utf8_of(cx, s));
        if (parsed.ok()) return std::move(*parsed);
      }
      return PluginError::other(ask_name + " returned nothing");
    }();
    impl.watch.deadline.reset();
    JS_ClearPendingException(cx);
    *outcome = std::move(result);
  });
  if (!came_back) return abandon_error(impl);
  if (!*outcome) return PluginError::faulted("out of memory");
  return std::move(**outcome);
}

void PluginInstance::set_frame_pictures(std::vector<canvas::Image> pictures) {
  Impl& impl = *impl_;
  if (impl.abandoned.load()) return;
  impl.run([&impl, pictures = std::move(pictures)]() mutable {
    auto& images = impl.host.images;
    images.erase(images.lower_bound(kFrameImageBase), images.end());
    std::uint32_t handle = kFrameImageBase;
    for (auto& p : pictures) images[handle++] = std::move(p);
  });
}

std::vector<std::string> PluginInstance::notes() const {
  Impl& impl = *impl_;
  auto out = std::make_shared<std::vector<std::string>>();
  if (impl.abandoned.load()) return {};
  if (!impl.run([&impl, out] { *out = impl.host.notes; })) return {};
  return *out;
}

const std::set<std::string>& PluginInstance::exports() const {
  return impl_->exports;
}

bool plugin_memory_metered() {
  return detail::memory_metering_available();
}

std::map<std::uint32_t, canvas::Image> asset_images(const std::vector<PluginAsset>& assets) {
  std::map<std::uint32_t, canvas::Image> out;
  // Handle 1 plus the asset's index among all assets, meshes counted too: the handles a
  // plugin is told in its asset references.
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const auto& a = assets[i];
    if (!a.image) continue;
    if (auto img = canvas::image_from_rgba(std::int32_t(a.image->width),
                                           std::int32_t(a.image->height), a.image->rgba, false))
      out[std::uint32_t(i + 1)] = *img;
  }
  return out;
}

PluginSpec spec_of(const PluginManifest& manifest) {
  PluginSpec spec;
  spec.source = manifest.source;
  spec.file = manifest.file;
  spec.sources = manifest.sources;
  spec.images = asset_images(manifest.assets);
  return spec;
}

std::optional<std::string> resolve_import_path(std::string_view base, std::string_view specifier) {
  if (specifier.size() < 2) return std::nullopt;
  if (!(specifier.substr(0, 2) == "./" || specifier.substr(0, 3) == "../")) return std::nullopt;
  if (specifier.find('\0') != std::string_view::npos ||
      specifier.find('\\') != std::string_view::npos)
    return std::nullopt;
  std::vector<std::string> kept;
  std::string b(base);
  auto slash = b.rfind('/');
  std::string dir = slash == std::string::npos ? "" : b.substr(0, slash);
  auto walk = [&](std::string_view path, bool from_spec) -> bool {
    std::size_t at = 0;
    while (at <= path.size()) {
      auto end = path.find('/', at);
      if (end == std::string_view::npos) end = path.size();
      std::string_view part = path.substr(at, end - at);
      at = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (kept.empty()) return false;
        kept.pop_back();
        continue;
      }
      if (from_spec && part.front() == '.') return false;
      kept.emplace_back(part);
    }
    return true;
  };
  if (!walk(dir, false) || !walk(specifier, true) || kept.empty()) return std::nullopt;
  std::string out;
  for (const auto& k : kept) out += (out.empty() ? "" : "/") + k;
  return out;
}

}  // namespace orvane::plugin_api
