// The program's JSON: values keep their keys in insertion order and are written in one fixed form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qorm {

using Json = nlohmann::ordered_json;

// No spaces or line breaks: command results, event payloads, the summary cache.
std::string json_compact(const Json& value);

// Two-space indent, no line feed at the end: the run record, settings, score file, descriptor.
std::string json_pretty(const Json& value);

// A finite double in the shortest form that reads back to the same value, always with a
// fraction or an exponent: plain decimals from 1e-5 up to below 1e16, else "1e-7" or "1.5e16".
// NaN and infinities are "null".
std::string json_number(double value);

// A JSON string literal: quotation mark, backslash and control characters escaped, other
// characters as UTF-8; invalid UTF-8 becomes U+FFFD.
std::string json_string(std::string_view text);

// The deepest nesting of arrays and objects a read value may have; deeper text does not parse.
// Copying, comparing or writing a value recurses once per level, so this bounds the stack.
inline constexpr int json_nesting_limit = 32;

// Lenient reading of the program's own files and of the page's calls: anything that does not
// parse is absent, and so is a value nested deeper than json_nesting_limit or surrounded by
// anything but white space (a byte-order mark, a NUL byte). A key named twice in one object keeps
// its first place and takes its last value; a text it held first is overwritten with zeros.
std::optional<Json> parse_json(std::string_view text);

// As parse_json, but an object that names one key twice does not parse either.
std::optional<Json> parse_json_unique_keys(std::string_view text);

// As parse_json, but a top-level object that names `key` twice does not parse either; other keys
// may repeat.
std::optional<Json> parse_json_unique_top_key(std::string_view text, std::string_view key);

// How many times the readers above have compared two keys of one object, in all threads since
// the process started. Reading an object costs about one comparison per repeated key, so a test
// can tell that a large object is read in time proportional to its size.
std::uint64_t json_key_comparisons();

}  // namespace qorm
