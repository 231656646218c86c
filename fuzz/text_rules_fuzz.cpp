// Fuzzes UTF-8 validation, white-space trimming and splitting, and line splitting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/display_text.hpp"
#include "fuzz_check.hpp"
#include "live/text_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = qorm::is_valid_utf8(text);
  // Two independent decoders must agree on what is valid.
  FUZZ_CHECK(valid == (qorm::display_text(text) == text));

  const std::string_view trimmed = qorm::trim_white_space(text);
  // The trimmed result is a view into the input, not a copy: its bytes lie inside the input's
  // range.
  FUZZ_CHECK(trimmed.data() >= text.data() &&
             trimmed.data() + trimmed.size() <= text.data() + text.size());
  // Trimming twice gives the same result as trimming once.
  FUZZ_CHECK(qorm::trim_white_space(trimmed) == trimmed);

  size_t joined = 0;
  for (const std::string_view piece : qorm::split_white_space(text)) {
    FUZZ_CHECK(!piece.empty());
    // Each piece is one word: splitting it again yields just itself, with no white space inside or
    // at its ends.
    FUZZ_CHECK(qorm::split_white_space(piece).size() == 1);
    FUZZ_CHECK(qorm::trim_white_space(piece) == piece);
    joined += piece.size();
  }
  // Pieces do not overlap, so their sizes add up to at most the input size.
  FUZZ_CHECK(joined <= text.size());

  size_t line_bytes = 0;
  const auto lines = qorm::split_lines(text);
  // Even empty text gives one (empty) line.
  FUZZ_CHECK(!lines.empty());
  for (const std::string_view line : lines) {
    FUZZ_CHECK(line.find('\n') == std::string_view::npos);
    line_bytes += line.size();
  }
  // N lines need at least N-1 separating bytes: "a\nb" gives 2 lines, 2 bytes plus 1 separator,
  // equal to its 3 bytes.
  FUZZ_CHECK(line_bytes + lines.size() - 1 <= text.size());

  const std::string lower = qorm::ascii_lower(text);
  FUZZ_CHECK(lower.size() == text.size());
  // Lowering keeps the byte count and the UTF-8 validity of the input.
  FUZZ_CHECK(qorm::is_valid_utf8(lower) == valid);
  return 0;
}
