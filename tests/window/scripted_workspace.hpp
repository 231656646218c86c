// The scripted command layer's workspace guard: the program's own guard over a run state, held
// while a guarded call is open, with the run and setup flags that answers and events move.
#pragma once

#include <memory>
#include <string>

#include "common/json.hpp"
#include "desktop/ipc.hpp"
#include "runner/run_state.hpp"

namespace qorm::test {

class ScriptedWorkspace {
 public:
  // True for the commands whose bodies take the guard in the program.
  static bool guarded(const std::string& command);

  // For a guarded command: the guard, or false after answering `respond` with its refusal. The
  // responder is then wrapped to let the guard go when the call is answered; a started run or
  // setup keeps the workspace active until its end event, or a run until a cancel is answered.
  // Other commands are always admitted.
  bool admit(const std::string& command, Responder& respond);
  // An event from the test: the ends of runs and setups clear their flags.
  void saw_event(const std::string& event);

 private:
  struct Flags {
    std::shared_ptr<RunState> run_state = std::make_shared<RunState>();
    // Raised by every end event, so an answer that comes after its end raises no flag again.
    unsigned run_ends = 0;
    unsigned setup_ends = 0;
  };
  std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
};

}  // namespace qorm::test
