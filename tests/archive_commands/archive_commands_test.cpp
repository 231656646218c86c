// The capture and archive commands with a shell whose file dialogs answer as a test says:
// guard, dialogs, legacy records, destinations inside the run, cancelling, and the password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <mutex>
#include <regex>

#include "main/command_bodies.hpp"
#include "metrics/metrics_summary.hpp"
#include "paths/checkout_fixture.hpp"
#include "runner/data_stamp.hpp"
#include "runner/run_names.hpp"
#include "runner/run_record.hpp"
#include "saved_runs/run_folders.hpp"
#include "secure_export/archive_restore.hpp"
#include "support/fifo_release.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

using testing::read_text;
using testing::TempFolder;

// One dialog request as the shell received it; open dialogs leave default_name empty.
struct DialogCall {
  std::string kind;
  std::string title;
  std::string filter_name;
  std::string extension;
  std::string default_name;
};

// The two file dialogs are the only working parts. Each records its request in calls and answers
// with the next prepared choice; everything else is ignored, or for run_on_main done at once on
// the calling thread, so a command's work has finished when it returns.
class DialogShell : public Shell {
 public:
  void emit(std::string_view, const Json&) override {}
  void run_on_main(std::function<void()> work) override { work(); }
  void request_exit(int) override {}
  void reveal_main_window() override {}
  Result<DialogChoice> choose_save_file(std::string_view title, const FileFilter& filter,
                                        std::string_view default_name) override {
    calls.push_back(
        {"save", std::string(title), filter.name, filter.extension, std::string(default_name)});
    return next();
  }
  Result<DialogChoice> choose_open_file(std::string_view title, const FileFilter& filter) override {
    calls.push_back({"open", std::string(title), filter.name, filter.extension, ""});
    return next();
  }
  std::deque<DialogChoice> answers;
  std::vector<DialogCall> calls;

