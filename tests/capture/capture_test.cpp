// The results capture: strict base64, PNG decoding and flattening onto white, the PDF bytes
// (checked by qpdf and rendered by pdftoppm), the file locations and the results folder.
#include <png.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exports/capture_image.hpp"
#include "exports/capture_pdf.hpp"
#include "exports/results_capture.hpp"
#include "exports/strict_base64.hpp"
#include "support/png_text.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace qorm {
namespace {

using testing::encode_base64;
using testing::make_png;
using testing::read_text;
using testing::TempFolder;

// Decodes a capture and returns its flattened RGB bytes; a failed decode is recorded as a failure
// and gives an empty vector, so the comparison that follows fails too.
std::vector<unsigned char> rgb_of(const std::string& base64) {
  auto image = decode_capture_image(base64);
  EXPECT_TRUE(image) << image.error();
  return image ? image->rgb : std::vector<unsigned char>{};
}

TEST(StrictBase64, DecodesStandardPaddedTextAndDescribesEachFault) {
  // Lengths 0 to 6 cover every padding case: whole groups, and groups ending in "==" or "=".
  for (const std::string bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto decoded = decode_strict_base64(encode_base64(bytes));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, bytes);
  }
  struct Case {
    const char* text;
    const char* error;
  };
  // Length is judged first: "Zm9vYmFy\n   " is 12 bytes, a multiple of four, so its line feed is
  // reported as a symbol at offset 8, while the 9-byte "Zm9v\nYmFy" fails on length.
  for (const Case& c : std::vector<Case>{
           {"Zm9v\nYmFy", "invalid input length 9"},
           {"Zm9vYmF", "invalid input length 7"},
           {"Zm9vYmFy\n   ", "invalid symbol byte 0x0a at offset 8"},
           {"Zm-vYmFy", "invalid symbol '-' at offset 2"},
           {"Zm9v YmF", "invalid symbol byte 0x20 at offset 4"},
           {"Zm=vYmFy", "invalid padding at offset 2"},
           {"Zh==", "invalid last symbol 'h' at offset 1"},
           {"Zm9=", "invalid last symbol '9' at offset 2"},
           {"====", "invalid padding at offset 0"},
           {"Z===", "invalid padding at offset 1"},
       }) {
    // In "Zh==" only the top two bits of 'h' (value 33, binary 100001) belong to the one decoded
    // byte; its low bits are not zero, so the text is not canonical and is refused, and likewise
    // '9' (61) in "Zm9=".
    auto decoded = decode_strict_base64(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.error) << c.text;
  }
}

TEST(StrictBase64, TrimsUnicodeSpaceAroundTheTextOnly) {
  // Only leading and trailing space goes; a line feed between two groups stays.
  EXPECT_EQ(trim_unicode_space(" \t\r\n Zm9v \n"), "Zm9v");
  // Multi-byte Unicode spaces at both ends are removed too.
  EXPECT_EQ(trim_unicode_space("\xC2\xA0\xE2\x80\x83Zm9v\xE3\x80\x80\xC2\x85"), "Zm9v");
  EXPECT_EQ(trim_unicode_space("Zm9v\nYmFy"), "Zm9v\nYmFy");
  // Trimmed text that decodes but is no PNG reaches the PNG stage, so the error comes from there,
  // not from the base64 reader.
  auto image = decode_capture_image(" \n" + encode_base64("not a png") + "\n ");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().rfind("The results image is not a readable PNG: ", 0), 0u)
      << image.error();
  // Inner whitespace is not trimmed, so the base64 reader sees 9 bytes and fails on length.
  image = decode_capture_image("Zm9v\nYmFy");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "The results image could not be read: invalid input length 9");
}

