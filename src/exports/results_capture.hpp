// The saved capture of a run's results screen: where its PNG and PDF live, saving them, and
// finding them again.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qorm {

struct SavedResults {
  std::filesystem::path directory;
  std::filesystem::path png;
  std::filesystem::path pdf;
};

// {"directory", "png", "pdf"} in display form.
Json saved_results_json(const SavedResults& saved);

// The canonical run folder, accepted only when it is a folder inside the canonical `root`.
Result<std::filesystem::path> check_run_in_workspace(const std::filesystem::path& folder,
                                                     const std::filesystem::path& root);

// results/{name}.png and results/{name}.pdf of the canonical run folder; the name is the
// folder's own when it is valid UTF-8, else "results".
SavedResults result_capture_paths(const std::filesystem::path& run_folder);

SavedResults saved_results_record(std::filesystem::path directory, std::filesystem::path png,
                                  std::filesystem::path pdf);

// Decodes the capture, builds its PDF and writes both files into the run's results folder.
Result<SavedResults> save_results_capture(const std::filesystem::path& run_folder,
                                          std::string_view png_base64, double scale);

// Both files of the run's capture when they are regular files; none otherwise.
Result<std::optional<SavedResults>> find_saved_results(const std::filesystem::path& run_folder);

}  // namespace qorm
