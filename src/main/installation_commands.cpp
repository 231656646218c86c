// The answers of installation_check and environment: where the checkout is and whether its
// programs are built.
#include "main/installation_commands.hpp"

#include <sys/stat.h>

#include "common/display_text.hpp"
#include "paths/checkout.hpp"
#include "paths/workspace.hpp"

namespace qorm {

Json installation_check() {
  Json answer = Json::object();
  const auto root = find_workspace_root();
  if (!root) {
    answer["ok"] = false;
    answer["root"] = nullptr;
    answer["qormCompiled"] = false;
    return answer;
  }
  // The checkout's own program is checked; QORM_BINARY is not consulted here.
  const bool compiled = check_benchmark_binaries(*root, default_binary_path(*root)).ok();
  answer["ok"] = true;
  answer["root"] = display_path(*root);
  answer["qormCompiled"] = compiled;
  return answer;
}

Json environment_blocking() {
  const std::filesystem::path program = qorm_binary_path();
  const std::filesystem::path root = workspace_root();
  struct stat info {};
  const bool available = ::stat(program.c_str(), &info) == 0;
  const bool compiled = check_benchmark_binaries(root, program).ok();

  Json answer = Json::object();
  answer["projectRoot"] = display_path(root);
  answer["qormBinary"] = display_path(program);
  answer["qormAvailable"] = available;
  answer["qormCompiled"] = compiled;
  return answer;
}

}  // namespace qorm
