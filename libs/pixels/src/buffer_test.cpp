#include "orvane/pixels/buffer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <thread>
#include <utility>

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

TEST(PixelBuffer, AnyLenderGetsItsBlockBackOnceWhenTheBytesGo) {
  struct Recorder final : BlockLender {
    std::mutex mu;
    std::vector<std::pair<std::uint8_t*, std::size_t>> returned;
    void give_back(std::uint8_t* block, std::size_t capacity) noexcept override {
      std::lock_guard lock(mu);
      returned.emplace_back(block, capacity);
    }
  };
  auto lender = std::make_shared<Recorder>();
  std::array<std::uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
  {
    PixelBuffer a = PixelBuffer::lent(lender, block.data(), block.size(), 4);
    EXPECT_TRUE(a.pooled());
    EXPECT_EQ(a, (PixelBuffer{1, 2, 3, 4}));
    PixelBuffer b = std::move(a);  // moving hands the loan over; nothing goes back yet
    EXPECT_TRUE(lender->returned.empty());
    std::thread([moved = std::move(b)]() mutable { moved = PixelBuffer(); }).join();
  }
  ASSERT_EQ(lender->returned.size(), 1u);
  EXPECT_EQ(lender->returned[0], std::make_pair(block.data(), block.size()));

  // Growing past the block moves the bytes out and gives the block back at once.
  PixelBuffer grown = PixelBuffer::lent(lender, block.data(), block.size(), 8);
  grown.resize(9, 0);
  EXPECT_FALSE(grown.pooled());
  EXPECT_EQ(lender->returned.size(), 2u);
  EXPECT_EQ(grown[7], 8);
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
