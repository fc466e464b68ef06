// A deflate encoder (RFC 1951) for PNG scanlines. Its matches are found by a hash of their
// first six bytes, so that only repeats that long are ever looked at and taken: what zlib's
// strategy for filtered data takes (it leaves shorter repeats as literals, the better choice
// for the residuals of photographs), at a fraction of zlib's search, whose chains of
// three-byte hashes walk mostly past repeats too short to take. Runs
// and repeated rows (a plain background, a page of text) are found at once. Blocks are coded
// with Huffman codes of their own, the fixed code or stored, whichever is shortest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane::pixels::deflater {

// How hard the encoder searches.
struct Search {
  int chain = 64;  // candidates looked at for a match
  int good = 16;   // once a match is this long, a quarter of `chain` for the next
  int lazy = 24;   // a match this long is taken without looking one byte further
  int nice = 128;  // a match this long ends the search
  // A place whose best match is still shorter than `brief` after this many candidates is
  // searched no further.
  int brief_looks = 4;
  int brief = 10;
};

// The raw deflate of `data`, its matches reaching back into the `history` bytes that lie in
// memory right before it (up to 32 KiB of them are used, as a dictionary: what the stream's
// reader has already decoded), appended to `out`. A `last` stream ends with the final block;
// any other ends with an empty stored block on a byte boundary (as zlib's sync flush does),
// so that another stream can follow it as one.
void compress(std::size_t history, std::span<const std::uint8_t> data, bool last,
              const Search& search, std::vector<std::uint8_t>& out);

}  // namespace orvane::pixels::deflater
