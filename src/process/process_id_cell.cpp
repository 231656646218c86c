// The shared cell through which a running child can be stopped from any thread.
#include "process/process_id_cell.hpp"

namespace qorm {

ProcessIdCell make_process_id_cell() {
  return std::make_shared<std::atomic<uint32_t>>(0);
}

}  // namespace qorm
