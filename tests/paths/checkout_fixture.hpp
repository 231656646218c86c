// Builds stand-in benchmark checkouts in test folders, and a clean discovery environment.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "paths/running_program.hpp"
#include "paths/workspace.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace qorm::testing {

inline void make_program(const std::filesystem::path& file, mode_t mode = 0755) {
  write_text(file, "#!/bin/sh\nexit 0\n");
  ::chmod(file.c_str(), mode);
}

// A checkout with its sources: Makefile, Qorm.cpp and include/.
inline void make_source_checkout(const std::filesystem::path& root) {
  write_text(root / "Makefile", "all:\n");
  write_text(root / "Qorm.cpp", "int main() {}\n");
  std::filesystem::create_directories(root / "include");
}

// The three built programs in root/build/bin.
inline void make_built_programs(const std::filesystem::path& root) {
  for (const char* name : {"qorm", "traffic_gen_multiseq.x", "ptr_chase"}) {
    make_program(root / "build" / "bin" / name);
  }
}

// Every discovery source cleared: QORM_ROOT and QORM_BINARY unset, nothing remembered, the
// program placed in an empty folder and the working folder an empty folder; restored after.
class CleanDiscovery {
 public:
  CleanDiscovery()
      : qorm_root_("QORM_ROOT", std::nullopt),
        qorm_binary_("QORM_BINARY", std::nullopt),
        working_(elsewhere_ / "work") {}
  ~CleanDiscovery() {
    clear_running_program_override();
    set_remembered_workspace_root(std::nullopt);
  }
  CleanDiscovery(const CleanDiscovery&) = delete;
  CleanDiscovery& operator=(const CleanDiscovery&) = delete;

  // The folder the working folder and the program live in.
  const std::filesystem::path& elsewhere() const { return elsewhere_.path(); }

 private:
  struct Prepared {
    Prepared() {
      std::filesystem::create_directories(folder / "work");
      make_program(folder / "installed" / "qorm-gui");
      override_running_program_path(folder / "installed" / "qorm-gui");
      set_remembered_workspace_root(std::nullopt);
    }
    TempFolder folder;
    const std::filesystem::path& path() const { return folder.path(); }
    std::filesystem::path operator/(const char* name) const { return folder / name; }
  };
  Prepared elsewhere_;
  ScopedEnv qorm_root_;
  ScopedEnv qorm_binary_;
  ScopedWorkingFolder working_;
};

}  // namespace qorm::testing
