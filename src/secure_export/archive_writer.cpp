// The encrypting writer: buffers plaintext and seals it frame by frame.
#include "secure_export/archive_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.hpp"
#include "secure_export/secret_wipe.hpp"

namespace qorm {

Status write_all_bytes(int fd, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (written == 0) return fail("failed to write whole buffer");
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

EncryptedArchiveWriter::EncryptedArchiveWriter(int fd, ArchiveCipher cipher)
    : fd_(fd),
      cipher_(std::move(cipher)),
      plaintext_(archive_frame_size),
      sealed_(archive_frame_size + 4 + archive_tag_size) {}

EncryptedArchiveWriter::~EncryptedArchiveWriter() {
  wipe_bytes(plaintext_.data(), plaintext_.size());
}

Status EncryptedArchiveWriter::write_archive_bytes(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const std::size_t taken = std::min(bytes.size(), archive_frame_size - buffered_);
    std::copy_n(bytes.begin(), taken, plaintext_.begin() + static_cast<std::ptrdiff_t>(buffered_));
    buffered_ += taken;
    bytes = bytes.subspan(taken);
    if (buffered_ == archive_frame_size) {
      if (Status sealed = seal_archive_frame(false); !sealed) return sealed;
    }
  }
  return {};
}

Status EncryptedArchiveWriter::finish() {
  if (buffered_ > 0) {
    if (Status sealed = seal_archive_frame(false); !sealed) return sealed;
  }
  return seal_archive_frame(true);
}

Status EncryptedArchiveWriter::seal_archive_frame(bool final_frame) {
  const std::span<const unsigned char> plaintext(plaintext_.data(), final_frame ? 0 : buffered_);
  Status sealed = seal_frame(cipher_, counter_, final_frame, plaintext, sealed_.data());
  wipe_bytes(plaintext_.data(), buffered_);
  buffered_ = 0;
  if (!sealed) return sealed;
  const std::size_t size = 4 + plaintext.size() + archive_tag_size;
  if (Status written = write_all_bytes(fd_, {sealed_.data(), size}); !written) return written;
  if (counter_ == archive_last_counter) return fail(archive_too_large_text);
  ++counter_;
  return {};
}

}  // namespace qorm
