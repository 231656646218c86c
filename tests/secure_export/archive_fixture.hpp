// Sealing and opening plaintext streams, crafted tar streams and small run folders for the
// archive tests.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "runner/run_record.hpp"
#include "secure_export/archive_cipher.hpp"
#include "secure_export/archive_reader.hpp"
#include "secure_export/archive_writer.hpp"
#include "secure_export/random_id.hpp"
#include "secure_export/tar_header.hpp"
#include "support/temp_folder.hpp"

namespace qorm::testing {

inline constexpr std::string_view test_password = "correct horse battery";

// Every regular file below `folder` with its bytes, by relative path.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), folder).string()] = read_text(entry.path());
    }
  }
  return files;
}

inline ArchiveHeader random_header() {
  std::array<unsigned char, 24> random{};
  EXPECT_TRUE(fill_random(random));
  return make_archive_header(std::span(random).first<16>(), std::span(random).last<8>());
}

// One key for the crafted archives of a test process, derived once: Argon2 with 64 MiB takes
// up to a second on a busy machine, and the restore's checks do not depend on the key.
inline const ArchiveKey& crafted_key() {
  static const ArchiveKey key = [] {
    ArchiveKey derived{};
    EXPECT_TRUE(derive_archive_key(test_password, random_header(), derived));
    return derived;
  }();
  return key;
}

inline Result<ArchiveCipher> crafted_cipher(const ArchiveHeader& header) {
  return key_archive_cipher(crafted_key(), header);
}

// Writes header and frames of `plaintext` to `file`, keyed with the password (or, when it is
// empty, with the crafted key).
inline void seal_stream(const std::filesystem::path& file, std::string_view plaintext,
                        std::string_view password = {}) {
  const ArchiveHeader header = random_header();
  auto cipher = password.empty() ? crafted_cipher(header) : derive_archive_cipher(password, header);
  ASSERT_TRUE(cipher) << cipher.error();
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all_bytes(fd, header));
  {
    EncryptedArchiveWriter writer(fd, std::move(cipher).value());
    Status written = writer.write_archive_bytes(
        {reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size()});
    ASSERT_TRUE(written) << written.error();
    Status finished = writer.finish();
    ASSERT_TRUE(finished) << finished.error();
  }
  ::close(fd);
}

// Writes header and frames of `plaintext` sealed with the crafted key by OpenSSL directly, as a
// second writer of the format would: data frames of 65,536 bytes and a shorter last one, then
// the empty final frame. Nothing of the program's own writer is used.
inline void seal_independently(const std::filesystem::path& file, std::string_view plaintext) {
  const ArchiveHeader header = random_header();
  std::string out(reinterpret_cast<const char*>(header.data()), header.size());
  auto word = [](std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
  };
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  ASSERT_NE(context, nullptr);
  std::uint32_t counter = 0;
  for (std::size_t at = 0;; ++counter) {
    const std::size_t length = std::min<std::size_t>(65536, plaintext.size() - at);
    // Nonce: the header's 8-byte prefix and the counter; associated data: header, counter,
    // length word.
    const std::string nonce =
        std::string(reinterpret_cast<const char*>(header.data()) + 24, 8) + word(counter);
    const std::string associated = std::string(reinterpret_cast<const char*>(header.data()), 32) +
                                   word(counter) + word(static_cast<std::uint32_t>(length));
    std::string sealed(length + 16, '\0');
    int written = 0, ignored = 0;
    auto* sealed_bytes = reinterpret_cast<unsigned char*>(sealed.data());
    ASSERT_EQ(EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, crafted_key().data(),
                                 reinterpret_cast<const unsigned char*>(nonce.data())),
              1);
    ASSERT_EQ(EVP_EncryptUpdate(context, nullptr, &ignored,
                                reinterpret_cast<const unsigned char*>(associated.data()),
                                static_cast<int>(associated.size())),
              1);
    if (length > 0) {
      ASSERT_EQ(EVP_EncryptUpdate(context, sealed_bytes, &written,
                                  reinterpret_cast<const unsigned char*>(plaintext.data() + at),
                                  static_cast<int>(length)),
                1);
    }
    ASSERT_EQ(EVP_EncryptFinal_ex(context, sealed_bytes + written, &ignored), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, sealed_bytes + length), 1);
    out += word(static_cast<std::uint32_t>(length)) + sealed;
    if (length == 0) break;
    at += length;
  }
  EVP_CIPHER_CTX_free(context);
  write_text(file, out);
}

// One regular-file entry (with a long-name entry first when the path needs one).
inline std::string tar_file(std::string_view path, std::string_view data, char type = '0') {
  std::string out;
  auto block = [&](const TarBlock& b) { out.append(reinterpret_cast<const char*>(b.data()), 512); };
  auto pad = [&](std::size_t size) { out.append(tar_padding(size), '\0'); };
  if (path.size() >= tar_name_size) {
    TarHeaderFields name;
    name.name = tar_long_name_marker;
    name.type = tar_long_name_type;
    name.size = path.size() + 1;
    block(make_tar_header(name));
    out.append(path);
    out += '\0';
    pad(path.size() + 1);
  }
  TarHeaderFields fields;
  fields.name = path;
  fields.type = type;
  fields.mode = 0644;
  fields.size = data.size();
  block(make_tar_header(fields));
  out.append(data);
  pad(data.size());
  return out;
}

// `entry` with the checksum of its first 512-byte block computed anew, as six octal digits, for
// a header whose bytes a test has changed.
inline std::string with_checksum(std::string entry) {
  std::fill_n(entry.begin() + 148, 8, ' ');
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(entry[i]);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06o", sum);
  entry.replace(148, 6, digits);
  return entry;
}

// One regular-file entry with a POSIX ustar header, written here field by field rather than by
// the program's header builder: `prefix` and `name` go in their own fields.
inline std::string ustar_file(std::string_view prefix, std::string_view name,
                              std::string_view data) {
  std::string header(512, '\0');
  auto octal = [&](std::size_t at, std::size_t width, std::uint64_t value) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
    header.replace(at, width - 1, digits);
  };
  header.replace(0, name.size(), name);
  octal(100, 8, 0644);
  octal(108, 8, 1000);
  octal(116, 8, 1000);
  octal(124, 12, data.size());
  octal(136, 12, 1735787045);
  header[156] = '0';
  header.replace(257, 8, std::string_view("ustar\00000", 8));  // "ustar", NUL, version "00"
  header.replace(345, prefix.size(), prefix);
  std::string out = with_checksum(header) + std::string(data);
  out.append(tar_padding(data.size()), '\0');
  return out;
}

inline std::string tar_end() {
  return std::string(1024, '\0');
}

// A run record of a completed quick run, as the export finds it.
inline std::string record_text() {
  Manifest record;
  record.mode = RunMode::quick;
  record.finished_at = 1735787045;
  record.started_at = 1735786000;
  record.gui_version = "1.0.0-beta";
  record.status = RunStatus::completed;
  return run_record_text(record);
}

// A small run folder with a record, nested measurement files and a long path.
inline void make_run_folder(const std::filesystem::path& run) {
  write_text(run / "qorm-gui-run.json", record_text());
  write_text(run / "load" / "m1" / "plotter.txt", "name value\n");
  write_text(run / "load" / "m1" / "processed" / "memory_curves.csv", "ratio,bw,lat\n100,1,2\n");
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  write_text(run / "load" / "m1" / "raw.bin", big);
  write_text(run / std::string(120, 'x') / "long-named-file.txt", "long\n");
  write_text(run / "empty.txt", "");
}

}  // namespace qorm::testing
