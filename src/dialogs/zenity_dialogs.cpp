// The zenity fallback: the argument list of each dialog and reading zenity's answer.
#include "dialogs/zenity_dialogs.hpp"

#include <optional>

#include "common/display_text.hpp"
#include "dialogs/open_dialogs.hpp"
#include "process/child_start.hpp"
#include "process/timed_run.hpp"

namespace qorm {
namespace {

// A dialog waits for the user; a week stands for no limit at all.
constexpr int dialog_seconds = 7 * 24 * 3600;

// Joins name and value into one argument: name "title" with value "Pick a folder" gives
// "--title=Pick a folder", so zenity never sees the value as an argument of its own.
std::string option(std::string_view name, std::string_view value) {
  std::string text = "--";
  text += name;
  text += '=';
  text += value;
  return text;
}

// zenity's filter syntax: "NAME | PATTERN". A "|" in the name would start the patterns early.
std::string filter_option(const FileFilter& filter) {
  std::string name = filter.name;
  for (char& c : name) {
    if (c == '|') c = '/';
  }
  // A name "CSV | text" with extension "csv" gives "--file-filter=CSV / text | *.csv", which
  // leaves a single pattern after the one separator.
  return option("file-filter", name + " | *." + filter.extension);
}

}  // namespace

std::vector<std::string> zenity_folder_args(std::string_view title) {
  return {"--file-selection", "--directory", option("title", title)};
}

std::vector<std::string> zenity_save_file_args(std::string_view title, const FileFilter& filter,
                                               std::string_view default_name) {
  std::vector<std::string> args = {"--file-selection", "--save", "--confirm-overwrite",
                                   option("title", title), filter_option(filter)};
  // An empty name adds no --filename argument, so zenity starts the save dialog without a
  // suggested name.
  if (!default_name.empty()) args.push_back(option("filename", default_name));
  return args;
}

std::vector<std::string> zenity_open_file_args(std::string_view title, const FileFilter& filter) {
  return {"--file-selection", option("title", title), filter_option(filter)};
}

std::vector<std::string> zenity_question_args(std::string_view title,
                                              std::string_view description) {
  // Only the title and the description come from the caller; the button labels are fixed text.
  return {"--question",
          "--no-markup",
          "--no-wrap",
          option("title", title),
          option("text", description),
          "--ok-label=OK",
          "--cancel-label=Cancel"};
}

Result<ZenityAnswer> read_zenity_end(int wait_status, std::string_view stdout_bytes,
                                     std::string_view stderr_bytes) {
  // The exit code is empty when zenity did not exit on its own; the message then names the signal,
  // or 0 when none can be read from the status.
  const auto code = exit_code(wait_status);
  if (!code) {
    const auto signal = terminating_signal(wait_status);
    return fail("zenity was stopped by signal " + std::to_string(signal.value_or(0)));
  }
  // GTK exits with 1 when it cannot open the display, the same status as a dismissal.
  if (*code == 1 && stderr_bytes.find("cannot open display") != std::string_view::npos) {
    return fail("zenity could not open the display");
  }
  // Status 1 without the display message on standard error counts as the user cancelling or
  // closing the dialog.
  if (*code == 1) return ZenityAnswer{ZenityEnd::dismissed, {}};
  if (*code != 0) return fail("zenity ended with exit status " + std::to_string(*code));
  std::string output(stdout_bytes);
  // Only one trailing line feed is cut: "/home/u/run\n" becomes "/home/u/run", and empty output
  // stays empty.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return ZenityAnswer{ZenityEnd::accepted, std::move(output)};
}

Result<ZenityAnswer> run_zenity(const std::vector<std::string>& args) {
  ChildCommand command;
  command.program = "zenity";
  command.args = args;
  // Holds the registration from the moment the child starts until this function returns, so
  // stop_open_dialogs can reach the child while its dialog is on screen; leaving the function
  // takes the cell off the list again.
  std::optional<OpenDialog> open;
  TimedRunOptions options;
  options.on_started = [&](const ProcessIdCell& cell) { open.emplace(cell); };
  auto ran = run_with_timeout(command, dialog_seconds, options);
  if (!ran) return fail("zenity could not be started: " + ran.error());
  // Standard error goes through display_text before read_zenity_end searches it for "cannot open
  // display".
  return read_zenity_end(ran->status, ran->stdout_bytes, display_text(ran->stderr_bytes));
}

}  // namespace qorm