TEST(CaptureImage, TheTextLimitIsExactly48MiB) {
  // A text exactly at the limit passes the size test and then fails as a PNG; one byte more is
  // refused for size before any decoding.
  const std::string at_limit(capture_text_limit, 'A');
  auto image = decode_capture_image(at_limit);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().rfind("The results image is not a readable PNG", 0), 0u);
  image = decode_capture_image(at_limit + "A");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "The result capture is too large to save.");
}

TEST(CaptureImage, EveryColourTypeBecomesRgbOnWhite) {
  // RGBA: transparent, opaque, half black.
  EXPECT_EQ(rgb_of(encode_base64(
                make_png(3, 1, PNG_FORMAT_RGBA, {10, 20, 30, 0, 10, 20, 30, 255, 0, 0, 0, 128}))),
            (std::vector<unsigned char>{255, 255, 255, 10, 20, 30, 127, 127, 127}));
  // Grey with alpha works the same way: grey 0 at alpha 128 becomes 127, and grey 200 at full
  // alpha stays 200.
  EXPECT_EQ(rgb_of(encode_base64(make_png(2, 1, PNG_FORMAT_GA, {0, 128, 200, 255}))),
            (std::vector<unsigned char>{127, 127, 127, 200, 200, 200}));
  // Grey samples are copied to all three channels.
  EXPECT_EQ(rgb_of(encode_base64(make_png(2, 1, PNG_FORMAT_GRAY, {0, 77}))),
            (std::vector<unsigned char>{0, 0, 0, 77, 77, 77}));
  EXPECT_EQ(rgb_of(encode_base64(make_png(1, 2, PNG_FORMAT_RGB, {1, 2, 3, 4, 5, 6}))),
            (std::vector<unsigned char>{1, 2, 3, 4, 5, 6}));
  // A palette with a transparent entry is expanded, then flattened.
  const unsigned char palette[] = {255, 0, 0, 255, 0, 0, 255, 0};
  // Palette entry 0 is opaque red and entry 1 fully transparent, so the second pixel ends as
  // white.
  EXPECT_EQ(rgb_of(encode_base64(make_png(2, 1, PNG_FORMAT_RGBA_COLORMAP, {0, 1}, palette, 2))),
            (std::vector<unsigned char>{255, 0, 0, 255, 255, 255}));
  // 16-bit samples are reduced to 8 bits.
  const std::vector<unsigned char> linear = {0xff, 0xff, 0, 0, 0, 0};  // one 16-bit RGB pixel
  auto image = decode_capture_image(encode_base64(make_png(1, 1, PNG_FORMAT_LINEAR_RGB, linear)));
  ASSERT_TRUE(image) << image.error();
  // 0xffff becomes 255 and 0 stays 0 after the reduction.
  EXPECT_EQ(image->rgb[0], 255);
  EXPECT_EQ(image->rgb[1], 0);
}

TEST(CaptureImage, OversizedAndDamagedImagesAreRefused) {
  // 8192 x 5000 RGBA is 160 MiB decoded: refused before the pixels are decoded.
  std::string png = make_png(8192, 1, PNG_FORMAT_RGBA, std::vector<unsigned char>(8192 * 4));
  // Patch the height in IHDR (bytes 20-23) and its CRC, which the decoder checks.
  png[20] = 0;
  png[21] = 0;
  png[22] = 0x13;
  png[23] = static_cast<char>(0x88);
  // The CRC covers the chunk type and the 13 IHDR data bytes, 17 bytes from offset 12, and is
  // stored big-endian at offsets 29 to 32.
  const unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xff);
  auto image = decode_capture_image(encode_base64(png));
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "The results image exceeds the supported dimensions.");
  // Cut inside the image data: the header reads, the pixels do not.
  std::string cut = make_png(64, 64, PNG_FORMAT_RGB, std::vector<unsigned char>(64 * 64 * 3, 9));
  // Removing the last 30 bytes keeps the header readable while the image data ends early.
  cut.resize(cut.size() - 30);
  image = decode_capture_image(encode_base64(cut));
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().rfind("The results image could not be decoded: ", 0), 0u)
      << image.error();
}

