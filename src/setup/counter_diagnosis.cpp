// Why the memory controller's counters cannot be reached, read from the benchmark's dry-run
// output: a fixed table of known failure texts, then the lines the benchmark marks as reasons.
#include "setup/counter_diagnosis.hpp"

#include "live/text_rules.hpp"
#include "live/unicode_lower.hpp"
#include "setup/report_text.hpp"

namespace qorm {

namespace {

constexpr std::string_view arrow = "\u2192";
constexpr std::string_view ellipsis = "\u2026";
constexpr size_t reported_text_characters = 240;
constexpr size_t reported_text_short_bytes = 32;

std::string replace_all(std::string text, std::string_view placeholder, std::string_view value) {
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

CounterDiagnosis paranoid_diagnosis(const CounterAccess& access) {
  const std::string target = std::to_string(access.target);
  std::string detail = replace_all(
      replace_all("Qorm reads bandwidth from the memory controller's counters, and this kernel "
                  "only lets a privileged process do that. Setting perf_event_paranoid to {0} "
                  "allows it: run the copied command in a terminal, then check again. The value "
                  "returns to what it was when the machine reboots. To keep it, put "
                  "'kernel.perf_event_paranoid = {0}' in {1}.",
                  "{0}", target),
      "{1}", access.persist_path);
  // blocking implies a level that was read
  const std::string level = access.value ? std::to_string(*access.value) : "";
  return {"linux-perf-event-paranoid", "perf_event_paranoid=" + level, std::move(detail),
          access.command};
}

bool matches(const DiagnosisRule& rule, std::string_view lower_output) {
  for (const std::string_view pattern : rule.patterns) {
    if (!contains(lower_output, pattern)) return false;
  }
  return true;
}

CounterDiagnosis from_rule(const DiagnosisRule& rule, std::string_view raw) {
  CounterDiagnosis diagnosis{std::string(rule.cause), std::string(rule.label),
                             std::string(rule.detail), std::nullopt};
  switch (rule.kind) {
    case DiagnosisKind::detail_only:
      break;
    case DiagnosisKind::fixed_command:
      diagnosis.command = std::string(rule.extra);
      break;
    case DiagnosisKind::command_from_output:
      diagnosis.command = find_reported_line(raw, rule.extra);
      break;
    case DiagnosisKind::reported_line:
      if (const auto line = find_reported_line(raw, rule.extra)) {
        diagnosis.detail += " Qorm reported: " + *line;
      }
      break;
  }
  return diagnosis;
}

CounterDiagnosis reported(std::string text) {
  return {"reported", "unavailable", "Qorm reported: " + text, std::nullopt};
}

size_t leading_white_space_bytes(std::string_view line) {
  return line.size() - trim_leading_white_space(line).size();
}

// The text of the first arrow line that says something other than the paranoid level: its
// indented continuation lines when it has any, else the text after the arrow.
std::optional<std::string> arrow_text(std::string_view raw) {
  const std::vector<std::string_view> lines = split_lines(raw);
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t at = lines[i].find(arrow);
    if (at == std::string_view::npos) continue;
    const std::string_view after = trim_white_space(lines[i].substr(at + arrow.size()));
    if (after.empty() || contains(unicode_lower(after), "paranoid level")) continue;

    std::string joined;
    size_t indentation = 0;
    for (size_t next = i + 1; next < lines.size(); ++next) {
      const std::string_view line = lines[next];
      const size_t indent = leading_white_space_bytes(line);
      if (trim_white_space(line).empty() || indent == 0) break;
      if (joined.empty()) {
        indentation = indent;
      } else if (indent <= indentation) {
        break;
      }
      if (!joined.empty()) joined += ' ';
      joined += trim_white_space(line);
    }
    return joined.empty() ? std::string(after) : joined;
  }
  return std::nullopt;
}

}  // namespace

std::string clean_reported_text(std::string_view text) {
  std::string cleaned;
  for (const std::string_view word : split_white_space(text)) {
    if (!cleaned.empty()) cleaned += ' ';
    cleaned += word;
  }
  if (cleaned.size() < reported_text_short_bytes) return cleaned;
  size_t characters = 0;
  size_t at = 0;
  while (at < cleaned.size() && characters < reported_text_characters) {
    at += utf8_char_at(cleaned, at).length;
    ++characters;
  }
  if (at >= cleaned.size()) return cleaned;  // 240 characters or fewer
  std::string cut(trim_white_space(std::string_view(cleaned).substr(0, at)));
  return cut + std::string(ellipsis);
}

std::optional<std::string> find_reported_line(std::string_view output, std::string_view needle) {
  for (const std::string_view line : split_lines(output)) {
    if (!contains(unicode_lower(line), needle)) continue;
    std::string cleaned = clean_reported_text(line);
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
  }
  return std::nullopt;
}

CounterDiagnosis measurer_advice(CounterDiagnosis diagnosis, std::string_view lower_output) {
  if (!contains(lower_output, "no bandwidth measurer")) return diagnosis;
  const std::string lower_detail = unicode_lower(diagnosis.detail);
  if (contains(lower_detail, "vtune") || contains(lower_detail, "uprof")) return diagnosis;

  constexpr std::string_view uprof_sentence = "AMD uProf is an alternative on AMD parts.";
  constexpr std::string_view vtune_sentence =
      "Intel VTune is an alternative on Ice Lake and newer Intel parts.";
  std::string_view sentence;
  if (contains(lower_output, "vtune is installed") ||
      contains(lower_output, "vtune's sampling driver")) {
    if (!contains(lower_output, "reports no events for this processor")) return diagnosis;
    sentence = "VTune is installed but cannot profile this part: it supports Ice Lake and newer.";
  } else if (contains(lower_output, "uprof")) {
    sentence = uprof_sentence;
  } else {
    sentence = vtune_sentence;
    for (const std::string_view line : split_lines(lower_output)) {
      if (!contains(line, "cpu:")) continue;
      if (contains(line, "amd") || contains(line, "ryzen") || contains(line, "epyc")) {
        sentence = uprof_sentence;
      }
      break;
    }
  }
  diagnosis.detail += " " + std::string(sentence);
  return diagnosis;
}

std::optional<CounterDiagnosis> diagnose_counters(std::string_view raw,
                                                  const CounterAccess& access) {
  if (access.blocking) return paranoid_diagnosis(access);

  const std::string lower_output = unicode_lower(raw);
  for (const DiagnosisRule& rule : diagnosis_rules()) {
    if (matches(rule, lower_output)) return measurer_advice(from_rule(rule, raw), lower_output);
  }
  if (const auto text = arrow_text(raw)) {
    return measurer_advice(reported(clean_reported_text(*text)), lower_output);
  }
  for (const std::string_view line : split_lines(raw)) {
    constexpr std::string_view reason = "Reason: ";
    const std::string_view trimmed = trim_leading_white_space(line);
    if (trimmed.substr(0, reason.size()) != reason) continue;
    std::string text = clean_reported_text(trimmed.substr(reason.size()));
    if (text.empty()) return std::nullopt;
    return measurer_advice(reported(std::move(text)), lower_output);
  }
  return std::nullopt;
}

}  // namespace qorm
