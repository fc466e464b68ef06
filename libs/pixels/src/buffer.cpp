#include "orvane/pixels/buffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvane::pixels {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

}  // namespace

std::uint8_t* allocate_picture_memory(std::size_t bytes) {
  if (bytes < kHugePage)
    return static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(bytes, 1)));
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (p == nullptr) return nullptr;
  // Advice only: without transparent huge pages the memory stays in small pages.
  ::madvise(p, rounded, MADV_HUGEPAGE);
  return static_cast<std::uint8_t*>(p);
}

// Named rather than anonymous: the pool's state, declared in the header, holds these.
namespace pool_detail {

struct BlockFree {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using Block = std::unique_ptr<std::uint8_t, BlockFree>;

}  // namespace pool_detail
using pool_detail::Block;

struct PixelBuffer::PoolState final : BlockLender {
  struct Spare {
    Block block;
    std::size_t capacity = 0;
  };
  mutable std::mutex mu;
  std::vector<Spare> spares;
  std::size_t max_spares = 0;

  void give_back(std::uint8_t* block, std::size_t capacity) noexcept override {
    Block owned(block);
    std::lock_guard lock(mu);
    if (spares.size() < max_spares) spares.push_back({std::move(owned), capacity});
    // Otherwise the block is freed as it goes out of scope here.
  }
};

PixelBuffer PixelBuffer::lent(std::shared_ptr<BlockLender> lender, std::uint8_t* block,
                              std::size_t capacity, std::size_t size) {
  PixelBuffer out;
  out.lender_ = std::move(lender);
  out.block_ = block;
  out.capacity_ = capacity;
  out.data_ = block;
  out.size_ = size;
  return out;
}

PixelBuffer::PixelBuffer(const PixelBuffer& other)
    : heap_(other.begin(), other.end()), data_(heap_.data()), size_(heap_.size()) {}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept {
  *this = std::move(other);
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
  if (this != &other) *this = PixelBuffer(other);
  return *this;
}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this == &other) return *this;
  release();
  heap_ = std::move(other.heap_);
  lender_ = std::move(other.lender_);
  block_ = std::exchange(other.block_, nullptr);
  capacity_ = other.capacity_;
  size_ = other.size_;
  data_ = block_ != nullptr ? block_ : heap_.data();
  other.heap_.clear();
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
  return *this;
}

PixelBuffer::~PixelBuffer() {
  release();
}

void PixelBuffer::release() {
  if (block_ != nullptr && lender_) lender_->give_back(block_, capacity_);
  block_ = nullptr;
  lender_.reset();
  capacity_ = 0;
  heap_.clear();
  data_ = nullptr;
  size_ = 0;
}

void PixelBuffer::resize(std::size_t n, std::uint8_t value) {
  if (block_ != nullptr) {
    if (n <= capacity_) {
      if (n > size_) std::memset(data_ + size_, value, n - size_);
      size_ = n;
      return;
    }
    std::vector<std::uint8_t> moved(data_, data_ + size_);
    *this = PixelBuffer(std::move(moved));
  }
  heap_.resize(n, value);
  data_ = heap_.data();
  size_ = heap_.size();
}

void PixelBuffer::assign(std::size_t n, std::uint8_t value) {
  if (block_ != nullptr && n <= capacity_) {
    std::memset(data_, value, n);
    size_ = n;
    return;
  }
  *this = PixelBuffer(std::vector<std::uint8_t>(n, value));
}

bool PixelBuffer::operator==(const PixelBuffer& other) const {
  return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

std::shared_ptr<BufferPool> BufferPool::create(std::size_t spares) {
  auto state = std::make_shared<PixelBuffer::PoolState>();
  state->max_spares = spares;
  state->spares.reserve(spares);
  return std::shared_ptr<BufferPool>(new BufferPool(std::move(state)));
}

PixelBuffer BufferPool::take(std::size_t size) {
  Block block;
  std::size_t capacity = 0;
  {
    std::lock_guard lock(state_->mu);
    auto& spares = state_->spares;
    auto it = std::find_if(spares.begin(), spares.end(),
                           [size](const auto& s) { return s.capacity >= size; });
    if (it != spares.end()) {
      block = std::move(it->block);
      capacity = it->capacity;
      spares.erase(it);
    } else if (!spares.empty() && spares.size() == state_->max_spares) {
      spares.erase(spares.begin());  // too small for what is asked now: make room
    }
  }
  if (!block) {
    block.reset(allocate_picture_memory(size));
    if (!block) throw std::bad_alloc();
    capacity = size;
  }
  return PixelBuffer::lent(state_, block.release(), capacity, size);
}

std::size_t BufferPool::spares() const {
  std::lock_guard lock(state_->mu);
  return state_->spares.size();
}

void copy_opaque(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  for (; i + 16 <= pixels; i += 16) {
    const auto* s = reinterpret_cast<const __m128i*>(src + i * 4);
    auto* d = reinterpret_cast<__m128i*>(dst + i * 4);
    const __m128i a = _mm_loadu_si128(s);
    const __m128i b = _mm_loadu_si128(s + 1);
    const __m128i c = _mm_loadu_si128(s + 2);
    const __m128i e = _mm_loadu_si128(s + 3);
    _mm_storeu_si128(d, _mm_or_si128(a, alpha));
    _mm_storeu_si128(d + 1, _mm_or_si128(b, alpha));
    _mm_storeu_si128(d + 2, _mm_or_si128(c, alpha));
    _mm_storeu_si128(d + 3, _mm_or_si128(e, alpha));
  }
#endif
  for (; i < pixels; ++i) {
    std::uint32_t v;
    std::memcpy(&v, src + i * 4, 4);
    v |= 0xff000000u;
    std::memcpy(dst + i * 4, &v, 4);
  }
}

}  // namespace orvane::pixels
