// The three setup events the page follows a clone or build by.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/json.hpp"
#include "common/shell.hpp"

namespace qorm {

// {"operation","text","fraction"} with the fraction clamped to 0..1.
Json setup_progress_json(std::string_view operation, std::string_view label, double fraction);
// {"operation","root","qormCompiled"}, whether the root's programs are built looked up now.
Json setup_done_json(std::string_view operation, const std::filesystem::path& root);

void emit_setup_progress(Shell& shell, std::string_view operation, std::string_view label,
                         double fraction);
void emit_setup_done(Shell& shell, std::string_view operation, const std::filesystem::path& root);
// The payload is the failure text as a JSON string.
void emit_setup_failed(Shell& shell, std::string_view text);

}  // namespace qorm
