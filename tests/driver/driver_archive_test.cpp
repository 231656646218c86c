// The capture and archive commands through qorm-test-driver: a stand-in benchmark run saved as
// PNG and PDF, exported through the save dialog and restored through the open dialog as a new
// run that the run list and the metrics see alike; a dismissed dialog, a destination inside the
// run, a wrong password and a busy workspace. The stand-in zenity answers the dialogs; with no
// session bus in the environment no file-chooser portal can answer first.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "driver_process.hpp"
#include "standin/standin_fixture.hpp"
#include "support/png_text.hpp"
#include "support/standin_zenity.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::DriverProcess;
using testing::read_text;
using testing::StandinZenity;
using testing::TempFolder;

const std::string password = "correct horse battery";
const std::string damaged_text = "The password is incorrect or the archive has been damaged.";
const std::vector<std::string> open_dialog_args = {
    "--file-selection", "--title=Restore encrypted results",
    "--file-filter=Encrypted Qorm archive | *.qormenc"};

std::vector<std::string> save_dialog_args(const fs::path& run) {
  return {"--file-selection",
          "--save",
          "--confirm-overwrite",
          "--title=Export encrypted results",
          "--file-filter=Encrypted Qorm archive | *.qormenc",
          "--filename=" + run.filename().string() + ".qormenc"};
}

// A 40 x 20 RGBA picture, as the page's canvas gives it.
std::string capture_png() {
  std::vector<unsigned char> pixels(40 * 20 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
  return testing::make_png(40, 20, PNG_FORMAT_RGBA, pixels);
}

// Every regular file below `folder` by its relative path, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] = read_text(entry.path());
    }
  }
  return files;
}

// The names in `folder` that start with `prefix`.
std::vector<std::string> names_starting(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> names;
  for (const auto& name : testing::entry_names(folder)) {
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

class DriverArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = standin::Checkout::create(standin::Build::cached);
    ASSERT_TRUE(made.ok()) << made.error();
    checkout.emplace(std::move(*made));
    for (const char* folder : {"home", "config", "tmp", "out"}) temp.make_folder(folder);
  }

  // The driver with the stand-in zenity first on PATH and neither a session bus address nor a
  // runtime folder, so the file dialogs fall back to zenity.
  std::unique_ptr<DriverProcess> start() {
    const std::vector<std::string> environment = {
        "HOME=" + (temp / "home").string(),
        "XDG_CONFIG_HOME=" + (temp / "config").string(),
        "TMPDIR=" + (temp / "tmp").string(),
        "QORM_ROOT=" + checkout->root().string(),
        "LANG=C.UTF-8",
        "PATH=" + zenity.bin().string() + ":/usr/local/bin:/usr/bin:/bin"};
    return std::make_unique<DriverProcess>(std::vector<std::string>{QORM_TEST_DRIVER}, environment);
  }

  // The answer to one call, waited for.
  static Json call(DriverProcess& driver, int id, std::string_view command, const Json& args) {
    driver.send(id, command, args);
    const auto answer = driver.answer(id);
    EXPECT_TRUE(answer.has_value()) << command << " gave no answer";
    return answer ? *answer : Json();
  }

  static Json value_of(const Json& answer) {
    EXPECT_EQ(answer.value("ok", false), true) << json_compact(answer);
    return answer.value("value", Json());
  }

  static std::string error_of(const Json& answer) {
    EXPECT_EQ(answer.value("ok", true), false) << json_compact(answer);
    return answer.value("error", std::string());
  }

  // A full run of the stand-in benchmark to its end; its folder.
  fs::path finished_run(DriverProcess& driver) {
    const Json started =
        call(driver, 1, "start_run", Json{{"mode", "full"}, {"tier", "lite"}, {"livePlot", false}});
    const Json folder = value_of(started);
    EXPECT_TRUE(driver.event({"run:done"}).has_value()) << "the run did not finish";
    return folder.is_string() ? fs::path(folder.get<std::string>()) : fs::path();
  }

  // The workspace's runs as list_runs gives them.
  static Json listed_runs(DriverProcess& driver, int id) {
    return value_of(
        call(driver, id, "list_runs", Json{{"offset", 0}, {"query", ""}, {"status", "all"}}));
  }

  std::optional<standin::Checkout> checkout;
  TempFolder temp;
  StandinZenity zenity{temp / "zenity"};
};

