// Counter access: reading the setting, finding pkexec, and the grant with a stand-in pkexec
// first on PATH (run as an unprivileged user), or directly as root, always against a setting
// file of the test's own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "main/counter_grant.hpp"
#include "main/system_report_json.hpp"
#include "paths/counter_access.hpp"
#include "paths/program_search.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"
#include "support/unprivileged_run.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Every "run this from a terminal" error ends with this text, so the expected messages below must
// match the grant's suggested command character for character.
const std::string terminal = "\n  sudo sysctl -w kernel.perf_event_paranoid=0";

// read_perf_paranoid accepts one decimal integer in the full int64 range, with surrounding blanks
// and one optional sign. Empty text, a bare sign, trailing text, two numbers, hex, and a value one
// past INT64_MAX all give nullopt rather than an error.
TEST(CounterSetting, LevelsReadFromTheFile) {
  testing::TempFolder temp;
  const fs::path file = temp / "level";
  const struct {
    std::string text;
    std::optional<std::int64_t> level;
  } cases[] = {
      {"2\n", 2},
      {"-1", -1},
      {" \t+3 \n", 3},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"1x", std::nullopt},
      {"1 2", std::nullopt},
      {"0x1", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"\xff"
       "1",
       std::nullopt},
  };
  // Each text overwrites the same file before it is read back, and the failing input is printed
  // with the mismatch.
  for (const auto& c : cases) {
    write_text(file, c.text);
    EXPECT_EQ(read_perf_paranoid(file), c.level) << c.text;
  }
  // A missing file also gives nullopt, not an exception.
  EXPECT_EQ(read_perf_paranoid(temp / "absent"), std::nullopt);

  // A read-back level of 1 makes the status check fail, and the error names the level it found.
  write_text(file, "1\n");
  const auto still = counter_access_status(file);
  ASSERT_FALSE(still.ok());
  EXPECT_EQ(still.error(),
            "kernel.perf_event_paranoid is still 1. Run this from a terminal instead:" + terminal);
  // An unreadable setting gets its own message naming the path, without the terminal command.
  const auto unreadable = counter_access_status(temp / "absent");
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(),
            "The setting could not be read back from " + (temp / "absent").string() + ".");
  // -1, the loosest perf_event_paranoid level, passes, keeps its value, and is not blocking.
  write_text(file, "-1\n");
  const auto granted = counter_access_status(file);
  ASSERT_TRUE(granted.ok()) << granted.error();
  EXPECT_EQ(granted->value, -1);
  EXPECT_FALSE(granted->blocking);
}

// Only entries that are absolute folders holding an executable regular file may match. Empty, "."
// and relative entries are skipped even though the working folder makes them reach an executable
// tool, and so are files without an execute bit and folders with the program's name.
TEST(ProgramSearch, OnlyExecutableFilesInAbsoluteFolders) {
  testing::TempFolder temp;
  const fs::path good = temp.make_folder("good");
  write_text(good / "tool", "#!/bin/sh\n");
  fs::permissions(good / "tool", fs::perms(0755));
  const fs::path plain = temp.make_folder("plain");
  write_text(plain / "tool", "#!/bin/sh\n");
  fs::permissions(plain / "tool", fs::perms(0644));
  // A folder named tool, so a directory with the right name lies on the search path.
  temp.make_folder("folder/tool");
  // A file that the working folder would reach through an empty or relative entry.
  write_text(temp / "tool", "#!/bin/sh\n");
  fs::permissions(temp / "tool", fs::perms(0755));
  // Move into temp for the rest of the test, so "", "." and "good/../good" would resolve to real
  // executables if they were honoured.
  testing::ScopedWorkingFolder here(temp.path());

  // Order: empty, ".", relative, non-executable, folder-named-tool, empty, then good with a
  // trailing slash. Only the last entry qualifies, so the result proves every earlier one was
  // skipped. The slash does not appear in the returned path.
  const std::string search = ":.:good/../good:" + plain.string() + ":" +
                             (temp / "folder").string() + "::" + good.string() + "/";
  EXPECT_EQ(find_program_on_path("tool", search), good / "tool");
  EXPECT_EQ(find_program_on_path("tool", ":.:" + plain.string()), std::nullopt);
  // A missing search string and an empty one both find nothing; empty is not read as the working
  // folder.
  EXPECT_EQ(find_program_on_path("tool", std::nullopt), std::nullopt);
  EXPECT_EQ(find_program_on_path("tool", ""), std::nullopt);
  // A name with a slash finds nothing, even though good/tool is executable relative to the working
  // folder.
  EXPECT_EQ(find_program_on_path("good/tool", "/"), std::nullopt);
  {
    // PATH is unset only inside this block.
    testing::ScopedEnv unset("PATH", std::nullopt);
    EXPECT_FALSE(pkexec_available());
  }
  {
    // A PATH holding a single folder with no executable pkexec also gives false.
    testing::ScopedEnv only_folder("PATH", (temp / "folder").string());
    EXPECT_FALSE(pkexec_available());  // a folder named like the program does not count
  }
}

