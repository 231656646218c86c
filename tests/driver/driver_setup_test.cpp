// The checkout setup commands through qorm-test-driver, run as an unprivileged user with a
// temporary home, the stand-in zenity first on PATH, real git against a bare repository made
// from the stand-in checkout, and real make with the stand-in's Makefile.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "driver_process.hpp"
#include "standin/standin_fixture.hpp"
#include "support/standin_zenity.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::DriverProcess;
using testing::StandinZenity;
using testing::TempFolder;

// The setup commands refuse the superuser: as root the driver runs as "nobody".
constexpr unsigned unprivileged_id = 65534;
// The exact refusal that install_qorm and build_qorm must give when the driver keeps root's own
// user id. TheSuperuserIsRefusedBeforeAnyDialog compares both errors against this text word for
// word.
const std::string superuser_text =
    "Compile or download Qorm as a regular user. Reopen the app with administrator rights only "
    "when the measurement backend requires them.";
// A marker placed in the password part of repository addresses. The credential test searches every
// output line for it, so it must not appear anywhere else in the driver's output.
const std::string secret = "s3cret-Pa55";

// Gives the whole tree under top, top included, to the unprivileged user so the driver can write
// there once setpriv has dropped it to that id. When the test is not root, nothing is changed.
// lchown changes links themselves rather than what they point to. An ASSERT failing in this void
// helper returns only from the helper, not from the test.
void give_to_unprivileged_user(const fs::path& top) {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::lchown(top.c_str(), unprivileged_id, unprivileged_id), 0);
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), unprivileged_id, unprivileged_id), 0) << entry.path();
  }
}

// Runs git in folder with a fixed committer name and email, so commit works under any home. Every
// word is wrapped in single quotes for the shell and all output is discarded. The result is true
// only when std::system returns 0.
bool run_git(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> words = {"git",
                                    "-C",
                                    folder.string(),
                                    "-c",
                                    "user.name=Test",
                                    "-c",
                                    "user.email=test@example.invalid"};
  // The caller's words go after the -c options, so those settings apply to the subcommand.
  words.insert(words.end(), args.begin(), args.end());
  std::string line;
  for (const auto& word : words) line += "'" + word + "' ";
  return std::system((line + ">/dev/null 2>&1").c_str()) == 0;
}

class DriverSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Everything the unprivileged driver touches lives below one folder it owns: a copy of the
    // driver (the build tree may be out of its reach), its home, configuration and TMPDIR.
    fs::copy_file(QORM_TEST_DRIVER, temp / "qorm-test-driver");
    // Mode 0755 lets the unprivileged user execute the copy even though the test made it.
    fs::permissions(temp / "qorm-test-driver", fs::perms(0755));
    // "empty" stays empty and serves as a PATH in which neither zenity nor make can be found.
    for (const char* folder : {"home", "config", "tmp", "empty"}) temp.make_folder(folder);
    // Build::none leaves the checkout uncompiled, so the build tests compile it through the
    // driver.
    auto made = standin::Checkout::create_in(temp / "qorm", standin::Build::none);
    ASSERT_TRUE(made.ok()) << made.error();
    checkout.emplace(std::move(*made));
  }

  // The bare repository reached through file://, made from the stand-in checkout.
  std::string bare_repository() {
    // Turns the checkout into a git repository with one commit, then clones it bare into
    // temp/Qorm-2.0.git. EXPECT rather than ASSERT lets the method still return the address after
    // a git failure.
    const fs::path source = checkout->root();
    EXPECT_TRUE(run_git(source, {"init", "-q"}));
    EXPECT_TRUE(run_git(source, {"add", "-A"}));
    EXPECT_TRUE(run_git(source, {"commit", "-q", "-m", "stand-in"}));
    EXPECT_TRUE(run_git(temp.path(), {"clone", "-q", "--bare", "--", source.string(),
                                      (temp / "Qorm-2.0.git").string()}));
    return "file://" + (temp / "Qorm-2.0.git").string();
  }

  // Starts the driver; `privileged` keeps root's own user id.
  std::unique_ptr<DriverProcess> start(std::vector<std::string> extra_env = {},
                                       bool privileged = false) {
    // Ownership is handed over on every start, so files a test writes after SetUp, such as the
    // hung Makefile, are reachable too.
    give_to_unprivileged_user(temp.path());
    std::vector<std::string> argv;
    // As root, setpriv drops the real and effective user and group ids and clears supplementary
    // groups before the driver runs. As any other user, the driver runs as that user with no
    // wrapper.
    if (::geteuid() == 0 && !privileged) {
      argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(unprivileged_id),
              "--regid=" + std::to_string(unprivileged_id), "--clear-groups", "--"};
    }
    argv.push_back((temp / "qorm-test-driver").string());
    // The environment is built from scratch rather than inherited. PATH comes from the member
    // path, which tests overwrite before start to hide zenity or make. extra_env, such as
    // QORM_ROOT or QORM_REPOSITORY_URL, is appended after it.
    std::vector<std::string> environment = {
        "HOME=" + (temp / "home").string(), "XDG_CONFIG_HOME=" + (temp / "config").string(),
        "TMPDIR=" + (temp / "tmp").string(), "LANG=C.UTF-8", "PATH=" + path};
    environment.insert(environment.end(), extra_env.begin(), extra_env.end());
    return std::make_unique<DriverProcess>(argv, environment);
  }

  // The value of a successful answer.
  static Json value_of(const std::optional<Json>& answer) {
    // A missing answer or ok:false records a failure. A missing answer yields null Json, and so
    // does an answer without a "value" key, which is how dismissed dialogs are checked.
    EXPECT_TRUE(answer.has_value());
    if (!answer) return Json();
    EXPECT_EQ((*answer)["ok"], true) << json_compact(*answer);
    return answer->value("value", Json());
  }

  // The counterpart of value_of for refusals: records a failure unless ok is false, and returns
  // "error", or an empty string if the answer or the key is missing.
  static std::string error_of(const std::optional<Json>& answer) {
    EXPECT_TRUE(answer.has_value());
    if (!answer) return {};
    EXPECT_EQ((*answer)["ok"], false) << json_compact(*answer);
    return answer->value("error", std::string());
  }

  TempFolder temp;
  // Members initialise in declaration order: zenity needs temp, and path needs zenity.
  StandinZenity zenity{temp / "zenity"};
  std::string path = zenity.bin().string() + ":/usr/local/bin:/usr/bin:/bin";
  std::optional<standin::Checkout> checkout;
};

