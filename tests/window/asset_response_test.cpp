// Answers of the asset scheme for the program's real assets: keys, types, headers, policy, nonce.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <set>

#include "desktop/asset_response.hpp"
#include "desktop/embedded_app.hpp"

namespace qorm {
namespace {

// Returns "<absent>" instead of an empty string, so a missing header cannot be mistaken for one
// whose value is empty.
std::string header(const AssetResponse& response, const std::string& name) {
  for (auto& [key, value] : response.headers)
    if (key == name) return value;
  return "<absent>";
}

// Shared by every answer() call in the binary, so each request gets a different nonce string.
int counter = 0;
std::string counting_nonce() {
  return "nonce" + std::to_string(++counter);
}

// Builds a fresh context per request and serves it with the counting nonce generator.
AssetResponse answer(std::string_view path) {
  AppContext context = build_app_context();
  return answer_asset_request(*context.assets, context.csp, path, counting_nonce);
}

TEST(AssetTable, HoldsTheNineAssetsUnderTheirKeys) {
  std::set<std::string> keys;
  // Collected into a set, so the comparison ignores table order and duplicate keys would collapse.
  for (std::size_t i = 0; i < embedded_assets.count; ++i)
    keys.insert(std::string(embedded_assets.entries[i].key));
  EXPECT_EQ(keys,
            (std::set<std::string>{"/index.html", "/splash.html", "/assets/main-Dx39Hy1I.js",
                                   "/assets/main-CbafDOFz.css", "/qorm.svg",
                                   "/brand/talvik-logo-white.png", "/brand/qorm-logo-color.png",
                                   "/brand/qorm-logo-white.png", "/brand/README.md"}));
}

TEST(AssetTable, DamagedOrTruncatedStreamsDoNotDecompress) {
  const EmbeddedAsset& index = embedded_assets.entries[0];
  // The first entry must decompress whole, but fail when cut to half its size or when bytes are
  // appended after the stream.
  EXPECT_TRUE(brotli_decompress(index.data, index.size).has_value());
  EXPECT_FALSE(brotli_decompress(index.data, index.size / 2).has_value());
  std::string damaged(reinterpret_cast<const char*>(index.data), index.size);
  damaged += "trailing";
  EXPECT_FALSE(
      brotli_decompress(reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size())
          .has_value());
}

TEST(AssetResponse, KeysIgnoreQueryAndFragment) {
  std::string body = answer("/index.html").body;
  ASSERT_NE(body.find("<title>Qorm Benchmark</title>"), std::string::npos);
  // The leading slash is optional, and a query or fragment is dropped before the key lookup.
  for (const char* path :
       {"index.html?v=1.0.0-beta", "/index.html?v=2", "/index.html#top", "index.html"})
    EXPECT_EQ(answer(path).body, body) << path;
}

TEST(AssetResponse, ContentTypesFollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"/index.html", "text/html"},
               {"/assets/main-Dx39Hy1I.js", "text/javascript"},
               {"/assets/main-CbafDOFz.css", "text/css"},
               {"/qorm.svg", "image/svg+xml"},
               {"/brand/qorm-logo-color.png", "image/png"}};
  for (const Case& c : cases) {
    AssetResponse response = answer(c.path);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.content_type, c.type) << c.path;
    EXPECT_EQ(header(response, "Content-Type"), c.type) << c.path;
  }
}

TEST(AssetResponse, EveryAnswerCarriesTheNoCacheHeadersAndUnknownPathsAre404) {
  // Includes unknown, root, parent-directory and upper-case paths: 404 answers carry the no-cache
  // headers too.
  for (const char* path : {"/index.html", "/splash.html", "/assets/main-Dx39Hy1I.js", "/qorm.svg",
                           "/nothing-here.png", "/", "/../index.html", "/INDEX.HTML"}) {
    AssetResponse response = answer(path);
    EXPECT_EQ(header(response, "Cache-Control"), "no-store, no-cache, must-revalidate") << path;
    EXPECT_EQ(header(response, "Pragma"), "no-cache") << path;
    EXPECT_EQ(header(response, "Expires"), "0") << path;
  }
  AssetResponse missing = answer("/nothing-here.png");
  EXPECT_EQ(missing.status, 404);
  // A 404 body contains no HTML and no policy header.
  EXPECT_EQ(missing.body.find("<html"), std::string::npos);
  EXPECT_EQ(header(missing, "Content-Security-Policy"), "<absent>");
  EXPECT_EQ(answer("/INDEX.HTML").status, 404);  // keys match exactly
}

