// The answers of installation_check and environment: where the checkout is and whether its
// programs are built.
#pragma once

#include "common/json.hpp"

namespace qorm {

// {"ok", "root", "qormCompiled"}: the checkout found by find_workspace_root (never the working
// folder) and whether its build/bin/qorm and companions are built. Never fails.
Json installation_check();

// {"projectRoot", "qormBinary", "qormAvailable", "qormCompiled"}: the workspace root, the
// benchmark program (QORM_BINARY when it names something), whether something is there, and
// whether it passes the built-programs check. Reads the file system: run it off the runtime's
// worker threads.
Json environment_blocking();

}  // namespace qorm