// Progress of one operation: known labels only, never backwards.
void expect_steady_progress(const DriverProcess& driver, std::string_view operation,
                            const std::set<std::string>& labels) {
  double last = 0.0;
  size_t seen = 0;
  for (const auto& line : driver.events_named("setup:progress")) {
    const Json& payload = line["payload"];
    if (payload["operation"] != std::string(operation)) continue;
    ++seen;
    EXPECT_TRUE(labels.count(payload["text"].get<std::string>())) << payload["text"];
    EXPECT_GE(payload["fraction"].get<double>(), last);
    last = payload["fraction"].get<double>();
  }
  // At least three events for the operation and a final fraction of exactly 1.0 are required, so
  // an operation that jumps straight to its end event fails.
  EXPECT_GE(seen, 3u);
  EXPECT_DOUBLE_EQ(last, 1.0);
}

TEST_F(DriverSetup, LocateAFolderInsideTheCheckoutThenBuildIt) {
  // Call 1 is the folder dialog, answered with the src folder, so the driver must walk up to the
  // checkout root. Call 2 is the trust question, answered with exit status 0, meaning OK.
  zenity.answer(1, 0, (checkout->root() / "src").string() + "\n");
  zenity.answer(2, 0);
  auto driver = start();
  driver->send(1, "locate_qorm");
  EXPECT_EQ(value_of(driver->answer(1)), checkout->root().string());
  EXPECT_EQ(zenity.args(1), (std::vector<std::string>{"--file-selection", "--directory",
                                                      "--title=Choose the Qorm folder"}));
  EXPECT_EQ(zenity.args(2),
            (std::vector<std::string>{
                "--question", "--no-markup", "--no-wrap", "--title=Use this Qorm checkout?",
                "--text=Qorm will compile and run code from " + checkout->root().string() +
                    ". Only choose a checkout you trust.",
                "--ok-label=OK", "--cancel-label=Cancel"}));
  // Adopting a checkout writes its root into the settings file below XDG_CONFIG_HOME.
  EXPECT_NE(testing::read_text(temp / "config" / "org.qorm.Gui" / "settings.json")
                .find(checkout->root().string()),
            std::string::npos);

  driver->send(2, "build_qorm");
  EXPECT_EQ(value_of(driver->answer(2)), checkout->root().string());
  // build_qorm answers at once with the root. The outcome arrives later as a setup:done or
  // setup:failed event.
  const auto end = driver->event({"setup:done", "setup:failed"});
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(json_compact((*end)["payload"]), json_compact(Json{{"operation", "build"},
                                                               {"root", checkout->root().string()},
                                                               {"qormCompiled", true}}));
  expect_steady_progress(*driver, "build",
                         {"Compiling Qorm", "Preparing Qorm for this system", "Qorm is ready"});
  // Built by the unprivileged user, as the program refuses to build as root.
  struct stat built {};
  // As root, the owner of the built binary shows whether the build ran under the unprivileged id.
  ASSERT_EQ(::stat((checkout->root() / "build" / "bin" / "qorm").c_str(), &built), 0);
  if (::geteuid() == 0) {
    EXPECT_EQ(built.st_uid, unprivileged_id);
  }
}

