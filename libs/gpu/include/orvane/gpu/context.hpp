// The one GPU device of the process and its queue, shared by every thread that renders
// plugin shaders, lays sheets, uploads feeds and reads pictures back.
//
// The device comes from the Dawn build in libwebgpu_wrapper.so, loaded at run time (from
// the program's own folder, else the build's dependency folder), on OpenGL ES through
// EGL's surfaceless platform (Mesa's llvmpipe on a machine without a GPU). It is created
// on the first `plugin_gpu()` call, never at start-up. ORVANE_GPU=off, a missing library or
// EGL, or an adapter or device that cannot be had: `plugin_gpu()` is null for the life of
// the process, warned once under "orvane_plugin_api::gpu", and every caller takes its own
// no-GPU path.
//
// Use from any thread: hold `hold()` around every call into the library (the one device
// lock, which also carries Dawn's EGL context to the calling thread), wait only through
// `wait()` (bounded: 2 s by default). A wait that runs out gives the context up: `stuck()`
// turns true, `plugin_gpu()` answers null from then on, and every helper here fails at once,
// so callers fall back to their no-GPU paths.
// GPU errors never end the process: those that no error scope catches are logged as
// "GPU error: ..." warnings.
#pragma once

#include <orvane/gpu/webgpu.h>
#include <orvane/base/result.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::gpu {

inline constexpr std::string_view kLogTarget = "orvane_plugin_api::gpu";
// How long any wait for the GPU may take before the context is given up.
inline constexpr std::chrono::milliseconds kGpuWait{2000};
// What one plugin pipeline may hold on the GPU: textures, mesh buffers, target, read-back
// and depth together.
inline constexpr std::uint64_t kPipelineMemoryBound = 256ull << 20;
// The library's file name, looked for beside the running program.
inline constexpr std::string_view kWebGpuLibraryName = "libwebgpu_wrapper.so";

// A WGPUStringView of a text that outlives the call.
inline WGPUStringView wgpu_text(std::string_view text) {
  return WGPUStringView{text.data(), text.size()};
}
// A 2D colour target cleared to transparent black at the start of its pass and kept.
inline WGPURenderPassColorAttachment cleared_color_target(WGPUTextureView view) {
  WGPURenderPassColorAttachment color{};
  color.view = view;
  color.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = WGPUColor{0, 0, 0, 0};
  return color;
}
inline std::string wgpu_string(WGPUStringView view) {
  if (view.data == nullptr) return {};
  if (view.length == WGPU_STRLEN) return std::string(view.data);
  return std::string(view.data, view.length);
}

struct GpuOptions;

class GpuContext : public std::enable_shared_from_this<GpuContext> {
 public:
  // The device lock. Dawn's OpenGL ES backend keeps one EGL context, which can be current
  // on one thread at a time: letting go of the lock also lets go of the context on this
  // thread, so that the next holder's calls can take it.
  class Lock {
   public:
    Lock() = default;
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&& other) noexcept;
    ~Lock() { unlock(); }
    bool owns_lock() const { return gpu_ != nullptr; }
    void unlock();

