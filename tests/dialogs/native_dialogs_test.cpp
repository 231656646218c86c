// The native dialogs: zenity's argument lists and answers through a stand-in zenity, and the
// file-chooser portal through a stand-in portal on a private session bus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/native_dialogs.hpp"
#include "dialogs/zenity_dialogs.hpp"
#include "support/scoped_env.hpp"
#include "support/standin_zenity.hpp"
#include "support/temp_folder.hpp"

// Declared for posix_spawnp below, so spawned programs get this process's current environment,
// including the variables set by ScopedEnv.
extern char** environ;

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::StandinZenity;
using testing::TempFolder;

const FileFilter archive_filter{"Encrypted Qorm archive", "qormenc"};

// Each text is joined to its option with "=", so a title of "--title" becomes the single word
// --title=--title and cannot start a new option. The question always carries --no-markup, so the
// span and the trailing "--no-markup=false" stay inside the --text word as plain text. A " | " in
// a filter name becomes " / ", since zenity splits a filter at " | " into name and patterns.
TEST(ZenityArgs, EveryTextStaysInItsOwnOptionAndTheQuestionShowsNoMarkup) {
  const std::string sneaky = "<span size='1'>x</span> --no-markup=false";
  const auto question = zenity_question_args("--title", "Qorm will compile " + sneaky);
  EXPECT_EQ(question,
            (std::vector<std::string>{"--question", "--no-markup", "--no-wrap", "--title=--title",
                                      "--text=Qorm will compile " + sneaky, "--ok-label=OK",
                                      "--cancel-label=Cancel"}));
  EXPECT_EQ(zenity_folder_args("Choose the Qorm folder"),
            (std::vector<std::string>{"--file-selection", "--directory",
                                      "--title=Choose the Qorm folder"}));
  EXPECT_EQ(
      zenity_save_file_args("Save", {"A | B", "qormenc"}, "run.qormenc"),
      (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite", "--title=Save",
                                "--file-filter=A / B | *.qormenc", "--filename=run.qormenc"}));
  EXPECT_EQ(zenity_open_file_args("Open", archive_filter),
            (std::vector<std::string>{"--file-selection", "--title=Open",
                                      "--file-filter=Encrypted Qorm archive | *.qormenc"}));
}

// Statuses are in waitpid form, with the exit code shifted left by 8. Exit 0 is an answer: its
// trailing newline is dropped and a GTK warning on stderr is ignored. Exit 1 is a dismissal only
// when stderr does not report a display that could not be opened. Exit 5, exit 255 and death by
// SIGKILL are errors.
TEST(ZenityArgs, ExitStatusesMeanAnswerDismissalOrNoDialog) {
  auto chosen = read_zenity_end(0 << 8, "/home/a b/Qorm\n", "Gtk-WARNING: no transient parent");
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->end, ZenityEnd::accepted);
  EXPECT_EQ(chosen->output, "/home/a b/Qorm");
  auto dismissed = read_zenity_end(1 << 8, "", "Gtk-WARNING: no transient parent");
  ASSERT_TRUE(dismissed.ok());
  EXPECT_EQ(dismissed->end, ZenityEnd::dismissed);
  // No dialog was shown in any of these: never a dismissal.
  for (int status : {1 << 8, 5 << 8, 255 << 8, SIGKILL}) {
    const std::string err = status == (1 << 8) ? "Gtk-WARNING **: cannot open display: :0" : "";
    EXPECT_FALSE(read_zenity_end(status, "", err).ok()) << status;
  }
}

// Dialogs with no session bus at all and the stand-in zenity first on PATH.
class ZenityDialogs : public ::testing::Test {
 protected:
  // Members are built in declaration order: zenity needs temp, and the PATH value needs zenity's
  // bin folder, so this order must stay.
  TempFolder temp;
  StandinZenity zenity{temp / "zenity"};
  ScopedEnv path{"PATH", zenity.bin().string() + ":" + std::getenv("PATH")};
  // Unset here so no portal can be reached; PortalDialogs sets it again once its own bus is
  // running.
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", temp.path().string()};
};

