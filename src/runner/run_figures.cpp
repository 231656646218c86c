// The headline figures and data stamp that the worker stores in the record at a run's end.
#include "runner/run_figures.hpp"

namespace qorm {

RunEndFigures run_end_figures(const std::filesystem::path&, const std::filesystem::path&) {
  // The metrics summary and the data stamp are not part of this build yet: no figures, no stamp.
  return RunEndFigures{Figures{}, std::nullopt};
}

}  // namespace qorm
