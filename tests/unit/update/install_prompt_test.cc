/*
 * Runs downloads through begin and chunk, then checks whether install_prompt returns a question
 * for the user or nothing. The UpdateDownload state carries the name, announced size and progress
 * from one call to the next, so begin must come before any chunk.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "unit/update/update_test_support.h"
#include "update/install_prompt.h"
#include "update/update_commands.h"

namespace velko {
namespace {

namespace fs = std::filesystem;

class InstallPromptTest : public testing::SandboxTest {};

struct PromptCase {
  const char* why;
  const char* name;
  // nullopt announces no size, so there is no total to fall short of: the three bytes "MZ!" count
  // as whole.
  std::optional<std::uint64_t> total;
  std::string content;
  bool asks;
};

// The shell asks only before starting a program it would run itself, and
// only when the hand-off would accept the file: otherwise the hand-off's own
// answer reaches the page at once, with no dialog in front of it.
TEST_F(InstallPromptTest, AsksOnlyBeforeStartingAWholeProgramOfItsOwn) {
  const PromptCase cases[] = {
      {"a whole AppImage", "Velko-2.0.AppImage", 5, "hello", true},
      {"a whole exe without an announced size", "Setup.exe", std::nullopt, "MZ!", true},
      {"a whole msi", "setup.MSI", 3, "abc", true},
      {"a package goes to the desktop's installer, which asks itself", "velko.deb", 5, "hello", false},
      {"an empty download is refused by the hand-off", "Velko.AppImage", std::nullopt, "", false},
      {"fewer bytes than announced is refused by the hand-off", "Velko.AppImage", 10, "hello", false},
  };
  for (const PromptCase& c : cases) {
    // A fresh state per case also drops the previous lock; two cases share the name
    // Velko.AppImage, and the second begin would otherwise be refused.
    UpdateDownload state;
    ASSERT_TRUE(velko_update_begin(state, c.name, c.total).has_value()) << c.why;
    if (!c.content.empty()) {
      RecordingApp app;
      ASSERT_TRUE(velko_update_chunk(app, state, encode_base64(c.content)).has_value()) << c.why;
    }
    auto prompt = install_prompt(state, "https://app.velko.test");
    EXPECT_EQ(prompt.has_value(), c.asks) << c.why;
    if (!prompt) continue;
    // Counts decoded bytes: "hello" travels as 8 base64 characters but must be reported as 5.
    EXPECT_EQ(prompt->size, c.content.size()) << c.why;
    EXPECT_EQ(prompt->origin, "https://app.velko.test") << c.why;
    EXPECT_EQ(fs::path(prompt->path).parent_path(), folder()) << c.why;
    EXPECT_EQ(prompt->file_name, fs::path(prompt->path).filename().string()) << c.why;
  }
}

TEST_F(InstallPromptTest, NoDownloadOrAPoisonedStateAsksNothing) {
  UpdateDownload none;
  EXPECT_FALSE(install_prompt(none, "https://app.velko.test").has_value());
  UpdateDownload poisoned;
  ASSERT_TRUE(velko_update_begin(poisoned, "Velko.AppImage", std::nullopt).has_value());
  // Poisoning has to follow begin, because a poisoned state refuses begin.
  poisoned.poison();
  EXPECT_FALSE(install_prompt(poisoned, "https://app.velko.test").has_value());
}

}  // namespace
}  // namespace velko