TEST(CapturePdf, PageFactorFollowsTheScaleAndNeverGivesAZeroOrInfinitePage) {
  // The factor is 0.75 divided by the scale: 2.0 gives 0.375 and 1.0 gives 0.75; the image size
  // does not change it here.
  EXPECT_EQ(capture_page_factor(2.0, 1600, 1000), 0.375);
  EXPECT_EQ(capture_page_factor(1.0, 1600, 1000), 0.75);
  // Zero, negative, NaN, infinite, subnormal and huge scales all fall back to the scale-1 factor
  // of 0.75.
  for (double odd :
       std::vector<double>{0.0, -1.0, std::nan(""), HUGE_VAL, -HUGE_VAL, 1e-310, 1e300}) {
    EXPECT_EQ(capture_page_factor(odd, 1600, 1000), 0.75) << odd;
  }
}

TEST(CapturePdf, TheDocumentByteForByte) {
  CaptureImage image;
  image.width = 2;
  image.height = 1;
  image.rgb = {255, 0, 0, 0, 0, 255};
  // At scale 2 the factor is 0.375, so the 2 × 1 image becomes a 0.75 × 0.375 pt page, written as
  // 0.75 and 0.38.
  auto pdf = build_capture_pdf(image, 2.0);
  ASSERT_TRUE(pdf) << pdf.error();
  auto stream = compress_capture_pixels(image.rgb);
  ASSERT_TRUE(stream);
  std::string expected = std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  std::vector<std::size_t> offsets;
  // Appends one object numbered by its position, counting from 1, and notes its byte offset for
  // the cross-reference table.
  auto object = [&](const std::string& body) {
    offsets.push_back(expected.size());
    expected += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 0.75 0.38] /Resources << /XObject << "
      "/Im0 4 0 R >> >> /Contents 5 0 R >>");
  object(
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter /FlateDecode /Length " +
      std::to_string(stream->size()) + " >>\nstream\n" + *stream + "\nendstream");
  // 32 is the length of "q 0.75 0 0 0.38 0 0 cm /Im0 Do Q", which scales the image to fill the
  // page.
  object("<< /Length 32 >>\nstream\nq 0.75 0 0 0.38 0 0 cm /Im0 Do Q\nendstream");
  const std::size_t xref = expected.size();
  // Six entries: the free object 0 plus the five objects above.
  expected += "xref\n0 6\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // Each entry is exactly 20 bytes: a ten-digit offset, generation 00000 and "n", then a space
    // and a line feed.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    expected += line;
  }
  expected +=
      "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  EXPECT_EQ(*pdf, expected);
  // 0.375 is an exact tie: it rounds to even.
  EXPECT_NE(pdf->find("[0 0 0.75 0.38]"), std::string::npos);
  EXPECT_EQ(stream->substr(0, 2), "\x78\x9c");  // zlib header of level 6
}

// GTK takes the user's locale for the whole process; a comma as the decimal mark would make the
// page's sizes "0,75" and the document unreadable.
TEST(CapturePdf, TheDocumentIsTheSameInALocaleWithADecimalComma) {
  CaptureImage image;
  image.width = 3;
  image.height = 1;
  image.rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  // Built first in the C locale as the reference.
  auto in_c = build_capture_pdf(image, 1.5);
  ASSERT_TRUE(in_c) << in_c.error();
  testing::ScopedLocale turkish(testing::turkish_locale);
  // Skipped, not failed, when the system lacks that locale.
  if (!turkish.ok()) GTEST_SKIP() << testing::turkish_locale_missing;
  auto in_turkish = build_capture_pdf(image, 1.5);
  ASSERT_TRUE(in_turkish) << in_turkish.error();
  // Scale 1.5 gives factor 0.5, so the 3 × 1 image makes a 1.50 × 0.50 page even with a decimal
  // comma in effect.
  EXPECT_NE(in_turkish->find("[0 0 1.50 0.50]"), std::string::npos);
  EXPECT_EQ(*in_turkish, *in_c);
}

