// The dialog children on screen, so that closing the program stops them with their trees instead
// of leaving them behind in their own sessions.
#pragma once

#include "process/process_id_cell.hpp"

namespace qorm {

// Keeps `cell` in the list of open dialogs for the life of this value. Any thread.
class OpenDialog {
 public:
  explicit OpenDialog(ProcessIdCell cell);
  ~OpenDialog();
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;

 private:
  ProcessIdCell cell_;
};

// Stops the tree of every dialog open now; each such dialog's call ends as an error. Returns
// after they have ended. Any thread.
void stop_open_dialogs();

}  // namespace qorm
