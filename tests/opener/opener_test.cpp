// The desktop opener with stand-in xdg-open and gio programs that log how they were started:
// the program tried, its arguments, user and group, descriptors (only 0 to 2, all on the null
// device), the sudo user it drops to as root, its reaping, and the workspace rule of open_folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/project_links.hpp"
#include "main/dispatch.hpp"
#include "main/open_targets.hpp"
#include "main/sudo_identity.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "support/unprivileged_run.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::ScopedEnv;
using testing::write_text;

// Copies the built logging program under the given name and makes it executable. It overwrites any
// earlier copy, so a test can reinstall it.
void install_standin(const fs::path& folder, const char* name) {
  fs::copy_file(QORM_STANDIN_OPENER, folder / name, fs::copy_options::overwrite_existing);
  fs::permissions(folder / name, fs::perms(0755));
}

// A process counts as gone once its /proc entry disappears. A zombie keeps that entry, so this
// turns true only after the process has been reaped.
bool gone(long pid) {
  return !fs::exists("/proc/" + std::to_string(pid));
}

class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    // temp is set to 0755 and logs to 0777. When the tests run as root and the opener drops to the
    // sudo user, that user can then still reach the programs and append to the log.
    fs::permissions(temp.path(), fs::perms(0755));
    bin = temp.make_folder("bin");
    install_standin(bin, "xdg-open");
    install_standin(bin, "gio");
    const fs::path logs = temp.make_folder("logs");
    fs::permissions(logs, fs::perms(0777));
    log = logs / "opener.log";
    workspace = temp.make_folder("ws");
    temp.make_folder("ws/run1");
    temp.make_folder("outside");
    temp.make_folder("ws2");
    // A link inside the workspace that points at a sibling folder. It checks that open_folder
    // resolves links before deciding whether a folder is inside the workspace.
    fs::create_directory_symlink(temp / "outside", workspace / "out");
    write_text(workspace / "notes.txt", "x");
    // Only this bin folder is searched, so the programs copied here are the ones the opener finds.
    opener.search_path = bin.string();
  }

  // Every line the stand-ins logged so far.
  std::vector<Json> logged() const {
    // Parses the log one line at a time. A line that is not JSON fails the test but is skipped, so
    // the list holds only valid lines.
    std::vector<Json> lines;
    std::istringstream text(testing::read_text(log));
    for (std::string line; std::getline(text, line);) {
      auto value = parse_json(line);
      EXPECT_TRUE(value.has_value()) << line;
      if (value) lines.push_back(*value);
    }
    return lines;
  }

  // Waits until `count` lines are logged; the last of them.
  Json wait_for_line(size_t count) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      const auto lines = logged();
      // Returns the count-th line, not the newest, so a caller counting its own opens gets the
      // line of its latest one.
      if (lines.size() >= count) return lines[count - 1];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the opener logged fewer than " << count << " lines";
    return Json::object();
  }

  testing::TempFolder temp;
  fs::path bin;
  fs::path log;
  fs::path workspace;
  DesktopOpener opener;
  // Empty until play_sudo points it at the log file. An empty path cannot be opened, so nothing
  // started before then adds lines. ScopedEnv restores the previous value after each test.
  ScopedEnv log_variable{"QORM_OPENER_LOG", ""};
  ScopedEnv marker{"MARKER", "kept"};
  // As root the opener only starts as the invoking user: the tests play that sudo case.
  std::optional<ScopedEnv> sudo_uid, sudo_gid, sudo_user;

  // Sets the log variable directly; log_variable restores it afterwards. As root it also fills
  // SUDO_UID, SUDO_GID and SUDO_USER so the opener has a user to drop to. The leading plus on
  // SUDO_GID tests that accepted form end to end.
  void play_sudo() {
    ::setenv("QORM_OPENER_LOG", log.c_str(), 1);
    if (::geteuid() != 0) return;
    const std::string id = std::to_string(testing::unprivileged_id);
    sudo_uid.emplace("SUDO_UID", id);
    sudo_gid.emplace("SUDO_GID", "+" + id);
    sudo_user.emplace("SUDO_USER", "nobody");
  }
};

