// The run record: its pretty form, lenient reading and the start-up sweep.
#include "runner/run_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/temp_folder.hpp"

namespace qorm {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// A running full lite record with every field a fresh run fills in. The binary path holds a space
// and quotes, so the text form must escape them.
Manifest fresh_run() {
  Manifest record;
  record.mode = RunMode::full;
  record.tier = RunTier::lite;
  record.finished_at = 0;
  record.gui_version = "1.0.0-beta";
  record.status = RunStatus::running;
  record.started_at = 1712345678;
  record.live_plot = true;
  record.benchmark_binary = "/home/a \"b\"/qorm/build/bin/qorm";
  record.platform = "linux-x86_64";
  return record;
}

// All thirteen keys are written in a fixed order with a two-space indent. Absent optional fields
// appear as null instead of being left out, and there is no newline after the closing brace.
TEST(RunRecordText, IsPrettyWithEveryKeyInOrder) {
  EXPECT_EQ(run_record_text(fresh_run()),
            "{\n"
            "  \"mode\": \"full\",\n"
            "  \"tier\": \"lite\",\n"
            "  \"completed\": null,\n"
            "  \"finishedAt\": 0,\n"
            "  \"guiVersion\": \"1.0.0-beta\",\n"
            "  \"status\": \"running\",\n"
            "  \"startedAt\": 1712345678,\n"
            "  \"livePlot\": true,\n"
            "  \"benchmarkBinary\": \"/home/a \\\"b\\\"/qorm/build/bin/qorm\",\n"
            "  \"platform\": \"linux-x86_64\",\n"
            "  \"checkoutRevision\": null,\n"
            "  \"figures\": null,\n"
            "  \"dataStamp\": null\n"
            "}");

  // A finished record tests how numbers are written: a negative time, a whole double keeping ".0",
  // NaN as null, a large double in exponent form, and the unsigned 64-bit maximum written exactly.
  Manifest ended = fresh_run();
  ended.status = RunStatus::completed;
  ended.completed = true;
  ended.finished_at = -5;
  ended.figures = Figures{true, 12.0, std::nan(""), 1.5e16, 3};
  ended.data_stamp = std::numeric_limits<std::uint64_t>::max();
  const auto text = run_record_text(ended);
  EXPECT_NE(text.find("  \"finishedAt\": -5,\n"), std::string::npos);
  EXPECT_NE(text.find("  \"figures\": {\n"
                      "    \"hasData\": true,\n"
                      "    \"peakBandwidthGbs\": 12.0,\n"
                      "    \"unloadedLatencyNs\": null,\n"
                      "    \"qormScore\": 1.5e16,\n"
                      "    \"ratioCount\": 3\n"
                      "  },\n"
                      "  \"dataStamp\": 18446744073709551615\n}"),
            std::string::npos)
      << text;
}

// A round trip through qorm-gui-run.json in the run folder gives back the same text. NaN survives
// only because it was already written as null.
TEST(RunRecordText, ReadsBackWhatWasWritten) {
  TempFolder temp;
  Manifest record = fresh_run();
  record.completed = false;
  record.status = RunStatus::cancelled;
  record.checkout_revision = "abc";
  record.figures = Figures{true, 31.25, std::nan(""), 88.5, 3};
  record.data_stamp = 42;
  ASSERT_TRUE(write_run_record(temp.path(), record).ok());
  const auto text = read_text(temp.path() / "qorm-gui-run.json");
  // The file is written with no leading or trailing bytes around the object.
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.substr(0, 18), "{\n  \"mode\": \"full\"");

  const auto back = read_run_record(temp.path());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(run_record_text(*back), run_record_text(record));
  EXPECT_FALSE(back->figures->unloaded_latency_ns.has_value());  // NaN came back as none
  // has_run_record is false for a folder that does not exist.
  EXPECT_TRUE(has_run_record(temp.path()));
  EXPECT_FALSE(has_run_record(temp.path() / "nothing"));
}

// A minimal readable record with `extra` spliced in after the required keys.
std::string record_with(const std::string& extra) {
  // These three keys are the ones the reader requires; the refused cases below show that dropping
  // any of them spoils the record.
  return "{\"mode\":\"quick\",\"finishedAt\":7,\"guiVersion\":\"1.0.0-beta\"" + extra + "}";
}

