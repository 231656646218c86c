// Reading a command's arguments by key, with readable descriptions of a value that does not fit.
#include "main/arguments.hpp"

#include <algorithm>
#include <cstdlib>

#include "common/display_text.hpp"

namespace qorm {

namespace {

// For example: "command save_results missing required key folder".
std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              const std::string& problem) {
  // For example: "invalid args `scale` for command `save_results`: invalid type: string "x",
  // expected a number".
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + problem;
}

// Zeroes the string in place and keeps its length; values that are not strings are left alone.
void wipe_string(Json& value) {
  if (!value.is_string()) return;
  std::string& text = value.get_ref<std::string&>();
  std::fill(text.begin(), text.end(), '\0');
}

// Overwrites the text of every secret argument of `shape` in `values` with zeros.
void wipe_secrets(std::span<const ArgShape> shape, Json& values) {
  // Only keys that the shape marks as secret are touched; other keys and a value that is not an
  // object are ignored.
  if (!values.is_object()) return;
  for (const ArgShape& arg : shape) {
    if (!arg.secret) continue;
    auto found = values.find(std::string(arg.key));
    if (found != values.end()) wipe_string(found.value());
  }
}

// What was found, in the words of a JSON reader: "string \"x\"", "integer `5`", "map".
std::string unexpected(const Json& value, bool secret) {
  // For a secret argument the kind is kept but the value is dropped, so an error message never
  // repeats it.
  auto shown = [&](std::string kind, const std::string& text) {
    return secret ? kind : kind + " " + text;
  };
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return shown("boolean", value.get<bool>() ? "`true`" : "`false`");
    case Json::value_t::number_integer:
      return shown("integer", "`" + std::to_string(value.get<std::int64_t>()) + "`");
    case Json::value_t::number_unsigned:
      return shown("integer", "`" + std::to_string(value.get<std::uint64_t>()) + "`");
    case Json::value_t::number_float:
      return shown("floating point", "`" + json_number(value.get<double>()) + "`");
    case Json::value_t::string:
      return shown("string", json_string(quoted_value(value.get_ref<const std::string&>())));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// For example, the choices png and pdf give "`png`, `pdf`".
std::string choice_list(std::span<const std::string_view> choices) {
  std::string list;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) list += ", ";
    list += "`" + std::string(choices[i]) + "`";
  }
  return list;
}

std::string expected(const ArgShape& shape) {
  switch (shape.kind) {
    case ArgKind::text:
      return "a string";
    case ArgKind::boolean:
      return "a boolean";
    case ArgKind::count:
      return "a non-negative integer";
    case ArgKind::number:
      return "a number";
    case ArgKind::choice:
      return "one of " + choice_list(shape.choices);
  }
  // Reached only with an ArgKind value that the switch does not list.
  std::abort();
}

std::string invalid_type(const Json& value, const ArgShape& shape) {
  return "invalid type: " + unexpected(value, shape.secret) + ", expected " + expected(shape);
}

// The name of a choice given as "name" or as {"name": null}, or the JSON problem.
Result<std::string> read_choice(const Json& value, const ArgShape& shape) {
  // Points into `value`, whether at the string itself or at the object's single key, so it stays
  // valid only while `value` is unchanged.
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = &value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    // For example, {"a": null, "b": null} gives "invalid length 2, expected an object with a
    // single key".
    if (value.size() != 1) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected an object with a single key");
    }
    const Json& inner = value.begin().value();
    if (!inner.is_null()) {
      return fail("invalid type: " + unexpected(inner, shape.secret) + ", expected null");
    }
    name = &value.begin().key();
  } else {
    return fail(invalid_type(value, shape));
  }
  // The name must match one of the choices byte for byte; no case folding is done.
  if (std::find(shape.choices.begin(), shape.choices.end(), *name) == shape.choices.end()) {
    return fail("unknown variant `" + quoted_value(*name) + "`, expected one of " +
                choice_list(shape.choices));
  }
  return *name;
}

