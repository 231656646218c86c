// SipHash-1-3 over a byte stream fed in pieces, with the two 64-bit keys given at the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qorm {

class SipHasher13 {
 public:
  SipHasher13(std::uint64_t key0 = 0, std::uint64_t key1 = 0);

  // Appends bytes to the stream; the split into calls does not change the result.
  void write(std::string_view bytes);
  void write_u64_le(std::uint64_t value);

  // The 64-bit result over everything written so far (standard finalisation with the length).
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // bytes not yet making a full block, little-endian
  std::size_t tail_size_ = 0;
  std::uint64_t length_ = 0;  // bytes written in all
};

}  // namespace qorm
