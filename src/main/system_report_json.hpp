// The JSON forms of the system report, the counter diagnosis and the counter-access record, with
// their keys always present and in a fixed order.
#pragma once

#include "common/json.hpp"
#include "paths/counter_access.hpp"
#include "setup/counter_diagnosis.hpp"
#include "setup/system_check.hpp"

namespace qorm {

// {"value","blocking","target","command","persistPath","canElevate"}
Json counter_access_json(const CounterAccess& access);
// {"cause","label","detail","command"}
Json counter_diagnosis_json(const CounterDiagnosis& diagnosis);
// {"ok","groups","issues","raw","perfParanoid","diagnosis"}
Json system_report_json(const SystemReport& report);

}  // namespace qorm
