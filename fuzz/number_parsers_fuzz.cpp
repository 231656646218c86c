// Fuzzes the free-text number parsers (leading number, channel layout).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "metrics/number_parsers.hpp"

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto number = qorm::parse_leading_number(text)) {
    // The comparison also rejects NaN, since any comparison with NaN is false.
    FUZZ_CHECK(number->value >= 0);  // never negative, never NaN
    // `end` is one past the last byte taken, so at least one byte was read and none beyond the
    // text.
    FUZZ_CHECK(number->end > 0 && number->end <= text.size());
    const char last = text[number->end - 1];
    FUZZ_CHECK(is_digit(last) || last == '.');
    // The number stops at the first byte that is neither digit nor point: for "12.5x", end is 4,
    // the last byte is '5' and the next is 'x'.
    FUZZ_CHECK(number->end == text.size() ||
               !(is_digit(text[number->end]) || text[number->end] == '.'));
  }
  if (const auto layout = qorm::parse_channel_layout(text)) {
    FUZZ_CHECK(layout->channels > 0);
    // The bus width is optional, but when present it must be positive.
    FUZZ_CHECK(!layout->bus_width_bits || *layout->bus_width_bits > 0);
  }
  return 0;
}
