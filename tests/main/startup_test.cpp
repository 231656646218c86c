// Start-up without windows: configuration folder, single-instance lock, remembered checkout.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "main/startup.hpp"
#include "paths/workspace.hpp"
#include "runner/run_record.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;

// Every lock descriptor that start_up returns is kept in opened and closed in TearDown, so each
// test releases its instance lock.
class StartUp : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int fd : opened) ::close(fd);
  }
  Result<StartupState> start(const fs::path& config_dir) {
    auto state = start_up(config_dir);
    if (state) opened.push_back(state->lock_fd);
    return state;
  }
  testing::TempFolder folder;
  const fs::path temp = folder.path();
  // QORM_ROOT is unset for each test, so a checkout named in the environment cannot affect what
  // start-up finds.
  testing::ScopedEnv no_root{"QORM_ROOT", std::nullopt};
  std::vector<int> opened;
};

TEST_F(StartUp, CreatesTheFolderAndAnEmptyPrivateLockFile) {
  // None of the parent folders exists, so start-up must create the whole chain.
  fs::path config = temp / "a" / "b" / "org.qorm.Gui";
  auto state = start(config);
  ASSERT_TRUE(state) << state.error();
  struct stat info {};
  ASSERT_EQ(::stat((config / "qorm-gui.lock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // Only the permission bits are compared: read and write for the owner alone.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, 0);
  // Close-on-exec keeps the lock out of the processes the program starts.
  EXPECT_TRUE(::fcntl(state->lock_fd, F_GETFD) & FD_CLOEXEC);
}

TEST_F(StartUp, CreatesFreshSharedStates) {
  auto state = start(temp / "config");
  ASSERT_TRUE(state) << state.error();
  ASSERT_TRUE(state->run_state && state->setup_state);
  // The setup state must share the same run state, not a copy, since both are used for the same
  // busy checks.
  EXPECT_EQ(state->setup_state->run_state, state->run_state);
  EXPECT_FALSE(is_workspace_busy(*state->run_state));
  EXPECT_FALSE(state->run_state->closing.load());
  EXPECT_FALSE(state->setup_state->busy.load());
  // The guard is dropped at the end of this statement, so no operation stays active afterwards.
  EXPECT_TRUE(begin_workspace_operation(*state->run_state));
}

TEST_F(StartUp, ASecondInstanceIsRefusedWhileTheFirstHoldsTheLock) {
  fs::path config = temp / "config";
  auto first = start(config);
  ASSERT_TRUE(first) << first.error();

  // Another process, as a second start of the program would be.
  int pipe_fds[2];
  // O_CLOEXEC gives the pipe ends no life beyond this test.
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The forked child exits with 0 when refused and 1 when started; its text on the pipe is what
  // gets checked.
  if (child == 0) {
    auto second = start_up(config);
    std::string text = second ? "started" : second.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(second ? 1 : 0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[256];
  // Reading ends at end-of-file, which comes only after the child has exited, because the parent
  // closed its own write end above.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  // The child is reaped so no zombie is left; the text alone carries the result.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(text, "Qorm is already open. Use the existing window.");

  // The refusal leaves the first instance's lock in place; a second open of the same file in
  // this process is refused as well, since the lock belongs to the first open file.
  auto again = start_up(config);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Qorm is already open. Use the existing window.");
}

// Only a lock held elsewhere is "already open"; any other failure is the system's own text.
TEST_F(StartUp, ALockFailureOtherThanAHeldLockIsTheSystemText) {
  // A descriptor of -1 fails with EBADF, reported as the system text followed by the error number.
  const Status bad_descriptor = take_instance_lock(-1);
  ASSERT_FALSE(bad_descriptor);
  EXPECT_EQ(bad_descriptor.error(), "Bad file descriptor (os error 9)");

  const fs::path file = temp / "lock";
  testing::write_text(file, "");
  const int first = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  // Two separate opens of the same file; the second lock attempt is refused in this same process,
  // so the refusal does not depend on the process.
  const int second = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(first >= 0 && second >= 0);
  EXPECT_TRUE(take_instance_lock(first));
  const Status held = take_instance_lock(second);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "Qorm is already open. Use the existing window.");
  ::close(first);
  ::close(second);
}

TEST_F(StartUp, ALockFileLeftBehindIsReusedWithoutTruncating) {
  fs::path config = temp / "config";
  testing::write_text(config / "qorm-gui.lock", "left by a crashed process");
  ::chmod((config / "qorm-gui.lock").c_str(), 0644);
  auto state = start(config);
  ASSERT_TRUE(state) << state.error();
  // The 25 bytes of old text are still there, so reopening the file did not truncate it.
  EXPECT_EQ(fs::file_size(config / "qorm-gui.lock"), 25u);
  // The lock ends with its holder: once closed, the next start takes it again.
  ::close(state->lock_fd);
  // The descriptor is already closed, so it is dropped from opened, where TearDown would otherwise
  // close the same number again.
  opened.clear();
  EXPECT_TRUE(start(config));
}

TEST_F(StartUp, AFolderThatCannotBeCreatedFailsWithTheSystemText) {
  testing::write_text(temp / "file", "not a folder");
  // Creating a folder below a regular file fails with ENOTDIR.
  auto below_file = start(temp / "file" / "org.qorm.Gui");
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error(), "Not a directory (os error 20)");
  // When the configuration path is the file itself, creating it fails with EEXIST.
  auto is_file = start(temp / "file");
  ASSERT_FALSE(is_file);
  // The text of the system's own refusal to make the folder.
  EXPECT_EQ(is_file.error(), "File exists (os error 17)");
}

// This is the layout that these tests treat as a checkout.
void make_checkout(const fs::path& root) {
  fs::create_directories(root / "include");
  fs::create_directories(root / "build" / "bin");
  testing::write_text(root / "Makefile", "all:\n");
  testing::write_text(root / "Qorm.cpp", "int main() {}\n");
}

struct SettingsCase {
  const char* name;
  // The function gets the checkout path so the settings text can point at it or at a place near
  // it.
  std::string (*settings)(const fs::path& checkout);  // settings.json's text; empty: no file
  bool remembered;
};

// The cases are built on the StartUp fixture, so they get the same unset QORM_ROOT and the same
// descriptor cleanup.
class StartUpSettings : public StartUp, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(StartUpSettings, RestoreTheRememberedCheckoutOrNothing) {
  fs::path checkout = temp / "checkout";
  make_checkout(checkout);
  fs::path config = temp / "config";
  std::string text = GetParam().settings(checkout);
  // An empty text means the case has no settings.json at all.
  if (!text.empty()) testing::write_text(config / "settings.json", text);
  auto state = start(config);
  ASSERT_TRUE(state) << state.error();
  auto remembered = remembered_workspace_root();
  if (GetParam().remembered) {
    ASSERT_TRUE(remembered.has_value());
    // Comparing with the canonical path keeps links in the temporary path from causing a mismatch;
    // the sub-folder case must also end up at the checkout root.
    EXPECT_EQ(*remembered, fs::canonical(checkout));
  } else {
    EXPECT_FALSE(remembered.has_value());
  }
}

TEST_F(StartUp, MarksRunsLeftRunningInTheCheckoutAsInterrupted) {
  fs::path checkout = temp / "checkout";
  make_checkout(checkout);
  fs::path left = checkout / "measuring_gui_quick_2026-01-02T03-04-05";
  fs::path finished = checkout / "measuring_gui_full_2026-01-02T03-04-06";
  fs::create_directories(left);
  fs::create_directories(finished);
  Manifest record;
  record.gui_version = "1.0.0-beta";
  ASSERT_TRUE(write_run_record(left, record));
  // The second run differs in mode and is already completed, so the sweep must leave it alone.
  record.mode = RunMode::full;
  record.status = RunStatus::completed;
  ASSERT_TRUE(write_run_record(finished, record));
  ::setenv("QORM_ROOT", checkout.c_str(), 1);

  // The checkout reaches start-up here through QORM_ROOT, which was just set.
  auto state = start(temp / "config");
  ASSERT_TRUE(state) << state.error();
  auto swept = read_run_record(left);
  ASSERT_TRUE(swept);
  EXPECT_EQ(swept->status, RunStatus::interrupted);
  auto kept = read_run_record(finished);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, RunStatus::completed);
}

std::string quoted(const fs::path& path) {
  return "\"" + path.string() + "\"";
}

// Each case's name field becomes the test's name suffix; not_a_checkout points at the temporary
// folder that holds the checkout.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpSettings,
    ::testing::Values(
        SettingsCase{"root", [](const fs::path& c) { return "{\"qormRoot\":" + quoted(c) + "}"; },
                     true},
        SettingsCase{
            "sub_folder_of_a_checkout",
            [](const fs::path& c) { return "{\"qormRoot\":" + quoted(c / "build" / "bin") + "}"; },
            true},
        SettingsCase{"no_file", [](const fs::path&) { return std::string(); }, false},
        SettingsCase{"not_json", [](const fs::path&) { return std::string("{qormRoot"); }, false},
        SettingsCase{"null_root",
                     [](const fs::path&) { return std::string("{\"qormRoot\":null}"); }, false},
        SettingsCase{"folder_gone",
                     [](const fs::path& c) { return "{\"qormRoot\":" + quoted(c / "gone") + "}"; },
                     // A missing sub-folder cannot be resolved, so nothing is remembered.
                     false},
        SettingsCase{
            "not_a_checkout",
            [](const fs::path& c) { return "{\"qormRoot\":" + quoted(c.parent_path()) + "}"; },
            false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qorm
