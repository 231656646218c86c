// The setup workers' rules without children: output lines, clone progress, the output history,
// repository addresses and their credentials.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/clone_progress.hpp"
#include "setup/output_lines.hpp"
#include "setup/repository_address.hpp"
#include "setup/setup_child.hpp"
#include "setup/setup_events.hpp"
#include "setup/setup_workers.hpp"
#include "support/scoped_env.hpp"

namespace qorm {
namespace {

using Lines = std::vector<std::string>;

TEST(OutputLines, SplitsAtEveryCarriageReturnOrLineFeedAndTrims) {
  LineSplitter splitter;
  EXPECT_EQ(splitter.feed("Receiving objects:  10%\rReceiving objects:  20%\r"),
            (Lines{"Receiving objects:  10%", "Receiving objects:  20%"}));
  EXPECT_EQ(splitter.feed("  one  \r\n\r\n\t\ntw"), (Lines{"one"}));
  EXPECT_EQ(splitter.feed("o\xff\n"), (Lines{"two\xEF\xBF\xBD"}));
  EXPECT_EQ(splitter.feed(" last "), Lines{});
  EXPECT_EQ(splitter.finish(), std::optional<std::string>("last"));
  EXPECT_EQ(splitter.finish(), std::nullopt);
}

TEST(OutputLines, APieceWithoutLineEndKeepsOnlyItsNewest8192Bytes) {
  LineSplitter splitter;
  EXPECT_EQ(splitter.feed(std::string(5000, 'a')), Lines{});
  EXPECT_EQ(splitter.feed(std::string(5000, 'b')), Lines{});
  const Lines lines = splitter.feed("\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(3192, 'a') + std::string(5000, 'b'));
}

TEST(OutputLines, HistoryKeepsTheNewest24Lines) {
  OutputHistory history;
  for (int i = 1; i <= 30; ++i) history.push("line " + std::to_string(i));
  ASSERT_EQ(history.lines().size(), 24u);
  EXPECT_EQ(history.lines().front(), "line 7");
  EXPECT_EQ(history.joined().substr(0, 14), "line 7\nline 8\n");
}

TEST(CloneProgress, PercentagesAndKeywordsGiveTheStep) {
  const struct {
    const char* line;
    double value;
    const char* label;
  } cases[] = {
      {"remote: Enumerating objects: 50% (5/10)", 0.10, "Preparing the download"},
      {"remote: Counting objects: 100% (10/10), done.", 0.15, "Preparing the download"},
      {"remote: Compressing objects:  40% (4/10)", 0.21, "Preparing the download"},
      {"Receiving objects:  45% (45/100), 1.2 MiB", 0.5475, "Downloading Qorm"},
      {"Receiving objects: 100% (100/100)", 0.85, "Downloading Qorm"},
      {"Resolving deltas:  10% (1/10)", 0.855, "Preparing the checkout"},
      {"Resolving deltas: 100% (10/10), done.", 0.9, "Preparing the checkout"},
      {"Updating files: 100% (10/10)", 0.10, "Preparing the download"},
      {"FETCHING 0%", 0.30, "Downloading Qorm"},
      {"checkout 12%", 0.856, "Preparing the checkout"},
  };
  for (const auto& c : cases) {
    const auto step = read_clone_line(c.line);
    ASSERT_TRUE(step.has_value()) << c.line;
    EXPECT_NEAR(step->value, c.value, 1e-12) << c.line;
    EXPECT_EQ(step->label, c.label) << c.line;
  }
  for (const char* line :
       {"Cloning into 'Qorm-2.0'...", "Receiving objects: %", "about 5 %", "% 45% receiving"}) {
    EXPECT_FALSE(read_clone_line(line).has_value()) << line;
  }
}

TEST(CloneProgress, NeverMovesBackwardsAndStaysAtOrBelowNinetyPercent) {
  CloneProgress progress;
  const struct {
    const char* line;
    double sent;
    const char* label;
  } steps[] = {
      {"Receiving objects:  45% (45/100)", 0.5475, "Downloading Qorm"},
      {"Resolving deltas:  10% (1/10)", 0.855, "Preparing the checkout"},
      {"Updating files: 100% (10/10)", 0.855, "Preparing the download"},
      {"remote: Counting objects: 100%", 0.855, "Preparing the download"},
      {"Resolving deltas: 100% (10/10), done.", 0.9, "Preparing the checkout"},
      {"Receiving objects: 99999999999999999999999%", 0.9, "Downloading Qorm"},
  };
  for (const auto& step : steps) {
    const auto sent = progress.advance(step.line);
    ASSERT_TRUE(sent.has_value()) << step.line;
    EXPECT_NEAR(sent->value, step.sent, 1e-12) << step.line;
    EXPECT_EQ(sent->label, step.label) << step.line;
  }
  EXPECT_FALSE(progress.advance("Cloning into 'Qorm-2.0'...").has_value());
}

TEST(RepositoryAddress, UserInformationIsDroppedUpToTheLastAtOfTheAuthority) {
  const struct {
    const char* address;
    const char* without;
  } cases[] = {
      {"https://user:secret@host/qorm/Qorm-2.0.git", "https://host/qorm/Qorm-2.0.git"},
      {"https://user:p@ss@host:8443/x", "https://host:8443/x"},
      {"https://host/people/a@b/Qorm-2.0", "https://host/people/a@b/Qorm-2.0"},
      {"https://token@host?ref=a@b", "https://host?ref=a@b"},
      {"https://token@host#a@b", "https://host#a@b"},
      {"ssh://git@host/Qorm-2.0", "ssh://host/Qorm-2.0"},
      {"git@host:qorm/Qorm-2.0.git", "git@host:qorm/Qorm-2.0.git"},
      {"file:///srv/git/Qorm-2.0", "file:///srv/git/Qorm-2.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(address_without_user_info(c.address), c.without);
}

TEST(RepositoryAddress, OutputLosesOnlyTheUserInformationOfEachAddress) {
  const struct {
    const char* text;
    const char* without;
  } cases[] = {
      {"fatal: unable to access 'https://u:pw@h/x/': 403\n"
       "remote: see http://a:b@docs/help and mail me@example\n"
       "https://tok@en@h\nnext@line",
       "fatal: unable to access 'https://h/x/': 403\n"
       "remote: see http://docs/help and mail me@example\n"
       "https://h\nnext@line"},
      // A later "@" on the line belongs to something else: the host stays.
      {"fetching https://mirror.example.com failed, mail build-help@example.org",
       "fetching https://mirror.example.com failed, mail build-help@example.org"},
      {"fetching https://u:pw@mirror.example.com failed, mail build-help@example.org",
       "fetching https://mirror.example.com failed, mail build-help@example.org"},
      {"https://mirror.example.com\tby ops@example.org",
       "https://mirror.example.com\tby ops@example.org"},
      // Double quotes, angle brackets and backticks end an address's host part as well.
      {"'https://host' and 'me@x'", "'https://host' and 'me@x'"},
      {"\"https://host\"@x", "\"https://host\"@x"},
      {"`https://host`@x", "`https://host`@x"},
      {"<https://u:pw@host>@x", "<https://host>@x"},
      {"https://u:pw@[::1]:8443/q@r", "https://[::1]:8443/q@r"},
      // A password may hold apostrophes, parentheses, brackets, braces and "@" unescaped: the
      // last "@" before the end of the host part ends the user information.
      {"https://user:pa(ss)@host/r", "https://host/r"},
      {"https://user:it's@host/r", "https://host/r"},
      {"fatal: unable to access 'https://user:it's@host/r/': 403",
       "fatal: unable to access 'https://host/r/': 403"},
      {"https://us@er:p@ss@host/r", "https://host/r"},
      {"https://u:[p]{w}@host:8443?q", "https://host:8443?q"},
      // So a parenthesis or bracket next to an address is part of its host: an "@" after it
      // is taken for the end of user information.
      {"(see https://host)@x", "(see https://x"},
      {"[https://host]@x", "[https://x"},
      {"two: https://a:1@one, https://b:2@two.", "two: https://one, https://two."},
      {"https://", "https://"},
      {"no address @ all", "no address @ all"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_address_credentials(c.text), c.without) << c.text;
}

// The configured address's user information goes wherever it stands, whatever it holds; other
// addresses still lose theirs by the pattern.
TEST(RepositoryAddress, TheConfiguredAddressLosesItsUserInformationLiterally) {
  const struct {
    const char* address;
    const char* text;
    const char* without;
  } cases[] = {
      {"https://user:pa/ss@127.0.0.1:9/repo.git",
       "fatal: unable to access 'https://user:pa/ss@127.0.0.1:9/repo.git/': Failed to connect",
       "fatal: unable to access 'https://127.0.0.1:9/repo.git/': Failed to connect"},
      {"https://u:p?w#d@host/r", "cloning https://u:p?w#d@host/r\nand u:p?w#d@ again",
       "cloning https://host/r\nand  again"},
      {"https://u:pa ss@host/r", "'https://u:pa ss@host/r' and \"https://u:pa ss@host\"",
       "'https://host/r' and \"https://host\""},
      {"https://u:p@ss@host/r", "https://u:p@ss@host/r, see http://a:b@docs/help",
       "https://host/r, see http://docs/help"},
      // Erasing one copy may join the halves of another; that one goes too.
      {"https://ab@host/r", "aab@b@host", "host"},
      // Without user information only the pattern applies.
      {"https://host/r", "https://host/r and https://x:y@other/r",
       "https://host/r and https://other/r"},
      {"https://@host/r", "mail me@example and https://@host/r",
       "mail me@example and https://host/r"},
      {"git@host:qorm/Qorm-2.0.git", "git@host:qorm/Qorm-2.0.git: denied",
       "git@host:qorm/Qorm-2.0.git: denied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_repository_credentials(c.text, c.address), c.without) << c.text;
  }
}

TEST(RepositoryAddress, FolderNameIsTheLastSegmentWithoutGit) {
  const struct {
    const char* address;
    const char* name;
  } cases[] = {
      {"https://host/qorm/Qorm-2.0.git/", "Qorm-2.0"},
      {"https://host/qorm/Qorm-2.0", "Qorm-2.0"},
      {"Qorm.git.git", "Qorm"},
      {"https://host/qorm/.git", ""},
      {"https://user:secret@host", "host"},
      {"https://user:secret@host/", "host"},
  };
  for (const auto& c : cases) EXPECT_EQ(clone_folder_name(c.address), c.name) << c.address;
}

TEST(RepositoryAddress, TheEnvironmentNamesTheRepositoryUnlessBlankOrNotUtf8) {
  {
    testing::ScopedEnv set("QORM_REPOSITORY_URL", " file:///srv/Qorm-2.0 ");
    EXPECT_EQ(repository_address(), " file:///srv/Qorm-2.0 ");
  }
  for (const char* unusable : {" \t ", "", "file:///srv/\xff"}) {
    testing::ScopedEnv set("QORM_REPOSITORY_URL", unusable);
    EXPECT_EQ(clone_folder_name(repository_address()), "Qorm-2.0");
  }
}

TEST(CloneFailure, DetailHasNoCredentialAndSaysSoWhenEmpty) {
  const std::string address = "https://me:hunter2@host/Qorm-2.0";
  EXPECT_EQ(clone_failure_detail("  \n ", address), "Git did not provide any more detail.");
  EXPECT_EQ(
      clone_failure_detail(
          "Cloning into 'Qorm-2.0'...\nfatal: repository '" + address + "/' not found\n", address),
      "Cloning into 'Qorm-2.0'...\nfatal: repository 'https://host/Qorm-2.0/' not found");
}

TEST(SetupEvents, PayloadsKeepTheirKeyOrderAndClampTheFraction) {
  EXPECT_EQ(json_compact(setup_progress_json("build", "Compiling Qorm", 1.5)),
            R"({"operation":"build","text":"Compiling Qorm","fraction":1.0})");
  EXPECT_EQ(json_compact(setup_progress_json("clone", "Downloading Qorm", -0.5)),
            R"({"operation":"clone","text":"Downloading Qorm","fraction":0.0})");
  EXPECT_EQ(json_compact(setup_done_json("clone", "/nowhere/Qorm-2.0")),
            R"({"operation":"clone","root":"/nowhere/Qorm-2.0","qormCompiled":false})");
}

}  // namespace
}  // namespace qorm
