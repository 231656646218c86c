// The decrypting reader: sealed frames in from a file, authenticated plaintext out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "secure_export/archive_cipher.hpp"

namespace qorm {

class EncryptedArchiveReader {
 public:
  // Reads from `fd` (not owned), positioned just after the header.
  EncryptedArchiveReader(int fd, ArchiveCipher cipher);
  ~EncryptedArchiveReader();
  EncryptedArchiveReader(const EncryptedArchiveReader&) = delete;
  EncryptedArchiveReader& operator=(const EncryptedArchiveReader&) = delete;

  // Fills `out` from the current frame, fetching and authenticating the next frame when it is
  // used up; 0 only at the end of the stream (or for an empty `out`).
  Result<std::size_t> read_archive_frames(std::span<unsigned char> out);

  // The same without a copy: at most `most` bytes of the current frame, valid until the next
  // call; empty only at the end of the stream (or for `most` 0).
  Result<std::span<const unsigned char>> read_archive_view(std::size_t most);

  // Sealed frames read from the file at a time.
  static constexpr std::size_t frames_read_ahead = 16;

 private:
  Status next_frame();
  Result<bool> have_sealed(std::size_t size);

  int fd_;
  ArchiveCipher cipher_;
  // Sealed bytes read ahead; [start_, end_) is not yet opened.
  std::vector<unsigned char> sealed_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::vector<unsigned char> plaintext_;
  std::size_t frame_size_ = 0;
  std::size_t position_ = 0;
  std::uint32_t counter_ = 0;
  bool finished_ = false;
};

// Reads exactly `out.size()` bytes; false at an end of file before that.
Result<bool> read_exact(int fd, std::span<unsigned char> out);

}  // namespace qorm
