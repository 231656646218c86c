// Outside bytes (child output, file names, paths) turned into valid UTF-8 for texts and the page.
#include "common/display_text.hpp"

#include "common/utf8.hpp"

namespace qorm {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

}  // namespace

std::string display_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const int length = utf8_sequence_length(bytes, i);
    if (length > 0) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text.append(replacement);
      i += -length;
    }
  }
  return text;
}

std::string display_path(const std::filesystem::path& path) {
  return display_text(path.native());
}

}  // namespace qorm