TEST_F(DriverArchive, ARunSavedExportedAndRestoredThroughTheDialogs) {
  auto driver = start();
  const fs::path run = finished_run(*driver);
  ASSERT_FALSE(run.empty());

  // The capture: nothing saved yet, then the PNG as sent and a PDF of it, found again.
  EXPECT_EQ(value_of(call(*driver, 2, "saved_results", Json{{"folder", run.string()}})), Json());
  const std::string png = capture_png();
  const Json saved = value_of(call(*driver, 3, "save_results",
                                   Json{{"folder", run.string()},
                                        {"png", " " + testing::encode_base64(png) + "\n"},
                                        {"scale", 2.0}}));
  const fs::path results = fs::canonical(run) / "results";
  const std::string stem = run.filename().string();
  EXPECT_EQ(json_compact(saved), json_compact(Json{{"directory", results.string()},
                                                   {"png", (results / (stem + ".png")).string()},
                                                   {"pdf", (results / (stem + ".pdf")).string()}}));
  EXPECT_EQ(read_text(results / (stem + ".png")), png);
  const std::string pdf = read_text(results / (stem + ".pdf"));
  EXPECT_TRUE(pdf.starts_with("%PDF-1.4\n")) << pdf.substr(0, 20);
  EXPECT_TRUE(pdf.ends_with("startxref\n" + std::to_string(pdf.find("xref\n0 6\n")) + "\n%%EOF\n"));
  // 40 x 20 pixels at 2 pixels per CSS pixel: 15 x 7.5 points.
  EXPECT_NE(pdf.find("/MediaBox [0 0 15.00 7.50]"), std::string::npos);
  EXPECT_NE(pdf.find("/Width 40 /Height 20 /ColorSpace /DeviceRGB"), std::string::npos);
  EXPECT_EQ(
      json_compact(value_of(call(*driver, 4, "saved_results", Json{{"folder", run.string()}}))),
      json_compact(saved));
  // The capture asks for no dialog.
  EXPECT_EQ(zenity.calls(), 0);

  const Json before = listed_runs(*driver, 5);
  ASSERT_EQ(before["total"], 1) << json_compact(before);
  const Json metrics = value_of(call(*driver, 6, "load_metrics", Json{{"folder", run.string()}}));
  ASSERT_TRUE(metrics.is_object()) << json_compact(metrics);

  // Export through the save dialog.
  const fs::path archive = temp / "out" / "carried.qormenc";
  zenity.answer(1, 0, archive.string() + "\n");
  const auto exported_files = files_below(run);
  const Json exported = call(*driver, 7, "export_encrypted_run",
                             Json{{"folder", run.string()}, {"password", password}});
  EXPECT_EQ(value_of(exported), archive.string());
  EXPECT_EQ(zenity.args(1), save_dialog_args(run));
  EXPECT_TRUE(read_text(archive).starts_with("QORMENC1"));
  EXPECT_EQ(testing::entry_names(temp / "out"), std::set<std::string>{"carried.qormenc"});

  // Restore through the open dialog: a new run beside the first, file for file the same.
  zenity.answer(2, 0, archive.string() + "\n");
  const Json restored_answer =
      value_of(call(*driver, 8, "import_encrypted_run", Json{{"password", password}}));
  EXPECT_EQ(zenity.args(2), open_dialog_args);
  ASSERT_TRUE(restored_answer.is_string()) << json_compact(restored_answer);
  const fs::path restored = restored_answer.get<std::string>();
  EXPECT_EQ(restored.parent_path(), checkout->root());
  const std::string name = restored.filename().string();
  // The same mode and start stamp, and a fresh 24-digit id.
  EXPECT_TRUE(name.starts_with(stem + "_")) << name << " beside " << stem;
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", stem.size() + 1), std::string::npos);
  EXPECT_EQ(name.size(), stem.size() + 25) << name;
  EXPECT_EQ(files_below(restored), exported_files);
  EXPECT_TRUE(names_starting(checkout->root(), ".qorm-import-").empty());

  // The run list and the metrics see the restored run as they see the first.
  const Json after = listed_runs(*driver, 9);
  ASSERT_EQ(after["total"], 2) << json_compact(after);
  std::set<std::string> folders;
  for (Json entry : after["runs"]) {
    folders.insert(entry["folder"].get<std::string>());
    Json original = before["runs"][0];
    for (const char* key : {"folder", "name"}) {
      entry.erase(key);
      original.erase(key);
    }
    EXPECT_EQ(json_compact(entry), json_compact(original));
  }
  EXPECT_EQ(folders, (std::set<std::string>{run.string(), restored.string()}));
  Json restored_metrics =
      value_of(call(*driver, 10, "load_metrics", Json{{"folder", restored.string()}}));
  EXPECT_EQ(restored_metrics["directory"], name + "/multisequential");
  restored_metrics["directory"] = metrics["directory"];
  EXPECT_EQ(json_compact(restored_metrics), json_compact(metrics));
  EXPECT_EQ(zenity.calls(), 2);
  EXPECT_EQ(driver->finish(), 0);
}

