// Process-wide settings a test changes for one scope and restores at its end: environment
// variables, the working folder and the locale.
#pragma once

#include <stdlib.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace qorm::testing {

// Sets an environment variable (or unsets it with nullopt) for one scope, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the working folder for one scope, then restores it.
class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::filesystem::path& folder)
      : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingFolder() {
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::filesystem::path old_;
};

// Switches the whole process to a locale for one scope, as GTK does at start-up with the user's
// locale, then restores the one before.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    old_ = old ? old : "C";
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  // False when the machine lacks the locale; the process keeps its old one then.
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

// The Turkish locale lower-cases "I" to a dotless i: text rules must not depend on it.
inline constexpr const char* turkish_locale = "tr_TR.UTF-8";
inline constexpr const char* turkish_locale_missing =
    "the tr_TR.UTF-8 locale is not installed; scripts/install-deps.sh --test generates it";

}  // namespace qorm::testing