TEST_F(ZenityDialogs, FileChoosersReturnThePathOrNothingWhenDismissed) {
  // Call 1 exits 0 and prints the chosen path with a newline; the chooser returns the path without
  // it.
  zenity.answer(1, 0, "/data/my runs/Qorm\n");
  auto folder = show_folder_chooser("Choose the Qorm folder");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, DialogChoice("/data/my runs/Qorm"));
  EXPECT_EQ(zenity.args(1), zenity_folder_args("Choose the Qorm folder"));

  zenity.answer(2, 0, "/data/run.qormenc\n");
  auto saved = show_save_file_chooser("Export encrypted results", archive_filter, "run.qormenc");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, DialogChoice("/data/run.qormenc"));
  EXPECT_EQ(zenity.args(2),
            zenity_save_file_args("Export encrypted results", archive_filter, "run.qormenc"));

  // Call 3 has no answer: the user closed the dialog.
  auto opened = show_open_file_chooser("Restore encrypted results", archive_filter);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, DialogChoice());
  // Three calls: each chooser ran zenity once, the dismissed one included.
  EXPECT_EQ(zenity.calls(), 3);
}

TEST_F(ZenityDialogs, OnlyOkIsConsent) {
  // Only exit 0 answers true. Exit 1 is a refusal that still counts as a successful ask.
  zenity.answer(1, 0);
  auto ok = ask_question("Use this Qorm checkout?", "Qorm will compile and run code from /q.");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(*ok);
  EXPECT_EQ(zenity.args(1), zenity_question_args("Use this Qorm checkout?",
                                                 "Qorm will compile and run code from /q."));
  zenity.answer(2, 1);
  auto cancelled = ask_question("Use this Qorm checkout?", "x");
  ASSERT_TRUE(cancelled.ok());
  EXPECT_FALSE(*cancelled);
  // A zenity that fails outright showed nothing: an error, not a refusal.
  zenity.answer(3, 255);
  EXPECT_FALSE(ask_question("Use this Qorm checkout?", "x").ok());
}

TEST_F(ZenityDialogs, WithoutPortalOrZenityEveryDialogFailsWithASentence) {
  // PATH now holds only an empty folder, so starting zenity fails with ENOENT, whose text ends the
  // error sentence, and no call is counted.
  ScopedEnv no_zenity{"PATH", temp.make_folder("empty").string()};
  auto folder = show_folder_chooser("Choose the Qorm folder");
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().find("Qorm could not show a file dialog: there is no session bus, and "
                                "zenity could not be started: No such file or directory"),
            std::string::npos)
      << folder.error();
  EXPECT_FALSE(show_save_file_chooser("Save", archive_filter, "a.qormenc").ok());
  EXPECT_FALSE(show_open_file_chooser("Open", archive_filter).ok());
  auto question = ask_question("Use this Qorm checkout?", "x");
  ASSERT_FALSE(question.ok());
  EXPECT_NE(question.error().find("Qorm could not ask for confirmation"), std::string::npos);
  EXPECT_EQ(zenity.calls(), 0);
}

