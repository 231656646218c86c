// Answers one request of the asset scheme: the asset, its type, the no-cache headers and the
// policy.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/asset_table.hpp"

namespace qorm {

// One directive of the content security policy and its sources, in the order they are written.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct AssetResponse {
  int status = 200;
  std::string content_type;
  HeaderList headers;  // in the order they are sent
  std::string body;
};

// The placeholder that a page's inline style element carries where its nonce goes.
inline constexpr std::string_view style_nonce_placeholder = "{{qorm-style-nonce}}";

// The table key of a request path: leading "/" added, query and fragment dropped.
std::string asset_key_of_path(std::string_view path);

// The content type that follows the key's extension.
std::string content_type_of(std::string_view key);

// The policy text: directives joined by "; ", sources by " ", with the page script's digest added
// to script-src and, when a nonce is given, a nonce source added to style-src.
std::string render_csp(const std::vector<CspDirective>& policy, std::string_view script_digest,
                       std::string_view style_nonce);

// A fresh random nonce (32 hexadecimal digits from the system's random source).
std::string random_style_nonce();

// The whole answer for `path`: 200 with the asset, or 404 when no asset has that key. Every answer
// carries the no-cache headers; HTML pages carry the policy, with a nonce from `make_nonce` when
// the page holds the placeholder (replaced in the body by the same nonce).
AssetResponse answer_asset_request(const AssetTable& table, const std::vector<CspDirective>& policy,
                                   std::string_view path,
                                   const std::function<std::string()>& make_nonce);

}  // namespace qorm
