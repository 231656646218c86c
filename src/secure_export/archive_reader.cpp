// The decrypting reader: one frame of plaintext at a time, each authenticated before use.
#include "secure_export/archive_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.hpp"
#include "secure_export/secret_wipe.hpp"

namespace qorm {

namespace {

constexpr const char* truncated_text = "The encrypted archive is truncated.";

std::uint32_t get_u32(const unsigned char* in) {
  return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
         std::uint32_t{in[3]};
}

}  // namespace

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

EncryptedArchiveReader::EncryptedArchiveReader(int fd, ArchiveCipher cipher)
    : fd_(fd),
      cipher_(std::move(cipher)),
      sealed_(archive_frame_size + archive_tag_size),
      plaintext_(archive_frame_size) {}

EncryptedArchiveReader::~EncryptedArchiveReader() {
  wipe_bytes(plaintext_.data(), plaintext_.size());
}

Result<std::size_t> EncryptedArchiveReader::read_archive_frames(std::span<unsigned char> out) {
  if (out.empty()) return std::size_t{0};
  while (!finished_ && position_ == frame_size_) {
    if (Status fetched = next_frame(); !fetched) return fetched.take_error();
  }
  if (finished_) return std::size_t{0};
  const std::size_t taken = std::min(out.size(), frame_size_ - position_);
  std::copy_n(plaintext_.begin() + static_cast<std::ptrdiff_t>(position_), taken, out.begin());
  position_ += taken;
  return taken;
}

Status EncryptedArchiveReader::next_frame() {
  wipe_bytes(plaintext_.data(), frame_size_);
  frame_size_ = 0;
  position_ = 0;
  std::array<unsigned char, 4> word{};
  auto got = read_exact(fd_, word);
  if (!got || !*got) return fail(truncated_text);
  const std::uint32_t length = get_u32(word.data());
  if (length > archive_frame_size) return fail("The encrypted archive has an invalid frame.");
  const std::span<unsigned char> sealed(sealed_.data(), std::size_t{length} + archive_tag_size);
  got = read_exact(fd_, sealed);
  if (!got || !*got) return fail(truncated_text);
  if (Status opened = open_frame(cipher_, counter_, length, sealed, plaintext_.data()); !opened) {
    return opened;
  }
  if (counter_ == archive_last_counter) {
    wipe_bytes(plaintext_.data(), length);
    return fail(archive_too_large_text);
  }
  ++counter_;
  frame_size_ = length;
  if (length > 0) return {};
  unsigned char extra = 0;
  auto trailing = read_exact(fd_, {&extra, 1});
  if (!trailing) return trailing.take_error();
  if (*trailing) return fail("The encrypted archive has unexpected trailing data.");
  finished_ = true;
  return {};
}

}  // namespace qorm
