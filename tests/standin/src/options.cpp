// Command line of the stand-in benchmark: the accepted options, their values and --help.
#include <cstdio>
#include <string>
#include <vector>

#include "standin.hpp"

namespace standin {

namespace {

// One help row: `name` is the spelling matched against the accepted list, `shown` fills the first
// help column (valued options add a placeholder after '='), and `text` is the description.
struct OptionHelp {
  const char* name;
  const char* shown;
  const char* text;
};

// The descriptions never repeat another option's name: the front-end looks for option words.
const OptionHelp kHelp[] = {
    {"--multiseq", "--multiseq", "measure with the multi-sequential traffic generator"},
    {"--profile", "--profile", "record hardware counter profiles with each point"},
    {"--no-profile", "--no-profile", "never record hardware counter profiles"},
    {"--folder=", "--folder=<path>", "absolute folder to write the measurement into"},
    {"--tier=", "--tier=<name>", "length of a full sweep: lite, standard or detailed"},
    {"--ratio=", "--ratio=<list>", "read percentages to measure, separated by commas"},
    {"--pause=", "--pause=<list>", "traffic generator pauses to measure, separated by commas"},
    {"--repetitions=", "--repetitions=<n>", "samples taken at every point (1 or more)"},
    {"--dry-run", "--dry-run", "inspect the machine, print the system report and exit"},
    {"--verbose=", "--verbose=<n>", "amount of detail printed, 0 to 3"},
};

// Finds the first entry of `accepted` that `arg` matches. An entry ending in '=' takes any
// argument that starts with it and hands back the rest as the value, so "--ratio=5" gives "5" and
// a bare "--ratio" matches nothing. Any other entry must equal the argument whole and leaves the
// value empty. When nothing matches it returns false and leaves both outputs untouched.
bool accepted_name(const std::vector<std::string>& accepted, const std::string& arg,
                   std::string* name, std::string* value) {
  for (const std::string& option : accepted) {
    if (!option.empty() && option.back() == '=') {
      if (arg.compare(0, option.size(), option) == 0) {
        *name = option;
        *value = arg.substr(option.size());
        return true;
      }
    } else if (arg == option) {
      *name = option;
      value->clear();
      return true;
    }
  }
  return false;
}

// Needs exactly one number within [low, high], both ends included. Two or more numbers, unparsable
// text or an out-of-range number return false and leave `*out` unchanged.
bool parse_count(const std::string& text, long long low, long long high, long long* out) {
  bool ok = false;
  std::vector<long long> numbers = parse_number_list(text, &ok);
  if (!ok || numbers.size() != 1 || numbers[0] < low || numbers[0] > high) return false;
  *out = numbers[0];
  return true;
}

}  // namespace

// Built once, on the first call. --no-profile is missing from it, so that option is accepted and
// listed only when a caller passes its own list.
const std::vector<std::string>& default_option_names() {
  static const std::vector<std::string> names = {
      "--multiseq", "--profile",      "--folder=", "--tier=",   "--ratio=",
      "--pause=",   "--repetitions=", "--dry-run", "--verbose="};
  return names;
}

// Handles the arguments in order and stops at the first unknown option or bad value. It then sets
// `error` and returns the options gathered up to that point. --help is taken whether or not
// `accepted` lists it.
ParsedOptions parse_options(const std::vector<std::string>& args,
                            const std::vector<std::string>& accepted) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  for (const std::string& arg : args) {
    if (arg == "--help") {
      options.help = true;
      continue;
    }
    std::string name;
    std::string value;
    if (!accepted_name(accepted, arg, &name, &value)) {
      parsed.error = "unknown option '" + arg + "'";
      return parsed;
    }
    bool ok = true;
    if (name == "--multiseq") {
      options.multiseq = true;
    } else if (name == "--profile") {
      options.profile = true;
    } else if (name == "--no-profile") {
      options.profile = false;
    } else if (name == "--dry-run") {
      options.dry_run = true;
    } else if (name == "--folder=") {
      if (value.empty() || value[0] != '/') {
        parsed.error = "--folder needs an absolute path, not '" + value + "'";
        return parsed;
      }
      options.folder = value;
    } else if (name == "--tier=") {
      ok = value == "lite" || value == "standard" || value == "detailed";
      options.tier = value;
    } else if (name == "--ratio=") {
      options.ratios = parse_number_list(value, &ok);
      // Once `ok` is false it stays false, so a single value outside 0..100, such as 101, fails
      // the whole list.
      for (long long ratio : options.ratios) ok = ok && ratio >= 0 && ratio <= 100;
    } else if (name == "--pause=") {
      options.pauses = parse_number_list(value, &ok);
      // Pauses only have to be non-negative; no upper bound is checked here.
      for (long long pause : options.pauses) ok = ok && pause >= 0;
    } else if (name == "--repetitions=") {
      ok = parse_count(value, 1, 1000, &options.repetitions);
    } else if (name == "--verbose=") {
      ok = parse_count(value, 0, 3, &options.verbose);
    }
    // The flag options leave `ok` true, so only valued options can reach this error.
    if (!ok) {
      parsed.error = "invalid value in '" + arg + "'";
      return parsed;
    }
  }
  return parsed;
}

void print_help(const std::vector<std::string>& accepted) {
  std::printf("Qorm memory benchmark (test stand-in)\n");
  std::printf("Usage: qorm [options]\n\nOptions:\n");
  for (const std::string& option : accepted) {
    const char* shown = option.c_str();
    const char* text = "";
    // An accepted option with no entry here prints its raw name and an empty description.
    for (const OptionHelp& help : kHelp) {
      if (option == help.name) {
        shown = help.shown;
        text = help.text;
      }
    }
    std::printf("  %-20s %s\n", shown, text);
  }
  // Listed last and outside the accepted list, just as parse_options takes --help regardless of
  // that list.
  std::printf("  %-20s %s\n", "--help", "show this text and exit");
}

}  // namespace standin
