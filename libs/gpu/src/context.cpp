#include <orvane/base/log.hpp>
#include <orvane/gpu/context.hpp>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>

namespace orvane::gpu {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a caller waits for the device lock before giving up on the context: longer than
// any wait for the GPU, since a holder may itself be waiting that long.
constexpr auto kLockWait = kGpuWait * 4;

struct Library {
  void* handle = nullptr;
  WebGpuProcs procs;
};

// Loads the library and looks up every entry point, or answers why not. A loaded library
// stays loaded for the life of the process (the device lives in it).
base::Result<const Library*> load_library(const std::vector<std::filesystem::path>& candidates) {
  static std::mutex lock;
  static std::vector<std::unique_ptr<Library>> loaded;
  std::lock_guard<std::mutex> hold(lock);
  std::string tried;
  void* handle = nullptr;
  for (const auto& path : candidates) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) break;
    const char* why = dlerror();
    if (!tried.empty()) tried += "; ";
    tried += why != nullptr ? why : path.string();
  }
  if (handle == nullptr) {
    return base::fail(base::ErrorKind::unavailable,
                      tried.empty()
                          ? std::string("no place to look for ") + std::string(kWebGpuLibraryName)
                          : tried);
  }
  for (const auto& lib : loaded) {
    if (lib->handle == handle) {
      dlclose(handle);  // the earlier load's count keeps it
      return lib.get();
    }
  }
  auto lib = std::make_unique<Library>();
  lib->handle = handle;
  std::string missing;
#define ORVANE_WGPU_LOOKUP(name, ret, args)                                     \
  lib->procs.name = reinterpret_cast<ret(*) args>(dlsym(handle, "wgpu" #name)); \
  if (lib->procs.name == nullptr) missing += missing.empty() ? "wgpu" #name : ", wgpu" #name;
  ORVANE_WGPU_PROCS(ORVANE_WGPU_LOOKUP)
#undef ORVANE_WGPU_LOOKUP
  if (!missing.empty()) {
    dlclose(handle);
    return base::fail(base::ErrorKind::unavailable,
                      std::string(kWebGpuLibraryName) + " lacks " + missing);
  }
  loaded.push_back(std::move(lib));
  return loaded.back().get();
}

// EGL_PLATFORM=surfaceless while the adapter and device are made, so that Mesa's EGL opens
// its surfaceless platform (no display server needed); the variable is put back at once, so
// that processes started later (web views) never see it.
class SurfacelessEgl {
 public:
  SurfacelessEgl() {
    if (const char* was = std::getenv("EGL_PLATFORM")) previous_ = std::string(was);
    setenv("EGL_PLATFORM", "surfaceless", 1);
  }
  ~SurfacelessEgl() {
    if (previous_) {
      setenv("EGL_PLATFORM", previous_->c_str(), 1);
    } else {
      unsetenv("EGL_PLATFORM");
    }
  }

 private:
  std::optional<std::string> previous_;
};

void on_uncaptured_error(const WGPUDevice*, WGPUErrorType, WGPUStringView message, void*, void*) {
  log::warn(kLogTarget, "GPU error: {}", wgpu_string(message));
}

void on_device_lost(const WGPUDevice*, WGPUDeviceLostReason reason, WGPUStringView message, void*,
                    void*) {
  // Losing the device at the end of the process (destroyed, cancelled) is no news.
  if (reason == WGPUDeviceLostReason_Destroyed ||
      reason == WGPUDeviceLostReason_CallbackCancelled) {
    return;
  }
  log::warn(kLogTarget, "GPU error: the device was lost: {}", wgpu_string(message));
}

// Processes the instance's events until `done` or the deadline.
bool pump_until(const WebGpuProcs& w, WGPUInstance instance, const std::function<bool()>& done,
                Clock::time_point deadline) {
  auto pause = 20us;
  while (!done()) {
    w.InstanceProcessEvents(instance);
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, 1ms);
  }
  return true;
}

