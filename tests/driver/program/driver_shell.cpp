// The test driver's desktop without windows.
#include "program/driver_shell.hpp"

#include <cstdio>

#include "dialogs/native_dialogs.hpp"

namespace qorm {

// Serialises before taking the lock, so the lock covers only the write; the lock keeps lines from
// different threads from interleaving, and the flush after each line lets a reader see every
// answer and event as soon as it is printed.
void DriverOutput::line(const Json& value) {
  std::string text = json_compact(value);
  std::lock_guard lock(mutex_);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The thread starts in the initialiser list; thread_ is declared after mutex_, wake_, queue_ and
// stopping_, so serve() never runs before they exist.
MainLoop::MainLoop() : thread_([this] { serve(); }) {}

MainLoop::~MainLoop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that serve()'s wait sees it; serve() still runs whatever is queued
    // before it returns, and join() waits for that.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void MainLoop::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void MainLoop::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    // Reached only when stopping_ is set, or when something is queued; returning only once the
    // queue is empty means work posted before destruction still runs.
    if (queue_.empty()) return;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released while the work runs, so that work can itself post more work without
    // deadlocking.
    lock.unlock();
    work();
    lock.lock();
  }
}

void CallLedger::opened() {
  std::lock_guard lock(mutex_);
  ++pending_;
}

void CallLedger::answered() {
  std::lock_guard lock(mutex_);
  --pending_;
  changed_.notify_all();
}

void CallLedger::input_ended() {
  std::lock_guard lock(mutex_);
  input_ended_ = true;
  changed_.notify_all();
}

void CallLedger::exit_requested(int exit_code) {
  std::lock_guard lock(mutex_);
  // The first requested exit code wins; later requests only wake the waiter. Because the code is
  // an optional, a requested 0 still counts as an exit request.
  if (!exit_code_) exit_code_ = exit_code;
  changed_.notify_all();
}

int CallLedger::wait_until_done(const std::function<void()>& on_exit) {
  std::unique_lock lock(mutex_);
  // Wakes either on an exit request, even with calls still open, or once every call is answered
  // after the input has ended.
  changed_.wait(lock, [&] { return exit_code_ || (pending_ == 0 && input_ended_); });
  if (exit_code_) {
    lock.unlock();
    // Runs without the lock because ending what keeps calls open may answer them, and answered()
    // takes the same mutex.
    on_exit();
    lock.lock();
  }
  // Example: an exit is requested while two calls are pending; on_exit runs, then this waits until
  // both are answered and pending_ is 0.
  changed_.wait(lock, [&] { return pending_ == 0 && (input_ended_ || exit_code_); });
  // No exit was requested, so the input ended with every call answered; the driver then exits with
  // 0.
  return exit_code_.value_or(0);
}

void DriverShell::emit(std::string_view event, const Json& payload) {
  output_.line(Json{{"event", std::string(event)}, {"payload", payload}});
}

void DriverShell::run_on_main(std::function<void()> work) {
  loop_.post(std::move(work));
}

void DriverShell::request_exit(int exit_code) {
  ledger_.exit_requested(exit_code);
}

void DriverShell::reveal_main_window() {
  output_.line(Json{{"shell", "reveal_main_window"}});
}

Result<DialogChoice> DriverShell::choose_folder(std::string_view title) {
  return show_folder_chooser(title);
}

Result<DialogChoice> DriverShell::choose_save_file(std::string_view title, const FileFilter& filter,
                                                   std::string_view default_name) {
  return show_save_file_chooser(title, filter, default_name);
}

Result<DialogChoice> DriverShell::choose_open_file(std::string_view title,
                                                   const FileFilter& filter) {
  return show_open_file_chooser(title, filter);
}

Result<bool> DriverShell::confirm(std::string_view title, std::string_view description) {
  return ask_question(title, description);
}

}  // namespace qorm