TEST_F(DriverSetup, InstallClonesIntoTheChosenFolderThenAdoptsTheCheckout) {
  const std::string repository = bare_repository();
  const fs::path destination = temp / "home" / "Qorm-2.0";
  // Calls 1 and 2 answer the first two install_qorm folder dialogs, with home and then the new
  // clone. Call 3 is the trust question for adopting the clone. Call 4 answers the third install
  // with home again.
  zenity.answer(1, 0, (temp / "home").string() + "\n");
  zenity.answer(2, 0, destination.string() + "\n");
  zenity.answer(3, 0);
  zenity.answer(4, 0, (temp / "home").string() + "\n");
  // QORM_REPOSITORY_URL points the download at the local bare repository.
  auto driver = start({"QORM_REPOSITORY_URL=" + repository});

  driver->send(1, "install_qorm");
  EXPECT_EQ(value_of(driver->answer(1)), destination.string());
  // Index 2 is the title, after --file-selection and --directory.
  EXPECT_EQ(zenity.args(1)[2], "--title=Choose where to install Qorm");
  auto cloned = driver->event({"setup:done", "setup:failed"});
  ASSERT_TRUE(cloned.has_value());
  EXPECT_EQ(json_compact((*cloned)["payload"]),
            json_compact(Json{
                {"operation", "clone"}, {"root", destination.string()}, {"qormCompiled", false}}));
  expect_steady_progress(
      *driver, "clone",
      {"Connecting to the Qorm repository", "Preparing the download", "Downloading Qorm",
       "Preparing the checkout", "Checking the downloaded files", "Qorm is ready to compile"});
  EXPECT_TRUE(fs::exists(destination / "Qorm.cpp"));

  // The clone is a checkout now: choosing it adopts it at once, after the trust question.
  driver->send(2, "install_qorm");
  EXPECT_EQ(value_of(driver->answer(2)), destination.string());
  auto adopted = driver->event({"setup:done", "setup:failed"});
  ASSERT_TRUE(adopted.has_value());
  EXPECT_EQ((*adopted)["payload"]["operation"], "clone");
  // A question as call 3 shows that choosing the clone led to the trust question rather than a
  // second clone.
  EXPECT_EQ(zenity.args(3)[0], "--question");

  // Its parent again: the clone's folder is in the way.
  driver->send(3, "install_qorm");
  // Choosing home again would put the clone in a folder that already exists, so the command is
  // refused.
  EXPECT_EQ(error_of(driver->answer(3)),
            destination.string() +
                " already exists. Choose it with \u2018Locate existing Qorm\u2019 or select "
                "another destination.");
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(DriverSetup, ACredentialInTheAddressReachesNoAnswerAndNoEvent) {
  // Both an address with a path and one without carry the secret. Each points at port 1 on the
  // loopback address, so the download is expected to fail.
  for (const std::string& address :
       std::vector<std::string>{"https://qorm-user:" + secret + "@127.0.0.1:1/qorm/Qorm-2.0.git",
                                "https://qorm-user:" + secret + "@127.0.0.1:1"}) {
    SCOPED_TRACE(address);
    // A separate parent per address needs its own handover, because start only hands over temp's
    // tree.
    TempFolder parent;
    give_to_unprivileged_user(parent.path());
    // zenity call numbers keep counting across drivers in the same fixture, so the next dialog is
    // calls() + 1.
    zenity.answer(zenity.calls() + 1, 0, parent.path().string() + "\n");
    auto driver = start({"QORM_REPOSITORY_URL=" + address});
    driver->send(1, "install_qorm");
    // The command answers with a destination before the download fails. The failure arrives as an
    // event.
    const Json destination = value_of(driver->answer(1));
    ASSERT_TRUE(destination.is_string());
    auto failed = driver->event({"setup:done", "setup:failed"});
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ((*failed)["event"], "setup:failed");
    // rfind(prefix, 0) == 0 is a starts-with test, so the rest of the message may vary.
    EXPECT_EQ((*failed)["payload"].get<std::string>().rfind("Qorm could not be downloaded.", 0),
              0u);
    EXPECT_EQ(driver->finish(), 0);
    // Every line the driver wrote, answers and events alike, must be free of the secret.
    for (const auto& line : driver->lines()) {
      EXPECT_EQ(json_compact(line).find(secret), std::string::npos) << json_compact(line);
    }
  }
}

TEST_F(DriverSetup, LocateRefusesAFolderOutsideAnyCheckoutAndSweepsTheOneChosen) {
  const fs::path outside = temp.make_folder("outside");
  // A run folder inside the checkout whose record is marked "running".
  const fs::path run = checkout->root() / "measuring_gui_quick_2031-01-01T00-00-00";
  fs::create_directories(run);
  // Reads the record again on each call and returns "unreadable" if it does not parse.
  const auto status = [&] {
    const auto record = parse_json(testing::read_text(run / "qorm-gui-run.json"));
    return record ? (*record)["status"].get<std::string>() : std::string("unreadable");
  };
  testing::write_text(run / "qorm-gui-run.json",
                      R"({"mode":"quick","finishedAt":0,"guiVersion":"1.0.0-beta",)"
                      R"("status":"running"})");
  // Call 1 answers the folder outside any checkout. Call 2 answers src inside the checkout. Call 3
  // is OK on the trust question for that second choice.
  zenity.answer(1, 0, outside.string() + "\n");
  zenity.answer(2, 0, (checkout->root() / "src").string() + "\n");
  zenity.answer(3, 0);
  auto driver = start();
  driver->send(1, "locate_qorm");
  EXPECT_EQ(error_of(driver->answer(1)),
            outside.string() +
                " is not inside a Qorm checkout. Select the checkout or one of its folders, such "
                "as build or build/bin.");
  // Refusing a folder opens no trust question, so only one dialog has run.
  EXPECT_EQ(zenity.calls(), 1);  // nothing to ask about
  EXPECT_FALSE(fs::exists(temp / "config" / "org.qorm.Gui" / "settings.json"));
  // A refused choice saves nothing and leaves the run record alone.
  EXPECT_EQ(status(), "running");

  // The run that an earlier process left "running" in the chosen checkout was cut off.
  driver->send(2, "locate_qorm");
  EXPECT_EQ(value_of(driver->answer(2)), checkout->root().string());
  // Adopting the checkout turns the record left "running" into "interrupted".
  EXPECT_EQ(status(), "interrupted");
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(DriverSetup, TheTrustQuestionShowsControlCharactersOfThePathEscaped) {
  // The folder name carries a newline, a tab and an escape sequence.
  const fs::path odd = temp / "odd\nPress OK\tto go on\x1b[8m";
  auto made = standin::Checkout::create_in(odd, standin::Build::none);
  ASSERT_TRUE(made.ok()) << made.error();
  // No answer is set for call 2, so the trust question counts as dismissed and locate_qorm answers
  // null.
  zenity.answer(1, 0, odd.string() + "\n");  // the trust question (call 2) is dismissed
  auto driver = start();
  driver->send(1, "locate_qorm");
  EXPECT_EQ(value_of(driver->answer(1)), Json(nullptr));
  const auto question = zenity.args(2);
  // Seven arguments, as in the first test's question. Index 4 is --text.
  ASSERT_EQ(question.size(), 7u);
  // The control characters appear as the backslash escapes \n, \t and \x1b, so the path cannot
  // break or hide text in the dialog.
  EXPECT_EQ(question[4], "--text=Qorm will compile and run code from " + (temp / "odd").string() +
                             "\\nPress OK\\tto go on\\x1b[8m. Only choose a checkout you trust.");
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(DriverSetup, DismissedOrRefusedDialogsChangeNothing) {
  // Call 1 has no answer and call 3 cancels. Neither locate_qorm may save a choice, and call 4,
  // install_qorm's folder dialog, is also unanswered.
  zenity.answer(2, 0, checkout->root().string() + "\n");
  zenity.answer(3, 1);  // Cancel on the trust question
  auto driver = start();
  driver->send(1, "locate_qorm");  // call 1 has no answer: the folder dialog was closed
  EXPECT_EQ(value_of(driver->answer(1)), Json(nullptr));
  driver->send(2, "locate_qorm");
  EXPECT_EQ(value_of(driver->answer(2)), Json(nullptr));
  driver->send(3, "install_qorm");  // call 4: dismissed
  EXPECT_EQ(value_of(driver->answer(3)), Json(nullptr));
  // Exactly four dialogs ran: one for each locate, plus install's folder dialog.
  EXPECT_EQ(zenity.calls(), 4);
  EXPECT_FALSE(fs::exists(temp / "config" / "org.qorm.Gui" / "settings.json"));
  // Nothing was installed into the checkout either.
  EXPECT_FALSE(fs::exists(checkout->root() / "gui"));
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(DriverSetup, AnOpenDialogHoldsTheWorkspaceButNotTheOtherCommands) {
  // hold(1) keeps call 1 open until release(1).
  zenity.hold(1);
  auto driver = start();
  driver->send(1, "locate_qorm");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits up to 20 seconds for the held dialog to start, polling every 20 ms.
  while (zenity.calls() < 1 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(zenity.calls(), 1);
  // An open dialog does not block commands that don't touch the workspace.
  driver->send(2, "installation_check");
  EXPECT_TRUE(driver->answer(2).has_value());
  driver->send(3, "install_qorm");
  // install_qorm is a workspace operation, so the open locate dialog blocks it.
  EXPECT_EQ(error_of(driver->answer(3)),
            "Another workspace operation is still in progress. Try again when it finishes.");
  zenity.release(1);
  // Once released without an answer, the dialog counts as closed and locate answers null.
  EXPECT_EQ(value_of(driver->answer(1)), Json(nullptr));
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(DriverSetup, WithoutAnyWayToShowADialogTheCommandFails) {
  // With only the empty folder on PATH, no zenity can be found.
  path = (temp / "empty").string();
  auto driver = start();
  driver->send(1, "locate_qorm");
  const std::string error = error_of(driver->answer(1));
  EXPECT_EQ(error.rfind("Qorm could not show a file dialog: ", 0), 0u) << error;
  // The error goes on to give the reason the dialog could not start.
  EXPECT_NE(error.find("zenity could not be started"), std::string::npos) << error;
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(DriverSetup, BuildNeedsACheckoutAndMake) {
  {
    // Without QORM_ROOT or saved settings, no checkout has been chosen.
    auto driver = start();
    driver->send(1, "build_qorm");
    EXPECT_EQ(error_of(driver->answer(1)), "Choose or install a Qorm checkout first.");
    EXPECT_EQ(driver->finish(), 0);
  }
  path = zenity.bin().string();  // no make
  auto driver = start({"QORM_ROOT=" + checkout->root().string()});
  driver->send(1, "build_qorm");
  EXPECT_EQ(value_of(driver->answer(1)), checkout->root().string());
  auto failed = driver->event({"setup:done", "setup:failed"});
  ASSERT_TRUE(failed.has_value());
  // The whole event is compared, including the operating system's error text.
  EXPECT_EQ(json_compact(*failed),
            json_compact(Json{{"event", "setup:failed"},
                              {"payload",
                               "Qorm could not be compiled because make could not be started: No "
                               "such file or directory (os error 2)"}}));
  EXPECT_EQ(driver->finish(), 0);
}

// Whether the process is gone (or a zombie) within a few seconds.
bool gone_soon(long pid) {
  // Polls every 20 ms and gives up after 10 seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (standin::process_running(pid)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

long pid_in(const fs::path& file) {
  const std::string text = testing::read_text(file);
  // An empty or missing pid file yields 0, which the ASSERT_GT checks catch.
  return text.empty() ? 0 : std::stol(text);
}

TEST_F(DriverSetup, ClosingDuringAHungBuildAsksThenStopsTheWholeTree) {
  // A checkout whose build hangs with a background process holding make's output.
  const fs::path root = temp / "hung";
  temp.write("hung/Qorm.cpp", "");
  temp.make_folder("hung/include");
  // The Makefile starts a background sleep that inherits make's output and writes its pid. $$$$
  // reaches the shell as $$, so the shell writes its own pid. It then echoes "hanging" and sleeps
  // in the foreground.
  temp.write("hung/Makefile", "all:\n\t@sleep 300 & echo $$! > " + (temp / "sleeper.pid").string() +
                                  "; echo $$$$ > " + (temp / "shell.pid").string() +
                                  "; echo hanging; sleep 300\ninstall:\n\t@true\n");
  auto driver = start({"QORM_ROOT=" + root.string()});
  driver->send(1, "build_qorm");
  EXPECT_EQ(value_of(driver->answer(1)), root.string());
  // Both pid files are written before "hanging" is echoed. Progress past 0.01 is awaited before
  // they are read.
  ASSERT_TRUE(driver->read_until([](const Json& line) {
    return line.value("event", "") == "setup:progress" &&
           line["payload"]["fraction"].get<double>() > 0.01;
  }));
  const long sleeper = pid_in(temp / "sleeper.pid");
  const long shell = pid_in(temp / "shell.pid");
  ASSERT_GT(sleeper, 0);
  ASSERT_GT(shell, 0);

  // Closing the window is refused while the build runs; the page is asked instead.
  driver->send_shell(2, Json{{"shell", "close_window"}, {"label", "main"}});
  // An answer of false means the window close was refused.
  EXPECT_EQ(value_of(driver->answer(2)), false);
  EXPECT_TRUE(driver->event({"app:close-requested"}).has_value());

  // close_application is the page's reply to app:close-requested, and it cancels the build.
  driver->send(3, "close_application");
  EXPECT_EQ(value_of(driver->answer(3)), Json(nullptr));
  auto failed = driver->event({"setup:done", "setup:failed"});
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ((*failed)["payload"], "Setup was cancelled. The checkout was kept.");
  EXPECT_EQ(driver->finish(), 0);
  // Both the shell and the background sleeper must exit, so the cancellation has to reach the
  // whole process tree, not make alone.
  for (long pid : {shell, sleeper}) EXPECT_TRUE(gone_soon(pid)) << pid;
}

// A dialog still on screen when the program closes is stopped with it, whether the page answers
// a refused close with close_application or no window is left to ask: no zenity outlives it.
TEST_F(DriverSetup, ADialogOnScreenIsStoppedWhenTheProgramCloses) {
  // One pass answers the refused close with close_application. The other asks to exit when no main
  // window is open.
  for (const bool page_asked : {true, false}) {
    SCOPED_TRACE(page_asked ? "close_application" : "exit without a window");
    // Dialog numbers continue across passes, so each pass holds the next one.
    const int call = zenity.calls() + 1;
    zenity.hold(call);
    auto driver = start();
    driver->send(1, "locate_qorm");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (zenity.pid(call) == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const long dialog = zenity.pid(call);
    ASSERT_GT(dialog, 0);

    if (page_asked) {
      driver->send_shell(2, Json{{"shell", "close_window"}, {"label", "main"}});
      EXPECT_EQ(value_of(driver->answer(2)), false);
      driver->send(3, "close_application");
      EXPECT_EQ(value_of(driver->answer(3)), Json(nullptr));
    } else {
      driver->send_shell(2, Json{{"shell", "request_exit"}, {"mainWindowOpen", false}});
      EXPECT_EQ(value_of(driver->answer(2)), false);
    }
    EXPECT_EQ(driver->finish(), 0);
    // The held dialog must not outlive the driver.
    EXPECT_FALSE(standin::process_running(dialog));
    // The dialog's call ended as an error, answered before the driver left.
    std::optional<Json> located;
    for (const auto& line : driver->lines()) {
      // Events carry no id, so the line with id 1 is locate_qorm's answer.
      if (line.value("id", Json()) == 1) located = line;
    }
    const std::string error = error_of(located);
    EXPECT_EQ(error.rfind("Qorm could not show a file dialog: ", 0), 0u) << error;
    zenity.release(call);
  }
}

TEST_F(DriverSetup, TheSuperuserIsRefusedBeforeAnyDialog) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be refused as root";
  // privileged keeps root's id. QORM_ROOT is set so that build_qorm is refused for being root, not
  // for lacking a checkout.
  auto driver = start({"QORM_ROOT=" + checkout->root().string()}, true);
  driver->send(1, "install_qorm");
  EXPECT_EQ(error_of(driver->answer(1)), superuser_text);
  driver->send(2, "build_qorm");
  EXPECT_EQ(error_of(driver->answer(2)), superuser_text);
  // The refusal comes before any dialog is opened.
  EXPECT_EQ(zenity.calls(), 0);
  EXPECT_EQ(driver->finish(), 0);
}

}  // namespace
}  // namespace qorm