TEST(AssetResponse, HtmlCarriesThePolicyWithTheScriptDigestScriptsDoNot) {
  std::string policy = header(answer("/index.html"), "Content-Security-Policy");
  // script-src admits only the same origin and the digest of the one script, so the policy allows
  // no other inline script.
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self' " + std::string(embedded_assets.script_digest) +
                "; connect-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
                "object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'; "
                "frame-ancestors 'none'; worker-src 'none'; media-src 'none'");
  EXPECT_EQ(header(answer("/assets/main-Dx39Hy1I.js"), "Content-Security-Policy"), "<absent>");
  EXPECT_EQ(header(answer("/assets/main-CbafDOFz.css"), "Content-Security-Policy"), "<absent>");
}

TEST(AssetResponse, ScriptDigestCoversExactlyTheServedScript) {
  std::string script = answer("/assets/main-Dx39Hy1I.js").body;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 of the served body. EVP_EncodeBlock writes base64 plus a terminating NUL, which fits
  // in the 64-byte buffer for a 32-byte digest.
  ASSERT_TRUE(EVP_Digest(script.data(), script.size(), digest, &length, EVP_sha256(), nullptr));
  unsigned char text[64];
  EVP_EncodeBlock(text, digest, static_cast<int>(length));
  EXPECT_EQ(embedded_assets.script_digest,
            "'sha256-" + std::string(reinterpret_cast<char*>(text)) + "'");
}

TEST(AssetResponse, SplashGetsAFreshNonceInBodyAndPolicyOnEveryLoad) {
  AppContext context = build_app_context();
  std::set<std::string> nonces;
  for (int i = 0; i < 2; ++i) {
    // Uses the random generator, unlike answer(), so that the two loads can be compared.
    AssetResponse splash =
        answer_asset_request(*context.assets, context.csp, "/splash.html", random_style_nonce);
    EXPECT_EQ(splash.body.find(style_nonce_placeholder), std::string::npos);
    std::string policy = header(splash, "Content-Security-Policy");
    auto at = policy.find("style-src 'self' 'nonce-");
    ASSERT_NE(at, std::string::npos) << policy;
    // 24 is the length of "style-src 'self' 'nonce-". The next 32 characters are the nonce.
    std::string nonce = policy.substr(at + 24, 32);
    EXPECT_NE(splash.body.find("<style nonce=\"" + nonce + "\">"), std::string::npos);
    nonces.insert(nonce);
  }
  // Two loads of the splash page must produce two different nonces.
  EXPECT_EQ(nonces.size(), 2u);
  // The main page carries no placeholder, so it gets no nonce.
  EXPECT_EQ(header(answer("/index.html"), "Content-Security-Policy").find("nonce"),
            std::string::npos);
}

TEST(AssetResponse, RandomNoncesAreLongAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string nonce = random_style_nonce();
    EXPECT_EQ(nonce.size(), 32u);
    // Each nonce is 32 characters drawn only from lower-case hexadecimal digits.
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(AssetTable, BrandImagesHaveTheirSizesAndPixelFormats) {
  struct Case {
    const char* key;
    unsigned width, height;
    int colour_type;  // 3: palette, 6: RGBA
  } cases[] = {{"/brand/talvik-logo-white.png", 2048, 510, 3},
               {"/brand/qorm-logo-color.png", 500, 495, 6},
               {"/brand/qorm-logo-white.png", 500, 495, 6}};
  for (const Case& c : cases) {
    auto png = load_asset(embedded_assets, c.key);
    // The checks read bytes up to offset 25. 33 is the PNG signature plus a complete header chunk.
    ASSERT_TRUE(png && png->size() > 33) << c.key;
    auto byte = [&](int i) { return static_cast<unsigned char>((*png)[i]); };
    EXPECT_EQ(png->substr(1, 3), "PNG") << c.key;
    // PNG stores the width big-endian at offsets 16 to 19 and the height at 20 to 23. Offset 24
    // holds the bit depth and offset 25 the colour type.
    EXPECT_EQ(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19), c.width) << c.key;
    EXPECT_EQ(byte(20) << 24 | byte(21) << 16 | byte(22) << 8 | byte(23), c.height) << c.key;
    EXPECT_EQ(byte(24), 8) << c.key;
    EXPECT_EQ(byte(25), c.colour_type) << c.key;
  }
}

}  // namespace
}  // namespace qorm