// Dawn's OpenGL ES backend leaves its one EGL context current on the thread that made the
// device and uses it from whichever thread calls. The context is therefore taken by each
// holder of the device lock and let go when the lock is: an EGL context is current on one
// thread at a time.
struct Egl {
  void* (*get_current_display)() = nullptr;
  void* (*get_current_context)() = nullptr;
  void* (*get_current_surface)(int) = nullptr;
  unsigned (*make_current)(void*, void*, void*, void*) = nullptr;
  bool usable() const {
    return get_current_display && get_current_context && get_current_surface && make_current;
  }
};
const Egl& egl() {
  static const Egl found = [] {
    Egl e;
    void* handle = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) handle = dlopen("libEGL.so", RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr) {
      e.get_current_display = reinterpret_cast<void* (*)()>(dlsym(handle, "eglGetCurrentDisplay"));
      e.get_current_context = reinterpret_cast<void* (*)()>(dlsym(handle, "eglGetCurrentContext"));
      e.get_current_surface =
          reinterpret_cast<void* (*)(int)>(dlsym(handle, "eglGetCurrentSurface"));
      e.make_current = reinterpret_cast<unsigned (*)(void*, void*, void*, void*)>(
          dlsym(handle, "eglMakeCurrent"));
    }
    return e;
  }();
  return found;
}

}  // namespace

struct GpuContext::EglBinding {
  void* display = nullptr;
  void* draw = nullptr;
  void* read = nullptr;
  void* context = nullptr;
};

namespace {

// The context current on this thread right after the device was made.
std::shared_ptr<GpuContext::EglBinding> take_current_binding() {
  const Egl& e = egl();
  if (!e.usable() || e.get_current_context() == nullptr) return nullptr;
  auto b = std::make_shared<GpuContext::EglBinding>();
  b->display = e.get_current_display();
  b->context = e.get_current_context();
  b->draw = e.get_current_surface(0x3059);  // EGL_DRAW
  b->read = e.get_current_surface(0x305A);  // EGL_READ
  e.make_current(b->display, nullptr, nullptr, nullptr);
  return b;
}

std::filesystem::path own_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

// The folders of the program's own library search path (its run path among them) that hold
// the library. A bare name is looked up from the object that calls dlopen: a loader that
// wraps dlopen (ThreadSanitizer's does) makes that its own object, whose run path is not
// the program's, so the folders are read here and tried by full path.
std::vector<std::filesystem::path> search_path_copies() {
  std::vector<std::filesystem::path> found;
  void* self = dlopen(nullptr, RTLD_LAZY);
  if (self == nullptr) return found;
  Dl_serinfo size{};
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
    info->dls_size = size.dls_size;
    info->dls_cnt = size.dls_cnt;
    if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned i = 0; i < info->dls_cnt; ++i) {
        const char* dir = info->dls_serpath[i].dls_name;
        if (dir == nullptr || *dir == '\0') continue;
        std::filesystem::path candidate = std::filesystem::path(dir) / kWebGpuLibraryName;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) found.push_back(candidate);
      }
    }
  }
  dlclose(self);
  return found;
}

// The adapter type of a processor's software renderer.
constexpr std::uint32_t kAdapterTypeCpu = 3;

// Whether a renderer's name is one of Mesa's or Google's software renderers (the OpenGL ES
// backend may leave the adapter's type unknown).
bool names_software_renderer(std::string_view name) {
  for (std::string_view known : {"llvmpipe", "softpipe", "SwiftShader", "lavapipe"})
    if (name.find(known) != std::string_view::npos) return true;
  return false;
}

}  // namespace

struct GpuContext::Private {};

GpuContext::GpuContext(Private, const WebGpuProcs* procs, WGPUInstance instance, WGPUDevice device,
                       WGPUQueue queue, bool implicit_sync)
    : procs_(procs),
      instance_(instance),
      device_(device),
      queue_(queue),
      implicit_sync_(implicit_sync) {}

GpuContext::~GpuContext() {
  // A given-up device may be stuck inside the driver: it is left alone.
  if (stuck()) return;
  auto lock = hold();
  if (stuck()) return;
  procs_->QueueRelease(queue_);
  procs_->DeviceRelease(device_);
  procs_->InstanceRelease(instance_);
}

