// Our archives opened, and archives sealed, by a second implementation: the argon2 tool for
// the key, Python's cryptography package for the frames and its tarfile module for the stream.
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>

#include "secure_export/archive_export.hpp"
#include "secure_export/archive_fixture.hpp"
#include "secure_export/archive_restore.hpp"

namespace qorm {
namespace {

using testing::read_text;
using testing::TempFolder;
using testing::tree_of;

// The exit status of the second implementation, or -1 when it did not exit normally.
int second_archive(const std::string& mode, const std::filesystem::path& source,
                   const std::filesystem::path& password_file,
                   const std::filesystem::path& target) {
  const std::string command = "/usr/bin/python3 '" + std::string(QORM_SECOND_ARCHIVE_SCRIPT) +
                              "' " + mode + " '" + source.string() + "' '" +
                              password_file.string() + "' '" + target.string() + "'";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SecondImplementation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v argon2 >/dev/null && /usr/bin/python3 -c "
                    "'import cryptography' 2>/dev/null") != 0) {
      GTEST_FAIL() << "the argon2 tool and python3-cryptography are needed "
                      "(scripts/install-deps.sh --test)";
    }
    temp_.make_folder("workspace");
    testing::make_run_folder(run());
    password_file_ = temp_.write("password", password_);
  }
  std::filesystem::path run() const {
    return temp_ / "workspace" / "measuring_gui_quick_2025-01-02T03-04-05";
  }

  TempFolder temp_;
  // Non-ASCII on purpose: the key is derived from the UTF-8 bytes exactly as given.
  const std::string password_ = "s\xC3\xA9same, ouvre-toi ";
  std::filesystem::path password_file_;
};

TEST_F(SecondImplementation, OpensOurArchives) {
  const std::filesystem::path archive = temp_ / "ours.qormenc";
  int status = 3;
  // The argon2 tool takes the salt as an argument, so a salt with a NUL byte is made again.
  for (int attempt = 0; attempt < 20 && status == 3; ++attempt) {
    ASSERT_TRUE(write_encrypted_archive(run(), archive, password_));
    std::filesystem::remove_all(temp_ / "opened");
    std::filesystem::create_directories(temp_ / "opened");
    status = second_archive("open", archive, password_file_, temp_ / "opened");
  }
  ASSERT_EQ(status, 0);
  EXPECT_EQ(tree_of(temp_ / "opened"), tree_of(run()));
}

TEST_F(SecondImplementation, ArchivesItSealsRestore) {
  // GNU headers with the end blocks, POSIX ustar headers (the long path split into the prefix
  // field), and a stream that stops after its last entry.
  for (const char* mode : {"seal", "seal-ustar", "seal-unended"}) {
    SCOPED_TRACE(mode);
    const std::filesystem::path archive = temp_ / (std::string(mode) + ".qormenc");
    ASSERT_EQ(second_archive(mode, run(), password_file_, archive), 0);
    auto restored = restore_encrypted_archive(archive, password_, temp_ / "workspace");
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(tree_of(*restored), tree_of(run()));
    // And the other way round too: their archive, opened by them, matches.
    const std::filesystem::path opened = temp_ / "opened" / mode;
    std::filesystem::create_directories(opened);
    EXPECT_EQ(second_archive("open", archive, password_file_, opened), 0);
    EXPECT_EQ(tree_of(opened), tree_of(run()));
  }
}

}  // namespace
}  // namespace qorm
