// Strings used again for messages of about one size (a transfer's 64 KiB chunk frames):
// a pool of strings whose room is kept, and a Beast dynamic buffer that reads a WebSocket
// message into such a string without filling the room the string already has. A message
// read into a fresh string of its own costs a new allocation, pages the kernel hands out
// (and clears) for it, and a fill of zeros the read then overwrites; one read into a used
// string costs none of these.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>

namespace orvane::runtime {

// A bounded pool of used strings, taken and given from any thread. While it does not keep
// (as made, and after keep(false)) what it is given is freed, so that an idle owner holds
// no memory.
class StringPool {
 public:
  // Strings smaller than `least` are freed rather than kept; at most `most` are kept.
  StringPool(std::size_t least, std::size_t most) : least_(least), most_(most) {}

  // A used string with its size and room as they were (its bytes stale), or an empty one.
  std::string take() {
    std::lock_guard lock(mu_);
    if (free_.empty()) return {};
    std::string s = std::move(free_.back());
    free_.pop_back();
    return s;
  }
  // A string of `size` bytes that are to be overwritten: only what a used one lacks is
  // filled.
  std::string take(std::size_t size) {
    std::string s = take();
    s.resize(size);
    return s;
  }
  void give(std::string&& s) {
    if (s.size() < least_) return;
    std::lock_guard lock(mu_);
    if (keep_ && free_.size() < most_) free_.push_back(std::move(s));
  }
  // Keeps what it is given from now on, or frees what it holds and keeps nothing.
  void keep(bool on) {
    std::vector<std::string> gone;
    std::lock_guard lock(mu_);
    keep_ = on;
    if (!on) gone.swap(free_);
  }

 private:
  const std::size_t least_;
  const std::size_t most_;
  std::mutex mu_;
  std::vector<std::string> free_;
  bool keep_ = false;
};

// A dynamic buffer (Asio's first form, which Beast's reads take) that fills a string from
// its start: the bytes the string held are stale and are overwritten, and room is added
// (and filled) only past what it already has. Once the read is done, end() cuts the string
// to the bytes read. The string outlives the buffer.
class ReusedStringBuffer {
 public:
  using const_buffers_type = boost::asio::const_buffer;
  using mutable_buffers_type = boost::asio::mutable_buffer;

  explicit ReusedStringBuffer(std::string& into,
                              std::size_t most = std::string().max_size())
      : s_(into), most_(most) {}

  std::size_t size() const { return size_; }
  std::size_t max_size() const { return most_; }
  std::size_t capacity() const { return std::max(s_.size(), s_.capacity()); }
  const_buffers_type data() const { return {s_.data(), size_}; }
  mutable_buffers_type prepare(std::size_t n) {
    if (n > most_ - size_) throw std::length_error("ReusedStringBuffer overflow");
    if (s_.size() < size_ + n) s_.resize(size_ + n);
    prepared_ = n;
    return {s_.data() + size_, n};
  }
  void commit(std::size_t n) {
    size_ += std::min(n, prepared_);
    prepared_ = 0;
  }
  void consume(std::size_t n) {
    n = std::min(n, size_);
    s_.erase(0, n);
    size_ -= n;
  }
  // The string holds exactly the bytes read.
  void end() { s_.resize(size_); }

 private:
  std::string& s_;
  const std::size_t most_;
  std::size_t size_ = 0;      // bytes read, from the string's start
  std::size_t prepared_ = 0;  // room given by the last prepare
};

}  // namespace orvane::runtime
