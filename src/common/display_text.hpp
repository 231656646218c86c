// Outside bytes (child output, file names, paths) turned into valid UTF-8 for texts and the page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qorm {

// Each maximal ill-formed subsequence becomes one U+FFFD; valid text is returned unchanged.
std::string display_text(std::string_view bytes);

// A path in display form.
std::string display_path(const std::filesystem::path& path);

}  // namespace qorm
