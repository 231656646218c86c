// The restore: entries are written only below the temporary folder's handle, as new regular
// files, and the folder moves into the workspace only when complete.
#include "secure_export/archive_restore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/file_handle.hpp"
#include "common/os_error.hpp"
#include "runner/run_names.hpp"
#include "runner/run_record.hpp"
#include "secure_export/archive_limits.hpp"
#include "secure_export/archive_writer.hpp"
#include "secure_export/random_id.hpp"
#include "secure_export/secret_wipe.hpp"
#include "secure_export/tar_header.hpp"
#include "secure_export/tar_reader.hpp"

namespace qorm {

namespace {

// Opens (creating when missing) each folder on the way to the entry below `top`, never
// following a link. Every folder it creates counts against the folder limit: a few hundred
// bytes of deep paths would otherwise make millions of folders.
Result<FileHandle> open_parent(int top, const std::vector<std::string_view>& parts,
                               ArchiveTally& tally) {
  FileHandle current(::dup(top));
  if (current.get() < 0) return fail(last_os_error());
  constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name(parts[i]);
    FileHandle next(::openat(current.get(), name.c_str(), folder_flags));
    if (next.get() < 0 && errno == ENOENT) {
      if (Status counted = tally.add_folder(); !counted) return counted.take_error();
      if (::mkdirat(current.get(), name.c_str(), 0777) != 0) return fail(last_os_error());
      next = FileHandle(::openat(current.get(), name.c_str(), folder_flags));
    }
    if (next.get() < 0) return fail(last_os_error());
    current = std::move(next);
  }
  return current;
}

// Writes one entry's data as a new file straight from the decrypted frames, and starts its
// way to disk; modes, owners and times of the entry are not applied.
Status write_entry(TarReader& tar, int top, const std::string& path, ArchiveTally& tally) {
  const auto parts = split_entry_path(path);
  auto parent = open_parent(top, parts, tally);
  if (!parent) return parent.take_error();
  const std::string name(parts.back());
  FileHandle file(::openat(parent->get(), name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return fail(last_os_error());
  for (;;) {
    auto got = tar.read_data_view();
    if (!got) return got.take_error();
    if (got->empty()) break;
    if (Status written = write_all_bytes(file.get(), *got); !written) return written;
  }
  // Only a hint; the folder is synced as a whole before it moves into place.
  ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(file.release()) != 0) return fail(last_os_error());
  return {};
}

Status restore_entries(TarReader& tar, int top) {
  ArchiveTally tally(unsafe_entry_text);
  for (;;) {
    auto entry = tar.next_entry();
    if (!entry) return entry.take_error();
    if (!*entry) return tar.drain_zeros();
    const TarEntry& found = **entry;
    if (Status counted = tally.add_file(found.size); !counted) return counted;
    const bool regular = found.type == tar_regular_type || found.type == '\0';
    const auto path = safe_entry_path(found.path);
    if (!regular || !path) return fail(unsafe_entry_text);
    if (Status written = write_entry(tar, top, *path, tally); !written) return written;
  }
}

// Reads the archive into the folder open at `top`; the restored run's name on success.
Result<std::string> fill_import_folder(const std::filesystem::path& archive,
                                       const ArchiveCipherFor& cipher_for, int top,
                                       const std::filesystem::path& folder) {
  // Non-blocking, so that a pipe chosen in the dialog cannot hold the restore (and with it the
  // workspace guard) in open() until something writes to it.
  FileHandle in(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (in.get() < 0) return fail(last_os_error());
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return fail(last_os_error());
  if (!S_ISREG(info.st_mode)) return fail(not_regular_archive_text);
  if (static_cast<std::uintmax_t>(info.st_size) > archive_max_file_size) {
    return fail("Archive exceeds the supported size.");
  }
  ArchiveHeader header{};
  auto got = read_exact(in.get(), header);
  if (!got) return got.take_error();
  if (!*got) return fail("failed to fill whole buffer");
  if (!std::equal(archive_magic.begin(), archive_magic.end(), header.begin())) {
    return fail("This is not a supported encrypted Qorm archive.");
  }
  auto cipher = cipher_for(header);
  if (!cipher) return cipher.take_error();
  EncryptedArchiveReader reader(in.get(), std::move(cipher).value());
  TarReader tar(reader);
  if (Status restored = restore_entries(tar, top); !restored) return restored.take_error();
  if (!has_run_record(folder)) return fail("The archive contains no valid Qorm run record.");
  // Every file and folder of the restored run on disk before the move, in one pass: a run never
  // appears half-written after a crash.
  while (::syncfs(top) != 0) {
    if (errno != EINTR) return fail(last_os_error());
  }
  auto id = random_hex_id();
  if (!id) return id.take_error();
  return check_imported_run(folder, *id);
}

std::atomic<int> forced_noreplace_error{0};

}  // namespace

// Never onto an existing folder, even an empty one. NFS, 9p and many FUSE mounts cannot rename
// that way and answer EINVAL (ENOSYS on old kernels): there the name is first claimed with a new
// empty folder, which fails when anything has it, and a plain rename replaces only that folder.
Status move_run_into_place(int root_fd, const std::string& from, const std::string& to) {
  int error = forced_noreplace_error.load();
  if (error == 0) {
    if (::renameat2(root_fd, from.c_str(), root_fd, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    error = errno;
  }
  if (error != EINVAL && error != ENOSYS) return fail(os_error_text(error));
  if (::mkdirat(root_fd, to.c_str(), 0700) != 0) return fail(last_os_error());
  if (::renameat(root_fd, from.c_str(), root_fd, to.c_str()) != 0) {
    error = errno;
    ::unlinkat(root_fd, to.c_str(), AT_REMOVEDIR);
    return fail(os_error_text(error));
  }
  return {};
}

void force_noreplace_rename_error(int error) {
  forced_noreplace_error.store(error);
}

Result<std::filesystem::path> restore_encrypted_archive(const std::filesystem::path& archive,
                                                        std::string_view password,
                                                        const std::filesystem::path& root) {
  return restore_encrypted_archive(
      archive,
      [password](const ArchiveHeader& header) { return derive_archive_cipher(password, header); },
      root);
}

Result<std::filesystem::path> restore_encrypted_archive(const std::filesystem::path& archive,
                                                        const ArchiveCipherFor& cipher_for,
                                                        const std::filesystem::path& root) {
  auto id = random_hex_id();
  if (!id) return id.take_error();
  FileHandle root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.get() < 0) return fail(last_os_error());
  const std::string temporary = ".qorm-import-" + *id;
  if (::mkdirat(root_fd.get(), temporary.c_str(), 0700) != 0) return fail(last_os_error());
  const std::filesystem::path folder = root / temporary;

  auto restore_into = [&]() -> Result<std::filesystem::path> {
    FileHandle top(::openat(root_fd.get(), temporary.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.get() < 0) return fail(last_os_error());
    auto name = fill_import_folder(archive, cipher_for, top.get(), folder);
    if (!name) return name.take_error();
    if (Status moved = move_run_into_place(root_fd.get(), temporary, *name); !moved) {
      return moved.take_error();
    }
    return root / *name;
  };
  auto restored = restore_into();
  if (!restored) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return restored;
  }
  mark_interrupted_runs(root);
  return restored;
}

}  // namespace qorm
