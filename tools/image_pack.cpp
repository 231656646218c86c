// Build-time image steps for artwork drawn as SVG and rendered to PNG:
//
//   qorm-image-pack palette OUT.png IN.png      an 8-bit palette PNG with the same pixels
//   qorm-image-pack ico OUT.ico IN.png...       a Windows icon holding the PNG images
//   qorm-image-pack icns OUT.icns 128.png 256.png   a macOS icon (ic07, ic08)
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tool_io.hpp"

namespace {

using tool_io::die;
using tool_io::read_file;

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.good()) die("cannot write " + path);
}

// Writes the low `bytes` bytes, lowest first: 0x0102 with bytes 2 gives 0x02 then 0x01.
void put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Always writes four bytes, highest first: 8 gives 00 00 00 08.
void put_be(std::string& out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Decodes to packed 8-bit RGBA, four bytes per pixel. The returned struct carries the width and
// height, and palette() reuses it to write.
png_image read_rgba(const std::string& path, std::vector<uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) die("cannot read PNG " + path);
  image.format = PNG_FORMAT_RGBA;
  pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
    die("cannot decode PNG " + path);
  return image;
}

void palette(const std::string& out, const std::string& in) {
  std::vector<uint8_t> pixels;
  png_image image = read_rgba(in, pixels);
  // Colours get indices in order of first appearance, and a colour's index is also its position in
  // colormap.
  std::map<uint32_t, uint8_t> index_of;
  std::vector<uint8_t> colormap, indices(pixels.size() / 4);
  for (size_t i = 0; i < indices.size(); ++i) {
    const uint8_t* p = &pixels[4 * i];
    // Fully transparent pixels are one colour, whatever their colour channels hold.
    uint32_t key = p[3] == 0 ? 0 : (p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]);
    auto it = index_of.find(key);
    if (it == index_of.end()) {
      // Stops at the 257th distinct colour, since indices are single bytes.
      if (index_of.size() == 256) die(in + " has more than 256 colours");
      it = index_of.emplace(key, static_cast<uint8_t>(index_of.size())).first;
      // Appends the key's four bytes in R, G, B, A order, which is the colormap layout
      // PNG_FORMAT_RGBA_COLORMAP expects.
      for (int c : {24, 16, 8, 0}) colormap.push_back(static_cast<uint8_t>(key >> c));
    }
    indices[i] = it->second;
  }
  // The struct read from the input is reused, so the output keeps the same width and height, with
  // one index byte per pixel.
  image.format = PNG_FORMAT_RGBA_COLORMAP;
  image.colormap_entries = static_cast<png_uint_32>(index_of.size());
  if (!png_image_write_to_file(&image, out.c_str(), 0, indices.data(), 0, colormap.data()))
    die("cannot write " + out);
}

// An ICO file has a 6-byte header (reserved 0, type 1, count) and one 16-byte directory entry per
// image, followed by the PNG files byte for byte. With two inputs the first image starts at 6 + 32
// = 38.
void ico(const std::string& out, const std::vector<std::string>& inputs) {
  std::string header, images;
  put_le(header, 0, 2);
  put_le(header, 1, 2);
  put_le(header, static_cast<uint32_t>(inputs.size()), 2);
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(inputs.size());
  for (const std::string& path : inputs) {
    std::vector<uint8_t> pixels;
    png_image image = read_rgba(path, pixels);
    // The decode above only supplies the size; the stored image is the unchanged PNG file.
    std::string png = read_file(path);
    // The directory holds one byte per dimension, so a size of 256 or more is written as 0.
    header += static_cast<char>(image.width >= 256 ? 0 : image.width);
    header += static_cast<char>(image.height >= 256 ? 0 : image.height);
    put_le(header, 0, 2);   // no palette, reserved
    put_le(header, 1, 2);   // colour planes
    put_le(header, 32, 2);  // bits per pixel
    put_le(header, static_cast<uint32_t>(png.size()), 4);
    put_le(header, offset, 4);
    offset += static_cast<uint32_t>(png.size());
    images += png;
  }
  write_file(out, header + images);
}

void icns(const std::string& out, const std::string& png128, const std::string& png256) {
  std::string body;
  // Each entry is a type, then a big-endian length that counts its own 8-byte header, then the
  // PNG; a 1000-byte PNG gives length 1008.
  for (auto [type, path] : {std::pair{"ic07", png128}, std::pair{"ic08", png256}}) {
    std::string png = read_file(path);
    body += type;
    put_be(body, static_cast<uint32_t>(png.size() + 8));
    body += png;
  }
  std::string file = "icns";
  // The file length likewise counts the 8-byte "icns" header.
  put_be(file, static_cast<uint32_t>(body.size() + 8));
  write_file(out, file + body);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) die("usage: qorm-image-pack palette|ico|icns OUT IN...");
  std::string mode = argv[1], out = argv[2];
  std::vector<std::string> inputs(argv + 3, argv + argc);
  // The palette mode takes exactly one input and the icns mode exactly two; ico takes one or more.
  // A wrong count falls through to the unknown-step message.
  if (mode == "palette" && inputs.size() == 1) {
    palette(out, inputs[0]);
  } else if (mode == "ico") {
    ico(out, inputs);
  } else if (mode == "icns" && inputs.size() == 2) {
    icns(out, inputs[0], inputs[1]);
  } else {
    die("unknown step " + mode);
  }
  return 0;
}
