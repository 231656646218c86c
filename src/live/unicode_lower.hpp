// Full Unicode lower-casing, the same in every locale: the run list's query and the diagnosis.
#pragma once

#include <string>
#include <string_view>

namespace qorm {

// `text` lower-cased by the full Unicode mappings: U+0130 becomes "i" and a combining dot, and a
// capital sigma at the end of a word becomes the final sigma. The same on every machine and in
// every locale. Bytes that are not valid UTF-8 are copied unchanged.
std::string unicode_lower(std::string_view text);

}  // namespace qorm
