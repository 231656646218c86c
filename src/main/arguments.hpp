// Reading a command's arguments by key from the page's JSON object, with the command layer's
// two error texts: a missing required key, and a value of the wrong type or name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qorm {

enum class ArgKind {
  text,     // a JSON string
  boolean,  // true or false
  count,    // a non-negative integer
  number,   // any JSON number
  choice,   // one of `choices`, as a string or as an object {"name": null}
};

struct ArgShape {
  std::string_view key;
  ArgKind kind;
  bool optional = false;  // absent or null means no value
  std::span<const std::string_view> choices = {};
  bool secret = false;  // the value is never repeated in an error text
};

// The arguments of one call after reading: every value has the kind its shape asks for, a
// choice is its name, and an optional argument without a value is left out.
class CommandArgs {
 public:
  explicit CommandArgs(Json values) : values_(std::move(values)) {}

  // The accessors for required arguments end the process when the key was not read: asking
  // for an argument the command's shape does not list is a programming error.
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> optional_flag(std::string_view key) const;
  std::uint64_t count(std::string_view key) const;
  std::optional<std::uint64_t> optional_count(std::string_view key) const;
  double number(std::string_view key) const;
  bool has(std::string_view key) const;
  // Overwrites a text argument with zeros, for passwords once they have been used.
  void wipe(std::string_view key);

  const Json& values() const { return values_; }

 private:
  const Json& required(std::string_view key) const;
  Json values_;
};

// Reads `args` by the keys of `shape`, in its order; the first argument that fails ends the
// reading with "command {} missing required key {}" or "invalid args `{}` for command `{}`: {}".
// Keys that no shape names are ignored. Anything but an object reads as an empty object.
// A secret text is overwritten with zeros in `args` once it has been read, so that the read
// arguments hold its only copy.
Result<CommandArgs> read_arguments(std::string_view command, std::span<const ArgShape> shape,
                                   Json& args);

}  // namespace qorm
