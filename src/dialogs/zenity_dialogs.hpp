// The zenity fallback: the argument list of each dialog and reading zenity's answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/shell.hpp"

namespace qorm {

// Each text rides in its option's own argument ("--title=..."), so a text that starts with
// "--" is never read as an option; message texts go with --no-markup, so Pango markup in a
// folder name shows as typed instead of changing what the question looks like.
std::vector<std::string> zenity_folder_args(std::string_view title);
std::vector<std::string> zenity_save_file_args(std::string_view title, const FileFilter& filter,
                                               std::string_view default_name);
std::vector<std::string> zenity_open_file_args(std::string_view title, const FileFilter& filter);
std::vector<std::string> zenity_question_args(std::string_view title, std::string_view description);

// How zenity ended.
enum class ZenityEnd { accepted, dismissed };

struct ZenityAnswer {
  ZenityEnd end = ZenityEnd::dismissed;
  // Standard output with one line end at its end removed (the chosen path).
  std::string output;
};

// What zenity's exit status and output mean: 0 accepted, 1 dismissed, anything else (another
// status, a signal, a display it could not open) is an error saying so.
Result<ZenityAnswer> read_zenity_end(int wait_status, std::string_view stdout_bytes,
                                     std::string_view stderr_bytes);

// Runs zenity found on PATH with `args` and waits, without a time limit, for the user.
// An error means no dialog could be shown (zenity missing or failing).
Result<ZenityAnswer> run_zenity(const std::vector<std::string>& args);

}  // namespace qorm
