// Overwriting secrets (passwords, keys, decrypted bytes) in a way the compiler cannot drop.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qorm {

void wipe_bytes(void* bytes, std::size_t size);

inline void wipe_text(std::string& text) {
  wipe_bytes(text.data(), text.size());
}

// A password held for one command: the only copy the command makes, zeroed when it goes.
class SecretText {
 public:
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  ~SecretText() { wipe_text(text_); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

}  // namespace qorm