// Waits up to ten seconds for `file` to exist.
bool appears(const fs::path& file) {
  // Polls every 20 ms against a steady clock, so changes to the wall clock cannot stretch or cut
  // the ten-second wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Starts words[0], looked up on PATH, with the remaining words as arguments and the current
// environ. A stdout_fd of 0 or more is duplicated onto the child's standard output. The const_cast
// is needed because posix_spawnp takes non-const char pointers. Returns the child's pid, or -1
// when it could not be started.
pid_t spawn(const std::vector<std::string>& words, int stdout_fd) {
  std::vector<char*> argv;
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  // A pid of -1 from a failed spawn is ignored; otherwise SIGTERM is sent and waitpid reaps the
  // child.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// A private session bus with the stand-in portal on it, and the stand-in zenity on PATH.
class PortalDialogs : public ZenityDialogs {
 protected:
  // Order matters: the bus must run and its address must be exported before the portal starts. The
  // portal must own its name before any test calls a dialog.
  void SetUp() override {
    const fs::path config = temp.write(
        "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=" +
            temp.path().string() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>\n");
    int channel[2];
    // O_CLOEXEC keeps both pipe ends out of the daemon. The only exception is the copy that dup2
    // places on its stdout, which does not inherit the flag.
    ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
    bus_pid =
        spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
              channel[1]);
    ::close(channel[1]);
    // The parent's write end is closed first. Otherwise, if the daemon exited without printing,
    // the read loop would never see end of file and SetUp would hang.
    ASSERT_GT(bus_pid, 0) << "dbus-daemon could not be started";
    std::string address;
    // --print-address=1 writes the address and a newline to fd 1, which is the pipe, and the
    // address is read byte by byte up to that newline.
    char c;
    while (::read(channel[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(channel[0]);
    ASSERT_FALSE(address.empty());
    // Set only now, because the address is known only after the daemon prints it. It overrides the
    // base fixture's unset variable for the rest of the test.
    bus_env.emplace("DBUS_SESSION_BUS_ADDRESS", address);
    portal_dir = temp.make_folder("portal");
    portal_env.emplace("QORM_TEST_PORTAL_DIR", portal_dir.string());
    // Spawned after both variables are set, so the portal inherits the bus address and its folder
    // through environ.
    portal_pid = spawn({QORM_TEST_PORTAL}, -1);
    ASSERT_GT(portal_pid, 0);
    // A call made before the portal owns its name would find no portal, so SetUp waits for its
    // ready file.
    ASSERT_TRUE(appears(portal_dir / "ready")) << "the stand-in portal never owned its name";
  }

  void TearDown() override {
    // The portal is stopped before the bus it is connected to.
    stop(portal_pid);
    stop(bus_pid);
  }

  // Scripts the n-th portal call in the format the test portal reads: the response code on the
  // first line, the URI on the second.
  void answer(int n, int code, std::string_view uri = {}) {
    temp.write(portal_dir / ("answer-" + std::to_string(n)),
               std::to_string(code) + "\n" + std::string(uri) + "\n");
  }

  std::string call_log(int n) {
    return testing::read_text(portal_dir / ("call-" + std::to_string(n) + ".txt"));
  }

  pid_t bus_pid = -1;
  pid_t portal_pid = -1;
  fs::path portal_dir;
  std::optional<ScopedEnv> bus_env;
  std::optional<ScopedEnv> portal_env;
};

// The portal's file URI is percent-decoded into a path, with my%20runs becoming "my runs".
// rfind(prefix, 0) == 0 checks that the log starts with the method and the title. The options are
// checked in GVariant's printed form.
TEST_F(PortalDialogs, ThePortalAnswersAndZenityIsNotAsked) {
  answer(1, 0, "file:///data/my%20runs/Qorm");
  auto folder = show_folder_chooser("Choose the Qorm folder");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, DialogChoice("/data/my runs/Qorm"));
  const std::string folder_call = call_log(1);
  EXPECT_EQ(folder_call.rfind("OpenFile\nChoose the Qorm folder\n", 0), 0u) << folder_call;
  EXPECT_NE(folder_call.find("'directory': <true>"), std::string::npos) << folder_call;

  answer(2, 0, "file:///data/run.qormenc");
  auto saved = show_save_file_chooser("Export encrypted results", archive_filter, "run.qormenc");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(*saved, DialogChoice("/data/run.qormenc"));
  const std::string save_call = call_log(2);
  EXPECT_EQ(save_call.rfind("SaveFile\nExport encrypted results\n", 0), 0u) << save_call;
  EXPECT_NE(save_call.find("'current_name': <'run.qormenc'>"), std::string::npos) << save_call;
  // The filter is sent as its name and a list of (kind, pattern) pairs, with kind 0 marking a glob
  // pattern.
  EXPECT_NE(save_call.find("[('Encrypted Qorm archive', [(uint32 0, '*.qormenc')])]"),
            std::string::npos)
      << save_call;

  // The user cancelled the portal's dialog: a dismissal, and no second dialog.
  answer(3, 1);
  auto opened = show_open_file_chooser("Restore encrypted results", archive_filter);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, DialogChoice());
  EXPECT_EQ(call_log(3).rfind("OpenFile\nRestore encrypted results\n", 0), 0u);
  // Zenity was not run in any of the three calls, the cancelled one included.
  EXPECT_EQ(zenity.calls(), 0);
}

TEST_F(PortalDialogs, APortalThatCannotShowTheDialogFallsBackToZenity) {
  // Response 2: the portal ended the request without a dialog.
  zenity.answer(1, 0, "/from/zenity.qormenc\n");
  // There is no answer-1 file, so the portal replies with code 2, and the chooser then asks
  // zenity, whose path becomes the result.
  auto opened = show_open_file_chooser("Restore encrypted results", archive_filter);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, DialogChoice("/from/zenity.qormenc"));
  EXPECT_EQ(zenity.calls(), 1);

  // A portal too old to choose folders is not asked for one.
  temp.write(portal_dir / "version", "2");
  zenity.answer(2, 0, "/from/zenity\n");
  auto folder = show_folder_chooser("Choose the Qorm folder");
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, DialogChoice("/from/zenity"));
  // No call-2.txt exists: at version 2 the folder chooser skipped the portal instead of calling it
  // and falling back.
  EXPECT_FALSE(fs::exists(portal_dir / "call-2.txt"));
  EXPECT_EQ(zenity.calls(), 2);
}

}  // namespace
}  // namespace qorm
