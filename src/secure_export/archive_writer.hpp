// The encrypting writer: plaintext in, sealed 64 KiB frames out to a file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "secure_export/archive_cipher.hpp"

namespace qorm {

// One sealed frame at most: length word, 65,536 bytes of ciphertext, tag.
inline constexpr std::size_t archive_frame_slot = 4 + archive_frame_size + archive_tag_size;

class EncryptedArchiveWriter {
 public:
  // Writes to `fd` (not owned), which must already hold the header.
  EncryptedArchiveWriter(int fd, ArchiveCipher cipher);
  ~EncryptedArchiveWriter();
  EncryptedArchiveWriter(const EncryptedArchiveWriter&) = delete;
  EncryptedArchiveWriter& operator=(const EncryptedArchiveWriter&) = delete;

  // Appends bytes; every full 65,536 bytes are sealed as a data frame.
  Status write_archive_bytes(std::span<const unsigned char> bytes);

  // Reads at most `most` bytes of `file` straight into the frame being filled (no copy on the
  // way) and appends them; the number read, 0 at the file's end. Interrupted reads are retried.
  Result<std::size_t> read_file_bytes(int file, std::size_t most);

  // Seals what is buffered as the last data frame, then the final frame.
  Status finish();

 private:
  Status seal_archive_frame(bool final_frame);
  Status write_sealed();
  unsigned char* frame_plaintext() { return out_.data() + sealed_ + 4; }

  int fd_;
  ArchiveCipher cipher_;
  // Sealed frames waiting to be written, then the frame being filled: its plaintext sits where
  // its ciphertext will be and is encrypted in place, so no plaintext outlives its frame and
  // nothing is copied between the two.
  std::vector<unsigned char> out_;
  std::size_t sealed_ = 0;
  std::size_t buffered_ = 0;
  std::uint32_t counter_ = 0;
};

// Writes all of `bytes` to `fd`, retrying interrupted and partial writes.
Status write_all_bytes(int fd, std::span<const unsigned char> bytes);

}  // namespace qorm