TEST_F(Opener, StartsXdgOpenWithOnlyNullStreamsAsTheInvokingUserAndReapsIt) {
  play_sudo();
  // A child of the test's own, ended before the opener starts: whoever reaps the opener must
  // leave it alone.
  const pid_t unrelated = ::fork();
  if (unrelated == 0) ::_exit(7);
  ASSERT_GT(unrelated, 0);
  // Gives the forked child time to exit before the opener starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A descriptor of the test that is not close-on-exec must not reach the opener either.
  const int inherited = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(inherited, 0);

  const Status opened = open_workspace_folder((workspace / "run1").string(), workspace, opener);
  ASSERT_TRUE(opened.ok()) << opened.error();
  ::close(inherited);
  const Json line = wait_for_line(1);
  EXPECT_EQ(line["name"], "xdg-open");
  EXPECT_EQ(line["program"], (bin / "xdg-open").string());
  // args must be exactly the one folder path, with no extra options added.
  EXPECT_EQ(json_compact(line["args"]), json_compact(Json::array({(workspace / "run1").string()})));
  EXPECT_EQ(json_compact(line["descriptors"]),
            R"({"0":"/dev/null","1":"/dev/null","2":"/dev/null"})");
  // No session or process group of its own.
  EXPECT_EQ(line["sid"], ::getsid(0));
  EXPECT_EQ(line["pgid"], ::getpgrp());
  EXPECT_EQ(line["env"]["MARKER"], "kept");
  // As root, all four ids must be the sudo id, with no supplementary groups. The user's variables
  // must be rebuilt for that account. Otherwise the opener simply runs as the test's own user.
  if (::geteuid() == 0) {
    const unsigned id = testing::unprivileged_id;
    EXPECT_EQ(line["uid"], id);
    EXPECT_EQ(line["euid"], id);
    EXPECT_EQ(line["gid"], id);
    EXPECT_EQ(line["egid"], id);
    EXPECT_EQ(json_compact(line["groups"]), "[]");
    EXPECT_EQ(line["env"]["USER"], "nobody");
    EXPECT_EQ(line["env"]["LOGNAME"], "nobody");
    EXPECT_EQ(line["env"]["XDG_RUNTIME_DIR"], "/run/user/65534");
    EXPECT_EQ(line["env"]["DBUS_SESSION_BUS_ADDRESS"], "unix:path=/run/user/65534/bus");
    const passwd* entry = ::getpwuid(id);
    if (entry != nullptr) {
      EXPECT_EQ(line["env"]["HOME"], entry->pw_dir);
    }
  } else {
    EXPECT_EQ(line["uid"], ::getuid());
  }

  // Reaped, not left as a zombie of the test process.
  const long pid = line["pid"].get<long>();
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!gone(pid) && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(gone(pid)) << "the opener " << pid << " was not reaped";
  int status = 0;
  // Finding the unrelated child still waitable, with exit status 7, shows nothing else was reaped
  // along with the opener.
  EXPECT_EQ(::waitpid(unrelated, &status, 0), unrelated) << "another child was reaped";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST_F(Opener, FallsBackToGioAndReportsTheLastStartError) {
  play_sudo();
  // Entries that must not count: empty, relative, a file without an execute bit.
  const fs::path plain = temp.make_folder("plain");
  write_text(plain / "xdg-open", "#!/bin/sh\n");
  fs::permissions(plain / "xdg-open", fs::perms(0644));
  // With bin/xdg-open removed, every remaining xdg-open sits in an entry that must be ignored, so
  // gio from bin has to be chosen.
  fs::remove(bin / "xdg-open");
  // The working folder becomes temp, where an executable xdg-open is installed. If the relative
  // entries "." and "bin" counted, the opener would find that copy.
  testing::ScopedWorkingFolder here(temp.path());
  install_standin(temp.path(), "xdg-open");
  // The search path lists, in order: two empty entries, ".", the relative "bin", a folder holding
  // a non-executable xdg-open, and finally bin.
  opener.search_path = "::.:bin:" + plain.string() + ":" + bin.string();

  ASSERT_TRUE(open_website("talvikPellard", opener).ok());
  const Json line = wait_for_line(1);
  EXPECT_EQ(line["name"], "gio");
  // gio is started with "open" and then the site's URL as its only two arguments.
  EXPECT_EQ(json_compact(line["args"]),
            json_compact(Json::array({"open", std::string(talvik_pellard_url)})));

  // With gio gone too, no program is left to try. The error carries the ENOENT text in the "(os
  // error N)" form.
  fs::remove(bin / "gio");
  const Status missing = open_workspace_folder(workspace.string(), workspace, opener);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "Could not open " + workspace.string() + ": No such file or directory (os error 2)");
  // Both programs there but neither can run: the error is that of gio, the last one tried.
  write_text(bin / "xdg-open", "not a program");
  write_text(bin / "gio", "not a program either");
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  fs::permissions(bin / "gio", fs::perms(0755));
  opener.search_path = bin.string();
  const Status broken = open_website("memory", opener);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "Could not open " + std::string(memory_website_url) +
                                ": Exec format error (os error 8)");
  // Still exactly one line: only the first gio start in this test ever logged.
  EXPECT_EQ(logged().size(), 1u);
}