// The value in the kind the shape asks for, or the JSON problem.
Result<Json> read_value(Json& value, const ArgShape& shape) {
  switch (shape.kind) {
    case ArgKind::text: {
      if (!value.is_string()) return fail(invalid_type(value, shape));
      // The text is copied first and the original is zeroed afterwards, so `args` keeps only zeros
      // while the returned value holds the text.
      Json read = value.get_ref<const std::string&>();
      if (shape.secret) wipe_string(value);
      return read;
    }
    case ArgKind::boolean:
      if (!value.is_boolean()) return fail(invalid_type(value, shape));
      return value;
    case ArgKind::count:
      // A non-negative integer is accepted. A negative one is refused as an invalid value, with
      // the number shown unless it is secret. A float such as 5.0 is refused as an invalid type.
      if (value.is_number_unsigned()) return value;
      if (value.is_number_integer()) {
        std::int64_t number = value.get<std::int64_t>();
        if (number >= 0) return Json(static_cast<std::uint64_t>(number));
        std::string shown = shape.secret ? "integer" : "integer `" + std::to_string(number) + "`";
        return fail("invalid value: " + shown + ", expected " + expected(shape));
      }
      return fail(invalid_type(value, shape));
    case ArgKind::number:
      if (!value.is_number()) return fail(invalid_type(value, shape));
      // Integers are accepted here as well and converted to double.
      return Json(value.get<double>());
    case ArgKind::choice: {
      auto name = read_choice(value, shape);
      if (!name) return name.take_error();
      return Json(std::move(name).value());
    }
  }
  std::abort();
}

}  // namespace

Result<CommandArgs> read_arguments(std::string_view command, std::span<const ArgShape> shape,
                                   Json& args) {
  // The new object holds only the keys of the shape; any other keys in `args` are ignored.
  Json read = Json::object();
  for (const ArgShape& arg : shape) {
    Json* value = nullptr;
    if (args.is_object()) {
      auto found = args.find(std::string(arg.key));
      if (found != args.end()) value = &found.value();
    }
    // An optional key that is absent or null is left out of `read`, so has() is false for it. A
    // required key that is null counts as missing.
    if (value == nullptr || (arg.optional && value->is_null())) {
      if (arg.optional) continue;
      // Both objects are wiped before the error returns: `args` for secrets not yet reached and
      // `read` for secrets already copied.
      wipe_secrets(shape, args);
      wipe_secrets(shape, read);
      return fail(missing_key_text(command, arg.key));
    }
    auto fitted = read_value(*value, arg);
    if (!fitted) {
      // A secret listed after the failing argument was never reached, and one read before it
      // would go with `read`: neither may be freed unwiped.
      wipe_secrets(shape, args);
      wipe_secrets(shape, read);
      return fail(invalid_args_text(command, arg.key, fitted.error()));
    }
    read[std::string(arg.key)] = std::move(fitted).value();
  }
  return CommandArgs(std::move(read));
}

const Json& CommandArgs::required(std::string_view key) const {
  auto found = values_.find(std::string(key));
  // This aborts for absent optional keys as well, so callers must go through has() or the
  // optional_ readers.
  if (found == values_.end()) std::abort();  // the shape does not list this argument
  return found.value();
}

bool CommandArgs::has(std::string_view key) const {
  return values_.contains(std::string(key));
}

std::string CommandArgs::text(std::string_view key) const {
  return required(key).get<std::string>();
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return text(key);
}

bool CommandArgs::flag(std::string_view key) const {
  return required(key).get<bool>();
}

std::optional<bool> CommandArgs::optional_flag(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return flag(key);
}

std::uint64_t CommandArgs::count(std::string_view key) const {
  return required(key).get<std::uint64_t>();
}

std::optional<std::uint64_t> CommandArgs::optional_count(std::string_view key) const {
  if (!has(key)) return std::nullopt;
  return count(key);
}

double CommandArgs::number(std::string_view key) const {
  return required(key).get<double>();
}

void CommandArgs::wipe(std::string_view key) {
  auto found = values_.find(std::string(key));
  // A missing key is ignored, and so is a value that is not a string.
  if (found != values_.end()) wipe_string(found.value());
}

}  // namespace qorm
