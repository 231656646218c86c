// A child process as the caller prepares it: program, arguments, folder and environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qorm {

struct ChildCommand {
  // Searched on the child's PATH when it holds no slash.
  std::string program;
  // The arguments after the program name.
  std::vector<std::string> args;
  // The child's working folder; the caller's own when absent.
  std::optional<std::filesystem::path> working_folder;
  // Variables added to (or replaced in) the program's own environment.
  std::vector<std::pair<std::string, std::string>> set_env;
  // Variables removed from the program's own environment.
  std::vector<std::string> unset_env;
};

}  // namespace qorm
