// Picture bytes that may be lent by a pool: `PixelBuffer` owns its bytes the way a
// std::vector does, except that bytes taken from a `BufferPool` go back to the pool when
// the buffer is dropped, so that a stream of frames of one size allocates nothing once
// the pool is warm.
//
//   auto pool = pixels::BufferPool::create(4);          // keeps at most 4 spare buffers
//   pixels::PixelBuffer frame = pool->take(1920 * 1080 * 4);
//   fill(frame.data(), frame.size());
//   sink(std::move(frame));                              // back to the pool when dropped
//
// Copying a buffer makes an independent heap copy; moving hands the bytes over.
//
// Other owners of memory lend it the same way through a `BlockLender` (the screen reader
// lends the shared-memory segments the display server writes frames into).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace orvane::pixels {

class BufferPool;

// The owner of blocks lent to buffers. A buffer that drops a lent block hands it back
// here, on whatever thread drops it, so `give_back` must be safe to call from any thread
// (and after the lender's own user has gone).
class BlockLender {
 public:
  virtual ~BlockLender() = default;
  virtual void give_back(std::uint8_t* block, std::size_t capacity) noexcept = 0;
};

class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(std::vector<std::uint8_t> bytes)  // NOLINT: a vector is a buffer
      : heap_(std::move(bytes)), data_(heap_.data()), size_(heap_.size()) {}
  PixelBuffer(std::initializer_list<std::uint8_t> bytes) : PixelBuffer(std::vector(bytes)) {}
  PixelBuffer(const PixelBuffer& other);
  PixelBuffer(PixelBuffer&& other) noexcept;
  // `size` bytes of a block of `capacity` bytes lent by `lender`, which gets the block
  // back when the buffer drops it.
  static PixelBuffer lent(std::shared_ptr<BlockLender> lender, std::uint8_t* block,
                          std::size_t capacity, std::size_t size);
  PixelBuffer& operator=(const PixelBuffer& other);
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;
  ~PixelBuffer();

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint8_t* begin() { return data_; }
  std::uint8_t* end() { return data_ + size_; }
  const std::uint8_t* begin() const { return data_; }
  const std::uint8_t* end() const { return data_ + size_; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return data_[i]; }
  operator std::span<const std::uint8_t>() const { return {data_, size_}; }  // NOLINT
  operator std::span<std::uint8_t>() { return {data_, size_}; }              // NOLINT

  // Sizes as std::vector does: new bytes are `value`. Shrinking keeps the bytes where
  // they are; growing a lent buffer past its capacity moves it to the heap.
  void resize(std::size_t n, std::uint8_t value = 0);
  void assign(std::size_t n, std::uint8_t value);
  template <class It>
  void assign(It first, It last) {
    *this = PixelBuffer(std::vector<std::uint8_t>(first, last));
  }
  void clear() { resize(0); }

  // Whether the bytes are lent by a pool or another lender (for tests and benchmarks).
  bool pooled() const { return lender_ != nullptr; }

  bool operator==(const PixelBuffer& other) const;

 private:
  friend class BufferPool;
  struct PoolState;
  void release();

  std::vector<std::uint8_t> heap_;  // the bytes when not lent
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  // Lent bytes: the lender, its block and the block's capacity.
  std::shared_ptr<BlockLender> lender_;
  std::uint8_t* block_ = nullptr;
  std::size_t capacity_ = 0;
};

// Spare buffers handed out again and again. Buffers taken from the pool may outlive it;
// they are then freed when dropped. Safe to use from any thread.
class BufferPool {
 public:
  // Keeps at most `spares` buffers that were given back.
  static std::shared_ptr<BufferPool> create(std::size_t spares);

  // A buffer of `size` bytes whose contents are unspecified (an earlier frame's, or
  // uninitialised): the caller writes every byte. Reuses a spare of at least that
  // capacity when there is one.
  PixelBuffer take(std::size_t size);
  // Spare buffers waiting to be taken.
  std::size_t spares() const;

 private:
  explicit BufferPool(std::shared_ptr<PixelBuffer::PoolState> state) : state_(std::move(state)) {}
  std::shared_ptr<PixelBuffer::PoolState> state_;
};

// Memory for large pictures: `bytes` (rounded up) on huge pages where the system offers
// them, so that first touching a new picture costs a few page faults instead of one per
// 4 KiB. Contents uninitialised; free with std::free. Null when out of memory.
std::uint8_t* allocate_picture_memory(std::size_t bytes);

// Copies `pixels` BGRA (or RGBA) pixels with every alpha byte set to 255, in one pass.
// `src` and `dst` may be the same; otherwise they must not overlap.
void copy_opaque(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);

}  // namespace orvane::pixels
