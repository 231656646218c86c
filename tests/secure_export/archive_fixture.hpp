// Sealing and opening plaintext streams, crafted tar streams and small run folders for the
// archive tests.
#pragma once

#include <fcntl.h>
#include <unistd.h>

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