GpuContext::Lock::Lock(Lock&& other) noexcept : gpu_(std::exchange(other.gpu_, nullptr)) {}

GpuContext::Lock& GpuContext::Lock::operator=(Lock&& other) noexcept {
  if (this != &other) {
    unlock();
    gpu_ = std::exchange(other.gpu_, nullptr);
  }
  return *this;
}

void GpuContext::Lock::unlock() {
  const GpuContext* gpu = std::exchange(gpu_, nullptr);
  if (gpu == nullptr) return;
  std::unique_lock<std::mutex> guard(gpu->lock_);
  if (--gpu->depth_ > 0) return;
  if (gpu->egl_) egl().make_current(gpu->egl_->display, nullptr, nullptr, nullptr);
  gpu->holder_ = std::thread::id();
  guard.unlock();
  gpu->lock_free_.notify_one();
}

GpuContext::Lock GpuContext::hold() const {
  Lock lock;
  if (stuck()) return lock;
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(lock_);
  if (holder_ != me &&
      !lock_free_.wait_for(guard, kLockWait, [&] { return holder_ == std::thread::id(); })) {
    guard.unlock();
    give_up("the GPU stayed busy for over 8 s");
    return lock;
  }
  holder_ = me;
  if (depth_++ == 0 && egl_) {
    egl().make_current(egl_->display, egl_->draw, egl_->read, egl_->context);
  }
  lock.gpu_ = this;
  return lock;
}

void GpuContext::give_up(std::string_view why) const {
  stuck_.store(true, std::memory_order_release);
  std::call_once(gave_up_, [&] {
    log::warn(kLogTarget, "the GPU is given up ({}); GPU work falls back to the CPU", why);
  });
}

bool GpuContext::wait(const std::function<bool()>& done, std::chrono::milliseconds budget) const {
  if (done()) return true;
  if (stuck()) return false;
  auto deadline = Clock::now() + budget;
  auto pause = 20us;
  while (true) {
    {
      auto lock = hold();
      if (stuck()) break;
      procs_->InstanceProcessEvents(instance_);
    }
    if (done()) return true;
    if (Clock::now() >= deadline || stuck()) break;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, 1ms);
  }
  if (done()) return true;
  give_up(fmt::format("it did not answer within {} ms", budget.count()));
  return false;
}

namespace {
struct WorkDone {
  std::atomic<bool> done{false};
  WGPUQueueWorkDoneStatus status = 0;
};
void on_work_done(WGPUQueueWorkDoneStatus status, WGPUStringView, void* userdata1, void*) {
  auto* state = static_cast<std::shared_ptr<WorkDone>*>(userdata1);
  (*state)->status = status;
  (*state)->done.store(true, std::memory_order_release);
  delete state;
}
}  // namespace

base::Status GpuContext::wait_idle(std::chrono::milliseconds budget) const {
  auto state = std::make_shared<WorkDone>();
  {
    auto lock = hold();
    if (stuck()) return base::fail(base::ErrorKind::unavailable, "the GPU is given up");
    WGPUQueueWorkDoneCallbackInfo info{};
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = on_work_done;
    info.userdata1 = new std::shared_ptr<WorkDone>(state);
    procs_->QueueOnSubmittedWorkDone(queue_, info);
  }
  if (!wait([&] { return state->done.load(std::memory_order_acquire); }, budget)) {
    return base::fail("the GPU did not finish in time");
  }
  if (state->status != WGPUQueueWorkDoneStatus_Success) {
    return base::fail("the GPU's queue failed");
  }
  return {};
}

void GpuContext::submit(WGPUCommandEncoder encoder) const {
  WGPUCommandBufferDescriptor desc{};
  WGPUCommandBuffer commands = procs_->CommandEncoderFinish(encoder, &desc);
  procs_->QueueSubmit(queue_, 1, &commands);
  procs_->CommandBufferRelease(commands);
  procs_->CommandEncoderRelease(encoder);
}

