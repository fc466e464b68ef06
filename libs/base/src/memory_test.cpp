#include "orvane/base/memory.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace orvane::base {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// A sanitizer's allocator stands in for glibc's, which these tests read.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kGlibcAllocator = false;
#else
constexpr bool kGlibcAllocator = true;
#endif

// A block of 24 MiB, mapped by the allocator and freed, raises glibc's own threshold to
// 24 MiB: the next block of 20 MiB would come from its heap, and stay resident once freed.
// With the threshold fixed it is mapped for itself, and freeing it gives it back at once.
// (Sizes above anything the heap holds free: a free chunk that big would serve it anyway.)
TEST(AllocatorMapThreshold, BigBlocksAreMappedAndGivenBackAfterABiggerOneWasFreed) {
  if (!kGlibcAllocator) GTEST_SKIP() << "a sanitizer's allocator";
  fix_allocator_map_threshold(kMiB);
  auto* first = static_cast<char*>(std::malloc(24 * kMiB));
  std::memset(first, 1, 24 * kMiB);
  std::free(first);
  const std::size_t mapped = ::mallinfo2().hblks;
  auto* next = static_cast<char*>(std::malloc(20 * kMiB));
  std::memset(next, 1, 20 * kMiB);
  EXPECT_EQ(::mallinfo2().hblks, mapped + 1) << "mapped for itself";
  const std::size_t resident = resident_bytes();
  std::free(next);
  EXPECT_LT(resident_bytes() + 16 * kMiB, resident) << "given back when freed";
}

// `n` blocks of 64 KiB (below the size the allocator maps on its own, so they come from
// its heap), every page written. Every other one is freed: between blocks still held, none
// reaches the top of the heap, where a free would give it back by itself.
struct HeldBlocks {
  std::vector<char*> blocks;
  explicit HeldBlocks(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      auto* b = static_cast<char*>(std::malloc(64 * 1024));
      std::memset(b, 1, 64 * 1024);
      blocks.push_back(b);
    }
  }
  void free_every_other() {
    for (std::size_t i = 0; i < blocks.size(); i += 2) {
      std::free(blocks[i]);
      blocks[i] = nullptr;
    }
  }
  ~HeldBlocks() {
    for (char* b : blocks) std::free(b);
  }
};

TEST(FreedMemory, GivesBackWhatWasFreedInTheMiddleOfTheHeapOnceEnoughWasFreed) {
  if (!kGlibcAllocator) GTEST_SKIP() << "a sanitizer's allocator";
  FreedMemory freed(32 * kMiB);
  (void)freed.return_if_grown();  // what the test's start left free
  HeldBlocks held(4096);          // 256 MiB, half of it freed
  EXPECT_EQ(freed.return_if_grown().resident_before, 0u) << "nothing was freed yet";
  const std::size_t resident_held = resident_bytes();
  held.free_every_other();
  // Freed, the blocks stay resident: the allocator keeps them.
  EXPECT_GT(allocator_free_bytes(), 100 * kMiB);
  EXPECT_GT(resident_bytes() + 16 * kMiB, resident_held);
  const FreedMemory::Returned r = freed.return_if_grown();
  EXPECT_GT(r.free_bytes, 100 * kMiB);
  EXPECT_GT(r.resident_before, r.resident_after + 100 * kMiB)
      << r.resident_before << " -> " << r.resident_after;
  // Given back once: nothing more was freed since.
  EXPECT_EQ(freed.return_if_grown().resident_before, 0u);
}

TEST(FreedMemory, LessThanTheThresholdFreedStaysWithTheAllocator) {
  if (!kGlibcAllocator) GTEST_SKIP() << "a sanitizer's allocator";
  FreedMemory freed(64 * kMiB);
  (void)freed.return_if_grown();
  HeldBlocks held(1024);  // 64 MiB, half of it freed
  held.free_every_other();
  EXPECT_EQ(freed.return_if_grown().resident_before, 0u);
  // Taken again and freed again, the same memory counts once.
  HeldBlocks again(1024);
  again.free_every_other();
  EXPECT_EQ(freed.return_if_grown().resident_before, 0u);
}

TEST(FreedMemory, ResidentBytesReadsThisProcess) {
  EXPECT_GT(resident_bytes(), 1 * kMiB);
}

}  // namespace
}  // namespace orvane::base