// std::system returns a wait status; only a normal exit yields its code, and a run ended by a
// signal gives -1.
int run_tool(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CaptureFiles : public ::testing::Test {
 protected:
  // Each test gets a fresh run folder named like a full run, inside its own temp folder.
  void SetUp() override { run_ = temp_.make_folder("measuring_gui_full_2025-01-02T03-04-05"); }
  TempFolder temp_;
  std::filesystem::path run_;
};

TEST_F(CaptureFiles, SavesThePngAsReceivedAndAPdfThatQpdfAcceptsAndPopplerDraws) {
  // 40 x 20: left half red, right half half-transparent blue.
  std::vector<unsigned char> pixels;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) {
      const std::vector<unsigned char> px = x < 20 ? std::vector<unsigned char>{200, 0, 0, 255}
                                                   : std::vector<unsigned char>{0, 0, 255, 128};
      pixels.insert(pixels.end(), px.begin(), px.end());
    }
  }
  const std::string png = make_png(40, 20, PNG_FORMAT_RGBA, pixels);
  // Surrounding whitespace is trimmed before decoding, yet the PNG file written holds exactly the
  // decoded bytes that were sent.
  auto saved = save_results_capture(run_, " " + encode_base64(png) + "\n", 1.0);
  ASSERT_TRUE(saved) << saved.error();
  const std::filesystem::path results = run_ / "results";
  EXPECT_EQ(saved->png, results / "measuring_gui_full_2025-01-02T03-04-05.png");
  EXPECT_EQ(saved->pdf, results / "measuring_gui_full_2025-01-02T03-04-05.pdf");
  EXPECT_EQ(json_compact(saved_results_json(*saved)),
            "{\"directory\":\"" + results.string() + "\",\"png\":\"" + saved->png.string() +
                "\",\"pdf\":\"" + saved->pdf.string() + "\"}");
  EXPECT_EQ(read_text(saved->png), png);
  // The PDF is readable and writable only by its owner.
  EXPECT_EQ(testing::permission_bits(saved->pdf), 0600u);

  // Missing tools fail the test rather than skip it.
  if (run_tool("command -v qpdf >/dev/null && command -v pdftoppm >/dev/null") != 0) {
    GTEST_FAIL() << "qpdf and pdftoppm are needed (scripts/install-deps.sh --test)";
  }
  EXPECT_EQ(run_tool("qpdf --check '" + saved->pdf.string() + "' >/dev/null"), 0);
  // At 96 dots per inch the 30 x 15 pt page is 40 x 20 pixels again.
  ASSERT_EQ(run_tool("pdftoppm -r 96 -singlefile '" + saved->pdf.string() + "' '" +
                     (temp_ / "drawn").string() + "'"),
            0);
  const std::string ppm = read_text(temp_ / "drawn.ppm");
  ASSERT_EQ(ppm.rfind("P6\n40 20\n255\n", 0), 0u) << ppm.substr(0, 20);
  // The PPM header "P6\n40 20\n255\n" is 13 bytes, so the pixels start at 13, three bytes each in
  // rows of 40.
  const std::string body = ppm.substr(13);
  auto pixel = [&](int x, int y) {
    const std::size_t at = static_cast<std::size_t>(y * 40 + x) * 3;
    return std::vector<int>{static_cast<unsigned char>(body[at]),
                            static_cast<unsigned char>(body[at + 1]),
                            static_cast<unsigned char>(body[at + 2])};
  };
  EXPECT_EQ(pixel(5, 10), (std::vector<int>{200, 0, 0}));
  // The half-transparent blue is flattened onto white: 255 × 127 / 255 = 127 for red and green,
  // and 255 for blue.
  EXPECT_EQ(pixel(35, 10), (std::vector<int>{127, 127, 255}));

  auto found = find_saved_results(run_);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->pdf, saved->pdf);
}