base::Status GpuContext::write_buffer(WGPUBuffer buffer, std::uint64_t offset, const void* data,
                                      std::size_t length) const {
  if (length == 0) return {};
  if (data == nullptr) return base::fail(base::ErrorKind::invalid_input, "no bytes to write");
  auto lock = hold();
  if (stuck()) return base::fail(base::ErrorKind::unavailable, "the GPU is given up");
  std::uint64_t size = procs_->BufferGetSize(buffer);
  if (offset > size || length > size - offset) {
    return base::fail(
        base::ErrorKind::invalid_input,
        fmt::format("{} bytes at {} do not fit a buffer of {} bytes", length, offset, size));
  }
  procs_->QueueWriteBuffer(queue_, buffer, offset, data, length);
  return {};
}

base::Status GpuContext::write_texture(WGPUTexture texture, std::uint32_t x, std::uint32_t y,
                                       std::uint32_t width, std::uint32_t height,
                                       std::uint32_t bytes_per_texel, const void* data,
                                       std::size_t length, std::uint32_t bytes_per_row) const {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  std::uint64_t row = std::uint64_t(width) * bytes_per_texel;
  std::uint64_t needed = std::uint64_t(bytes_per_row) * (height - 1) + row;
  if (bytes_per_row < row) {
    return base::fail(
        base::ErrorKind::invalid_input,
        fmt::format("rows of {} bytes are shorter than the {} a {} pixels wide row needs",
                    bytes_per_row, row, width));
  }
  if (data == nullptr || length < needed) {
    return base::fail(
        base::ErrorKind::invalid_input,
        fmt::format("a {}x{} picture needs {} bytes at a stride of {}, and {} were given", width,
                    height, needed, bytes_per_row, data == nullptr ? 0 : length));
  }
  auto lock = hold();
  if (stuck()) return base::fail(base::ErrorKind::unavailable, "the GPU is given up");
  WGPUTexelCopyTextureInfo dest{};
  dest.texture = texture;
  dest.mipLevel = 0;
  dest.origin = {x, y, 0};
  dest.aspect = WGPUTextureAspect_All;
  WGPUTexelCopyBufferLayout layout{};
  layout.offset = 0;
  layout.bytesPerRow = bytes_per_row;
  layout.rowsPerImage = height;
  WGPUExtent3D extent{width, height, 1};
  procs_->QueueWriteTexture(queue_, &dest, data, static_cast<std::size_t>(needed), &layout,
                            &extent);
  return {};
}

namespace {
struct ScopeAnswer {
  std::atomic<bool> done{false};
  WGPUPopErrorScopeStatus status = 0;
  WGPUErrorType type = 0;
  std::string message;
};
void on_scope_popped(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message,
                     void* userdata1, void*) {
  auto* state = static_cast<std::shared_ptr<ScopeAnswer>*>(userdata1);
  (*state)->status = status;
  (*state)->type = type;
  (*state)->message = wgpu_string(message);
  (*state)->done.store(true, std::memory_order_release);
  delete state;
}
}  // namespace

GpuContext::ErrorScope::ErrorScope(const GpuContext& gpu, WGPUErrorFilter filter)
    : gpu_(gpu), lock_(gpu.hold()) {
  // The lock is held for the scope's life: another thread's errors must not land in it.
  if (!lock_.owns_lock()) return;
  gpu.procs_->DevicePushErrorScope(gpu.device_, filter);
  pushed_ = true;
}

GpuContext::ErrorScope::~ErrorScope() {
  if (pushed_) (void)close();
}

std::optional<std::string> GpuContext::ErrorScope::close() {
  if (!pushed_) return std::string("the GPU is given up");
  pushed_ = false;
  auto state = std::make_shared<ScopeAnswer>();
  WGPUPopErrorScopeCallbackInfo info{};
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = on_scope_popped;
  info.userdata1 = new std::shared_ptr<ScopeAnswer>(state);
  gpu_.procs_->DevicePopErrorScope(gpu_.device_, info);
  bool answered = pump_until(
      *gpu_.procs_, gpu_.instance_, [&] { return state->done.load(std::memory_order_acquire); },
      Clock::now() + kGpuWait);
  lock_.unlock();
  if (!answered) {
    gpu_.give_up("an error scope was not answered within 2 s");
    return std::string("the GPU did not answer");
  }
  if (state->status != WGPUPopErrorScopeStatus_Success) {
    return std::string("the GPU's error scope failed: ") + state->message;
  }
  if (state->type == WGPUErrorType_NoError) return std::nullopt;
  return state->message.empty() ? std::string("an unnamed GPU error") : state->message;
}