// Whitespace around the object is allowed. A missing status reads as legacy, a missing livePlot as
// false, and every other optional field as none.
TEST(RunRecordReading, FillsDefaultsAndSkipsUnknownKeys) {
  const auto minimal = parse_run_record("  " + record_with("") + "\n\t");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(minimal->mode, RunMode::quick);
  EXPECT_EQ(minimal->finished_at, 7);
  EXPECT_EQ(minimal->status, RunStatus::legacy);
  EXPECT_FALSE(minimal->tier || minimal->completed || minimal->started_at || minimal->figures ||
               minimal->data_stamp || minimal->benchmark_binary);
  EXPECT_FALSE(minimal->live_plot);

  // Unknown keys of any shape are skipped and not kept, so they vanish when the record is written
  // again. An explicit null for figures reads as none.
  const auto extra = parse_run_record(record_with(",\"colour\":[1,{\"a\":2}],\"figures\":null"));
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(run_record_text(*extra).find("colour"), std::string::npos);
  EXPECT_FALSE(extra->figures.has_value());

  // Inside figures, unknown keys are skipped too and null reads as none. Integers are kept exactly
  // to the edge of each field's range, including the lowest int64 for startedAt.
  const auto numbers = parse_run_record(record_with(
      ",\"figures\":{\"hasData\":false,\"peakBandwidthGbs\":12,\"ratioCount\":null,\"x\":1},"
      "\"dataStamp\":18446744073709551615,\"startedAt\":-9223372036854775808"));
  ASSERT_TRUE(numbers.has_value());
  EXPECT_EQ(numbers->figures->peak_bandwidth_gbs, 12.0);
  EXPECT_EQ(numbers->data_stamp, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(numbers->started_at, std::numeric_limits<std::int64_t>::min());
}

// Refused: trailing text, a repeated key at either level, a missing or null required key, wrongly
// cased enum values, a fraction or a value one past int64 where a whole number is needed, a wrong
// type for any known key, and figures that is empty, lacks hasData or is not an object.
TEST(RunRecordReading, RefusesDamagedRecords) {
  const std::string refused[] = {
      "",
      "[]",
      record_with("") + "x",
      record_with(",\"mode\":\"quick\""),
      "{\"finishedAt\":7,\"guiVersion\":\"v\"}",
      "{\"mode\":\"quick\",\"guiVersion\":\"v\"}",
      "{\"mode\":\"quick\",\"finishedAt\":7}",
      "{\"mode\":\"Quick\",\"finishedAt\":7,\"guiVersion\":\"v\"}",
      "{\"mode\":null,\"finishedAt\":7,\"guiVersion\":\"v\"}",
      "{\"mode\":\"quick\",\"finishedAt\":1.5,\"guiVersion\":\"v\"}",
      "{\"mode\":\"quick\",\"finishedAt\":null,\"guiVersion\":\"v\"}",
      "{\"mode\":\"quick\",\"finishedAt\":9223372036854775808,\"guiVersion\":\"v\"}",
      "{\"mode\":\"quick\",\"finishedAt\":7,\"guiVersion\":null}",
      record_with(",\"status\":\"Running\""),
      record_with(",\"status\":null"),
      record_with(",\"livePlot\":null"),
      record_with(",\"livePlot\":1"),
      record_with(",\"tier\":\"huge\""),
      record_with(",\"completed\":\"yes\""),
      record_with(",\"startedAt\":1.0"),
      record_with(",\"dataStamp\":-1"),
      record_with(",\"benchmarkBinary\":3"),
      record_with(",\"figures\":{}"),
      record_with(",\"figures\":{\"hasData\":true,\"hasData\":true}"),
      record_with(",\"figures\":{\"hasData\":true,\"qormScore\":\"1\"}"),
      record_with(",\"figures\":{\"hasData\":true,\"ratioCount\":-1}"),
      record_with(",\"figures\":[]"),
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_run_record(text).has_value()) << text;
}

// A hostile record under the size cap: 90,000 unknown members around the real ones. It reads as
// the record it holds, and reading it compares next to no keys (a reader that searched the
// members for each new key would compare four thousand million pairs).
TEST(RunRecordReading, ReadsARecordOfManyUnknownKeysWithoutComparingThem) {
  TempFolder temp;
  std::string padding;
  // Each padding member gets a distinct key, so the padded record has no repeats and must still
  // read.
  for (int i = 0; i < 90000; ++i) padding += ",\"x" + std::to_string(i) + "\":0";
  const std::string text = record_with(padding + ",\"status\":\"completed\"");
  ASSERT_LT(text.size(), size_t{1} << 20);
  write_text(temp / "qorm-gui-run.json", text);
  const auto before = json_key_comparisons();
  const auto record = read_run_record(temp.path());
  // The bound of 1000 leaves room for the known keys but not for one comparison per padding
  // member.
  EXPECT_LE(json_key_comparisons() - before, 1000u);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->status, RunStatus::completed);
  EXPECT_EQ(record->finished_at, 7);
  // A repeat among them still spoils the record.
  write_text(temp / "qorm-gui-run.json", record_with(padding + ",\"x89999\":1"));
  EXPECT_FALSE(read_run_record(temp.path()).has_value());
}

