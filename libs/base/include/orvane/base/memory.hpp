// The allocator's hold on freed memory. glibc keeps what a thread frees in that thread's
// arena (one per thread that allocated, up to eight per core) and returns to the system only
// the top of each heap: after a recording's threads (capture, conversion, encoder, export)
// have let go of their frames, hundreds of megabytes stayed resident in the middle of
// arenas no thread used again. `limit_allocator_arenas` bounds their number once, before
// the program starts threads; `FreedMemory` hands what the arenas hold free back to the
// system once enough has been let go of since it last did.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::base {

// Bounds the number of the allocator's arenas to `arenas`. Call it before threads start.
void limit_allocator_arenas(int arenas);

// Blocks of at least `bytes` are mapped for themselves and unmapped when freed, whatever
// was freed before. (glibc raises its own threshold to the size of each mapped block freed,
// up to 32 MiB: after one take's encoder had let go of its pictures, the next take's came
// from the arenas, where what they left free stayed resident.) Call it before threads start.
void fix_allocator_map_threshold(std::size_t bytes);

// Bytes the allocator holds free in its arenas (what it could give back to the system).
std::size_t allocator_free_bytes();

// This process's resident memory, in bytes (0 where it cannot be read).
std::size_t resident_bytes();

// Gives the system back the pages the allocator holds free, when at least `threshold`
// more bytes are free than after the last time it did. Not thread-safe: one owner calls it
// (from a blocking job: a trim touches every arena and may take milliseconds).
class FreedMemory {
 public:
  explicit FreedMemory(std::size_t threshold) : threshold_(threshold) {}

  struct Returned {
    std::size_t free_bytes = 0;      // held free before
    std::size_t resident_before = 0;
    std::size_t resident_after = 0;
  };
  // What was returned; nothing (all zero) when too little had been let go of.
  Returned return_if_grown();

 private:
  std::size_t threshold_;
  std::size_t free_after_last_ = 0;
};

}  // namespace orvane::base
