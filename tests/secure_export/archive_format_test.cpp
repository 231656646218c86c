// The archive container: frame layout, the password rule, and every damaged form the reader
// must refuse (flipped bits, cuts, trailing bytes, dropped, repeated and swapped frames).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "secure_export/archive_cipher.hpp"
#include "secure_export/archive_fixture.hpp"
#include "secure_export/archive_reader.hpp"
#include "secure_export/archive_writer.hpp"

namespace qorm {
namespace {

using testing::TempFolder;

// The reader's refusals are compared against these exact strings. Every authentication failure,
// whether from a wrong password or a flipped bit, yields the same "damaged" message.
constexpr const char* damaged = "The password is incorrect or the archive has been damaged.";
constexpr const char* truncated = "The encrypted archive is truncated.";

// Reads a big-endian 32-bit word; the caller must make sure four bytes exist at `at`. For example,
// bytes 00 01 00 01 give 65,537.
std::uint32_t word_at(const std::string& bytes, std::size_t at) {
  const auto b = [&](std::size_t i) {
    return std::uint32_t{static_cast<unsigned char>(bytes[at + i])};
  };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// One stored frame: a 4-byte length word, `length` bytes of ciphertext and a 16-byte tag. A full
// frame of 65,536 bytes therefore takes 65,556 bytes.
struct Frame {
  std::size_t at;
  std::uint32_t length;
  std::size_t size() const { return 4 + std::size_t{length} + 16; }
};

// The frames of an archive as stored, without opening them.
std::vector<Frame> frames_of(const std::string& bytes) {
  std::vector<Frame> frames;
  // Walks the length words from the end of the header without decrypting anything, and stops when
  // fewer than four bytes remain. It is used only on intact archives.
  for (std::size_t at = archive_header_size; at + 4 <= bytes.size();) {
    frames.push_back({at, word_at(bytes, at)});
    at += frames.back().size();
  }
  return frames;
}

// Deterministic bytes that vary with position, so misplaced or repeated data shows up in a
// byte-by-byte comparison.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return text;
}

// Derives the key once; every case keys its ciphers from it, so that dozens of damaged forms
// cost no Argon2 run each.
class ArchiveFrames : public ::testing::Test {
 protected:
  // Runs once per suite; every test shares the static header and key.
  // TwoArchivesOfTheSameStream... calls it again, and any tests that run after it use the new
  // pair.
  static void SetUpTestSuite() {
    header_ = testing::random_header();
    ASSERT_TRUE(derive_archive_key(testing::test_password, header_, key_));
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
  // void. The writer's finish() emits the closing empty frame.
  std::string seal(const std::string& plaintext) {
    const std::filesystem::path file = temp_ / "sealed";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(write_all_bytes(fd, header_));
    {
      auto cipher = key_archive_cipher(key_, header_);
      EXPECT_TRUE(cipher);
      EncryptedArchiveWriter writer(fd, std::move(cipher).value());
      EXPECT_TRUE(writer.write_archive_bytes(
          {reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size()}));
      EXPECT_TRUE(writer.finish());
    }
    ::close(fd);
    return testing::read_text(file);
  }

  // Reads all plaintext back through the reader, in pieces of `piece` bytes.
  Result<std::string> open(const std::string& bytes, std::size_t piece = 10000) {
    const std::filesystem::path file = temp_.write("opened", bytes);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    ArchiveHeader header{};
    auto got = read_exact(fd, header);
    // A failed read and a short file both count as a missing header.
    if (!got || !*got) {
      ::close(fd);
      return fail("short header");
    }
    // The cipher is keyed with the header read from the file, not header_, so a flipped header
    // byte changes what the frames are checked against and is reported as damaged.
    auto cipher = key_archive_cipher(key_, header);
    EXPECT_TRUE(cipher);
    EncryptedArchiveReader reader(fd, std::move(cipher).value());
    std::string plaintext;
    std::vector<unsigned char> buffer(piece);
    Result<std::string> result = fail("unfinished");
    for (;;) {
      auto read = reader.read_archive_frames(buffer);
      if (!read) {
        result = read.take_error();
        break;
      }
      // A zero-length read marks the end, which is reached only after the final frame has been
      // verified.
      if (*read == 0) {
        result = plaintext;
        break;
      }
      plaintext.append(reinterpret_cast<const char*>(buffer.data()), *read);
    }
    ::close(fd);
    return result;
  }

  // Turns success into the string "accepted", so every case compares against a single string.
  std::string refusal(const std::string& bytes) {
    auto opened = open(bytes);
    if (opened) return "accepted";
    return opened.error();
  }

  TempFolder temp_;
  static inline ArchiveHeader header_{};
  static inline ArchiveKey key_{};
};

// The expected lengths are full 65,536-byte frames, then the remainder, then a zero-length final
// frame. For example, 65,537 gives 65536, 1, 0; 65,536 gives 65536, 0; and 0 gives just 0. Each
// archive is read in pieces of 1, 4,096 and 70,000 bytes.
TEST_F(ArchiveFrames, RoundTripsEverySizeAroundTheFrameWithFullFramesThenTheFinalFrame) {
  // The last size spans several writes and read-ahead pieces of 16 frames.
  for (std::size_t size :
       {0ul, 1ul, 65535ul, 65536ul, 65537ul, 3 * 65536ul + 5, 40 * 65536ul + 7}) {
    SCOPED_TRACE(size);
    const std::string plaintext = pattern(size);
    const std::string sealed = seal(plaintext);
    const auto frames = frames_of(sealed);
    std::vector<std::uint32_t> lengths;
    for (const Frame& frame : frames) lengths.push_back(frame.length);
    std::vector<std::uint32_t> expected;
    for (std::size_t left = size; left > 0; left -= std::min<std::size_t>(left, 65536)) {
      expected.push_back(static_cast<std::uint32_t>(std::min<std::size_t>(left, 65536)));
    }
    expected.push_back(0);
    EXPECT_EQ(lengths, expected);
    // The last frame must end exactly at the end of the file.
    EXPECT_EQ(frames.back().at + frames.back().size(), sealed.size());
    EXPECT_EQ(sealed.substr(0, 8), "QORMENC1");
    for (std::size_t piece : {1ul, 4096ul, 70000ul}) {
      auto opened = open(sealed, piece);
      ASSERT_TRUE(opened) << opened.error();
      // Compared inside EXPECT_TRUE, so a failure does not print megabytes of plaintext.
      EXPECT_TRUE(*opened == plaintext);
    }
  }
}

TEST_F(ArchiveFrames, AFlippedBitAnywhereInTheHeaderOrAFrameIsRefused) {
  const std::string sealed = seal(pattern(2 * 65536 + 100));
  for (std::size_t at = 0; at < archive_header_size; ++at) {
    std::string bad = sealed;
    bad[at] ^= 0x01;
    EXPECT_EQ(refusal(bad), damaged) << "header byte " << at;
  }
  for (const Frame& frame : frames_of(sealed)) {
    // The ciphertext's first and last byte and every byte of the tag authenticate.
    std::vector<std::size_t> places = {frame.at + 4, frame.at + frame.size() - 17};
    for (std::size_t i = 0; i < 16; ++i) places.push_back(frame.at + frame.size() - 16 + i);
    for (std::size_t at : places) {
      if (at < frame.at + 4) continue;
      std::string bad = sealed;
      bad[at] ^= 0x80;
      EXPECT_EQ(refusal(bad), damaged) << "frame at " << frame.at << ", byte " << at;
    }
    // A changed length word is caught as a frame that does not authenticate, is too long or
    // runs past the end.
    for (int bit = 0; bit < 32; ++bit) {
      std::string bad = sealed;
      // bit / 8 counts back from the word's last byte, so bit 0 is the least significant bit of
      // the big-endian length. The exact message varies by bit, so the test only requires a
      // refusal.
      bad[frame.at + 3 - static_cast<std::size_t>(bit / 8)] ^= static_cast<char>(1 << (bit % 8));
      EXPECT_NE(refusal(bad), "accepted") << "length word bit " << bit;
    }
  }
}

TEST_F(ArchiveFrames, ACutAtAnyOffsetIsTruncatedAndATrailingByteIsRefused) {
  const std::string sealed = seal(pattern(65536 + 3000));
  // Every cut from the header's end onward, in steps of 97 bytes, must read as truncated, never as
  // damaged.
  for (std::size_t cut = archive_header_size; cut < sealed.size(); cut += 97) {
    EXPECT_EQ(refusal(sealed.substr(0, cut)), truncated) << "cut at " << cut;
  }
  for (const Frame& frame : frames_of(sealed)) {
    EXPECT_EQ(refusal(sealed.substr(0, frame.at)), truncated) << "cut before " << frame.at;
    EXPECT_EQ(refusal(sealed.substr(0, frame.at + frame.size() - 1)), truncated);
  }
  EXPECT_EQ(refusal(sealed + '\0'), "The encrypted archive has unexpected trailing data.");
  // The last 20 bytes are the whole final frame, so this appends a second final frame.
  EXPECT_EQ(refusal(sealed + sealed.substr(sealed.size() - 20)),
            "The encrypted archive has unexpected trailing data.");
}

// Sealed frames are read ahead 16 at a time: a fault beyond the first pieces still ends the
// stream at its place, after every frame before it was handed out.
TEST_F(ArchiveFrames, FaultsBeyondTheFirstBatchesEndTheStreamAtTheirPlace) {
  const std::string plaintext = pattern(40 * 65536 + 7);
  const std::string sealed = seal(plaintext);
  const auto frames = frames_of(sealed);
  // 40 full frames, one 7-byte frame and the final frame. Indices 15 to 17 straddle the first
  // read-ahead batch, 33 lies in the third, 40 is the short frame and 41 the final one.
  ASSERT_EQ(frames.size(), 42u);
  for (const std::size_t i : {15ul, 16ul, 17ul, 33ul, 40ul, 41ul}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(refusal(sealed.substr(0, frames[i].at + 10)), truncated);
    std::string bad = sealed;
    // Offset 5 is ciphertext in a data frame and a tag byte in the zero-length final frame.
    bad[frames[i].at + 5] ^= 0x04;
    // Everything before the damaged frame comes out, then the refusal.
    const std::filesystem::path file = temp_.write("damaged", bad);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ArchiveHeader header{};
    ASSERT_TRUE(read_exact(fd, header));
    auto cipher = key_archive_cipher(key_, header);
    ASSERT_TRUE(cipher);
    std::size_t delivered = 0;
    std::string failure;
    {
      EncryptedArchiveReader reader(fd, std::move(cipher).value());
      for (;;) {
        auto view = reader.read_archive_view(100000);
        if (!view) {
          failure = view.error();
          break;
        }
        if (view->empty()) break;
        EXPECT_EQ(std::memcmp(view->data(), plaintext.data() + delivered, view->size()), 0);
        delivered += view->size();
      }
    }
    ::close(fd);
    EXPECT_EQ(failure, damaged);
    // Frames before i come out whole. For i = 41, all 40 × 65,536 + 7 bytes are delivered before
    // the final frame fails.
    EXPECT_EQ(delivered, std::min(i * 65536, plaintext.size()));
  }
  EXPECT_EQ(refusal(sealed + "x"), "The encrypted archive has unexpected trailing data.");
}

TEST_F(ArchiveFrames, DroppedRepeatedAndSwappedFramesAreRefused) {
  const std::string sealed = seal(pattern(3 * 65536));
  const auto frames = frames_of(sealed);
  // Three full frames and the final frame.
  ASSERT_EQ(frames.size(), 4u);
  auto piece = [&](std::size_t i) { return sealed.substr(frames[i].at, frames[i].size()); };
  const std::string head = sealed.substr(0, archive_header_size);
  // The frame counter is bound into each frame's nonce and associated data, so a frame out of
  // place fails authentication. A dropped final frame instead leaves the stream ending at a frame
  // boundary, which reads as truncated.
  EXPECT_EQ(refusal(head + piece(0) + piece(2) + piece(3)), damaged) << "dropped";
  EXPECT_EQ(refusal(head + piece(0) + piece(0) + piece(1) + piece(2) + piece(3)), damaged);
  EXPECT_EQ(refusal(head + piece(1) + piece(0) + piece(2) + piece(3)), damaged) << "swapped";
  EXPECT_EQ(refusal(head + piece(0) + piece(1) + piece(2)), truncated) << "final dropped";
  EXPECT_EQ(refusal(head + piece(0) + piece(3)), damaged) << "final moved up";
  EXPECT_EQ(refusal(head + piece(0) + piece(1) + piece(2) + piece(3) + piece(3)),
            "The encrypted archive has unexpected trailing data.");
}

TEST_F(ArchiveFrames, ALengthWordBeyondAFrameIsInvalidBeforeAnythingElseIsRead) {
  std::string bad = seal(pattern(10)).substr(0, archive_header_size);
  bad += std::string("\x00\x01\x00\x01", 4);  // 65,537, and nothing after it
  // The length is refused before any further read, so the message is "invalid frame" rather than
  // "truncated".
  EXPECT_EQ(refusal(bad), "The encrypted archive has an invalid frame.");
}

TEST_F(ArchiveFrames, TwoArchivesOfTheSameStreamDifferInEveryFrame) {
  const std::string plaintext = pattern(2 * 65536 + 10);
  const std::string first = seal(plaintext);
  // Draws a new header and key; the static pair changes for any tests that run after this one.
  SetUpTestSuite();  // a fresh salt and prefix, as every export has
  const std::string second = seal(plaintext);
  const auto a = frames_of(first);
  const auto b = frames_of(second);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Compares ciphertext and tag, skipping the length word, which is the same in both archives.
    EXPECT_NE(first.substr(a[i].at + 4, a[i].size() - 4),
              second.substr(b[i].at + 4, b[i].size() - 4));
  }
}

// The minimum is counted in characters and the maximum in bytes: twelve four-byte characters (48
// bytes) pass, while 44 bytes holding eleven characters fail.
TEST(ArchivePassword, AtLeastTwelveCharactersAtMost1024Bytes) {
  EXPECT_FALSE(archive_password_allowed("elevenchars"));
  EXPECT_TRUE(archive_password_allowed("twelve chars"));
  std::string four_byte_characters;
  for (int i = 0; i < 12; ++i) four_byte_characters += "\xF0\x9F\x94\x91";
  EXPECT_EQ(four_byte_characters.size(), 48u);
  EXPECT_TRUE(archive_password_allowed(four_byte_characters));
  EXPECT_FALSE(archive_password_allowed(four_byte_characters.substr(0, 44)));  // 11 characters
  EXPECT_TRUE(archive_password_allowed(std::string(1024, 'a')));
  EXPECT_FALSE(archive_password_allowed(std::string(1025, 'a')));
  // The password rule is checked before any key is derived.
  auto refused = derive_archive_cipher("elevenchars", testing::random_header());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Use a password of at least 12 characters, at most 1024 bytes.");
}

TEST(ArchivePassword, AWrongPasswordCannotOpenTheFirstFrame) {
  TempFolder temp;
  testing::seal_stream(temp / "a", "some tar bytes", testing::test_password);
  const std::string bytes = testing::read_text(temp / "a");
  ArchiveHeader header{};
  // The first 32 bytes are the header, and the cipher is derived for a password one character off.
  std::copy_n(bytes.begin(), 32, header.begin());
  auto cipher = derive_archive_cipher("correct horse battery!", header);
  ASSERT_TRUE(cipher);
  const int fd = ::open((temp / "a").c_str(), O_RDONLY | O_CLOEXEC);
  // Reads the header again so that the descriptor is positioned at the first frame before the
  // reader takes it.
  ASSERT_TRUE(read_exact(fd, header));
  EncryptedArchiveReader reader(fd, std::move(cipher).value());
  std::array<unsigned char, 64> out{};
  auto read = reader.read_archive_frames(out);
  ::close(fd);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), damaged);
}

TEST(RandomId, TwentyFourLowerCaseHexDigitsFreshEachTime) {
  auto a = random_hex_id();
  auto b = random_hex_id();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 24u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two calls must give different values.
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace qorm
