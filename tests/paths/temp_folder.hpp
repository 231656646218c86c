// A private temporary folder per test, removed with everything in it at the end of the test.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace qorm::testing {

// TempFolder owns one new folder made by mkdtemp and removes it with everything in it when
// destroyed. Copying is deleted so that only one object ever removes it.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one. mkdtemp fills in the XXXXXX in place, hence
    // the writable data() buffer.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qorm-test-XXXXXX";
    // Without a folder no test can go on, so failure aborts the process.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // The folder is stored in canonical form, so paths built from it equal the canonical paths
    // that the code under test returns, for example when TMPDIR is a link.
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempFolder() {
    // Removal errors are ignored so the destructor cannot throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Lets tests write folder / "name" for a path inside the folder.
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& file, const std::string& text) {
  // Parent folders are created first, so a file can be written deep inside a new tree.
  std::filesystem::create_directories(file.parent_path());
  // Binary mode with truncation leaves exactly the given bytes, NUL bytes included.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names of a folder's entries.
inline std::set<std::string> entry_names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

inline unsigned permission_bits(const std::filesystem::path& file) {
  // stat follows links. The mask 07777 keeps the permission bits together with the setuid, setgid
  // and sticky bits.
  struct stat info {};
  // 0xFFFF is above 07777, so a failed stat can never equal a real mode.
  if (::stat(file.c_str(), &info) != 0) return 0xFFFF;
  return info.st_mode & 07777;
}

// Sets an environment variable (or unsets it with nullopt) for one scope, then restores it.
class ScopedEnv {
 public:
  // The old value is saved only when the variable is set, so the destructor unsets a variable that
  // was unset before.
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the working folder for one scope, then restores it.
class ScopedWorkingFolder {
 public:
  // The old folder is captured before the change, so the destructor can return to it.
  explicit ScopedWorkingFolder(const std::filesystem::path& folder)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingFolder() {
    std::error_code ignored;
    // A failure to restore is ignored so the destructor cannot throw.
    std::filesystem::current_path(old_, ignored);
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::filesystem::path old_;
};

}  // namespace qorm::testing
