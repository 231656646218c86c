// What command bodies and workers may ask of the desktop: events, the main thread, exit, windows.
// The desktop layer implements it with GTK and WebKitGTK; the test driver without any window.
#pragma once

#include <functional>
#include <string_view>

#include "common/json.hpp"

namespace qorm {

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
};

}  // namespace qorm
