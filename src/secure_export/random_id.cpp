// Random bytes from getrandom, retried when a signal interrupts the call.
#include "secure_export/random_id.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace qorm {

// getrandom may fill less than asked, so the loop continues from `filled`; any error other than
// EINTR becomes no_randomness_text.
Status fill_random(std::span<unsigned char> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(no_randomness_text);
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::string> random_hex_id() {
  std::array<unsigned char, 12> bytes{};
  if (Status filled = fill_random(bytes); !filled) return filled.take_error();
  constexpr char digits[] = "0123456789abcdef";
  std::string id;
  // High half of each byte first: 0x3a gives "3a", so 12 bytes give 24 digits.
  for (unsigned char byte : bytes) {
    id += digits[byte >> 4];
    id += digits[byte & 0x0f];
  }
  return id;
}

}  // namespace qorm