TEST_F(Opener, OnlyFoldersInsideTheWorkspaceAreOpened) {
  play_sudo();
  const std::string ws = workspace.string();
  const std::string outside_text = "Only folders inside the selected Qorm workspace can be opened.";
  // Each case either opens, logging one more line, or returns exactly the error text given.
  const struct {
    std::string path;
    std::string error;  // empty: opened
  } cases[] = {
      {ws, ""},
      {ws + "/run1/../run1/.", ""},
      {"run1", ""},  // relative to the working folder, which is the workspace here
      {"/tmp", outside_text},
      {ws + "/out", outside_text},                    // a link out of the workspace
      {temp.path().string() + "/ws2", outside_text},  // shares the root's name as a prefix
      {ws + "/notes.txt", ws + "/notes.txt is not a folder"},
      {ws + "/absent",
       "Could not find the data folder " + ws + "/absent: No such file or directory (os error 2)"},
  };
  // Making the workspace the working folder lets the relative "run1" resolve inside it.
  testing::ScopedWorkingFolder here(workspace);
  size_t opened = 0;
  for (const auto& c : cases) {
    const Status result = open_workspace_folder(c.path, workspace, opener);
    if (c.error.empty()) {
      EXPECT_TRUE(result.ok()) << c.path << ": " << result.error();
      // opened counts successes so far, so each success waits for exactly its own line.
      const Json line = wait_for_line(++opened);
      // Folders are logged after resolution. ws stays ws, while both "run1" and ws +
      // "/run1/../run1/." become ws + "/run1".
      EXPECT_EQ(line["args"][0], c.path == ws ? ws : ws + "/run1") << c.path;
    } else {
      ASSERT_FALSE(result.ok()) << c.path;
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // A workspace root that does not exist fails while the root is being verified, before the
  // requested path is checked.
  const Status no_root = open_workspace_folder(ws, temp / "gone", opener);
  ASSERT_FALSE(no_root.ok());
  EXPECT_EQ(no_root.error(),
            "Could not verify the Qorm data folder: No such file or directory (os error 2)");
  // The short pause lets any late start from a refused case show up in the line count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(logged().size(), opened);
}

// Each case gives SUDO variables that name no usable non-root user: all absent, a non-numeric uid,
// a negative gid, an empty user, a gid beyond 32 bits, or root itself. Every case must be refused
// and start nothing.
TEST_F(Opener, AsRootWithoutAUsableInvokingUserNothingStarts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  ::setenv("QORM_OPENER_LOG", log.c_str(), 1);
  const struct {
    std::optional<std::string> uid, gid, user;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"abc", "65534", "nobody"},
      {"65534", "-1", "nobody"},
      {"65534", "65534", ""},
      {"65534", "4294967296", "nobody"},
      {"0", "0", "root"},  // sudo run by root itself: still root
  };
  for (const auto& c : cases) {
    // A nullopt value leaves that variable unset for the case. All three are restored at the end
    // of each iteration.
    ScopedEnv uid("SUDO_UID", c.uid), gid("SUDO_GID", c.gid), user("SUDO_USER", c.user);
    const Status result = open_workspace_folder(workspace.string(), workspace, opener);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "Could not open " + workspace.string() + ": " + root_without_user_text);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The log file is never created, since no program was started.
  EXPECT_FALSE(fs::exists(log));
}

// Accepted: decimal digits with at most one leading plus, fitting in 32 bits. Rejected: a sign
// alone, a minus, an empty string, stray characters, a double plus, a null pointer, and
// 4294967296, which is one past the 32-bit maximum.
TEST(SudoIdentity, IdsInTheirAcceptedForm) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"1000", 1000},
      {"+12", 12},
      {"0", 0},
      {"4294967295", UINT32_MAX},
      {"4294967296", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"++1", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_sudo_id(c.text), c.id) << (c.text ? c.text : "(absent)");
  }
}

// Ignores events and exit requests and runs main-thread work inline, which is all invoke_handler
// needs here.
class QuietShell : public Shell {
 public:
  void emit(std::string_view, const Json&) override {}
  void run_on_main(std::function<void()> work) override { work(); }
  void request_exit(int) override {}
  void reveal_main_window() override {}
};

// Both commands must fail before any program starts. The folder lies outside QORM_ROOT, and
// "Memory" is rejected as an unknown variant. The log file must therefore never appear.
TEST_F(Opener, CommandsRefuseBeforeAnythingStarts) {
  play_sudo();
  ScopedEnv root("QORM_ROOT", workspace.string());
  QuietShell shell;
  TaskRuntime tasks;
  App app{shell, std::make_shared<RunState>(), nullptr, tasks, {}};
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<Result<Json>> answers;
  const auto respond = [&](Result<Json> result) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(result));
    answered.notify_all();
  };
  // Answers arrive through respond, possibly on another thread, so they are guarded by the mutex
  // and signalled through the condition variable.
  ASSERT_TRUE(invoke_handler(app, "open_folder", Json{{"path", "/tmp"}}, respond));
  ASSERT_TRUE(invoke_handler(app, "open_website", Json{{"site", "Memory"}}, respond));
  std::unique_lock lock(mutex);
  // The predicate is re-checked on every wake-up; the assertion that follows catches a timeout.
  answered.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() == 2; });
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_FALSE(answers[0].ok());
  EXPECT_EQ(answers[0].error(), "Only folders inside the selected Qorm workspace can be opened.");
  ASSERT_FALSE(answers[1].ok());
  EXPECT_NE(answers[1].error().find("unknown variant `Memory`"), std::string::npos)
      << answers[1].error();
  EXPECT_FALSE(fs::exists(log));
}

}  // namespace
}  // namespace qorm
