// Telling a benchmark checkout from any folder, and whether its programs are built.
#include "paths/checkout.hpp"

#include <sys/stat.h>

#include <string>
#include <utility>

#include "common/display_text.hpp"

namespace qorm {

namespace {

// The two programs that must sit beside the benchmark binary; binaries_present wants both as
// regular files, while check_benchmark_binaries accepts any entry of those names.
constexpr const char* companion_programs[] = {"traffic_gen_multiseq.x", "ptr_chase"};

// stat follows symbolic links, so a dangling link or an unreachable path gives none, just as a
// missing one does.
std::optional<struct stat> status_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

bool names_regular_file(const std::filesystem::path& path) {
  const auto info = status_of(path);
  return info && S_ISREG(info->st_mode);
}

bool names_folder(const std::filesystem::path& path) {
  const auto info = status_of(path);
  return info && S_ISDIR(info->st_mode);
}

bool names_anything(const std::filesystem::path& path) {
  return status_of(path).has_value();
}

// Either build file is enough, but Qorm.cpp must also be a regular file and include a folder; all
// three conditions must hold.
bool has_sources(const std::filesystem::path& folder) {
  const bool build_file =
      names_regular_file(folder / "Makefile") || names_regular_file(folder / "CMakeLists.txt");
  return build_file && names_regular_file(folder / "Qorm.cpp") && names_folder(folder / "include");
}

}  // namespace

// Checks qorm first and stops at the first program that is missing or not a regular file, such as
// a folder named ptr_chase.
bool binaries_present(const std::filesystem::path& folder) {
  const std::filesystem::path bin = folder / "build" / "bin";
  if (!names_regular_file(bin / "qorm")) return false;
  for (const char* name : companion_programs) {
    if (!names_regular_file(bin / name)) return false;
  }
  return true;
}

bool is_checkout(const std::filesystem::path& folder) {
  return has_sources(folder) || binaries_present(folder);
}

// canonical fails for a path that does not exist, so a chosen folder that has vanished gives none
// rather than a search from its parent.
std::optional<std::filesystem::path> checkout_root_of(const std::filesystem::path& chosen) {
  std::error_code error;
  std::filesystem::path candidate = std::filesystem::canonical(chosen, error);
  if (error || candidate.empty()) return std::nullopt;
  for (;;) {
    if (is_checkout(candidate)) return candidate;
    std::filesystem::path parent = candidate.parent_path();
    // The file-system root is its own parent, which ends the climb; canonical paths are absolute,
    // so that root is always reached.
    if (parent == candidate) return std::nullopt;
    candidate = std::move(parent);
  }
}

std::filesystem::path default_binary_path(const std::filesystem::path& root) {
  return root / "build" / "bin" / "qorm";
}

Status check_benchmark_binaries(const std::filesystem::path& /*root*/,
                                const std::filesystem::path& program) {
  const auto info = status_of(program);
  if (!info) {
    return fail("Qorm has not been compiled yet (the benchmark binary is missing from " +
                display_path(program) + ").");
  }
  // Any one of the user, group or other execute bits is enough to pass this test.
  if (!S_ISREG(info->st_mode) || (info->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
    return fail(display_path(program) +
                " exists but cannot be executed.\n\nCheck its permissions (chmod +x), and that "
                "the filesystem it lives on is not mounted noexec.");
  }
  // A bare file name has the empty path as its folder: its companions are looked up in the
  // working folder.
  const std::filesystem::path folder = program.parent_path();
  // Collects the missing names in order, separated by commas: with both absent the list reads
  // "traffic_gen_multiseq.x, ptr_chase".
  std::string missing;
  for (const char* name : companion_programs) {
    if (names_anything(folder / name)) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  if (missing.empty()) return {};
  // The text names the working folder itself rather than an empty name.
  std::error_code error;
  const std::filesystem::path shown =
      folder.empty() ? std::filesystem::current_path(error) : folder;
  // When even the working folder cannot be read, the text shows "." in its place.
  return fail("Qorm is only partly compiled. The benchmark components missing from " +
              (shown.empty() ? std::string(".") : display_path(shown)) + " are: " + missing + ".");
}

}  // namespace qorm
