// The shared cell through which a running child can be stopped from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace qorm {

// Holds the process id of a running child, 0 meaning no child. The owner of the child empties it
// before the child is reaped, so a stop that reads a non-zero id never reaches a reused id.
using ProcessIdCell = std::shared_ptr<std::atomic<uint32_t>>;

// A new cell holding 0.
ProcessIdCell make_process_id_cell();

}  // namespace qorm
