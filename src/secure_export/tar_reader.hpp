// Reading the restore's tar stream from the decrypting reader: one entry at a time, every
// header's checksum verified, GNU long names of bounded size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/result.hpp"
#include "secure_export/archive_limits.hpp"
#include "secure_export/archive_reader.hpp"
#include "secure_export/tar_header.hpp"

namespace qorm {

inline constexpr const char* unsafe_entry_text =
    "The archive contains an unsafe entry or exceeds the supported size.";

struct TarEntry {
  char type = 0;
  std::string path;  // may hold any byte but NUL; the caller judges it
  std::uint64_t size = 0;
};

class TarReader {
 public:
  explicit TarReader(EncryptedArchiveReader& source) : source_(source) {}

  // The next entry, or none at the first zero block or where the stream ends before a header.
  // The previous entry's data must have been read (or skipped) completely.
  Result<std::optional<TarEntry>> next_entry();

  // The next piece of the current entry's data, a view into the decrypted frame valid until
  // the next read; empty when the data is used up (its padding is then skipped).
  Result<std::span<const unsigned char>> read_data_view();

  // Reads whatever follows the end of the entries; fails unless it is all zero.
  Status drain_zeros();

 private:
  Status read_block(std::span<unsigned char> out);
  Result<bool> read_header_block(TarBlock& block);

  EncryptedArchiveReader& source_;
  std::uint64_t data_left_ = 0;
  std::uint64_t padding_left_ = 0;
};

}  // namespace qorm
