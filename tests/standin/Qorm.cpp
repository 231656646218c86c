// Entry of the stand-in benchmark: finds the checkout, reads the knobs, logs and dispatches.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "standin.hpp"

namespace {

// The checkout root is three levels above build/bin/qorm, unless the tests say otherwise.
void locate(standin::Invocation& invocation) {
  // The buffer keeps one byte spare, and only `length` bytes are copied because readlink does not
  // add a terminating NUL; a failed readlink returns -1, which leaves `program` empty.
  char buffer[4096];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  invocation.program.assign(buffer, length > 0 ? static_cast<size_t>(length) : 0);
  // A non-empty QORM_STANDIN_ROOT wins over the executable's location; an empty value falls
  // through to the path walk.
  const char* root = std::getenv("QORM_STANDIN_ROOT");
  if (root != nullptr && *root != '\0') {
    invocation.root = root;
    return;
  }
  std::string path = invocation.program;
  // Each pass drops the last "/name" component, e.g. /w/repo/build/bin/qorm gives /w/repo. A path
  // without '/' stays as it is, because rfind yields npos and substr keeps the whole string.
  for (int level = 0; level < 3; ++level) path = path.substr(0, path.rfind('/'));
  // An empty result, e.g. from "/qorm" or an unreadable link, becomes "/".
  invocation.root = path.empty() ? "/" : path;
}

}  // namespace

int main(int argc, char** argv) {
  // The front-end reads progress while we run, so every line must leave at once.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  standin::Invocation invocation;
  locate(invocation);
  for (int i = 1; i < argc; ++i) {
    invocation.args.emplace_back(argv[i]);
    // Single blanks go between arguments only, so "a b" never gains a leading or trailing blank.
    if (i > 1) invocation.joined_args += ' ';
    invocation.joined_args += argv[i];
  }
  // The start is logged before the knobs are read, so even a knob failure leaves both a start and
  // an exit entry.
  standin::log_start(invocation);

  std::string knob_error =
      standin::read_knobs(invocation.root, invocation.joined_args, invocation.knobs);
  if (!knob_error.empty()) {
    std::fprintf(stderr, "qorm stand-in: %s\n", knob_error.c_str());
    standin::log_exit(invocation, 78);
    // Exit 78 marks a bad configuration, apart from the usage error's 2.
    return 78;
  }
  const standin::Knobs& knobs = invocation.knobs;
  // SIGTERM is ignored before any work starts, so a stop request arriving during the run has no
  // effect.
  if (knobs.ignore_term) std::signal(SIGTERM, SIG_IGN);
  if (knobs.hold_output > 0) standin::start_output_holder(invocation);

  // Only the option names the knobs list are accepted, so the same list drives both parsing and
  // --help.
  standin::ParsedOptions parsed = standin::parse_options(invocation.args, knobs.options);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "qorm: %s\nTry 'qorm --help' for the list of options.\n",
                 parsed.error.c_str());
    standin::log_exit(invocation, 2);
    return 2;
  }
  if (parsed.options.help) {
    standin::print_help(knobs.options);
    standin::log_exit(invocation, knobs.help_exit);
    return knobs.help_exit;
  }
  // Any usage error or help request has already returned, so only a dry run or a measurement
  // reaches here.
  int code = parsed.options.dry_run ? standin::run_dry_run(invocation)
                                    : standin::run_measurement(invocation, parsed.options);
  standin::log_exit(invocation, code);
  return code;
}
