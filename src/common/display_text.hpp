// Outside bytes (child output, file names, paths) turned into valid UTF-8 for texts and the page.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace qorm {

// Each maximal ill-formed subsequence becomes one U+FFFD; valid text is returned unchanged.
std::string display_text(std::string_view bytes);

// How many characters of an outside value an error text quotes.
inline constexpr std::size_t quoted_value_limit = 200;

// `bytes` in display form cut to its first `limit` characters, followed by "\u2026" when that
// left something out, so that an error text about a huge value stays small.
std::string quoted_value(std::string_view bytes, std::size_t limit = quoted_value_limit);

// A path in display form.
std::string display_path(const std::filesystem::path& path);

// `bytes` in display form with every control character (C0, DEL, C1), the line and paragraph
// separators, every format character (direction marks, embeddings, overrides and isolates,
// zero-width characters, the soft hyphen, tags, the byte-order mark) and the other
// default-ignorable code points (variation selectors, fillers) written as an escape ("\n",
// "\t", "\x1b", "\u0085", "\u2028", "\u202e", "\U000e0041") and a backslash doubled, so an
// outside value set into a sentence stays on one line, cannot add lines of its own, reads in the
// order of its bytes, hides no character, and cannot pass for an escape.
std::string escaped_controls(std::string_view bytes);

}  // namespace qorm
