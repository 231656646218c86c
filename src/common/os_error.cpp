// Texts for operating-system errors, in the form appended to messages for the user.
#include "common/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace qorm {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be the buffer.
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

std::string last_os_error() {
  return os_error_text(errno);
}

}  // namespace qorm
