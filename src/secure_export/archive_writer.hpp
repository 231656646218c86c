// The encrypting writer: plaintext in, sealed 64 KiB frames out to a file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "secure_export/archive_cipher.hpp"

namespace qorm {

class EncryptedArchiveWriter {
 public:
  // Writes to `fd` (not owned), which must already hold the header.
  EncryptedArchiveWriter(int fd, ArchiveCipher cipher);
  ~EncryptedArchiveWriter();
  EncryptedArchiveWriter(const EncryptedArchiveWriter&) = delete;
  EncryptedArchiveWriter& operator=(const EncryptedArchiveWriter&) = delete;

  // Appends bytes; every full 65,536 bytes are sealed as a data frame.
  Status write_archive_bytes(std::span<const unsigned char> bytes);

  // Seals what is buffered as the last data frame, then the final frame.
  Status finish();

 private:
  Status seal_archive_frame(bool final_frame);

  int fd_;
  ArchiveCipher cipher_;
  std::vector<unsigned char> plaintext_;
  std::vector<unsigned char> sealed_;
  std::size_t buffered_ = 0;
  std::uint32_t counter_ = 0;
};

// Writes all of `bytes` to `fd`, retrying interrupted and partial writes.
Status write_all_bytes(int fd, std::span<const unsigned char> bytes);

}  // namespace qorm