// A record file above 1 MiB is not a record of ours, even when it would parse.
TEST(RunRecordReading, RefusesAFileAboveOneMebibyte) {
  TempFolder temp;
  const std::string text = record_with("");
  // The cap is inclusive: a file padded with spaces to exactly 1 << 20 bytes still reads, and one
  // byte more is refused.
  write_text(temp / "qorm-gui-run.json", text + std::string((1 << 20) - text.size(), ' '));
  EXPECT_TRUE(read_run_record(temp.path()).has_value());
  write_text(temp / "qorm-gui-run.json", text + std::string((1 << 20) - text.size() + 1, ' '));
  EXPECT_FALSE(read_run_record(temp.path()).has_value());
}

// Only running records in run-named folders directly in the root become interrupted. Other
// endings, legacy records without a status, folders without the run prefix, runs reached through a
// link, and damaged records are all left byte for byte.
TEST(RunRecordSweep, MarksOnlyRunningRecordsOfRealRunFolders) {
  TempFolder temp;
  const auto root = temp.path();
  // An ASSERT inside the lambda returns only from the lambda, so a failed write is reported and
  // the test goes on.
  auto write = [](const fs::path& folder, RunStatus status) {
    fs::create_directories(folder);
    Manifest record = fresh_run();
    record.status = status;
    ASSERT_TRUE(write_run_record(folder, record).ok());
  };
  const auto running = root / "measuring_gui_full_2031-04-05T06-07-08";
  const auto done = root / "measuring_gui_full_2031-04-05T06-07-09";
  const auto other = root / "results_2031";
  const auto linked_target = root / "elsewhere" / "measuring_gui_quick_1";
  write(running, RunStatus::running);
  write(done, RunStatus::completed);
  // Every other ending stays as it is; a record without a status is a legacy run's.
  const struct {
    const char* name;
    RunStatus status;
  } ended[] = {{"measuring_gui_full_2031-04-05T06-07-10", RunStatus::failed},
               {"measuring_gui_full_2031-04-05T06-07-11", RunStatus::cancelled},
               {"measuring_gui_full_2031-04-05T06-07-12", RunStatus::interrupted}};
  for (const auto& e : ended) write(root / e.name, e.status);
  const auto status_less = root / "measuring_gui_quick_2031-04-05T06-07-13";
  write_text(status_less / "qorm-gui-run.json", record_with(""));
  write(other, RunStatus::running);
  write(linked_target, RunStatus::running);
  fs::create_directory_symlink(linked_target, root / "measuring_gui_quick_2");
  write_text(root / "measuring_gui_quick_3" / "qorm-gui-run.json", "{damaged");

  // The text is taken before the sweep so the test can show that the file was really rewritten.
  const auto before = read_text(running / "qorm-gui-run.json");
  mark_interrupted_runs(root);
  mark_interrupted_runs(root / "missing");  // a root that cannot be listed is no error

  auto expected = fresh_run();
  expected.status = RunStatus::interrupted;
  // The rewritten file equals the original record with only its status changed, in the same pretty
  // form.
  EXPECT_EQ(read_text(running / "qorm-gui-run.json"), run_record_text(expected));
  EXPECT_NE(before, read_text(running / "qorm-gui-run.json"));
  EXPECT_EQ(read_run_record(done)->status, RunStatus::completed);
  for (const auto& e : ended) EXPECT_EQ(read_run_record(root / e.name)->status, e.status) << e.name;
  EXPECT_EQ(read_text(status_less / "qorm-gui-run.json"), record_with(""));
  EXPECT_EQ(read_run_record(other)->status, RunStatus::running);
  EXPECT_EQ(read_run_record(linked_target)->status, RunStatus::running);
  EXPECT_EQ(read_text(root / "measuring_gui_quick_3" / "qorm-gui-run.json"), "{damaged");
}

}  // namespace
}  // namespace qorm