   private:
    friend class GpuContext;
    const GpuContext* gpu_ = nullptr;
  };

  ~GpuContext();
  GpuContext(const GpuContext&) = delete;
  GpuContext& operator=(const GpuContext&) = delete;

  // The library's entry points (`wgpu().QueueSubmit(...)`).
  const WebGpuProcs& wgpu() const { return *procs_; }
  WGPUInstance instance() const { return instance_; }
  WGPUDevice device() const { return device_; }
  WGPUQueue queue() const { return queue_; }
  // Dawn offers implicit device synchronisation, but its OpenGL ES backend still needs its
  // one EGL context current on one thread at a time, so every call holds the one lock.
  bool synchronises_itself() const { return false; }

  // Hold around device and queue calls. Check `stuck()` after taking it: true when the
  // context is given up (or the lock could not be had in time) and the caller must fail.
  [[nodiscard]] Lock hold() const;

  // Processes the device's events until `done()` turns true, for at most `budget`. False
  // when the budget ran out (the context is then given up) or it was given up already.
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds budget = kGpuWait) const;
  // Waits for all work submitted so far. Error texts: "the GPU did not finish in time",
  // "the GPU is given up", or the queue's own.
  base::Status wait_idle(std::chrono::milliseconds budget = kGpuWait) const;

  // Whether the adapter renders in software on the processor (Mesa's llvmpipe and the like),
  // and its name as the driver gives it.
  bool software_adapter() const { return software_adapter_; }
  const std::string& adapter_name() const { return adapter_name_; }

  // True once a wait ran out: nothing more is sent to the device.
  bool stuck() const { return stuck_.load(std::memory_order_acquire); }
  // Gives the context up (a stuck wait calls this); logs one warning naming `why`.
  void give_up(std::string_view why) const;

  // Submits one finished command buffer and releases it (and the encoder).
  void submit(WGPUCommandEncoder encoder) const;

  // Queue writes with the caller's real length: a buffer shorter than the copy needs is
  // refused with an error, never read past.
  base::Status write_buffer(WGPUBuffer buffer, std::uint64_t offset, const void* data,
                            std::size_t length) const;
  // Writes a `width` x `height` region at (x, y) of mip 0 from rows `bytes_per_row` apart
  // of `bytes_per_texel` each; `length` is how many bytes `data` really holds.
  base::Status write_texture(WGPUTexture texture, std::uint32_t x, std::uint32_t y,
                             std::uint32_t width, std::uint32_t height,
                             std::uint32_t bytes_per_texel, const void* data, std::size_t length,
                             std::uint32_t bytes_per_row) const;

  // Error scope: GPU work whose failure the caller must see runs between `open` and
  // `close`; `close` answers the first error's text, or nothing. The scope holds the lock
  // for its whole life, so other threads' work never lands in it.
  class ErrorScope {
   public:
    explicit ErrorScope(const GpuContext& gpu, WGPUErrorFilter filter = WGPUErrorFilter_Validation);
    ~ErrorScope();
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;
    bool ok() const { return lock_.owns_lock() && pushed_; }
    // Closes the scope: nothing when no error happened, else the error's text (or a text
    // saying the GPU did not answer).
    std::optional<std::string> close();

   private:
    const GpuContext& gpu_;
    Lock lock_;
    bool pushed_ = false;
  };

  struct Private;     // the loader's door to the constructor
  struct EglBinding;  // Dawn's EGL context, taken by each holder of the lock
  GpuContext(Private, const WebGpuProcs* procs, WGPUInstance instance, WGPUDevice device,
             WGPUQueue queue, bool implicit_sync);

 private:
  const WebGpuProcs* procs_;
  WGPUInstance instance_;
  WGPUDevice device_;
  WGPUQueue queue_;
  bool implicit_sync_;
  // The lock: one holder thread at a time, taken again by it as often as it nests. (Built
  // on a plain mutex and a condition: a timed mutex waits with a call that ThreadSanitizer
  // does not see, which makes every release a false report.)
  mutable std::mutex lock_;
  mutable std::condition_variable lock_free_;
  mutable std::thread::id holder_;
  mutable int depth_ = 0;  // nesting of the lock on its holder's thread
  std::shared_ptr<EglBinding> egl_;
  bool software_adapter_ = false;
  std::string adapter_name_;
  friend base::Result<std::shared_ptr<GpuContext>> create_gpu_context(const GpuOptions&);
  mutable std::atomic<bool> stuck_{false};
  mutable std::once_flag gave_up_;
};

// GPU memory held by one plugin pipeline, bounded by `kPipelineMemoryBound`.
class GpuMemoryBudget {
 public:
  explicit GpuMemoryBudget(std::uint64_t limit = kPipelineMemoryBound) : limit_(limit) {}
  // Counts `bytes` of `what` ("a 4096x4096 texture"), or fails with "<what> would bring
  // this pipeline's GPU memory to <n> MiB, past its 256 MiB" when it would pass the bound.
  base::Status reserve(std::uint64_t bytes, std::string_view what);
  void release(std::uint64_t bytes);
  std::uint64_t used() const { return used_; }
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

// How the context is made; `from_environment()` is what `plugin_gpu()` uses.
struct GpuOptions {
  bool enabled = true;  // false for ORVANE_GPU=off
  // Files tried in order for the library.
  std::vector<std::filesystem::path> library_candidates;
  static GpuOptions from_environment();
};

// Makes a context now, or answers why none could be had (the warning's text: "GPU off
// (ORVANE_GPU=off)", "no WebGPU library: ...", "no GPU adapter: ...", "no GPU device: ...").
base::Result<std::shared_ptr<GpuContext>> create_gpu_context(const GpuOptions& options);

// A one-time slot holding the outcome of `create_gpu_context`: the first `get()` creates
// (others wait), a failure is warned once and answered as null ever after; a context given
// up later is answered as null too.
class GpuSlot {
 public:
  explicit GpuSlot(std::function<GpuOptions()> options) : options_(std::move(options)) {}
  std::shared_ptr<GpuContext> get();

 private:
  std::function<GpuOptions()> options_;
  std::once_flag once_;
  std::shared_ptr<GpuContext> gpu_;
};

// The process's shared context, or null on a machine (or run) without one.
std::shared_ptr<GpuContext> plugin_gpu();

}  // namespace orvane::gpu