TEST_F(DriverArchive, DismissedDialogsWrongPasswordsAndRefusalsWriteNothing) {
  auto driver = start();
  const fs::path run = finished_run(*driver);
  ASSERT_FALSE(run.empty());
  const auto run_files = files_below(run);
  const auto workspace_names = testing::entry_names(checkout->root());
  const fs::path archive = temp / "out" / "carried.qormenc";
  const Json export_args = Json{{"folder", run.string()}, {"password", password}};

  // Call 1: the save dialog dismissed.
  EXPECT_EQ(value_of(call(*driver, 2, "export_encrypted_run", export_args)), Json());
  EXPECT_EQ(zenity.args(1), save_dialog_args(run));
  EXPECT_TRUE(testing::entry_names(temp / "out").empty());

  // Call 2: a destination inside the run's sub-folder.
  zenity.answer(2, 0, (run / "multisequential" / "inside.qormenc").string() + "\n");
  EXPECT_EQ(error_of(call(*driver, 3, "export_encrypted_run", export_args)),
            "Save the encrypted archive outside the run's data folder.");

  // Call 3: a short password, refused once the dialog has closed.
  zenity.answer(3, 0, archive.string() + "\n");
  EXPECT_EQ(error_of(call(*driver, 4, "export_encrypted_run",
                          Json{{"folder", run.string()}, {"password", "eleven char"}})),
            "Use a password of at least 12 characters, at most 1024 bytes.");
  EXPECT_TRUE(testing::entry_names(temp / "out").empty());
  EXPECT_EQ(files_below(run), run_files);

  // Call 4: the archive written.
  zenity.answer(4, 0, archive.string() + "\n");
  EXPECT_EQ(value_of(call(*driver, 5, "export_encrypted_run", export_args)), archive.string());

  // Call 5: the open dialog dismissed; call 6: the archive opened with a wrong password.
  EXPECT_EQ(value_of(call(*driver, 6, "import_encrypted_run", Json{{"password", password}})),
            Json());
  EXPECT_EQ(zenity.args(5), open_dialog_args);
  zenity.answer(6, 0, archive.string() + "\n");
  EXPECT_EQ(error_of(call(*driver, 7, "import_encrypted_run",
                          Json{{"password", "correct horse battery!"}})),
            damaged_text);
  EXPECT_EQ(zenity.args(6), open_dialog_args);
  EXPECT_EQ(testing::entry_names(checkout->root()), workspace_names);
  EXPECT_EQ(listed_runs(*driver, 8)["total"], 1);

  // While a run goes on, both archive commands are refused before any dialog opens.
  checkout->set_knobs("point_ms=1000\n");
  const Json started =
      call(*driver, 9, "start_run", Json{{"mode", "full"}, {"tier", "lite"}, {"livePlot", false}});
  ASSERT_EQ(started.value("ok", false), true) << json_compact(started);
  const std::string busy =
      "Wait for the current benchmark or setup operation to finish before changing the workspace.";
  EXPECT_EQ(error_of(call(*driver, 10, "export_encrypted_run", export_args)), busy);
  EXPECT_EQ(error_of(call(*driver, 11, "import_encrypted_run", Json{{"password", password}})),
            busy);
  EXPECT_EQ(zenity.calls(), 6);
  EXPECT_TRUE(value_of(call(*driver, 12, "cancel_run", Json{{"discardOutput", true}})).is_string());
  EXPECT_EQ(driver->finish(), 0);
}

}  // namespace
}  // namespace qorm
