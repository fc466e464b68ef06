#include "deflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <queue>
#include <tuple>
#include <utility>

namespace orvane::pixels::deflater {
namespace {

constexpr std::size_t kWindow = 32768;
// The farthest a match reaches back (as zlib's, a little short of the window).
constexpr std::size_t kMaxDistance = kWindow - 262;
constexpr int kMinMatch = 6;   // the shortest repeat taken (see the header)
constexpr int kMaxMatch = 258;
constexpr int kHashBits = 16;
constexpr std::size_t kBlockSymbols = 16384;  // symbols a block codes with one table
constexpr int kLitLenCodes = 286, kDistCodes = 30, kLengthCodes = 19;

// ---- the code tables of RFC 1951 ----

struct CodeRange {
  std::uint16_t base;
  std::uint8_t extra;
};

constexpr std::array<CodeRange, 29> kLengthRanges = {{
    {3, 0},   {4, 0},   {5, 0},   {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},
    {11, 1},  {13, 1},  {15, 1},  {17, 1},  {19, 2},  {23, 2},  {27, 2},  {31, 2},
    {35, 3},  {43, 3},  {51, 3},  {59, 3},  {67, 4},  {83, 4},  {99, 4},  {115, 4},
    {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0},
}};

constexpr std::array<CodeRange, 30> kDistRanges = {{
    {1, 0},     {2, 0},     {3, 0},     {4, 0},     {5, 1},     {7, 1},     {9, 2},
    {13, 2},    {17, 3},    {25, 3},    {33, 4},    {49, 4},    {65, 5},    {97, 5},
    {129, 6},   {193, 6},   {257, 7},   {385, 7},   {513, 8},   {769, 8},   {1025, 9},
    {1537, 9},  {2049, 10}, {3073, 10}, {4097, 11}, {6145, 11}, {8193, 12}, {12289, 12},
    {16385, 13}, {24577, 13},
}};

// Length (3..258) to its code's index in kLengthRanges, distance (1..32768) to its code.
struct Tables {
  std::array<std::uint8_t, 259> length_code{};
  std::array<std::uint8_t, 512> dist_code_small{};  // distances 1..512
  std::array<std::uint8_t, 256> dist_code_large{};  // (distance - 1) >> 7, distances past 512
  Tables() {
    for (int c = 0; c < 29; ++c) {
      const int from = kLengthRanges[c].base;
      const int to = c == 28 ? 258 : kLengthRanges[c + 1].base - 1;
      for (int l = from; l <= std::min(to, 258); ++l) length_code[l] = static_cast<std::uint8_t>(c);
    }
    length_code[258] = 28;
    for (int c = 0; c < 30; ++c) {
      const int from = kDistRanges[c].base;
      const int to = c == 29 ? 32768 : kDistRanges[c + 1].base - 1;
      for (int d = from; d <= to; ++d) {
        if (d <= 512) {
          dist_code_small[d - 1] = static_cast<std::uint8_t>(c);
        } else {
          dist_code_large[(d - 1) >> 7] = static_cast<std::uint8_t>(c);
        }
      }
    }
  }
  int dist_code(int d) const {
    return d <= 512 ? dist_code_small[d - 1] : dist_code_large[(d - 1) >> 7];
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// The order the code length code's lengths are sent in.
constexpr std::array<std::uint8_t, 19> kLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

// ---- bits ----

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void put(std::uint32_t bits, int count) {
    buffer_ |= std::uint64_t(bits) << filled_;
    filled_ += count;
    if (filled_ >= 32) {
      const auto word = static_cast<std::uint32_t>(buffer_);
      const std::uint8_t b[4] = {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
                                 static_cast<std::uint8_t>(word >> 16),
                                 static_cast<std::uint8_t>(word >> 24)};
      out_.insert(out_.end(), b, b + 4);
      buffer_ >>= 32;
      filled_ -= 32;
    }
  }
  // To the next byte boundary, the bits between zero.
  void align() {
    while (filled_ > 0) {
      out_.push_back(static_cast<std::uint8_t>(buffer_));
      buffer_ >>= 8;
      filled_ = std::max(0, filled_ - 8);
    }
    buffer_ = 0;
  }
  void bytes(const std::uint8_t* p, std::size_t n) { out_.insert(out_.end(), p, p + n); }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t buffer_ = 0;
  int filled_ = 0;
};

std::uint32_t reversed(std::uint32_t code, int length) {
  std::uint32_t r = 0;
  for (int i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// ---- Huffman codes ----

// Code lengths for `freq` (0: unused), none longer than `limit`: a Huffman tree, its leaves'
// depths, and lengths past the limit brought within it by moving leaves down the tree while
// the code stays complete.
void code_lengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* lengths) {
  std::fill(lengths, lengths + n, 0);
  std::vector<std::pair<std::uint32_t, int>> used;  // (frequency, symbol)
  for (int i = 0; i < n; ++i)
    if (freq[i] > 0) used.emplace_back(freq[i], i);
  if (used.empty()) return;
  if (used.size() == 1) {
    lengths[used[0].second] = 1;
    return;
  }
  std::sort(used.begin(), used.end());
  // Two queues of nodes: the sorted leaves and the made nodes, which come out sorted too.
  const std::size_t leaves = used.size();
  std::vector<std::uint64_t> weight(2 * leaves);
  std::vector<int> parent(2 * leaves, -1);
  for (std::size_t i = 0; i < leaves; ++i) weight[i] = used[i].first;
  std::size_t next_leaf = 0, next_node = leaves, made = leaves;
  auto take = [&] {
    if (next_leaf < leaves && (next_node >= made || weight[next_leaf] <= weight[next_node]))
      return next_leaf++;
    return next_node++;
  };
  while (made < 2 * leaves - 1) {
    const std::size_t a = take(), b = take();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = static_cast<int>(made);
    ++made;
  }
  // Depths: the root (the last node made) at 0.
  std::vector<int> depth(2 * leaves, 0);
  for (std::size_t i = made - 1; i-- > 0;) depth[i] = depth[static_cast<std::size_t>(parent[i])] + 1;
  // How many leaves at each depth, the overlong ones moved to the limit and the tree made
  // whole again by splitting leaves above it.
  std::vector<int> count(std::max<int>(limit, 64) + 1, 0);
  for (std::size_t i = 0; i < leaves; ++i) ++count[std::min(depth[i], 64)];
  int overflow = 0;
  for (int d = limit + 1; d <= 64; ++d) {
    overflow += count[d];
    count[limit] += count[d];
    count[d] = 0;
  }
  if (overflow > 0) {
    // Kraft: the sum of 2^(limit - d) must be 2^limit.
    std::uint64_t total = 0;
    for (int d = 1; d <= limit; ++d) total += std::uint64_t(count[d]) << (limit - d);
    while (total > (std::uint64_t(1) << limit)) {
      --count[limit];
      for (int d = limit - 1; d > 0; --d) {
        if (count[d] > 0) {
          --count[d];
          count[d + 1] += 2;
          break;
        }
      }
      --total;
    }
  }
  // The shortest codes to the most frequent symbols (`used` is sorted rarest first).
  std::size_t at = leaves;
  for (int d = 1; d <= limit; ++d) {
    for (int k = 0; k < count[d]; ++k) lengths[used[--at].second] = static_cast<std::uint8_t>(d);
  }
}

// Canonical codes for the lengths, bit-reversed for the LSB-first writer.
void canonical_codes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
  int count[16] = {};
  for (int i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  int next[16] = {};
  int code = 0;
  for (int b = 1; b < 16; ++b) {
    code = (code + count[b - 1]) << 1;
    next[b] = code;
  }
  for (int i = 0; i < n; ++i) {
    if (lengths[i] != 0)
      codes[i] = static_cast<std::uint16_t>(reversed(static_cast<std::uint32_t>(next[lengths[i]]++), lengths[i]));
  }
}

struct Symbol {
  std::uint16_t length_or_literal;  // a literal, or a match's length
  std::uint16_t distance;           // 0 for a literal
};

// ---- blocks ----

struct BlockCodes {
  std::uint8_t lit_len[kLitLenCodes] = {};
  std::uint8_t dist[kDistCodes] = {};
  std::uint16_t lit_code[kLitLenCodes] = {};
  std::uint16_t dist_code_bits[kDistCodes] = {};
};

const BlockCodes& fixed_codes() {
  static const BlockCodes f = [] {
    BlockCodes c;
    // The fixed code has 288 literal/length symbols (the last two never sent), which take
    // their place among the codes of their length.
    std::uint8_t lengths[288];
    std::uint16_t codes[288] = {};
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    canonical_codes(lengths, 288, codes);
    std::copy(lengths, lengths + kLitLenCodes, c.lit_len);
    std::copy(codes, codes + kLitLenCodes, c.lit_code);
    for (int i = 0; i < kDistCodes; ++i) c.dist[i] = 5;
    canonical_codes(c.dist, kDistCodes, c.dist_code_bits);
    return c;
  }();
  return f;
}

// The run-length form of the lengths sent in a dynamic block's header.
struct HeaderCodes {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> items;  // (code 0..18, extra value)
  std::uint32_t freq[kLengthCodes] = {};
};

HeaderCodes run_lengths(const std::uint8_t* lengths, int n) {
  HeaderCodes h;
  int i = 0;
  while (i < n) {
    const std::uint8_t l = lengths[i];
    int run = 1;
    while (i + run < n && lengths[i + run] == l) ++run;
    int left = run;
    if (l == 0) {
      while (left >= 11) {
        const int r = std::min(left, 138);
        h.items.emplace_back(18, static_cast<std::uint8_t>(r - 11));
        left -= r;
      }
      if (left >= 3) {
        h.items.emplace_back(17, static_cast<std::uint8_t>(left - 3));
        left = 0;
      }
    } else {
      h.items.emplace_back(l, 0);
      --left;
      while (left >= 3) {
        const int r = std::min(left, 6);
        h.items.emplace_back(16, static_cast<std::uint8_t>(r - 3));
        left -= r;
      }
    }
    for (; left > 0; --left) h.items.emplace_back(l, 0);
    i += run;
  }
  for (const auto& [code, extra] : h.items) ++h.freq[code];
  return h;
}

constexpr std::uint8_t kHeaderExtra[3] = {2, 3, 7};  // codes 16, 17, 18

class Encoder {
 public:
  Encoder(const std::uint8_t* base, std::size_t history, std::size_t end, bool last,
          const Search& search, std::vector<std::uint8_t>& out)
      : base_(base), start_(history), end_(end), last_(last), search_(search), bits_(out),
        head_(std::size_t(1) << kHashBits, -1), prev_(new std::int32_t[kWindow]) {
    symbols_.reserve(kBlockSymbols);
    out.reserve(out.size() + (end - history) + (end - history) / 64 + 64);
  }

  void run() {
    const std::size_t from = start_ > kWindow ? start_ - kWindow : 0;
    for (std::size_t p = from; p < start_; ++p) insert(p);
    block_start_ = start_;
    // Each place's longest repeat is weighed against the one found a place before it (as
    // zlib's lazy matching does): the earlier is taken unless this one is longer, in which
    // case the earlier place goes as a literal and this one is weighed against the next.
    int held_len = 0, held_dist = 0;
    bool held = false;  // the place before `p` waits, as a literal or the start of held_len
    std::size_t p = start_;
    while (p < end_) {
      insert(p);
      int len = 0, dist = 0;
      if (held_len < search_.lazy) {
        const int chain = held_len >= search_.good ? std::max(1, search_.chain / 4) : search_.chain;
        std::tie(len, dist) = longest(p, chain);
      }
      if (held && held_len >= kMinMatch && len <= held_len) {
        // The repeat from the place before: its places are hashed (of a long one, the first
        // and last few, which the next repeats of it start from), `p` already is.
        const std::size_t from = p - 1, stop = from + static_cast<std::size_t>(held_len);
        match(held_len, held_dist);
        if (held_len <= 32) {
          for (std::size_t q = p + 1; q < stop; ++q) insert(q);
        } else {
          for (std::size_t q = p + 1; q < from + 16; ++q) insert(q);
          for (std::size_t q = stop - 16; q < stop; ++q) insert(q);
        }
        p = stop;
        held = false;
        held_len = 0;
      } else {
        if (held) literal(p - 1);
        held = true;
        held_len = len;
        held_dist = dist;
        ++p;
      }
      if (symbols_.size() >= kBlockSymbols) flush_block(held ? p - 1 : p, false);
    }
    if (held) literal(p - 1);
    flush_block(end_, last_);
    if (!last_) {
      // An empty stored block: three bits, then the byte boundary, LEN 0 and NLEN.
      bits_.put(0, 3);
      bits_.align();
      const std::uint8_t empty[4] = {0x00, 0x00, 0xFF, 0xFF};
      bits_.bytes(empty, 4);
    } else {
      bits_.align();
    }
  }

 private:
  std::uint32_t hash(std::size_t p) const {
    std::uint64_t v;
    std::memcpy(&v, base_ + p, 8);
    // The first six bytes.
    if constexpr (std::endian::native == std::endian::big) {
      v >>= 16;
    } else {
      v &= 0xFFFFFFFFFFFFull;
    }
    return static_cast<std::uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
  }
  // The eight bytes read from `p` (two of them masked out of the hash) must lie within the
  // data: the last places are not hashed.
  void insert(std::size_t p) {
    if (p + 8 > end_) return;
    const std::uint32_t h = hash(p);
    prev_[p & (kWindow - 1)] = head_[h];
    head_[h] = static_cast<std::int32_t>(p);
  }

  std::pair<int, int> longest(std::size_t p, int chain) const {
    if (p + 8 > end_) return {0, 0};
    const std::size_t limit = std::min<std::size_t>(kMaxMatch, end_ - p);
    int best = kMinMatch - 1, best_dist = 0;
    std::int32_t c = head_[hash(p)];
    // `p` itself is hashed already: its chain starts after it.
    if (c == static_cast<std::int32_t>(p)) c = prev_[p & (kWindow - 1)];
    const std::uint8_t* here = base_ + p;
    const int budget = chain;
    for (; c >= 0 && chain-- > 0; c = prev_[static_cast<std::size_t>(c) & (kWindow - 1)]) {
      // A place whose first candidates repeat it only briefly is searched no further: on a
      // photograph's residuals brief repeats are everywhere and seldom lead to a long one,
      // while text and flat colour find theirs among the first.
      if (budget - chain > search_.brief_looks && best < search_.brief) break;
      const std::size_t cand = static_cast<std::size_t>(c);
      // The chains live in a window's worth of places, the oldest overwritten by the newest:
      // a place this far back may already be, and is not followed.
      if (p - cand > kMaxDistance) break;
      const std::uint8_t* there = base_ + cand;
      // Worth a look only if it may be longer than the best so far.
      if (best >= static_cast<int>(limit) || there[best] != here[best]) continue;
      std::size_t n = 0;
      while (n + 8 <= limit) {
        std::uint64_t a, b;
        std::memcpy(&a, here + n, 8);
        std::memcpy(&b, there + n, 8);
        const std::uint64_t x = a ^ b;
        if (x != 0) {
          n += static_cast<std::size_t>(std::countr_zero(x) / 8);
          goto measured;
        }
        n += 8;
      }
      while (n < limit && here[n] == there[n]) ++n;
    measured:
      if (static_cast<int>(n) > best) {
        best = static_cast<int>(n);
        best_dist = static_cast<int>(p - cand);
        if (best >= search_.nice || n >= limit) break;
      }
    }
    return best >= kMinMatch ? std::pair{best, best_dist} : std::pair{0, 0};
  }

  void literal(std::size_t p) {
    const std::uint8_t v = base_[p];
    symbols_.push_back({v, 0});
    ++lit_freq_[v];
  }
  void match(int len, int dist) {
    symbols_.push_back({static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(dist)});
    ++lit_freq_[257 + tables().length_code[static_cast<std::size_t>(len)]];
    ++dist_freq_[tables().dist_code(dist)];
  }

  // The symbols since the last block as one block, whichever of the three kinds codes them
  // in the fewest bits; the block's bytes run from block_start_ to `upto`.
  void flush_block(std::size_t upto, bool final_block) {
    ++lit_freq_[256];
    BlockCodes dynamic;
    code_lengths(lit_freq_.data(), kLitLenCodes, 15, dynamic.lit_len);
    // A block needs one distance code at least; two make every decoder content.
    std::uint32_t dist_freq[kDistCodes];
    std::copy(dist_freq_.begin(), dist_freq_.end(), dist_freq);
    int used = 0;
    for (const std::uint32_t f : dist_freq) used += f > 0;
    for (int i = 0; used < 2; ++i) {
      if (dist_freq[i] == 0) {
        dist_freq[i] = 1;
        ++used;
      }
    }
    code_lengths(dist_freq, kDistCodes, 15, dynamic.dist);
    canonical_codes(dynamic.lit_len, kLitLenCodes, dynamic.lit_code);
    canonical_codes(dynamic.dist, kDistCodes, dynamic.dist_code_bits);
    int hlit = kLitLenCodes;
    while (hlit > 257 && dynamic.lit_len[hlit - 1] == 0) --hlit;
    int hdist = kDistCodes;
    while (hdist > 1 && dynamic.dist[hdist - 1] == 0) --hdist;
    std::uint8_t all[kLitLenCodes + kDistCodes];
    std::copy(dynamic.lit_len, dynamic.lit_len + hlit, all);
    std::copy(dynamic.dist, dynamic.dist + hdist, all + hlit);
    HeaderCodes header = run_lengths(all, hlit + hdist);
    std::uint8_t header_len[kLengthCodes];
    code_lengths(header.freq, kLengthCodes, 7, header_len);
    std::uint16_t header_code[kLengthCodes] = {};
    canonical_codes(header_len, kLengthCodes, header_code);
    int hclen = kLengthCodes;
    while (hclen > 4 && header_len[kLengthOrder[hclen - 1]] == 0) --hclen;

    // The three sizes, in bits.
    auto body_bits = [&](const BlockCodes& c) {
      std::uint64_t n = 0;
      for (int i = 0; i < kLitLenCodes; ++i) {
        n += std::uint64_t(lit_freq_[i]) * c.lit_len[i];
        if (i >= 257) n += std::uint64_t(lit_freq_[i]) * kLengthRanges[i - 257].extra;
      }
      for (int i = 0; i < kDistCodes; ++i)
        n += std::uint64_t(dist_freq_[i]) * (c.dist[i] + kDistRanges[i].extra);
      return n;
    };
    std::uint64_t dynamic_bits = 3 + 5 + 5 + 4 + 3 * std::uint64_t(hclen) + body_bits(dynamic);
    for (const auto& [code, extra] : header.items)
      dynamic_bits += header_len[code] + (code >= 16 ? kHeaderExtra[code - 16] : 0);
    const std::uint64_t fixed_bits = 3 + body_bits(fixed_codes());
    const std::size_t raw = upto - block_start_;
    const std::uint64_t stored_bits =
        (raw / 65535 + 1) * (5 * 8) + std::uint64_t(raw) * 8 + 7;  // headers, bytes, alignment

    const std::uint32_t bfinal = final_block ? 1 : 0;
    if (stored_bits < dynamic_bits && stored_bits < fixed_bits) {
      std::size_t at = block_start_;
      do {
        const std::size_t n = std::min<std::size_t>(65535, upto - at);
        const bool end = at + n == upto;
        bits_.put((end ? bfinal : 0) | (0 << 1), 3);
        bits_.align();
        const std::uint8_t len[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                     static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
        bits_.bytes(len, 4);
        bits_.bytes(base_ + at, n);
        at += n;
      } while (at < upto);
    } else if (fixed_bits <= dynamic_bits) {
      bits_.put(bfinal | (1 << 1), 3);
      write_symbols(fixed_codes());
    } else {
      bits_.put(bfinal | (2 << 1), 3);
      bits_.put(static_cast<std::uint32_t>(hlit - 257), 5);
      bits_.put(static_cast<std::uint32_t>(hdist - 1), 5);
      bits_.put(static_cast<std::uint32_t>(hclen - 4), 4);
      for (int i = 0; i < hclen; ++i) bits_.put(header_len[kLengthOrder[i]], 3);
      for (const auto& [code, extra] : header.items) {
        bits_.put(header_code[code], header_len[code]);
        if (code >= 16) bits_.put(extra, kHeaderExtra[code - 16]);
      }
      write_symbols(dynamic);
    }
    symbols_.clear();
    lit_freq_.fill(0);
    dist_freq_.fill(0);
    block_start_ = upto;
  }

  void write_symbols(const BlockCodes& c) {
    const Tables& t = tables();
    for (const Symbol& s : symbols_) {
      if (s.distance == 0) {
        bits_.put(c.lit_code[s.length_or_literal], c.lit_len[s.length_or_literal]);
        continue;
      }
      const int lc = t.length_code[s.length_or_literal];
      bits_.put(c.lit_code[257 + lc], c.lit_len[257 + lc]);
      if (kLengthRanges[lc].extra > 0)
        bits_.put(s.length_or_literal - kLengthRanges[lc].base, kLengthRanges[lc].extra);
      const int dc = t.dist_code(s.distance);
      bits_.put(c.dist_code_bits[dc], c.dist[dc]);
      if (kDistRanges[dc].extra > 0) bits_.put(s.distance - kDistRanges[dc].base, kDistRanges[dc].extra);
    }
    bits_.put(c.lit_code[256], c.lit_len[256]);
  }

  const std::uint8_t* base_;
  std::size_t start_, end_;
  bool last_;
  Search search_;
  BitWriter bits_;
  std::vector<std::int32_t> head_;
  // The place before each of the last window's hashed places in its chain (by place modulo
  // the window); read only for hashed places.
  std::unique_ptr<std::int32_t[]> prev_;
  std::vector<Symbol> symbols_;
  std::array<std::uint32_t, kLitLenCodes> lit_freq_{};
  std::array<std::uint32_t, kDistCodes> dist_freq_{};
  std::size_t block_start_ = 0;
};

}  // namespace

void compress(std::size_t history, std::span<const std::uint8_t> data, bool last,
              const Search& search, std::vector<std::uint8_t>& out) {
  const std::size_t kept = std::min(history, kWindow);
  const std::uint8_t* base = data.data() - kept;
  Encoder(base, kept, kept + data.size(), last, search, out).run();
}

}  // namespace orvane::pixels::deflater
