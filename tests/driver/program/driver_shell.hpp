// The test driver's desktop: one line of compact JSON per answer and event on standard output,
// a small main-loop thread, and an exit once every call has been answered.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/shell.hpp"

namespace qorm {

// Standard output, one JSON line at a time, flushed at once.
class DriverOutput {
 public:
  void line(const Json& value);

 private:
  std::mutex mutex_;
};

// Runs posted work in order on one thread, as the desktop's main thread would.
class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  void post(std::function<void()> work);

 private:
  void serve();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// Counts the calls that still wait for an answer and ends the driver once none is left and
// either the input has ended or an exit was requested.
class CallLedger {
 public:
  void opened();
  void answered();
  void input_ended();
  void exit_requested(int exit_code);
  // Blocks until the driver may end; returns its exit status. Once an exit is requested,
  // `on_exit` runs first, to end what keeps calls open, as the desktop does after its loop.
  int wait_until_done(const std::function<void()>& on_exit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int pending_ = 0;
  bool input_ended_ = false;
  std::optional<int> exit_code_;
};

class DriverShell : public Shell {
 public:
  DriverShell(DriverOutput& output, MainLoop& loop, CallLedger& ledger)
      : output_(output), loop_(loop), ledger_(ledger) {}
  void emit(std::string_view event, const Json& payload) override;
  void run_on_main(std::function<void()> work) override;
  void request_exit(int exit_code) override;
  void reveal_main_window() override;
  // The desktop's own dialogs: the portal, else zenity, found through the environment.
  Result<DialogChoice> choose_folder(std::string_view title) override;
  Result<DialogChoice> choose_save_file(std::string_view title, const FileFilter& filter,
                                        std::string_view default_name) override;
  Result<DialogChoice> choose_open_file(std::string_view title, const FileFilter& filter) override;
  Result<bool> confirm(std::string_view title, std::string_view description) override;

 private:
  DriverOutput& output_;
  MainLoop& loop_;
  CallLedger& ledger_;
};

}  // namespace qorm
