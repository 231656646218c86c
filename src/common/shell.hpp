// What command bodies and workers may ask of the desktop: events, the main thread, exit, windows.
// The desktop layer implements it with GTK and WebKitGTK; the test driver without any window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qorm {

// A file chooser's filter: its name and the one extension it admits, without the dot.
struct FileFilter {
  std::string name;
  std::string extension;
};

// A chosen path, or nothing when the user dismissed the dialog.
using DialogChoice = std::optional<std::string>;

class Shell {
 public:
  virtual ~Shell() = default;

  // Queues an event for every page that listens to it; callable from any thread, delivered in
  // the order of the calls.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // Runs `work` on the main thread later and returns at once.
  virtual void run_on_main(std::function<void()> work) = 0;

  // Asks the event loop to end with `exit_code`; the exit-request handler may still refuse.
  virtual void request_exit(int exit_code) = 0;

  // Shows and focuses the main window and closes the splash; harmless when repeated.
  virtual void reveal_main_window() = 0;

  // Native dialogs, not attached to a window. Each blocks the calling command task (never the
  // main thread) until the user answers; an error means no dialog could be shown at all, which
  // is never taken for a dismissal.
  virtual Result<DialogChoice> choose_folder(std::string_view title);
  virtual Result<DialogChoice> choose_save_file(std::string_view title, const FileFilter& filter,
                                                std::string_view default_name);
  virtual Result<DialogChoice> choose_open_file(std::string_view title, const FileFilter& filter);
  // An information-level question with OK and Cancel; true only for OK.
  virtual Result<bool> confirm(std::string_view title, std::string_view description);
};

}  // namespace qorm