base::Status GpuMemoryBudget::reserve(std::uint64_t bytes, std::string_view what) {
  if (bytes > limit_ || used_ > limit_ - bytes) {
    auto mib = [](std::uint64_t b) { return (b + (1ull << 20) - 1) >> 20; };
    return base::fail(
        base::ErrorKind::invalid_input,
        fmt::format("{} would bring this pipeline's GPU memory to {} MiB, past its {} MiB", what,
                    mib(used_ + bytes), limit_ >> 20));
  }
  used_ += bytes;
  return {};
}

void GpuMemoryBudget::release(std::uint64_t bytes) {
  used_ -= std::min(used_, bytes);
}

GpuOptions GpuOptions::from_environment() {
  GpuOptions options;
  if (const char* flag = std::getenv("ORVANE_GPU")) {
    std::string v(flag);
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
    if (v == "off" || v == "0" || v == "false" || v == "no") options.enabled = false;
  }
  // Beside the program (where the installation puts it), then in the folders of its search
  // path (a program run from the build folder finds the build's copy through its run
  // path), then by name.
  auto folder = own_folder();
  if (!folder.empty()) options.library_candidates.push_back(folder / kWebGpuLibraryName);
  for (auto& copy : search_path_copies()) options.library_candidates.push_back(std::move(copy));
  options.library_candidates.emplace_back(kWebGpuLibraryName);
  return options;
}

namespace {
struct AdapterAnswer {
  bool done = false;
  WGPURequestAdapterStatus status = 0;
  WGPUAdapter adapter = nullptr;
  std::string message;
};
struct DeviceAnswer {
  bool done = false;
  WGPURequestDeviceStatus status = 0;
  WGPUDevice device = nullptr;
  std::string message;
};
}  // namespace

