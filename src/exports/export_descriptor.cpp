// The descriptor processed/gui-export.json that says how the folder's exports were made.
#include "exports/export_descriptor.hpp"

#include "common/app_identity.hpp"
#include "common/json.hpp"

namespace qorm {

std::string export_descriptor_json(bool full_sweep, std::uint64_t points) {
  Json descriptor = Json::object();
  descriptor["formatVersion"] = 1;
  descriptor["fullSweep"] = full_sweep;
  descriptor["generator"] = "Qorm GUI native";
  descriptor["guiVersion"] = std::string(app_version);
  descriptor["points"] = points;
  descriptor["scoreAlgorithm"] =
      "bandwidth-sorted trapezoidal excess area; equal-weight geometric mean";
  descriptor["smoothing"] = false;
  return json_pretty(descriptor);
}

}  // namespace qorm
