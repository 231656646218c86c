// The JSON forms of the system report, the counter diagnosis and the counter-access record, with
// their keys always present and in a fixed order.
#include "main/system_report_json.hpp"

namespace qorm {

namespace {

// An empty optional becomes JSON null, so the key is written either way.
template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json counter_access_json(const CounterAccess& access) {
  Json json = Json::object();
  json["value"] = optional_json(access.value);
  json["blocking"] = access.blocking;
  json["target"] = access.target;
  json["command"] = access.command;
  json["persistPath"] = access.persist_path;
  json["canElevate"] = access.can_elevate;
  return json;
}

Json counter_diagnosis_json(const CounterDiagnosis& diagnosis) {
  Json json = Json::object();
  json["cause"] = diagnosis.cause;
  json["label"] = diagnosis.label;
  json["detail"] = diagnosis.detail;
  json["command"] = optional_json(diagnosis.command);
  return json;
}

// Each group becomes an object of title and facts, with each fact a label and value row, and each
// issue an object of severity, title and detail. Both lists keep the report's own order, and an
// empty list still gives an empty array instead of a missing key.
Json system_report_json(const SystemReport& report) {
  Json groups = Json::array();
  for (const ReportGroup& group : report.groups) {
    Json facts = Json::array();
    for (const ReportFact& fact : group.facts) {
      Json row = Json::object();
      row["label"] = fact.label;
      row["value"] = fact.value;
      facts.push_back(std::move(row));
    }
    Json entry = Json::object();
    entry["title"] = group.title;
    entry["facts"] = std::move(facts);
    groups.push_back(std::move(entry));
  }
  Json issues = Json::array();
  for (const ReportIssue& issue : report.issues) {
    Json entry = Json::object();
    entry["severity"] = issue.severity;
    entry["title"] = issue.title;
    entry["detail"] = issue.detail;
    issues.push_back(std::move(entry));
  }
  Json json = Json::object();
  // ok is copied from the report as it stands; it is not worked out from the issues list.
  json["ok"] = report.ok;
  json["groups"] = std::move(groups);
  json["issues"] = std::move(issues);
  json["raw"] = report.raw;
  // perfParanoid uses the same form as counter_access_json, and diagnosis the same form as
  // counter_diagnosis_json; either one is null when the report lacks it.
  json["perfParanoid"] =
      report.perf_paranoid ? counter_access_json(*report.perf_paranoid) : Json(nullptr);
  json["diagnosis"] = report.diagnosis ? counter_diagnosis_json(*report.diagnosis) : Json(nullptr);
  return json;
}

}  // namespace qorm
