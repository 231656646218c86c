// The decrypting reader: one frame of plaintext at a time, each authenticated before use; the
// sealed frames are read ahead in large pieces.
#include "secure_export/archive_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/os_error.hpp"
#include "secure_export/archive_writer.hpp"
#include "secure_export/secret_wipe.hpp"

namespace qorm {

namespace {

constexpr const char* truncated_text = "The encrypted archive is truncated.";

// The inverse of put_u32 in the cipher: big-endian, so the bytes 00 00 01 00 read as 256.
std::uint32_t get_u32(const unsigned char* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
         std::uint32_t{in[3]};
}

}  // namespace

// Returns true once `out` is full, and false if end of file comes first, with the bytes read so
// far already consumed. A read interrupted by a signal is retried.
Result<bool> read_exact(int fd, std::span<unsigned char> out) {
  while (!out.empty()) {
    const ssize_t got = ::read(fd, out.data(), out.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (got == 0) return false;
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

// The sealed buffer starts at one frame slot and grows in have_sealed. The plaintext buffer holds
// exactly one frame.
EncryptedArchiveReader::EncryptedArchiveReader(int fd, ArchiveCipher cipher)
    : fd_(fd),
      cipher_(std::move(cipher)),
      sealed_(archive_frame_slot),
      plaintext_(archive_frame_size) {}

// Only the current frame's bytes can still hold plaintext, because next_frame wipes each frame
// before reusing the buffer.
EncryptedArchiveReader::~EncryptedArchiveReader() {
  wipe_bytes(plaintext_.data(), frame_size_);
}

// The view points into the frame buffer and stays valid only until a later call fetches the next
// frame. An empty view means the final frame has been read, or that `most` was zero.
Result<std::span<const unsigned char>> EncryptedArchiveReader::read_archive_view(std::size_t most) {
  if (most == 0) return std::span<const unsigned char>();
  while (!finished_ && position_ == frame_size_) {
    if (Status fetched = next_frame(); !fetched) return fetched.take_error();
  }
  if (finished_) return std::span<const unsigned char>();
  const std::size_t taken = std::min(most, frame_size_ - position_);
  const std::span<const unsigned char> view(plaintext_.data() + position_, taken);
  position_ += taken;
  return view;
}

Result<std::size_t> EncryptedArchiveReader::read_archive_frames(std::span<unsigned char> out) {
  auto view = read_archive_view(out.size());
  if (!view) return view.take_error();
  std::copy(view->begin(), view->end(), out.begin());
  return view->size();
}

// Whether `size` sealed bytes are at hand, reading more when not; false at an end of file
// before that. The read-ahead starts at one frame and doubles whenever a read has filled it, up
// to frames_read_ahead frames: a small archive never pays for the whole buffer.
Result<bool> EncryptedArchiveReader::have_sealed(std::size_t size) {
  if (end_ - start_ >= size) return true;
  // Computed before the compaction: a buffer that the last read filled to its end suggests the
  // data comes faster than the buffer holds, so it grows.
  const bool filled = end_ == sealed_.size();
  // Unread bytes are moved to the front, so that `size` bytes can always be gathered from
  // `start_`.
  std::memmove(sealed_.data(), sealed_.data() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
  if (filled && sealed_.size() < frames_read_ahead * archive_frame_slot) {
    sealed_.resize(std::min(2 * sealed_.size(), frames_read_ahead * archive_frame_slot));
  }
  // One read may bring more than `size` bytes; the extra bytes stay buffered for the following
  // frames.
  while (end_ < size) {
    const ssize_t got = ::read(fd_, sealed_.data() + end_, sealed_.size() - end_);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (got == 0) return false;
    end_ += static_cast<std::size_t>(got);
  }
  return true;
}

Status EncryptedArchiveReader::next_frame() {
  // The previous frame's plaintext is wiped before its buffer is reused or an error is returned.
  wipe_bytes(plaintext_.data(), frame_size_);
  frame_size_ = 0;
  position_ = 0;
  auto got = have_sealed(4);
  if (!got || !*got) return fail(truncated_text);
  const std::uint32_t length = get_u32(sealed_.data() + start_);
  // Checked before the frame is fetched, so a frame needs at most 4 + 65536 + 16 bytes.
  if (length > archive_frame_size) return fail("The encrypted archive has an invalid frame.");
  const std::size_t size = 4 + std::size_t{length} + archive_tag_size;
  got = have_sealed(size);
  if (!got || !*got) return fail(truncated_text);
  const std::span<const unsigned char> sealed(sealed_.data() + start_ + 4, size - 4);
  // The expected counter is part of both the nonce and the associated data, so a dropped or
  // reordered frame fails here.
  if (Status opened = open_frame(cipher_, counter_, length, sealed, plaintext_.data()); !opened) {
    return opened;
  }
  start_ += size;
  // A frame opened at the last counter cannot be followed, because the counter would wrap and
  // repeat a nonce.
  if (counter_ == archive_last_counter) {
    wipe_bytes(plaintext_.data(), length);
    return fail(archive_too_large_text);
  }
  ++counter_;
  frame_size_ = length;
  // A length word of zero marks the final frame, after which the file must end.
  if (length > 0) return {};
  // The end is checked in two places: first in the buffer, then with one more read from the file.
  if (end_ > start_) return fail("The encrypted archive has unexpected trailing data.");
  unsigned char extra = 0;
  auto trailing = read_exact(fd_, {&extra, 1});
  if (!trailing) return trailing.take_error();
  if (*trailing) return fail("The encrypted archive has unexpected trailing data.");
  finished_ = true;
  return {};
}

}  // namespace qorm