base::Result<std::shared_ptr<GpuContext>> create_gpu_context(const GpuOptions& options) {
  if (!options.enabled) {
    return base::fail(base::ErrorKind::unavailable, "GPU off (ORVANE_GPU=off)");
  }
  auto lib = load_library(options.library_candidates);
  if (!lib)
    return base::fail(base::ErrorKind::unavailable, "no WebGPU library: " + lib.error().text());
  const WebGpuProcs& w = lib.value()->procs;

  SurfacelessEgl surfaceless;
  WGPUInstance instance = w.CreateInstance(nullptr);
  if (instance == nullptr) {
    return base::fail(base::ErrorKind::unavailable, "no GPU adapter: no WebGPU instance");
  }
  auto deadline = Clock::now() + kGpuWait * 5;

  // OpenGL ES through EGL: Dawn offers it in compatibility mode, with low power preferred.
  AdapterAnswer adapter_answer;
  WGPURequestAdapterOptions adapter_options{};
  adapter_options.featureLevel = WGPUFeatureLevel_Compatibility;
  adapter_options.powerPreference = WGPUPowerPreference_LowPower;
  adapter_options.forceFallbackAdapter = 0;
  adapter_options.backendType = WGPUBackendType_OpenGLES;
  WGPURequestAdapterCallbackInfo adapter_cb{};
  adapter_cb.mode = WGPUCallbackMode_AllowProcessEvents;
  adapter_cb.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter,
                           WGPUStringView message, void* userdata1, void*) {
    auto* a = static_cast<AdapterAnswer*>(userdata1);
    a->status = status;
    a->adapter = adapter;
    a->message = wgpu_string(message);
    a->done = true;
  };
  adapter_cb.userdata1 = &adapter_answer;
  w.InstanceRequestAdapter(instance, &adapter_options, adapter_cb);
  if (!pump_until(
          w, instance, [&] { return adapter_answer.done; }, deadline)) {
    return base::fail(base::ErrorKind::unavailable, "no GPU adapter: no answer within 10 s");
  }
  if (adapter_answer.status != WGPURequestAdapterStatus_Success ||
      adapter_answer.adapter == nullptr) {
    w.InstanceRelease(instance);
    return base::fail(
        base::ErrorKind::unavailable,
        "no GPU adapter: " + (adapter_answer.message.empty() ? std::string("none was found")
                                                             : adapter_answer.message));
  }
  WGPUAdapter adapter = adapter_answer.adapter;
  bool software = false;
  std::string adapter_name;
  {
    WGPUAdapterInfo info{};
    if (w.AdapterGetInfo(adapter, &info) == WGPUStatus_Success) {
      adapter_name = wgpu_string(info.device);
      const std::string description = wgpu_string(info.description);
      software = info.adapterType == kAdapterTypeCpu || names_software_renderer(adapter_name) ||
                 names_software_renderer(description);
      log::info(kLogTarget, "GPU adapter: {} ({}, {}){}", adapter_name, wgpu_string(info.vendor),
                description, software ? ", rendering in software" : "");
      w.AdapterInfoFreeMembers(info);
    }
  }

  bool implicit_sync =
      w.AdapterHasFeature(adapter, WGPUFeatureName_ImplicitDeviceSynchronization) != 0;
  WGPUFeatureName features[] = {WGPUFeatureName_ImplicitDeviceSynchronization};
  DeviceAnswer device_answer;
  WGPUDeviceDescriptor device_desc{};
  device_desc.label = wgpu_text("orvane");
  device_desc.requiredFeatureCount = implicit_sync ? 1 : 0;
  device_desc.requiredFeatures = implicit_sync ? features : nullptr;
  device_desc.requiredLimits = nullptr;  // the WebGPU default limits
  device_desc.defaultQueue.label = wgpu_text("orvane");
  device_desc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowProcessEvents;
  device_desc.deviceLostCallbackInfo.callback = on_device_lost;
  device_desc.uncapturedErrorCallbackInfo.callback = on_uncaptured_error;
  WGPURequestDeviceCallbackInfo device_cb{};
  device_cb.mode = WGPUCallbackMode_AllowProcessEvents;
  device_cb.callback = [](WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message,
                          void* userdata1, void*) {
    auto* d = static_cast<DeviceAnswer*>(userdata1);
    d->status = status;
    d->device = device;
    d->message = wgpu_string(message);
    d->done = true;
  };
  device_cb.userdata1 = &device_answer;
  w.AdapterRequestDevice(adapter, &device_desc, device_cb);
  bool answered = pump_until(
      w, instance, [&] { return device_answer.done; }, deadline);
  w.AdapterRelease(adapter);
  if (!answered) {
    return base::fail(base::ErrorKind::unavailable, "no GPU device: no answer within 10 s");
  }
  if (device_answer.status != WGPURequestDeviceStatus_Success || device_answer.device == nullptr) {
    w.InstanceRelease(instance);
    return base::fail(base::ErrorKind::unavailable,
                      "no GPU device: " + (device_answer.message.empty() ? std::string("refused")
                                                                         : device_answer.message));
  }
  WGPUQueue queue = w.DeviceGetQueue(device_answer.device);
  auto made = std::make_shared<GpuContext>(GpuContext::Private{}, &w, instance,
                                           device_answer.device, queue, implicit_sync);
  made->egl_ = take_current_binding();
  made->software_adapter_ = software;
  made->adapter_name_ = std::move(adapter_name);
  return made;
}

std::shared_ptr<GpuContext> GpuSlot::get() {
  std::call_once(once_, [&] {
    auto made = create_gpu_context(options_());
    if (made) {
      gpu_ = std::move(made).value();
    } else {
      log::warn(kLogTarget, "{}", made.error().text());
    }
  });
  if (gpu_ && gpu_->stuck()) return nullptr;
  return gpu_;
}

std::shared_ptr<GpuContext> plugin_gpu() {
  // Never destroyed: a device given up may be stuck in the driver, and other statics'
  // destructors may still drop sheets at exit.
  static auto* slot = new GpuSlot([] { return GpuOptions::from_environment(); });
  return slot->get();
}

}  // namespace orvane::gpu
