// The export: walks the run folder without following links, streams each file through the tar
// builder into the encrypting writer, and moves the finished archive into place.
#include "secure_export/archive_export.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/display_text.hpp"
#include "common/file_handle.hpp"
#include "common/os_error.hpp"
#include "secure_export/random_id.hpp"
#include "secure_export/secret_wipe.hpp"
#include "secure_export/tar_header.hpp"

namespace qorm {

namespace {

Error changed_text(const std::filesystem::path& file) {
  return fail(display_path(file) +
              " changed while it was being exported. Try again when nothing is writing to the "
              "run.");
}

Error unrestorable_name_text(const std::filesystem::path& file) {
  return fail(display_path(file) +
              " cannot be exported: an archive cannot carry a name holding \":\" or \"\\\". "
              "Rename it and try again.");
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

Status append_bytes(EncryptedArchiveWriter& writer, const void* bytes, std::size_t size) {
  return writer.write_archive_bytes({static_cast<const unsigned char*>(bytes), size});
}

// One regular file: its long-name entry when the path needs one, its header with the size
// seen when it was opened, then exactly that many bytes of data and the padding.
Status append_file(EncryptedArchiveWriter& writer, int folder_fd, const char* name,
                   const std::string& path, const struct stat& listed,
                   const std::filesystem::path& shown) {
  // Non-blocking, so that a pipe swapped in after the listing cannot stall the export.
  FileHandle file(
      ::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return fail(last_os_error());
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return fail(last_os_error());
  if (!S_ISREG(opened.st_mode)) return fail("Linked files and special files cannot be exported.");
  if (!same_file(listed, opened)) return changed_text(shown);

  if (path.size() >= tar_name_size) {
    TarHeaderFields long_name;
    long_name.name = tar_long_name_marker;
    long_name.type = tar_long_name_type;
    long_name.size = path.size() + 1;
    const TarBlock header = make_tar_header(long_name);
    Status added = append_bytes(writer, header.data(), header.size());
    if (added) added = append_bytes(writer, path.c_str(), path.size() + 1);
    static const TarBlock zeros{};
    if (added) added = append_bytes(writer, zeros.data(), tar_padding(path.size() + 1));
    if (!added) return added;
  }
  TarHeaderFields fields;
  fields.name = path;
  fields.mode = opened.st_mode & 07777;
  fields.uid = opened.st_uid;
  fields.gid = opened.st_gid;
  fields.size = static_cast<std::uint64_t>(opened.st_size);
  fields.mtime = opened.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(opened.st_mtim.tv_sec) : 0;
  const TarBlock header = make_tar_header(fields);
  if (Status added = append_bytes(writer, header.data(), header.size()); !added) return added;

  std::uint64_t left = fields.size;
  Status status;
  while (status && left > 0) {
    auto got = writer.read_file_bytes(
        file.get(), static_cast<std::size_t>(std::min<std::uint64_t>(left, SIZE_MAX)));
    if (!got) {
      status = got.take_error();
    } else if (*got == 0) {
      status = changed_text(shown);  // shorter than when it was opened
    } else {
      left -= *got;
    }
  }
  if (status) {
    // Longer than when it was opened, or touched meanwhile.
    unsigned char extra = 0;
    ssize_t more = 0;
    do {
      more = ::read(file.get(), &extra, 1);
    } while (more < 0 && errno == EINTR);
    struct stat after {};
    if (more != 0 || ::fstat(file.get(), &after) != 0 || !same_file(opened, after)) {
      status = changed_text(shown);
    }
    wipe_bytes(&extra, 1);
  }
  if (!status) return status;
  static const TarBlock zeros{};
  return append_bytes(writer, zeros.data(), tar_padding(fields.size));
}

}  // namespace

Status append_folder_to_archive(EncryptedArchiveWriter* writer, int folder_fd,
                                const std::string& prefix, int depth, ArchiveWalk& walk,
                                const std::filesystem::path& shown) {
  if (depth > archive_max_depth) return fail("Results are nested too deeply.");
  const int listing_fd = ::dup(folder_fd);
  if (listing_fd < 0) return fail(last_os_error());
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(listing_fd);
    return fail(os_error_text(error));
  }
  ::rewinddir(listing);
  Status status;
  while (status) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) status = fail(last_os_error());
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    const std::string path = prefix.empty() ? std::string(name) : prefix + "/" + std::string(name);
    const std::filesystem::path entry_shown = shown / entry->d_name;
    struct stat info {};
    if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      status = fail(last_os_error());
    } else if (S_ISREG(info.st_mode)) {
      // The restore makes the folders on the way to the file: they count from here on.
      for (; status && walk.counted_depth < depth; ++walk.counted_depth) {
        status = walk.tally.add_folder();
      }
      const auto size = static_cast<std::uint64_t>(info.st_size);
      // Judged by the restore's own rule, so that no archive is written that it would refuse.
      if (status && safe_entry_path(path) != path) status = unrestorable_name_text(entry_shown);
      if (status) status = walk.tally.add_file(size);
      if (status) status = walk.tally.add_tar_entry(path.size(), size);
      if (status && writer != nullptr) {
        status = append_file(*writer, folder_fd, entry->d_name, path, info, entry_shown);
      }
    } else if (S_ISDIR(info.st_mode)) {
      FileHandle child(
          ::openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.get() < 0) {
        status = fail(last_os_error());
      } else {
        status = append_folder_to_archive(writer, child.get(), path, depth + 1, walk, entry_shown);
        walk.counted_depth = std::min(walk.counted_depth, depth);
      }
    } else {
      status = fail("Linked files and special files cannot be exported.");
    }
  }
  ::closedir(listing);
  return status;
}

