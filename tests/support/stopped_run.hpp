// The check that a run was stopped in order: its record says "cancelled", its measurements are
// kept, and neither the stand-in benchmark nor a traffic generator runs on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "common/json.hpp"
#include "standin/standin_fixture.hpp"
#include "support/temp_folder.hpp"

namespace qorm::testing {

inline void expect_stopped_in_order(const standin::Checkout& checkout,
                                    const std::filesystem::path& folder) {
  ASSERT_FALSE(folder.empty());
  const auto record = parse_json(read_text(folder / "qorm-gui-run.json"));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["status"], "cancelled");
  bool measured = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    measured = measured || entry.path().filename() == "plotter.txt";
  EXPECT_TRUE(measured) << "the run's output is gone";
  for (const char* kind : {"start", "traffic-gen"}) {
    for (long pid : checkout.logged_pids(kind))
      EXPECT_FALSE(standin::process_running(pid)) << kind << " " << pid << " runs on";
  }
}

}  // namespace qorm::testing