// A stand-in pkexec that logs how it was started and answers as PKEXEC_ANSWER says: an exit
// code, "grant" (writes 0 to the setting and exits 0), "signal" (ends by SIGTERM) or "hang"
// (notes its process id beside the setting and never answers, as an unanswered password prompt).
constexpr const char* standin_pkexec = R"sh(#!/bin/sh
printf '%s|%s|%s\n' "$0" "$*" "$(id -u)" >> "$PKEXEC_LOG"
case "$PKEXEC_ANSWER" in
  grant) printf '0\n' > "$PKEXEC_SETTING"; exit 0 ;;
  signal) kill -TERM $$; sleep 5 ;;
  hang) echo $$ > "$PKEXEC_SETTING.pid"; exec sleep 300 ;;
  *) exit "$PKEXEC_ANSWER" ;;
esac
)sh";

// Builds a tree the unprivileged user can use: bin holds the scripted pkexec, temp holds a copy of
// the probe, and shared holds the setting, the log and the pid file. Home and config are writable
// by all, so each run stays inside temp.
class Grant : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything the unprivileged user touches is readable, and the log and setting writable.
    fs::permissions(temp.path(), fs::perms(0755));
    // bin is put first by standard_path, so its pkexec wins over any installed one.
    bin = temp.make_folder("bin");
    write_text(bin / "pkexec", standin_pkexec);
    fs::permissions(bin / "pkexec", fs::perms(0755));
    // The probe program named by QORM_GRANT_PROBE is copied into the readable temp tree and made
    // executable there.
    fs::copy_file(QORM_GRANT_PROBE, temp / "probe");
    fs::permissions(temp / "probe", fs::perms(0755));
    const fs::path shared = temp.make_folder("shared");
    // 0777 lets the unprivileged probe and script create the log and the .pid file next to the
    // setting.
    fs::permissions(shared, fs::perms(0777));
    setting = shared / "perf_event_paranoid";
    log = shared / "pkexec.log";
    temp.make_folder("home");
    temp.make_folder("config");
    fs::permissions(temp / "home", fs::perms(0777));
    fs::permissions(temp / "config", fs::perms(0777));
  }

  // Runs the probe as an unprivileged user; its printed line.
  std::string grant(const std::string& answer, const std::string& search_path,
                    const std::vector<std::string>& sysctl = {},
                    const std::vector<std::string>& extra_env = {}) {
    // Each call resets the setting to 2, so only a real write reaches 0. "still 2" is what appears
    // when pkexec exits 0 without writing.
    write_text(setting, "2\n");
    // 0666 lets the script, running as the unprivileged user, overwrite the setting on "grant".
    fs::permissions(setting, fs::perms(0666));
    // Any sysctl paths follow the setting, and the probe then uses them in place of its default
    // candidates.
    std::vector<std::string> argv = {(temp / "probe").string(), setting.string()};
    argv.insert(argv.end(), sysctl.begin(), sysctl.end());
    // PKEXEC_ANSWER, PKEXEC_LOG and PKEXEC_SETTING are read by the script, so each call picks how
    // pkexec answers and where it logs. extra_env is appended after them.
    std::vector<std::string> environment = {"PATH=" + search_path,
                                            "HOME=" + (temp / "home").string(),
                                            "XDG_CONFIG_HOME=" + (temp / "config").string(),
                                            "PKEXEC_ANSWER=" + answer,
                                            "PKEXEC_LOG=" + log.string(),
                                            "PKEXEC_SETTING=" + setting.string(),
                                            "LANG=C.UTF-8"};
    environment.insert(environment.end(), extra_env.begin(), extra_env.end());
    // The working folder is temp, which is where the "." entries in
    // OnlyTheExactPkexecFoundIsStarted lead.
    const auto run = testing::run_unprivileged(argv, environment, temp.path());
    // The probe returns 0 whether the grant succeeded or failed, so a non-zero status means it
    // crashed or was killed. The outcome itself is the printed text.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    return run.out;
  }

  std::string standard_path() const { return bin.string() + ":/usr/bin:/bin"; }

  // Runs the grant_counter_access command through the dispatch in the probe, as an unprivileged
  // user, while the workspace is `taken`; its printed line.
  std::string command_while(const std::string& taken) {
    // --command mode passes no setting path and no PKEXEC_SETTING. PKEXEC_ANSWER=0 would exit
    // without writing, so only the log shows whether pkexec was reached.
    const auto run =
        testing::run_unprivileged({(temp / "probe").string(), "--command", taken},
                                  {"PATH=" + standard_path(), "HOME=" + (temp / "home").string(),
                                   "XDG_CONFIG_HOME=" + (temp / "config").string(),
                                   "PKEXEC_ANSWER=0", "PKEXEC_LOG=" + log.string(), "LANG=C.UTF-8"},
                                  temp.path());
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    return run.out;
  }

  testing::TempFolder temp;
  fs::path bin;
  fs::path setting;
  fs::path log;
};

