// The repository a clone fetches, its folder name, and addresses without their credentials.
#include "setup/repository_address.hpp"

#include <cstdlib>

#include "common/display_text.hpp"
#include "common/project_links.hpp"

namespace qorm {
namespace {

// The end of the authority that starts at `from`.
std::size_t authority_end(std::string_view text, std::size_t from, std::string_view stops) {
  const std::size_t end = text.find_first_of(stops, from);
  return end == std::string_view::npos ? text.size() : end;
}

std::string strip_user_info(std::string_view text, std::string_view stops) {
  std::string result;
  std::size_t copied = 0;
  for (std::size_t mark; (mark = text.find("://", copied)) != std::string_view::npos;) {
    const std::size_t start = mark + 3;
    const std::size_t end = authority_end(text, start, stops);
    const std::size_t at = text.substr(start, end - start).rfind('@');
    result.append(text.substr(copied, start - copied));
    copied = at == std::string_view::npos ? start : start + at + 1;
  }
  result.append(text.substr(copied));
  return result;
}

}  // namespace

std::string repository_address() {
  if (const char* value = std::getenv("QORM_REPOSITORY_URL")) {
    const std::string_view text(value);
    if (display_text(text) == text &&
        text.find_first_not_of(" \t\n\r\f\v") != std::string_view::npos) {
      return std::string(text);
    }
  }
  return std::string(default_repository_url);
}

std::string address_without_user_info(std::string_view address) {
  const std::size_t mark = address.find("://");
  if (mark == std::string_view::npos) return std::string(address);
  const std::size_t start = mark + 3;
  const std::size_t end = authority_end(address, start, "/?#");
  const std::size_t at = address.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  return std::string(address.substr(0, start)) + std::string(address.substr(start + at + 1));
}

std::string without_address_credentials(std::string_view text) {
  // In running text an address also ends where a word does, or a quotation in double quotes,
  // angle brackets or backticks; the "@" of a mail address later on the line is no user
  // information. Apostrophes, parentheses and other brackets do not end it: a password may hold
  // them unescaped.
  return strip_user_info(text, "/?#\"`<> \t\n\v\f\r");
}

std::string without_repository_credentials(std::string_view text, std::string_view address) {
  std::string result(text);
  const std::size_t mark = address.find("://");
  const std::size_t at = address.rfind('@');
  // Removing a little more than the user information is harmless; showing a password is not.
  if (mark != std::string_view::npos && at != std::string_view::npos && at > mark + 3) {
    const std::string_view user_info = address.substr(mark + 3, at - mark - 2);
    for (std::size_t found; (found = result.find(user_info)) != std::string::npos;) {
      result.erase(found, user_info.size());
    }
  }
  return without_address_credentials(result);
}

std::string clone_folder_name(std::string_view address) {
  std::string name = address_without_user_info(address);
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  while (name.size() >= 4 && name.compare(name.size() - 4, 4, ".git") == 0) {
    name.resize(name.size() - 4);
  }
  return name;
}

}  // namespace qorm