TEST_F(CaptureFiles, AReusedOrRefusedCaptureWritesNothing) {
  // A refused image fails before anything is created: no results folder appears and the query
  // finds nothing.
  auto saved = save_results_capture(run_, "bm90IGEgcG5n", 1.0);
  ASSERT_FALSE(saved);
  EXPECT_FALSE(std::filesystem::exists(run_ / "results"));
  auto found = find_saved_results(run_);
  ASSERT_TRUE(found);
  // The query itself succeeds; its empty answer means no capture.
  EXPECT_FALSE(*found);
}

TEST_F(CaptureFiles, TheQueryWantsBothFilesAsRegularFiles) {
  const SavedResults paths = result_capture_paths(run_);
  // Both files must exist as regular files for a capture to be found.
  testing::write_text(paths.png, "png");
  auto found = find_saved_results(run_);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found) << "only the PNG";
  // A folder at the PDF's path does not count as the PDF.
  std::filesystem::create_directories(paths.pdf);
  found = find_saved_results(run_);
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found) << "a folder where the PDF should be";
}

TEST_F(CaptureFiles, AResultsFolderThatIsALinkIsRefused) {
  temp_.make_folder("elsewhere");
  // The run's results folder is a symbolic link to a folder outside the run.
  std::filesystem::create_directory_symlink(temp_ / "elsewhere", run_ / "results");
  const std::string png = make_png(1, 1, PNG_FORMAT_RGB, {1, 2, 3});
  auto saved = save_results_capture(run_, encode_base64(png), 1.0);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), (run_ / "results").string() +
                               " is a link or not a folder. Qorm saves results only into a real "
                               "folder.");
  // Nothing was written through the link.
  EXPECT_TRUE(testing::entry_names(temp_ / "elsewhere").empty());
  // Here the query itself fails instead of answering that there is no capture.
  EXPECT_FALSE(find_saved_results(run_));
}

TEST_F(CaptureFiles, NamesComeFromTheRunFolderOrResultsWhenItIsNotUtf8) {
  // The byte 0xff makes the folder name invalid UTF-8, so both files take the name "results".
  const SavedResults paths = result_capture_paths(temp_ / "run\xff");
  EXPECT_EQ(paths.png, temp_ / "run\xff" / "results" / "results.png");
  EXPECT_EQ(paths.pdf, temp_ / "run\xff" / "results" / "results.pdf");
}

TEST_F(CaptureFiles, OnlyFoldersInsideTheWorkspaceAreAccepted) {
  auto inside = check_run_in_workspace(run_, temp_.path());
  ASSERT_TRUE(inside) << inside.error();
  // On success the run's path comes back unchanged.
  EXPECT_EQ(*inside, run_);
  TempFolder other;
  auto outside = check_run_in_workspace(run_, other.path());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "Only runs inside the selected Qorm workspace can be saved.");
  // A sibling whose name starts with the workspace's name lies outside it, though its path
  // starts with the workspace's path as text.
  const std::filesystem::path workspace = temp_.make_folder("work");
  const std::filesystem::path sibling_run = temp_.make_folder("work-not/measuring_gui_quick_x");
  auto sibling = check_run_in_workspace(sibling_run, workspace);
  ASSERT_FALSE(sibling);
  EXPECT_EQ(sibling.error(), "Only runs inside the selected Qorm workspace can be saved.");
  // A missing folder reports the operating system's error text with its number.
  auto missing = check_run_in_workspace(temp_ / "gone", temp_.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Could not find the run folder " + (temp_ / "gone").string() +
                                 ": No such file or directory (os error 2)");
  testing::write_text(temp_ / "file", "");
  auto file = check_run_in_workspace(temp_ / "file", temp_.path());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), (temp_ / "file").string() + " is not a folder");
}

}  // namespace
}  // namespace qorm
