// Why the memory controller's counters cannot be reached, read from the benchmark's dry-run
// output: a fixed table of known failure texts, then the lines the benchmark marks as reasons.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paths/counter_access.hpp"

namespace qorm {

struct CounterDiagnosis {
  // A stable id: a rule's cause, "linux-perf-event-paranoid" or "reported".
  std::string cause;
  // A few words for a badge.
  std::string label;
  std::string detail;
  // A command line the user can copy, when one helps.
  std::optional<std::string> command;
};

enum class DiagnosisKind {
  detail_only,          // the rule's detail, no command
  fixed_command,        // the command is the rule's extra
  command_from_output,  // the command is the output's first line holding the extra
  reported_line,        // the detail quotes the output's first line holding the extra
};

struct DiagnosisRule {
  DiagnosisKind kind;
  std::string_view extra;
  std::string_view cause;
  // Every pattern (lower case) must occur in the lower-cased output.
  std::vector<std::string_view> patterns;
  std::string_view label;
  std::string_view detail;
};

// The rules in the order they are tried (diagnosis_rules.cpp).
std::span<const DiagnosisRule> diagnosis_rules();

// The diagnosis for the dry run's output (escape sequences removed, trimmed) and the access
// record, or none when nothing in them says why.
std::optional<CounterDiagnosis> diagnose_counters(std::string_view raw,
                                                  const CounterAccess& access);

// The output's first line whose lower-cased text holds `needle` (lower case), cleaned; none when
// no line holds it or the cleaned line is empty.
std::optional<std::string> find_reported_line(std::string_view output, std::string_view needle);

// The words of `text` joined by single blanks; past 240 characters (and at least 32 bytes) cut
// to 240 characters, trailing white space removed, and "…" added.
std::string clean_reported_text(std::string_view text);

// The diagnosis, with a sentence naming another bandwidth measurer added to its detail when the
// output says that there is none.
CounterDiagnosis measurer_advice(CounterDiagnosis diagnosis, std::string_view lower_output);

}  // namespace qorm
