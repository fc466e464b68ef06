#include "orvane/base/memory.hpp"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

namespace orvane::base {

void limit_allocator_arenas(int arenas) {
  ::mallopt(M_ARENA_MAX, arenas);
}

void fix_allocator_map_threshold(std::size_t bytes) {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
}

std::size_t allocator_free_bytes() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.fordblks;
}

std::size_t resident_bytes() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

FreedMemory::Returned FreedMemory::return_if_grown() {
  const std::size_t free_now = allocator_free_bytes();
  // What was freed since the last trim; what was taken again since then counts nothing.
  if (free_now < free_after_last_) free_after_last_ = free_now;
  if (free_now - free_after_last_ < threshold_) return {};
  Returned r;
  r.free_bytes = free_now;
  r.resident_before = resident_bytes();
  ::malloc_trim(0);
  r.resident_after = resident_bytes();
  free_after_last_ = allocator_free_bytes();
  return r;
}

}  // namespace orvane::base
