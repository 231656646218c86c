// Building the answer to an asset request, independent of the web view that asked.
#include "desktop/asset_response.hpp"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace qorm {
namespace {

// An empty suffix matches every text.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Sets `name` to `value`, replacing an earlier header of the same name (compared without case).
void set_header(HeaderList& headers, const std::string& name, const std::string& value) {
  // Names are compared byte by byte after tolower, so "content-type" replaces "Content-Type"; a
  // length mismatch returns false at once.
  auto same = [&](const std::pair<std::string, std::string>& h) {
    if (h.first.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(h.first[i])) !=
          std::tolower(static_cast<unsigned char>(name[i])))
        return false;
    return true;
  };
  // Erasing every earlier match and then appending leaves the header exactly once, at the end of
  // the list.
  std::erase_if(headers, same);
  headers.emplace_back(name, value);
}

void add_no_cache_headers(HeaderList& headers) {
  set_header(headers, "Cache-Control", "no-store, no-cache, must-revalidate");
  set_header(headers, "Pragma", "no-cache");
  set_header(headers, "Expires", "0");
}

}  // namespace

// Drops the query and fragment and ensures a leading slash: "index.html?v=2" becomes
// "/index.html", and "" or "#top" becomes "/".
std::string asset_key_of_path(std::string_view path) {
  auto end = path.find_first_of("?#");
  if (end != std::string_view::npos) path = path.substr(0, end);
  std::string key(path);
  if (key.empty() || key[0] != '/') key.insert(key.begin(), '/');
  return key;
}

// Chosen by a case-sensitive suffix alone. "/A.HTML" gets application/octet-stream, and since only
// text/html receives the nonce and the policy header, that file gets neither.
std::string content_type_of(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".png")) return "image/png";
  if (ends_with(key, ".md")) return "text/markdown";
  return "application/octet-stream";
}

// Directives are joined by "; " in policy order. The digest goes only onto script-src and the
// nonce only onto style-src, and only when non-empty: script-src 'self' with digest D gives
// "script-src 'self' D".
std::string render_csp(const std::vector<CspDirective>& policy, std::string_view script_digest,
                       std::string_view style_nonce) {
  std::string text;
  for (const CspDirective& directive : policy) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const std::string& source : directive.sources) text += " " + source;
    if (directive.name == "script-src" && !script_digest.empty())
      text += " " + std::string(script_digest);
    if (directive.name == "style-src" && !style_nonce.empty())
      text += " 'nonce-" + std::string(style_nonce) + "'";
  }
  return text;
}

// Loops because getrandom may return fewer bytes than asked or fail with EINTR. The 16 bytes
// become 32 lowercase hex digits, high nibble first.
std::string random_style_nonce() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // the kernel's random source is always there on the systems we run on
    }
    filled += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Every answer, found or not, ends with Content-Type and the no-cache headers.
AssetResponse answer_asset_request(const AssetTable& table, const std::vector<CspDirective>& policy,
                                   std::string_view path,
                                   const std::function<std::string()>& make_nonce) {
  AssetResponse response;
  std::string key = asset_key_of_path(path);
  auto bytes = load_asset(table, key);
  if (!bytes) {
    response.status = 404;
    response.content_type = "text/plain";
    response.body = "Not found";
  } else {
    response.content_type = content_type_of(key);
    response.body = std::move(*bytes);
    if (response.content_type == "text/html") {
      std::string nonce;
      // make_nonce runs at most once per response, so every placeholder in the page gets the same
      // nonce that the policy names. A page without a placeholder gets a policy with no style
      // nonce.
      if (response.body.find(style_nonce_placeholder) != std::string::npos) {
        nonce = make_nonce();
        // The search resumes after the inserted nonce, so text inside a nonce is never searched
        // again.
        for (auto at = response.body.find(style_nonce_placeholder); at != std::string::npos;
             at = response.body.find(style_nonce_placeholder, at + nonce.size()))
          response.body.replace(at, style_nonce_placeholder.size(), nonce);
      }
      // Only HTML answers carry a Content-Security-Policy header.
      set_header(response.headers, "Content-Security-Policy",
                 render_csp(policy, table.script_digest, nonce));
    }
  }
  set_header(response.headers, "Content-Type", response.content_type);
  add_no_cache_headers(response.headers);
  return response;
}

}  // namespace qorm