TEST_F(Grant, PkexecAnswersBecomeTheirTexts) {
  // As root, the probe runs as testing::unprivileged_id; otherwise it runs as the current user.
  // The script logs `id -u`.
  const std::string expected_user =
      std::to_string(::geteuid() == 0 ? testing::unprivileged_id : ::geteuid());
  // The logged command line must name the sysctl path present on this machine, so the expected
  // path is chosen between the same two locations.
  const std::string sysctl = fs::exists("/usr/sbin/sysctl") ? "/usr/sbin/sysctl" : "/sbin/sysctl";
  const std::string changed_not =
      "error The setting could not be changed. Run this from a terminal instead:" + terminal;
  // Each script answer maps to one text. "grant" gives an ok record with value 0. Exit 0 without a
  // write gives "still 2". 126 means dismissed and 127 means the helper or sysctl could not run.
  // Any other code, or death by SIGTERM, falls into the generic "could not be changed" text.
  const struct {
    const char* answer;
    std::string printed;
  } cases[] = {
      {"grant", R"(ok {"value":0,"blocking":false,"target":0,)"
                R"("command":"sudo sysctl -w kernel.perf_event_paranoid=0",)"
                R"("persistPath":"/etc/sysctl.d/99-qorm.conf","canElevate":true})"},
      {"0",
       "error kernel.perf_event_paranoid is still 2. Run this from a terminal instead:" + terminal},
      {"126",
       "error The permission request was dismissed, so nothing was changed. Try again, or run "
       "the command yourself from a terminal."},
      {"127",
       "error The permission could not be obtained, or the privilege helper could not run "
       "'sysctl'. Run this from a terminal instead:" +
           terminal},
      {"3", changed_not},
      {"signal", changed_not},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // The log is removed first, so a single line afterwards proves pkexec was started exactly once
    // for this answer.
    fs::remove(log);
    EXPECT_EQ(grant(c.answer, standard_path()), c.printed);
    // Started once, by the absolute path that was found, with the tool and the setting.
    EXPECT_EQ(read_text(log), (bin / "pkexec").string() + "|" + sysctl +
                                  " -w kernel.perf_event_paranoid=0|" + expected_user + "\n");
  }
}

