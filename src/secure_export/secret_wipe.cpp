// Overwriting secrets with glibc's explicit_bzero, which no optimisation removes and which
// runs at the speed of memset (frames of decrypted data are wiped one after the other).
#include "secure_export/secret_wipe.hpp"

#include <string.h>

namespace qorm {

void wipe_bytes(void* bytes, std::size_t size) {
  if (size > 0) ::explicit_bzero(bytes, size);
}

}  // namespace qorm
