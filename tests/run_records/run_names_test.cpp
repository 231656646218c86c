// Run folder names: stamps, reading names back, and which folders a command may touch.
#include "runner/run_names.hpp"

#include <gtest/gtest.h>

#include "runner/run_record.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Each case pairs Unix seconds with the UTC stamp format_unix_stamp must give, using dashes
// instead of colons. The negative cases check that splitting into days rounds toward earlier time,
// not toward zero: -1 is the last second of the day before second zero, and -86401 is one day
// further back. The last two cases show the year is not capped at four digits.
TEST(RunStamp, FormatsUtcCalendarTimes) {
  const struct {
    std::int64_t seconds;
    const char* stamp;
  } cases[] = {
      {0, "1970-01-01T00-00-00"},
      {951782400, "2000-02-29T00-00-00"},
      {-1, "1969-12-31T23-59-59"},
      {-86401, "1969-12-30T23-59-59"},
      {1712345678, "2024-04-05T19-34-38"},
      {253402300799, "9999-12-31T23-59-59"},
      {253402300800, "10000-01-01T00-00-00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_unix_stamp(c.seconds), c.stamp) << c.seconds;
}

// A stamp is kept only if it matches the digit, dash and T layout character for character. The
// digits are not range-checked, as the all-nines stamp shows.
TEST(RunStamp, KeepsPageStampsOfTheRightLayoutOnly) {
  EXPECT_EQ(normalise_run_stamp("2031-04-05T06-07-08"), "2031-04-05T06-07-08");
  EXPECT_EQ(normalise_run_stamp("9999-99-99T99-99-99"), "9999-99-99T99-99-99");
  // Anything else is replaced by the current UTC stamp: a missing value, an empty string, one
  // character too few or too many, colons, a lower-case t, or a non-ASCII digit.
  const std::optional<std::string> refused[] = {
      std::nullopt,
      "",
      "2031-04-05T06-07-0",
      "2031-04-05T06-07-081",
      "2031-04-05T06:07:08",
      "2031-04-05t06-07-08",
      "2031-04-05T06-07-0\xd9\xa3",  // an Arabic-Indic digit three
  };
  for (const auto& stamp : refused) {
    // The clock is read on both sides of the call, so the test still passes when the second ticks
    // over during it; the result must equal the stamp of one of the two readings.
    const auto before = unix_now();
    const auto result = normalise_run_stamp(stamp);
    const auto after = unix_now();
    EXPECT_TRUE(result == format_unix_stamp(before) || result == format_unix_stamp(after))
        << result;
  }
}

// parse_run_folder_name reads each part on its own. A stamp is found even when the mode is unknown
// or wrongly cased. Bare seconds count only when they are the whole rest of the name, so a _2
// after them drops the seconds, and a value too large for int64 gives none. A _N or a 24-character
// id after a stamp is allowed, and a space in place of T loses the stamp.
TEST(RunFolderName, ReadsModeStampAndSeconds) {
  const struct {
    const char* name;
    std::optional<RunMode> mode;
    std::optional<std::string> stamp;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"measuring_gui_full_2031-04-05T06-07-08", RunMode::full, "2031-04-05T06-07-08", {}},
      {"measuring_gui_full_2031-04-05T06-07-08_3", RunMode::full, "2031-04-05T06-07-08", {}},
      {"measuring_gui_quick_2031-04-05T06-07-08_0123456789abcdef01234567",
       RunMode::quick,
       "2031-04-05T06-07-08",
       {}},
      {"measuring_gui_quick_1712345678", RunMode::quick, {}, 1712345678},
      {"measuring_gui_full_1712345678_2", RunMode::full, {}, {}},
      {"measuring_gui_quick_", RunMode::quick, {}, {}},
      {"measuring_gui_quick_99999999999999999999", RunMode::quick, {}, {}},
      {"measuring_gui_", {}, {}, {}},
      {"measuring_gui_full", {}, {}, {}},
      {"measuring_gui_fast_2031-04-05T06-07-08", {}, "2031-04-05T06-07-08", {}},
      {"measuring_gui_Quick_2031-04-05T06-07-08", {}, "2031-04-05T06-07-08", {}},
      {"measuring_gui_full_2031-04-05 06-07-08", RunMode::full, {}, {}},
      {"other_full_2031-04-05T06-07-08", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto parts = parse_run_folder_name(c.name);
    EXPECT_EQ(parts.mode, c.mode) << c.name;
    EXPECT_EQ(parts.stamp, c.stamp) << c.name;
    EXPECT_EQ(parts.seconds, c.seconds) << c.name;
  }
}

// A run started without a page stamp still gets a name that parses back with a stamp, not the
// bare-seconds form.
TEST(RunFolderName, NewNamesCarryModeAndStamp) {
  EXPECT_EQ(new_run_folder_name(RunMode::full, "2031-04-05T06-07-08"),
            "measuring_gui_full_2031-04-05T06-07-08");
  const auto name = new_run_folder_name(RunMode::quick, std::nullopt);
  const auto parts = parse_run_folder_name(name);
  EXPECT_EQ(parts.mode, RunMode::quick);
  EXPECT_TRUE(parts.stamp.has_value()) << name;
}

// The root is made canonical because resolve_saved_run_folder returns resolved paths, as the ".."
// and link cases show. The expected paths built from root can then compare equal to them.
class SavedRunFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(temp.path()) / "checkout";
    fs::create_directories(root);
  }
  TempFolder temp;
  fs::path root;
};

