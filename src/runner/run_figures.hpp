// The headline figures and data stamp that the worker stores in the record at a run's end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "runner/run_record.hpp"

namespace qorm {

struct RunEndFigures {
  Figures figures;
  std::optional<std::uint64_t> data_stamp;
};

RunEndFigures run_end_figures(const std::filesystem::path& run_folder,
                              const std::filesystem::path& root);

}  // namespace qorm
