// Fuzzes the restore of an encrypted archive: the input is the decrypted tar stream, sealed with a
// fixed key that the restore receives through its cipher hook, so every input reaches the tar
// reader and the entry checks.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <system_error>

#include "fuzz_check.hpp"
#include "runner/run_record.hpp"
#include "secure_export/archive_cipher.hpp"
#include "secure_export/archive_limits.hpp"
#include "secure_export/archive_restore.hpp"
#include "secure_export/archive_writer.hpp"

namespace {

namespace fs = std::filesystem;

const qorm::ArchiveKey fixed_key = [] {
  qorm::ArchiveKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 37 + 11);
  return key;
}();

qorm::ArchiveHeader fixed_header() {
  const std::array<unsigned char, qorm::archive_salt_size> salt{1, 2,  3,  4,  5,  6,  7,  8,
                                                                9, 10, 11, 12, 13, 14, 15, 16};
  const std::array<unsigned char, qorm::archive_prefix_size> prefix{21, 22, 23, 24, 25, 26, 27, 28};
  return qorm::make_archive_header(salt, prefix);
}

// A folder of this process holding the archive file and the workspace root, and nothing else.
// A tmpfs when there is one: the restore syncs its file system before each move.
struct Sandbox {
  fs::path folder, root, archive;

  Sandbox() {
    std::string pattern =
        (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
        "qorm-restore-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    folder = pattern;
    root = folder / "workspace";
    archive = folder / "archive.qormenc";
    fs::create_directory(root);
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

Sandbox& sandbox() {
  static Sandbox made;
  return made;
}

void write_archive(const fs::path& file, std::span<const unsigned char> plaintext) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  const qorm::ArchiveHeader header = fixed_header();
  FUZZ_CHECK(qorm::write_all_bytes(fd, header));
  auto cipher = qorm::key_archive_cipher(fixed_key, header);
  FUZZ_CHECK(cipher);
  {
    qorm::EncryptedArchiveWriter writer(fd, std::move(cipher).value());
    FUZZ_CHECK(writer.write_archive_bytes(plaintext));
    FUZZ_CHECK(writer.finish());
  }
  ::close(fd);
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Everything below `run` is a real folder or a regular file, never a link, pipe or device, and
// neither the files nor the folders exceed their limit.
void check_only_files_and_folders(const fs::path& run) {
  std::uint64_t files = 0, folders = 0;
  for (const auto& entry : fs::recursive_directory_iterator(run)) {
    struct stat info {};
    FUZZ_CHECK(::lstat(entry.path().c_str(), &info) == 0);
    FUZZ_CHECK(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
    ++(S_ISREG(info.st_mode) ? files : folders);
  }
  FUZZ_CHECK(files <= qorm::archive_max_files && folders <= qorm::archive_max_folders);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sandbox& box = sandbox();
  write_archive(box.archive, {data, size});
  auto restored = qorm::restore_encrypted_archive(
      box.archive,
      [](const qorm::ArchiveHeader& header) { return qorm::key_archive_cipher(fixed_key, header); },
      box.root);

  // Nothing beside the workspace; in it, no temporary folder and at most the one restored run.
  FUZZ_CHECK(names_in(box.folder) == (std::set<std::string>{"archive.qormenc", "workspace"}));
  const std::set<std::string> runs = names_in(box.root);
  if (!restored) {
    FUZZ_CHECK(!restored.error().empty());
    FUZZ_CHECK(runs.empty());
    return 0;
  }
  FUZZ_CHECK(restored->parent_path() == box.root);
  FUZZ_CHECK(runs == std::set<std::string>{restored->filename().string()});
  FUZZ_CHECK(restored->filename().string().starts_with("measuring_gui_"));
  FUZZ_CHECK(qorm::has_run_record(*restored));
  check_only_files_and_folders(*restored);
  fs::remove_all(*restored);
  return 0;
}
