// Reading the pairs of process id and parent id that `ps` prints.
#include <gtest/gtest.h>

#include "process/process_tree.hpp"

namespace qorm {
namespace {

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// Each text is paired with what it must yield. Headers, lone ids, trailing letters and values
// outside int32 are dropped. Signs, extra fields, CR line ends, blank lines and a last line
// without a newline are accepted, and Unicode spaces such as a no-break space act as separators.
TEST(ParsePsPairs, ReadsUsableLinesAndSkipsTheRest) {
  const struct {
    std::string text;
    Pairs pairs;
  } cases[] = {
      {"  123   1\n", {{123, 1}}},
      {"  PID  PPID\n  123 1\n", {{123, 1}}},
      {"123\n", {}},
      {"1 0\n2 1\n\n3 2", {{1, 0}, {2, 1}, {3, 2}}},
      {"5 4 extra fields\n", {{5, 4}}},
      {"+7 -1\r\n", {{7, -1}}},
      {"7 x\n12a 1\n1 2b\n", {}},
      {"2147483647 1\n2147483648 1\n-2147483648 1\n", {{2147483647, 1}, {-2147483648, 1}}},
      {"\t9\u00a08\u30007\n", {{9, 8}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ps_pairs(c.text), c.pairs) << c.text;
}

}  // namespace
}  // namespace qorm