 private:
  // Takes answers in the order the test queued them. With none left the dialog fails with "no
  // answer prepared", so a command that opens an unexpected dialog surfaces as an error instead of
  // getting a made-up choice.
  Result<DialogChoice> next() {
    if (answers.empty()) return fail("no answer prepared");
    DialogChoice answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// 22 characters, above the 12-character minimum the short-password case checks.
constexpr const char* password = "a long enough password";

class ArchiveCommands : public ::testing::Test {
 protected:
  // The checkout must exist before any command looks for the workspace; the setup state is built
  // over the same run state the app holds.
  void SetUp() override {
    testing::make_source_checkout(root());
    app.setup_state = std::make_shared<SetupState>(app.run_state);
  }
  std::filesystem::path root() const { return temp_ / "checkout"; }

  // Runs one command body against the fixture's app. If the arguments still carry a password
  // afterwards, every byte of it must be zero: the command has to wipe the password it read,
  // whether it succeeded, refused or was cancelled.
  Result<Json> call(Result<Json> (*body)(App&, CommandArgs&), Json args) {
    CommandArgs read(std::move(args));
    auto result = body(app, read);
    if (read.has("password")) {
      const std::string left = read.text("password");
      EXPECT_EQ(left.find_first_not_of('\0'), std::string::npos) << "the password was not wiped";
    }
    return result;
  }

  // Members are built in declaration order: the temp folder first, since the QORM_ROOT value is
  // taken from it, and the shell and task runtime before app, which is constructed from them.
  TempFolder temp_;
  testing::CleanDiscovery clean_;
  testing::ScopedEnv qorm_root_{"QORM_ROOT", (temp_ / "checkout").string()};
  DialogShell shell;
  TaskRuntime tasks;
  App app{shell, std::make_shared<RunState>(), nullptr, tasks, {}};
};

TEST_F(ArchiveCommands, ALegacyRunGetsItsRecordOnceThenExportsAndRestoresThroughTheDialogs) {
  // A legacy run: one data file and a folder name, no record; the name's trailing number is read
  // as Unix seconds.
  const std::filesystem::path run = root() / "measuring_gui_full_1735787045";
  testing::write_text(run / "m1" / "plotter.txt", "a b\n");
  // One queued answer: the save dialog gets this path.
  shell.answers = {temp_ / "out.qormenc"};
  auto exported =
      call(export_encrypted_run_command, Json{{"folder", run.string()}, {"password", password}});
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(*exported, Json((temp_ / "out.qormenc").string()));
  ASSERT_EQ(shell.calls.size(), 1u);
  EXPECT_EQ(shell.calls[0].kind, "save");
  EXPECT_EQ(shell.calls[0].title, "Export encrypted results");
  EXPECT_EQ(shell.calls[0].filter_name, "Encrypted Qorm archive");
  EXPECT_EQ(shell.calls[0].extension, "qormenc");
  // The suggested file name is the run folder's name with the archive extension.
  EXPECT_EQ(shell.calls[0].default_name, "measuring_gui_full_1735787045.qormenc");
  // The export wrote a record first; its mode and finished_at come from the folder name, and the
  // rest stays empty or marked legacy.
  const auto record = read_run_record(run);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, RunStatus::legacy);
  EXPECT_EQ(record->mode, RunMode::full);
  EXPECT_EQ(record->finished_at, 1735787045);
  EXPECT_EQ(record->gui_version, "unknown (legacy run)");
  EXPECT_FALSE(record->started_at);
  // Kept to compare byte for byte after the second export.
  const std::string record_text = read_text(run / "qorm-gui-run.json");

  // The second export finds the record and leaves it alone; cancelling answers null.
  shell.answers = {std::nullopt};
  auto cancelled =
      call(export_encrypted_run_command, Json{{"folder", run.string()}, {"password", password}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->is_null());
  EXPECT_EQ(read_text(run / "qorm-gui-run.json"), record_text);

  shell.answers = {temp_ / "out.qormenc"};
  // Restore takes only a password; the archive is chosen in the open dialog.
  auto restored = call(import_encrypted_run_command, Json{{"password", password}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(shell.calls.back().kind, "open");
  EXPECT_EQ(shell.calls.back().title, "Restore encrypted results");
  EXPECT_EQ(shell.calls.back().extension, "qormenc");
  const std::filesystem::path folder = restored->get<std::string>();
  // The restored copy goes into the workspace root as a new folder named with the mode, a
  // formatted time and 24 hex digits, so it does not reuse the exported folder's name.
  EXPECT_EQ(folder.parent_path(), root());
  EXPECT_TRUE(std::regex_match(folder.filename().string(),
                               std::regex("measuring_gui_full_2025-01-02T03-04-05_[0-9a-f]{24}")));
  EXPECT_EQ(read_text(folder / "m1" / "plotter.txt"), "a b\n");

  // Cancelling the open dialog answers null, not an error.
  shell.answers = {std::nullopt};
  auto none = call(import_encrypted_run_command, Json{{"password", password}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
}

// The record a legacy run gets before its export: the figures of its metrics summary (or none
// when it has no readable data), its data stamp, and nothing the folder cannot tell.
TEST_F(ArchiveCommands, ALegacyRunsRecordCarriesItsFiguresAndDataStamp) {
  // The measured run's only data: four rows in one measurement folder, enough for the figures and
  // the two ratios checked below.
  const std::filesystem::path measured = root() / "measuring_gui_full_1735787045";
  testing::write_measurement(measured / "load" / "multisequential",
                             "0,100,10,80\n0,0,20,95\n100,10,25,70\n100,0,30,75\n");
  // A quick-mode name with no measurement data at all.
  const std::filesystem::path empty = root() / "measuring_gui_quick_2025-01-02T03-04-05";
  testing::write_text(empty / "notes.txt", "no measurements\n");
  const std::int64_t before = unix_now();
  for (const auto& run : {measured, empty}) {
    SCOPED_TRACE(run.filename().string());
    // Each export is cancelled in the dialog, so the record checked below must already be written
    // before the dialog opens.
    shell.answers = {std::nullopt};
    auto cancelled =
        call(export_encrypted_run_command, Json{{"folder", run.string()}, {"password", password}});
    ASSERT_TRUE(cancelled) << cancelled.error();
    const auto record = read_run_record(run);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, RunStatus::legacy);
    EXPECT_FALSE(record->tier);
    EXPECT_FALSE(record->completed);
    EXPECT_FALSE(record->started_at);
    EXPECT_FALSE(record->live_plot);
    EXPECT_FALSE(record->benchmark_binary);
    EXPECT_FALSE(record->platform);
    EXPECT_FALSE(record->checkout_revision);
    ASSERT_TRUE(record->data_stamp);
    // The stored stamp matches one computed from the folder now, before anything changes.
    EXPECT_EQ(record->data_stamp, compute_data_stamp(run));
    ASSERT_TRUE(record->figures);
    const Figures& figures = *record->figures;
    if (run == empty) {
      // A name without Unix seconds: the export's own time.
      EXPECT_EQ(record->mode, RunMode::quick);
      EXPECT_GE(record->finished_at, before);
      EXPECT_LE(record->finished_at, unix_now());
      EXPECT_FALSE(figures.has_data);
      EXPECT_FALSE(figures.peak_bandwidth_gbs || figures.unloaded_latency_ns ||
                   figures.qorm_score || figures.ratio_count);
      continue;
    }
    EXPECT_EQ(record->mode, RunMode::full);
    EXPECT_EQ(record->finished_at, 1735787045);
    EXPECT_TRUE(figures.has_data);
    EXPECT_EQ(figures.peak_bandwidth_gbs, 30.0);
    EXPECT_EQ(figures.unloaded_latency_ns, 70.0);
    EXPECT_EQ(figures.ratio_count, 2u);
    // The score is compared with a fresh summary of the same run instead of a fixed number.
    const auto summary = summarise_run_metrics(run, root());
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(figures.qorm_score, summary->qorm_score);
  }
  // A data file changed afterwards changes the stamp; the stored one stays the export's.
  const auto stored = read_run_record(measured)->data_stamp;
  // Adding a file after the export changes the computed stamp, showing the record holds the one
  // taken at export time.
  testing::write_text(measured / "load" / "multisequential" / "extra.txt", "x");
  EXPECT_NE(compute_data_stamp(measured), stored);
}

TEST_F(ArchiveCommands, ChoosingAPipeToRestoreAnswersAtOnceAndFreesTheWorkspace) {
  // A named pipe with the archive's extension: opening it for reading blocks until some writer
  // appears.
  const std::filesystem::path fifo = temp_ / "pipe.qormenc";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The release stands by to open the pipe's other end; it counts as released only if the restore
  // got stuck opening the pipe.
  testing::FifoRelease release(fifo);
  const auto before = testing::entry_names(root());
  shell.answers = {fifo};
  auto refused = call(import_encrypted_run_command, Json{{"password", password}});
  // Stopped before the checks, so a blocked restore would already have been freed and recorded.
  release.stop();
  EXPECT_FALSE(release.released()) << "the restore waited in open() for a writer";
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), not_regular_archive_text);
  // The refusal leaves the workspace's entries as they were and the busy flag cleared.
  EXPECT_EQ(testing::entry_names(root()), before);
  EXPECT_FALSE(is_workspace_busy(*app.run_state));
}

TEST_F(ArchiveCommands, RefusalsComeBeforeTheDialogOrWriteNothing) {
  // A name that gives no mode is refused before any dialog opens.
  const std::filesystem::path no_mode = root() / "measuring_gui_other";
  std::filesystem::create_directories(no_mode);
  auto refused = call(export_encrypted_run_command,
                      Json{{"folder", no_mode.string()}, {"password", password}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The run type could not be identified.");
  EXPECT_TRUE(shell.calls.empty());

  const std::filesystem::path run = root() / "measuring_gui_quick_2025-01-02T03-04-05";
  testing::write_text(run / "sub" / "file", "x");
  // Both a file directly in the run and one in a subfolder count as inside it.
  for (const auto& inside : {run / "a.qormenc", run / "sub" / "a.qormenc"}) {
    shell.answers = {inside};
    refused =
        call(export_encrypted_run_command, Json{{"folder", run.string()}, {"password", password}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Save the encrypted archive outside the run's data folder.");
    EXPECT_FALSE(std::filesystem::exists(inside));
  }
  // A destination whose folder does not exist gets the same refusal.
  shell.answers = {temp_ / "missing-folder" / "a.qormenc"};
  refused =
      call(export_encrypted_run_command, Json{{"folder", run.string()}, {"password", password}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Save the encrypted archive outside the run's data folder.");

  // A short password is reported once the dialog has closed.
  shell.answers = {temp_ / "short.qormenc"};
  // The dialog has already been shown here; only the password check refuses, and no file appears.
  refused =
      call(export_encrypted_run_command, Json{{"folder", run.string()}, {"password", "short"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Use a password of at least 12 characters, at most 1024 bytes.");
  EXPECT_FALSE(std::filesystem::exists(temp_ / "short.qormenc"));

  // While a run is active every one of the four is refused before any dialog.
  const std::size_t dialogs = shell.calls.size();
  // Setting the running flag alone makes the workspace active for all four commands.
  app.run_state->running->store(true);
  for (auto* body : {export_encrypted_run_command, import_encrypted_run_command}) {
    refused = call(body, Json{{"folder", run.string()}, {"password", password}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), workspace_active_text);
  }
  for (auto* body : {save_results_command, saved_results_command}) {
    refused = call(body, Json{{"folder", run.string()}, {"png", ""}, {"scale", 1.0}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), workspace_active_text);
  }
  EXPECT_EQ(shell.calls.size(), dialogs);
}

TEST_F(ArchiveCommands, SaveAndFindTheResultsCapture) {
  const std::filesystem::path run = root() / "measuring_gui_quick_2025-01-02T03-04-05";
  std::filesystem::create_directories(run);
  // A run with no results folder answers null, not an error.
  auto found = call(saved_results_command, Json{{"folder", run.string()}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->is_null());
  // A 1 x 1 grey PNG.
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNoAAAAggCBd81ytgAAAABJRU5ErkJggg="
      "=";
  auto saved =
      call(save_results_command, Json{{"folder", run.string()}, {"png", png}, {"scale", 1.5}});
  ASSERT_TRUE(saved) << saved.error();
  // The PNG goes into the run's results folder under the run's own name.
  EXPECT_EQ((*saved)["png"], (run / "results" / (run.filename().string() + ".png")).string());
  found = call(saved_results_command, Json{{"folder", run.string()}});
  ASSERT_TRUE(found) << found.error();
  // The query answers the same JSON the save returned.
  EXPECT_EQ(*found, *saved);

  // A file named results where the folder belongs holds no capture; saving there is refused.
  const std::filesystem::path other = root() / "measuring_gui_quick_2025-01-02T03-04-06";
  // results exists here as a regular file.
  testing::write_text(other / "results", "a file, not a folder");
  found = call(saved_results_command, Json{{"folder", other.string()}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->is_null());
  saved =
      call(save_results_command, Json{{"folder", other.string()}, {"png", png}, {"scale", 1.0}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), (other / "results").string() +
                               " is a link or not a folder. Qorm saves results only into a real "
                               "folder.");
  // The refusal leaves the file's text untouched.
  EXPECT_EQ(read_text(other / "results"), "a file, not a folder");

  // The temp folder holds the workspace, so it lies outside it; this command answers with its own
  // wording.
  auto outside = call(saved_results_command, Json{{"folder", temp_.path().string()}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "Only saved runs inside the selected Qorm workspace can be accessed.");
}

}  // namespace
}  // namespace qorm