// Whether process `pid` is gone, or left only as a zombie, within a few seconds.
bool process_gone_soon(long pid) {
  // The process is given five seconds to disappear.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // An unreadable /proc stat means the process no longer exists.
    if (!std::getline(stat, line)) return true;
    // The state letter follows the last ')', because the command name inside the parentheses may
    // itself hold ')' or spaces. A zombie, "Z", has already exited.
    const auto close = line.rfind(')');
    if (close != std::string::npos && line.compare(close, 4, ") Z ") == 0) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    // Poll every 20 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// QORM_GRANT_PROBE_SECONDS=1 becomes the grant's time limit through atoi. The "hang" script would
// sleep 300 s, so finishing well under 30 s proves the grant stopped waiting by itself.
TEST_F(Grant, AnUnansweredPermissionRequestEndsAtItsTimeLimit) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(grant("hang", standard_path(), {}, {"QORM_GRANT_PROBE_SECONDS=1"}),
            "error Could not ask for permission: The operation timed out. Try again after "
            "checking the local tools.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // The "0" prefix makes an empty pid file parse as 0 instead of making stol throw, so the ASSERT
  // reports it.
  const long asker = std::stol("0" + read_text(fs::path(setting.string() + ".pid")));
  ASSERT_GT(asker, 0);
  // The script exec'd sleep, so this pid is the sleeping process; its end shows it was killed, not
  // just abandoned.
  EXPECT_TRUE(process_gone_soon(asker)) << asker;  // stopped with its tree
  // The timed-out run must leave the setting at 2.
  EXPECT_EQ(read_text(setting), "2\n");
}

// "held" takes a WorkspaceGuard, while "running" and "closing" set the run state's flags. The
// guard gets one message, and both flags share the other.
TEST_F(Grant, TheCommandIsRefusedWhileTheWorkspaceIsTaken) {
  const std::string held =
      "error Another workspace operation is still in progress. Try again when it finishes.";
  const std::string active =
      "error Wait for the current benchmark or setup operation to finish before changing the "
      "workspace.";
  const struct {
    const char* taken;
    // A reference is enough because held and active outlive the array.
    const std::string& printed;
  } cases[] = {{"held", held}, {"running", active}, {"closing", active}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    EXPECT_EQ(command_while(c.taken), c.printed);
    EXPECT_FALSE(fs::exists(log));  // nobody was asked for a password
  }
}

// Each decoy would be picked by a looser search. temp/pkexec is reached through the empty, "." and
// bin/.. entries, plain/pkexec lacks an execute bit, and folder/pkexec is a directory. Decoys only
// log "wrong".
TEST_F(Grant, OnlyTheExactPkexecFoundIsStarted) {
  // Earlier entries that must not count: empty and relative entries (the working folder holds
  // an executable pkexec), a file without an execute bit, a folder named pkexec.
  write_text(temp / "pkexec", "#!/bin/sh\necho wrong >> \"$PKEXEC_LOG\"\nexit 0\n");
  fs::permissions(temp / "pkexec", fs::perms(0755));
  const fs::path plain = temp.make_folder("plain");
  write_text(plain / "pkexec", "#!/bin/sh\necho wrong >> \"$PKEXEC_LOG\"\nexit 0\n");
  fs::permissions(plain / "pkexec", fs::perms(0644));
  temp.make_folder("folder/pkexec");
  const std::string search =
      "::.:bin/..:" + plain.string() + ":" + (temp / "folder").string() + ":" + standard_path();
  // Only the first 40 characters are compared; the 126 answer's text proves bin/pkexec was the one
  // run.
  EXPECT_EQ(grant("126", search).substr(0, 40), "error The permission request was dismiss");
  // The log line starts with the absolute bin/pkexec path and '|', so $0 was the full path that
  // was found.
  EXPECT_EQ(read_text(log).substr(0, (bin / "pkexec").string().size() + 1),
            (bin / "pkexec").string() + "|");

  fs::remove(log);
  // With no qualifying pkexec, the grant refuses before starting anything, and the log stays
  // absent.
  EXPECT_EQ(grant("grant", "::.:" + plain.string()),
            "error This machine has no pkexec, so the setting has to be changed from a "
            "terminal:" +
                terminal);
  EXPECT_FALSE(fs::exists(log));
  // Without a sysctl tool, that comes first, whether pkexec is there or not.
  for (const std::string& search_path : {standard_path(), std::string("/nowhere")}) {
    // Both candidates fail: temp/no-sysctl does not exist and bin is a directory. The sysctl error
    // comes whether or not pkexec is on PATH.
    EXPECT_EQ(grant("grant", search_path, {(temp / "no-sysctl").string(), bin.string()}),
              "error The system sysctl tool could not be found.");
  }
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(Grant, AsRootTheSettingIsWrittenDirectly) {
  // Without root the grant would go through pkexec, so this case is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // The script would also write 0 if it were started; only the absent log shows that root writes
  // directly.
  testing::ScopedEnv search("PATH", bin.string());
  testing::ScopedEnv answer("PKEXEC_ANSWER", "grant");
  testing::ScopedEnv log_file("PKEXEC_LOG", log.string());
  write_text(setting, "2\n");
  CounterGrantSetup setup;
  setup.setting = setting;
  const auto access = grant_counter_access(setup);
  ASSERT_TRUE(access.ok()) << access.error();
  EXPECT_EQ(read_text(setting), "0\n");
  EXPECT_EQ(access->value, 0);
  EXPECT_TRUE(access->can_elevate);
  EXPECT_FALSE(fs::exists(log));  // pkexec is never asked

  // A parent folder that does not exist makes the write fail. The error carries the path and the
  // OS message with its code.
  setup.setting = temp / "missing-folder" / "perf_event_paranoid";
  const auto failed = grant_counter_access(setup);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Could not write " + setup.setting.string() +
                                ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qorm
