// qorm-grant-probe SETTING [SYSCTL...]: runs the counter grant once against the setting file
// SETTING (and the given sysctl candidates) and prints "ok " and the record's JSON, or "error "
// and the error text. Tests run it as an unprivileged user, since the grant as root never asks.
#include <cstdio>
#include <string>

#include "main/counter_grant.hpp"
#include "main/system_report_json.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qorm-grant-probe SETTING [SYSCTL...]\n");
    return 2;
  }
  qorm::CounterGrantSetup setup;
  setup.setting = argv[1];
  if (argc > 2) {
    setup.sysctl_candidates.clear();
    for (int i = 2; i < argc; ++i) setup.sysctl_candidates.emplace_back(argv[i]);
  }
  const auto access = qorm::grant_counter_access(setup);
  const std::string line = access ? "ok " + qorm::json_compact(qorm::counter_access_json(*access))
                                  : "error " + access.error();
  std::fwrite(line.data(), 1, line.size(), stdout);
  return 0;
}
