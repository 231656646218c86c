// The encrypting writer: reads or copies each frame's plaintext in place, seals it there and
// writes it.
#include "secure_export/archive_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.hpp"
#include "secure_export/secret_wipe.hpp"

namespace qorm {

namespace {

// Frames per write: one. Batches of 16 frames per read and per write measured slower on a disk
// and no faster in memory.
constexpr std::size_t frames_per_write = 1;

}  // namespace

// A write that returns 0 for a non-empty buffer fails instead of looping forever; a short write
// moves the span on, so 3,000 of 4,096 bytes written leaves 1,096 for the next call.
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

// With frames_per_write at 1, out_ holds exactly one frame slot.
EncryptedArchiveWriter::EncryptedArchiveWriter(int fd, ArchiveCipher cipher)
    : fd_(fd), cipher_(std::move(cipher)), out_(frames_per_write * archive_frame_slot) {}

EncryptedArchiveWriter::~EncryptedArchiveWriter() {
  wipe_bytes(frame_plaintext(), buffered_);
}

Status EncryptedArchiveWriter::write_archive_bytes(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    // Only the room left in the frame is taken: with 65,000 bytes buffered and 2,000 offered, 536
    // complete and seal the frame, and the other 1,464 start the next.
    const std::size_t taken = std::min(bytes.size(), archive_frame_size - buffered_);
    std::copy_n(bytes.begin(), taken, frame_plaintext() + buffered_);
    buffered_ += taken;
    bytes = bytes.subspan(taken);
    if (buffered_ == archive_frame_size) {
      if (Status sealed = seal_archive_frame(false); !sealed) return sealed;
    }
  }
  return {};
}

Result<std::size_t> EncryptedArchiveWriter::read_file_bytes(int file, std::size_t most) {
  // A full frame is sealed at once, so `wanted` is 0 only for a `most` of 0, which returns 0 like
  // the file's end.
  const std::size_t wanted = std::min(most, archive_frame_size - buffered_);
  if (wanted == 0) return std::size_t{0};
  ssize_t got = 0;
  do {
    got = ::read(file, frame_plaintext() + buffered_, wanted);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(last_os_error());
  buffered_ += static_cast<std::size_t>(got);
  if (buffered_ == archive_frame_size) {
    if (Status sealed = seal_archive_frame(false); !sealed) return sealed.take_error();
  }
  return static_cast<std::size_t>(got);
}

// A partial frame goes out as a data frame first; the final frame then carries no plaintext.
Status EncryptedArchiveWriter::finish() {
  if (buffered_ > 0) {
    if (Status sealed = seal_archive_frame(false); !sealed) return sealed;
  }
  if (Status sealed = seal_archive_frame(true); !sealed) return sealed;
  return write_sealed();
}

// The length word sits at `frame` and the plaintext after it, so seal_frame encrypts in place; on
// failure the plaintext is wiped.
Status EncryptedArchiveWriter::seal_archive_frame(bool final_frame) {
  unsigned char* frame = out_.data() + sealed_;
  const std::span<const unsigned char> plaintext(frame + 4, final_frame ? 0 : buffered_);
  Status sealed = seal_frame(cipher_, counter_, final_frame, plaintext, frame);
  if (!sealed) {
    wipe_bytes(frame + 4, buffered_);
    buffered_ = 0;
    return sealed;
  }
  buffered_ = 0;
  // A full frame advances by 4 + 65,536 + archive_tag_size bytes.
  sealed_ += 4 + plaintext.size() + archive_tag_size;
  // The counter is checked after sealing, so it never wraps to 0.
  if (counter_ == archive_last_counter) return fail(archive_too_large_text);
  ++counter_;
  // Room for one more whole frame, or out with what is sealed.
  if (out_.size() - sealed_ < archive_frame_slot) return write_sealed();
  return {};
}

Status EncryptedArchiveWriter::write_sealed() {
  const std::span<const unsigned char> batch(out_.data(), sealed_);
  sealed_ = 0;
  return write_all_bytes(fd_, batch);
}

}  // namespace qorm
