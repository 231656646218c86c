// The three setup events the page follows a clone or build by.
#include "setup/setup_events.hpp"

#include <algorithm>
#include <string>

#include "common/display_text.hpp"
#include "paths/checkout.hpp"

namespace qorm {

Json setup_progress_json(std::string_view operation, std::string_view label, double fraction) {
  Json payload = Json::object();
  payload["operation"] = std::string(operation);
  payload["text"] = std::string(label);
  // Keeps the fraction within 0..1, so 1.3 is sent as 1.0 and -0.2 as 0.0.
  payload["fraction"] = std::clamp(fraction, 0.0, 1.0);
  return payload;
}

Json setup_done_json(std::string_view operation, const std::filesystem::path& root) {
  Json payload = Json::object();
  payload["operation"] = std::string(operation);
  payload["root"] = display_path(root);
  // Computed when the event is built, by checking the benchmark binaries at the root's default
  // binary path.
  payload["qormCompiled"] = check_benchmark_binaries(root, default_binary_path(root)).ok();
  return payload;
}

void emit_setup_progress(Shell& shell, std::string_view operation, std::string_view label,
                         double fraction) {
  shell.emit("setup:progress", setup_progress_json(operation, label, fraction));
}

void emit_setup_done(Shell& shell, std::string_view operation, const std::filesystem::path& root) {
  shell.emit("setup:done", setup_done_json(operation, root));
}

void emit_setup_failed(Shell& shell, std::string_view text) {
  // The failure text goes through display_text before it is sent.
  shell.emit("setup:failed", Json(display_text(text)));
}

}  // namespace qorm