Status write_encrypted_archive(const std::filesystem::path& run_folder,
                               const std::filesystem::path& destination,
                               std::string_view password) {
  // The password is judged before the run is walked, so its answer comes first.
  if (!archive_password_allowed(password)) return fail(archive_password_text);
  return write_encrypted_archive(run_folder, destination, [password](const ArchiveHeader& header) {
    return derive_archive_cipher(password, header);
  });
}

Status write_encrypted_archive(const std::filesystem::path& run_folder,
                               const std::filesystem::path& destination,
                               const ArchiveCipherFor& cipher_for) {
  const std::filesystem::path parent = destination.parent_path();
  if (parent.empty() || destination.filename().empty()) return fail("No destination folder.");
  // The whole run is walked and counted once before anything is written: a run beyond the
  // limits, whose archive would be larger than a restore reads, holding a link or a name the
  // restore refuses, or nested too deeply, is refused without a key derivation and without a
  // temporary file.
  FileHandle top(::open(run_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (top.get() < 0) return fail(last_os_error());
  ArchiveWalk counted;
  if (Status fits = append_folder_to_archive(nullptr, top.get(), "", 0, counted, run_folder);
      !fits) {
    return fits;
  }
  auto id = random_hex_id();
  if (!id) return id.take_error();
  const std::filesystem::path temporary = parent / (".qorm-export-" + *id);
  FileHandle out(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return fail(last_os_error());

  auto export_into = [&]() -> Status {
    std::array<unsigned char, archive_salt_size + archive_prefix_size> random{};
    if (Status filled = fill_random(random); !filled) return filled;
    const ArchiveHeader header = make_archive_header(std::span(random).first<archive_salt_size>(),
                                                     std::span(random).last<archive_prefix_size>());
    auto cipher = cipher_for(header);
    if (!cipher) return cipher.take_error();
    if (Status written = write_all_bytes(out.get(), header); !written) return written;
    EncryptedArchiveWriter writer(out.get(), std::move(cipher).value());
    // Counted again as it is written: the run may have grown since.
    ArchiveWalk written;
    if (Status walked = append_folder_to_archive(&writer, top.get(), "", 0, written, run_folder);
        !walked) {
      return walked;
    }
    static const std::array<unsigned char, 2 * tar_block_size> end_of_stream{};
    if (Status ended = writer.write_archive_bytes(end_of_stream); !ended) return ended;
    if (Status finished = writer.finish(); !finished) return finished;
    while (::fsync(out.get()) != 0) {
      if (errno != EINTR) return fail(last_os_error());
    }
    if (::close(out.release()) != 0) return fail(last_os_error());
    if (::rename(temporary.c_str(), destination.c_str()) != 0) return fail(last_os_error());
    return {};
  };
  Status exported = export_into();
  if (!exported) {
    if (out.get() >= 0) ::close(out.release());
    ::unlink(temporary.c_str());
  }
  return exported;
}

}  // namespace qorm
