// The dialog children on screen, stopped with their trees when the program closes.
#include "dialogs/open_dialogs.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "process/process_tree.hpp"

namespace qorm {
namespace {

struct OpenDialogList {
  std::mutex mutex;
  std::vector<ProcessIdCell> cells;
};

// Process-wide: dialogs are opened by command tasks and stopped by the close, which share no
// other owner.
OpenDialogList& open_dialog_list() {
  static OpenDialogList list;
  return list;
}

}  // namespace

OpenDialog::OpenDialog(ProcessIdCell cell) : cell_(std::move(cell)) {
  auto& list = open_dialog_list();
  std::lock_guard lock(list.mutex);
  list.cells.push_back(cell_);
}

OpenDialog::~OpenDialog() {
  auto& list = open_dialog_list();
  std::lock_guard lock(list.mutex);
  std::erase(list.cells, cell_);
}

void stop_open_dialogs() {
  std::vector<ProcessIdCell> cells;
  {
    auto& list = open_dialog_list();
    std::lock_guard lock(list.mutex);
    cells = list.cells;
  }
  // Outside the lock: a stop waits for the dialog to end, and its owner then leaves the list.
  // A cell whose child has been reaped meanwhile holds 0 and stops nothing.
  for (const auto& cell : cells) stop_process_tree(cell);
}

}  // namespace qorm
