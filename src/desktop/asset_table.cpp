// Looking up and decompressing the embedded web assets.
#include "desktop/asset_table.hpp"

#include <brotli/decode.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qorm {

// Decodes in rounds through one fixed stack buffer, appending each round's output to the string,
// so any output size works without knowing it in advance.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  const uint8_t* next_in = data;
  std::size_t available_in = size;
  uint8_t buffer[65536];
  for (;;) {
    uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is checked, because the final successful round also writes bytes;
    // 65536 minus the space left is what this round wrote.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // trailing bytes after the stream
      return out;
    }
    // The buffer filled up, so decoding resumes with an emptied buffer; needing more input falls
    // through as a failure because all input was given at once.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or the stream ends early
  }
}

std::optional<std::string> load_asset(const AssetTable& table, std::string_view key) {
  // A linear scan where the first entry with the key wins.
  for (std::size_t i = 0; i < table.count; ++i) {
    const EmbeddedAsset& asset = table.entries[i];
    if (asset.key != key) continue;
    auto bytes = brotli_decompress(asset.data, asset.size);
    if (!bytes) {
      std::fprintf(stderr, "the embedded asset %.*s is damaged\n", static_cast<int>(key.size()),
                   key.data());
      // Aborting means a none result only ever means the key is absent.
      std::abort();
    }
    return bytes;
  }
  return std::nullopt;
}

}  // namespace qorm
