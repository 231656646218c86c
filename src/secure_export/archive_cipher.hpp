// The encrypted archive's container: header, password rules, key derivation and the sealing and
// opening of one frame with AES-256-GCM.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "common/result.hpp"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace qorm {

inline constexpr std::string_view archive_magic = "QORMENC1";
inline constexpr std::size_t archive_header_size = 32;
inline constexpr std::size_t archive_salt_size = 16;
inline constexpr std::size_t archive_prefix_size = 8;
inline constexpr std::size_t archive_frame_size = 65536;
inline constexpr std::size_t archive_tag_size = 16;
inline constexpr std::uint32_t archive_last_counter = 4294967295u;

inline constexpr const char* archive_password_text =
    "Use a password of at least 12 characters, at most 1024 bytes.";
inline constexpr const char* archive_damaged_text =
    "The password is incorrect or the archive has been damaged.";
inline constexpr const char* archive_too_large_text = "Archive is too large.";

using ArchiveHeader = std::array<unsigned char, archive_header_size>;

// Magic, then `salt`, then `prefix`.
ArchiveHeader make_archive_header(std::span<const unsigned char, archive_salt_size> salt,
                                  std::span<const unsigned char, archive_prefix_size> prefix);

// The password rule: at least 12 Unicode scalar values, at most 1,024 UTF-8 bytes.
bool archive_password_allowed(std::string_view password);

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const;
};

// AES-256-GCM keyed with the derived key (the key itself is already wiped), with the header
// every frame authenticates.
struct ArchiveCipher {
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> sealing;
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> opening;
  ArchiveHeader header{};
};

using ArchiveKey = std::array<unsigned char, 32>;

// Argon2id (64 MiB, 3 passes, 1 lane) of the password with the header's salt into `key`.
Status derive_archive_key(std::string_view password, const ArchiveHeader& header, ArchiveKey& key);

// The cipher keyed with `key`; the caller wipes the key.
Result<ArchiveCipher> key_archive_cipher(const ArchiveKey& key, const ArchiveHeader& header);

// Checks the password rule, derives the key with Argon2id (64 MiB, 3 passes, 1 lane) from the
// password and the header's salt, and keys the cipher.
Result<ArchiveCipher> derive_archive_cipher(std::string_view password, const ArchiveHeader& header);

// The cipher for an archive's header: derive_archive_cipher with the password, or in tests and
// benchmarks a cipher keyed without the cost of Argon2.
using ArchiveCipherFor = std::function<Result<ArchiveCipher>(const ArchiveHeader&)>;

// Encrypts `plaintext` as frame `counter` into `out`: the 4-byte length word (0 for the final
// frame), the ciphertext and the tag. `out` must hold plaintext.size() + 20 bytes.
Status seal_frame(ArchiveCipher& cipher, std::uint32_t counter, bool final_frame,
                  std::span<const unsigned char> plaintext, unsigned char* out);

// Decrypts and authenticates frame `counter` with length word `length`: `sealed` holds the
// ciphertext and the tag, `plaintext` receives `length` bytes.
Status open_frame(ArchiveCipher& cipher, std::uint32_t counter, std::uint32_t length,
                  std::span<const unsigned char> sealed, unsigned char* plaintext);

}  // namespace qorm
