// Argon2id key derivation and the AES-256-GCM frames of the encrypted archive.
#include "secure_export/archive_cipher.hpp"

#include <argon2.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

#include "secure_export/secret_wipe.hpp"

namespace qorm {

namespace {

// Argon2id memory cost in KiB: 65536 KiB is the 64 MiB the header states. These three costs feed
// the key, so changing any one of them derives a different key and archives written before would
// no longer open.
constexpr std::uint32_t argon2_memory_kib = 65536;
constexpr std::uint32_t argon2_passes = 3;
constexpr std::uint32_t argon2_lanes = 1;
// The 12-byte GCM nonce is the header's 8-byte prefix followed by the 4-byte big-endian frame
// counter, so within one archive each counter value gives a distinct nonce.
constexpr std::size_t nonce_size = 12;
// The 32-byte header plus two 4-byte words, the counter and the length, gives 40 bytes.
constexpr std::size_t associated_size = archive_header_size + 8;

// Big-endian: for example 0x00010203 is written as the bytes 00 01 02 03, the order get_u32 in the
// reader reads back.
void put_u32(unsigned char* out, std::uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

// The frame's nonce (prefix + counter) and associated data (header + counter + length word).
struct FrameInputs {
  std::array<unsigned char, nonce_size> nonce{};
  std::array<unsigned char, associated_size> associated{};
};

// The nonce prefix is read after the magic and the salt, at header bytes 24 to 31. Authenticating
// the counter and the length word along with the whole header means that a frame which is moved,
// reordered, given another length word or taken from another archive fails at open_frame.
FrameInputs frame_inputs(const ArchiveHeader& header, std::uint32_t counter, std::uint32_t length) {
  FrameInputs inputs;
  std::copy_n(header.begin() + archive_magic.size() + archive_salt_size, archive_prefix_size,
              inputs.nonce.begin());
  put_u32(inputs.nonce.data() + archive_prefix_size, counter);
  std::copy(header.begin(), header.end(), inputs.associated.begin());
  put_u32(inputs.associated.data() + archive_header_size, counter);
  put_u32(inputs.associated.data() + archive_header_size + 4, length);
  return inputs;
}

// Each UTF-8 sequence has exactly one byte that is not of the form 10xxxxxx, so this counts
// characters. For example "é" is 2 bytes and counts 1.
std::size_t scalar_count(std::string_view text) {
  // Valid UTF-8 arrives from the page; continuation bytes are not counted.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

void CipherContextFree::operator()(EVP_CIPHER_CTX* context) const {
  EVP_CIPHER_CTX_free(context);
}

// The layout is magic at bytes 0 to 7, salt at 8 to 23 and prefix at 24 to 31, which fills all 32
// bytes.
ArchiveHeader make_archive_header(std::span<const unsigned char, archive_salt_size> salt,
                                  std::span<const unsigned char, archive_prefix_size> prefix) {
  ArchiveHeader header{};
  std::copy(archive_magic.begin(), archive_magic.end(), header.begin());
  std::copy(salt.begin(), salt.end(), header.begin() + archive_magic.size());
  std::copy(prefix.begin(), prefix.end(),
            header.begin() + archive_magic.size() + archive_salt_size);
  return header;
}

// The two bounds use different units. Twelve 3-byte characters are 36 bytes and pass, while 11
// ASCII characters fail even though they are few bytes.
bool archive_password_allowed(std::string_view password) {
  return scalar_count(password) >= 12 && password.size() <= 1024;
}

// The salt is taken from header bytes 8 to 23. On failure the key is wiped, so a caller never
// receives partial output.
Status derive_archive_key(std::string_view password, const ArchiveHeader& header, ArchiveKey& key) {
  const int derived = argon2id_hash_raw(
      argon2_passes, argon2_memory_kib, argon2_lanes, password.data(), password.size(),
      header.data() + archive_magic.size(), archive_salt_size, key.data(), key.size());
  if (derived != ARGON2_OK) {
    wipe_bytes(key.data(), key.size());
    return fail("Could not derive the encryption key.");
  }
  return {};
}

// Both contexts get the key now but no IV. Each frame later sets only its nonce through an Init
// call with a null cipher and key, which is why the caller can wipe the key right after this
// returns.
Result<ArchiveCipher> key_archive_cipher(const ArchiveKey& key, const ArchiveHeader& header) {
  ArchiveCipher cipher;
  cipher.header = header;
  cipher.sealing.reset(EVP_CIPHER_CTX_new());
  cipher.opening.reset(EVP_CIPHER_CTX_new());
  const bool keyed = cipher.sealing && cipher.opening &&
                     EVP_EncryptInit_ex(cipher.sealing.get(), EVP_aes_256_gcm(), nullptr,
                                        key.data(), nullptr) == 1 &&
                     EVP_DecryptInit_ex(cipher.opening.get(), EVP_aes_256_gcm(), nullptr,
                                        key.data(), nullptr) == 1;
  if (!keyed) return fail("Could not derive the encryption key.");
  return cipher;
}

// The password rule is checked before the costly derivation. The key is wiped on every path after
// derivation, whether keying succeeded or not.
Result<ArchiveCipher> derive_archive_cipher(std::string_view password,
                                            const ArchiveHeader& header) {
  if (!archive_password_allowed(password)) return fail(archive_password_text);
  ArchiveKey key{};
  if (Status derived = derive_archive_key(password, header, key); !derived) {
    return derived.take_error();
  }
  auto cipher = key_archive_cipher(key, header);
  wipe_bytes(key.data(), key.size());
  return cipher;
}

// The output is the 4-byte length word, then the ciphertext, then the 16-byte tag. GCM ciphertext
// is as long as the plaintext, so the tag starts at out + 4 + plaintext.size().
Status seal_frame(ArchiveCipher& cipher, std::uint32_t counter, bool final_frame,
                  std::span<const unsigned char> plaintext, unsigned char* out) {
  const auto length = static_cast<std::uint32_t>(final_frame ? 0 : plaintext.size());
  // OpenSSL takes lengths as int, so a size beyond INT_MAX could not be passed without truncation.
  if (plaintext.size() > archive_frame_size || plaintext.size() > INT_MAX) {
    return fail("Could not encrypt the archive.");
  }
  const FrameInputs inputs = frame_inputs(cipher.header, counter, length);
  EVP_CIPHER_CTX* context = cipher.sealing.get();
  put_u32(out, length);
  int written = 0;
  int ignored = 0;
  // The nonce is set first, then the associated data is fed with a null output, then the data is
  // encrypted. For GCM the Final call writes no bytes, and only after it can the tag be read.
  const bool sealed =
      EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, inputs.nonce.data()) == 1 &&
      EVP_EncryptUpdate(context, nullptr, &ignored, inputs.associated.data(),
                        static_cast<int>(inputs.associated.size())) == 1 &&
      (plaintext.empty() || EVP_EncryptUpdate(context, out + 4, &written, plaintext.data(),
                                              static_cast<int>(plaintext.size())) == 1) &&
      EVP_EncryptFinal_ex(context, out + 4 + written, &ignored) == 1 &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, archive_tag_size,
                          out + 4 + plaintext.size()) == 1;
  if (!sealed) return fail("Could not encrypt the archive.");
  return {};
}

Status open_frame(ArchiveCipher& cipher, std::uint32_t counter, std::uint32_t length,
                  std::span<const unsigned char> sealed, unsigned char* plaintext) {
  // The tag must follow exactly `length` bytes of ciphertext. A length above one frame is refused
  // before anything is copied.
  if (sealed.size() != std::size_t{length} + archive_tag_size || length > archive_frame_size) {
    return fail(archive_damaged_text);
  }
  const FrameInputs inputs = frame_inputs(cipher.header, counter, length);
  EVP_CIPHER_CTX* context = cipher.opening.get();
  // OpenSSL reads the expected tag from a writable pointer without changing it.
  std::array<unsigned char, archive_tag_size> tag{};
  // The tag is the last 16 bytes of `sealed`.
  std::copy_n(sealed.data() + length, archive_tag_size, tag.begin());
  int written = 0;
  int ignored = 0;
  // The expected tag must be set before DecryptFinal, because that call does the verification and
  // fails on a mismatch.
  const bool opened =
      EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, inputs.nonce.data()) == 1 &&
      EVP_DecryptUpdate(context, nullptr, &ignored, inputs.associated.data(),
                        static_cast<int>(inputs.associated.size())) == 1 &&
      (length == 0 || EVP_DecryptUpdate(context, plaintext, &written, sealed.data(),
                                        static_cast<int>(length)) == 1) &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, archive_tag_size, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context, plaintext + written, &ignored) == 1;
  // The Update call has already written plaintext before authentication failed, so those
  // unauthenticated bytes are wiped.
  if (!opened) {
    wipe_bytes(plaintext, length);
    return fail(archive_damaged_text);
  }
  return {};
}

}  // namespace qorm
