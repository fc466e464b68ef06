#include "orvane/pixels/buffer.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvane::pixels {
namespace {

TEST(BufferPool, GivesBuffersBackWhenDroppedAndKeepsAtMostItsSpares) {
  auto pool = BufferPool::create(2);
  const std::uint8_t* first = nullptr;
  {
    PixelBuffer a = pool->take(64);
    ASSERT_TRUE(a.pooled());
    EXPECT_EQ(a.size(), 64u);
    first = a.data();
  }
  EXPECT_EQ(pool->spares(), 1u);
  // The same block serves the next frame of that size (or a smaller one).
  PixelBuffer again = pool->take(48);
  EXPECT_EQ(again.data(), first);
  EXPECT_EQ(again.size(), 48u);
  EXPECT_EQ(pool->spares(), 0u);

  // A receiver that keeps frames makes the pool hand out new ones; only two come back.
  std::vector<PixelBuffer> kept;
  for (int i = 0; i < 4; ++i) kept.push_back(pool->take(64));
  kept.clear();
  EXPECT_EQ(pool->spares(), 2u);

  // Buffers may outlive their pool, and be dropped on another thread.
  PixelBuffer late = pool->take(64);
  pool.reset();
  std::thread([b = std::move(late)]() mutable { b = PixelBuffer(); }).join();
}

TEST(PixelBuffer, BehavesAsOwnedBytesWhetherLentOrNot) {
  auto pool = BufferPool::create(1);
  PixelBuffer lent = pool->take(4);
  for (std::size_t i = 0; i < 4; ++i) lent[i] = static_cast<std::uint8_t>(i + 1);
  PixelBuffer heap = std::vector<std::uint8_t>{1, 2, 3, 4};
  EXPECT_EQ(lent, heap);

  // A copy is independent of the original and of the pool.
  PixelBuffer copy = lent;
  EXPECT_FALSE(copy.pooled());
  copy[0] = 9;
  EXPECT_EQ(lent[0], 1);

  // Shrinking keeps the block; growing past it moves the bytes to the heap.
  lent.resize(2);
  EXPECT_TRUE(lent.pooled());
  lent.resize(6, 7);
  EXPECT_FALSE(lent.pooled());
  EXPECT_EQ(lent, (PixelBuffer{1, 2, 7, 7, 7, 7}));
  EXPECT_EQ(pool->spares(), 1u);  // the block went back when the bytes moved

  // Moving hands the bytes over and leaves an empty buffer.
  PixelBuffer moved = std::move(heap);
  EXPECT_TRUE(heap.empty());
  EXPECT_EQ(moved.size(), 4u);
}

TEST(CopyOpaque, SetsEveryAlphaInOnePassAtAnyLengthAndInPlace) {
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 67u}) {
    std::vector<std::uint8_t> src(n * 4);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 13);
    std::vector<std::uint8_t> dst(n * 4, 0);
    copy_opaque(src.data(), dst.data(), n);
    std::vector<std::uint8_t> in_place = src;
    copy_opaque(in_place.data(), in_place.data(), n);
    for (std::size_t i = 0; i < src.size(); ++i) {
      const std::uint8_t want = i % 4 == 3 ? 255 : src[i];
      ASSERT_EQ(dst[i], want) << n << " pixels, byte " << i;
      ASSERT_EQ(in_place[i], want) << n << " pixels, byte " << i;
    }
  }
}

}  // namespace
}  // namespace orvane::pixels
