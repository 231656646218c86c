// Overwriting secrets with OpenSSL's cleanse, which no optimisation removes.
#include "secure_export/secret_wipe.hpp"

#include <openssl/crypto.h>

namespace qorm {

void wipe_bytes(void* bytes, std::size_t size) {
  if (size > 0) OPENSSL_cleanse(bytes, size);
}

}  // namespace qorm
