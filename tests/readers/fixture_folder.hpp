// A temporary folder per test, with helpers that write small fixture files into it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace qorm::testing {

class FixtureFolder {
 public:
  // mkdtemp replaces the trailing six X characters of the pattern in place, so the edited buffer
  // becomes the new folder's name; if it fails, the test binary aborts rather than writing
  // fixtures to an unknown place.
  FixtureFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qorm-readers-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
  }
  ~FixtureFolder() {
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind without notice.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // Copying is deleted so two objects can never both remove the same folder.
  FixtureFolder(const FixtureFolder&) = delete;
  FixtureFolder& operator=(const FixtureFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Writes `bytes` to root/relative, creating the folders on the way.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view bytes) const {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check after the write covers both a failed open and a failed write, since either leaves
    // the stream in a failed state.
    if (!out) std::abort();
    return path;
  }

  std::filesystem::path make_folder(const std::filesystem::path& relative) const {
    const std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path);
    return path;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace qorm::testing
