#include "memory_meter.hpp"

#include <malloc.h>

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <unordered_map>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ORVANE_NO_MALLOC_WRAP 1
#endif

namespace orvane::plugin_api::detail {
namespace {

__attribute__((tls_model("initial-exec"))) thread_local MemoryMeter* t_meter = nullptr;
// Set while the registry itself allocates or frees: those blocks pass straight through.
__attribute__((tls_model("initial-exec"))) thread_local bool t_busy = false;

constexpr std::size_t kTrackFrom = 256;
constexpr std::size_t kShards = 64;

struct Entry {
  MemoryMeter* meter;
  std::size_t size;
};
struct Shard {
  std::mutex mu;
  std::unordered_map<void*, Entry> blocks;
};

Shard* shards() {
  // Never destroyed: frees may come after static destruction.
  static Shard* s = [] {
    bool was = t_busy;
    t_busy = true;
    auto* p = new Shard[kShards];
    t_busy = was;
    return p;
  }();
  return s;
}
std::atomic<std::size_t> g_tracked{0};

Shard& shard_of(void* p) {
  return shards()[(reinterpret_cast<std::uintptr_t>(p) >> 4) % kShards];
}

}  // namespace

#ifndef ORVANE_NO_MALLOC_WRAP
namespace {

void track(void* p, MemoryMeter* m, std::size_t size) {
  t_busy = true;
  {
    Shard& s = shard_of(p);
    std::lock_guard lock(s.mu);
    s.blocks[p] = Entry{m, size};
  }
  t_busy = false;
  g_tracked.fetch_add(1, std::memory_order_relaxed);
}

void untrack(void* p) {
  if (!p || t_busy || g_tracked.load(std::memory_order_relaxed) == 0) return;
  if (malloc_usable_size(p) < kTrackFrom) return;
  t_busy = true;
  {
    Shard& s = shard_of(p);
    std::lock_guard lock(s.mu);
    auto it = s.blocks.find(p);
    if (it != s.blocks.end()) {
      it->second.meter->live.fetch_sub(std::int64_t(it->second.size), std::memory_order_relaxed);
      s.blocks.erase(it);
      g_tracked.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  t_busy = false;
}

// Whether `size` more bytes fit the meter of this thread.
bool fits(MemoryMeter* m, std::size_t size) {
  return m->live.load(std::memory_order_relaxed) + std::int64_t(size) <= std::int64_t(m->limit);
}

void* counted(void* p) {
  MemoryMeter* m = t_meter;
  if (!p || !m || t_busy) return p;
  std::size_t size = malloc_usable_size(p);
  if (size < kTrackFrom) return p;
  m->live.fetch_add(std::int64_t(size), std::memory_order_relaxed);
  track(p, m, size);
  return p;
}

bool refused(std::size_t size) {
  MemoryMeter* m = t_meter;
  if (!m || t_busy || size < kTrackFrom || fits(m, size)) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace
#endif

MemoryMeter::~MemoryMeter() {
#ifndef ORVANE_NO_MALLOC_WRAP
  bool was = t_busy;
  t_busy = true;
  for (std::size_t i = 0; i < kShards; ++i) {
    Shard& s = shards()[i];
    std::lock_guard lock(s.mu);
    for (auto it = s.blocks.begin(); it != s.blocks.end();) {
      if (it->second.meter == this) {
        it = s.blocks.erase(it);
        g_tracked.fetch_sub(1, std::memory_order_relaxed);
      } else {
        ++it;
      }
    }
  }
  t_busy = was;
#endif
}

MemoryMeter::Scope::Scope(MemoryMeter* meter) : previous_(t_meter) {
  shards();
  t_meter = meter;
}
MemoryMeter::Scope::~Scope() {
  t_meter = previous_;
}

bool memory_metering_available() {
#ifdef ORVANE_NO_MALLOC_WRAP
  return false;
#else
  return true;
#endif
}

}  // namespace orvane::plugin_api::detail

#ifndef ORVANE_NO_MALLOC_WRAP
using namespace orvane::plugin_api::detail;

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
  if (refused(size)) return nullptr;
  return counted(__libc_malloc(size));
}

void* calloc(std::size_t n, std::size_t size) {
  std::size_t total = 0;
  if (__builtin_mul_overflow(n, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  if (refused(total)) return nullptr;
  return counted(__libc_calloc(n, size));
}

void* realloc(void* p, std::size_t size) {
  if (!p) return malloc(size);
  if (refused(size)) return nullptr;
  untrack(p);
  return counted(__libc_realloc(p, size));
}

void free(void* p) {
  if (!p) return;
  untrack(p);
  __libc_free(p);
}
}
#endif