// A path passes when its resolved form sits directly in the resolved root and its name starts with
// the run prefix; even the bare prefix passes.
TEST_F(SavedRunFolder, AcceptsRunFoldersDirectlyInTheRoot) {
  const auto run = root / "measuring_gui_full_2031-04-05T06-07-08";
  fs::create_directory(run);
  fs::create_directory(root / "measuring_gui_");
  testing::write_text(root / "measuring_gui_file", "x");
  EXPECT_EQ(resolve_saved_run_folder(run, root).value(), run);
  EXPECT_EQ(resolve_saved_run_folder(root / "measuring_gui_", root).value(),
            root / "measuring_gui_");
  // A regular file with a run folder's name passes: the test is about place and name only.
  EXPECT_EQ(resolve_saved_run_folder(root / "measuring_gui_file", root).value(),
            root / "measuring_gui_file");
  // Given relative to a sub-folder and through a link inside the root that names a run.
  fs::create_directory(root / "build");
  // The ".." is resolved before the place is checked, so a path that climbs out of a sub-folder
  // and back still counts as the run.
  EXPECT_EQ(resolve_saved_run_folder(root / "build" / ".." / run.filename(), root).value(), run);
  // A link is judged by its target. This one points at a run folder in the root, so the result is
  // the target's path, not the link's.
  fs::create_directory_symlink(run, root / "measuring_gui_link");
  EXPECT_EQ(resolve_saved_run_folder(root / "measuring_gui_link", root).value(), run);
}

// All of these share one message: a folder outside the root, a link that leads outside, a folder
// nested one level deeper, a name without the prefix, the root itself, a name with a stray byte,
// and the filesystem root.
TEST_F(SavedRunFolder, RefusesEverythingElse) {
  const std::string refused = "Only saved runs inside the selected Qorm workspace can be accessed.";
  const auto outside = temp.path() / "measuring_gui_full_2031-04-05T06-07-08";
  fs::create_directory(outside);
  fs::create_directory_symlink(outside, root / "measuring_gui_elsewhere");
  fs::create_directories(root / "nested" / "measuring_gui_full_x");
  fs::create_directory(root / "results");
  fs::create_directory(root / std::string("measuring_gui_\xff"));
  for (const auto& folder :
       {outside, root / "measuring_gui_elsewhere", root / "nested" / "measuring_gui_full_x",
        root / "results", root, root / std::string("measuring_gui_\xff"), fs::path("/")}) {
    const auto result = resolve_saved_run_folder(folder, root);
    ASSERT_FALSE(result.ok()) << folder;
    EXPECT_EQ(result.error(), refused) << folder;
  }
  // Only paths that cannot be resolved get another message, one that carries the system's error
  // text.
  const auto missing = resolve_saved_run_folder(root / "measuring_gui_gone", root);
  EXPECT_EQ(missing.error(),
            "Could not find the results folder: No such file or directory (os error 2)");
  // A missing root gets its own message, even though the folder being asked about exists.
  const auto no_root = resolve_saved_run_folder(outside, temp.path() / "gone");
  EXPECT_EQ(no_root.error(),
            "Could not resolve the Qorm folder: No such file or directory (os error 2)");
}

// check_imported_run names an unpacked run from its record: the mode, then the start time as a
// stamp, then the archive id. A folder without a readable record is refused.
TEST(ImportedRun, TakesItsNameFromTheRecord) {
  TempFolder temp;
  const std::string id = "0123456789abcdef01234567";
  EXPECT_EQ(check_imported_run(temp.path(), id).error(),
            "The archive contains no valid Qorm run record.");

  Manifest record;
  record.mode = RunMode::full;
  record.gui_version = "1.0.0-beta";
  record.started_at = 951782400;
  record.finished_at = 951782500;
  ASSERT_TRUE(write_run_record(temp.path(), record).ok());
  EXPECT_EQ(check_imported_run(temp.path(), id).value(),
            "measuring_gui_full_2000-02-29T00-00-00_" + id);

  // With startedAt unset, the stamp comes out as second zero, which here is also finishedAt.
  record.mode = RunMode::quick;
  record.started_at.reset();
  record.finished_at = 0;
  record.status = RunStatus::legacy;
  ASSERT_TRUE(write_run_record(temp.path(), record).ok());
  EXPECT_EQ(check_imported_run(temp.path(), id).value(),
            "measuring_gui_quick_1970-01-01T00-00-00_" + id);
}

}  // namespace
}  // namespace qorm
