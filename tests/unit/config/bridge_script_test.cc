// The bridge script compiled into the executable: it must be the source in
// assets/ with the platform domain of this build filled in, and nothing else.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "child.h"
#include "config/bridge_script.h"

namespace velko {
namespace {

constexpr std::string_view kPlaceholder = "@VELKO_PLATFORM_DOMAIN@";

// The domain this tree was configured with, read back from the build's cache.
std::string configured_domain() {
  std::ifstream cache(std::string(VELKO_TEST_BINARY_DIR) + "/../CMakeCache.txt");
  const std::string key = "VELKO_PLATFORM_DOMAIN:STRING=";
  for (std::string line; std::getline(cache, line);) {
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return {};
}

TEST(BridgeScript, NoPlaceholderIsLeftInTheCompiledScript) {
  EXPECT_FALSE(bridge_script().empty());
  EXPECT_EQ(bridge_script().find(kPlaceholder), std::string_view::npos);
  EXPECT_EQ(bridge_script().find("@VELKO_"), std::string_view::npos);
}

TEST(BridgeScript, CompiledScriptIsTheSourceWithTheConfiguredDomainSubstituted) {
  const std::string domain = configured_domain();
  ASSERT_FALSE(domain.empty()) << "VELKO_PLATFORM_DOMAIN not found in the build cache";
  const auto source = testing::read_file(testing::repo_path("assets/bridge.js"));
  ASSERT_TRUE(source.has_value());
  std::string expected = *source;
  std::size_t uses = 0;
  for (std::size_t at = expected.find(kPlaceholder); at != std::string::npos;
       at = expected.find(kPlaceholder, at + domain.size())) {
    expected.replace(at, kPlaceholder.size(), domain);
    ++uses;
  }
  // Any other difference means the build rewrote more than the domain, e.g. a
  // "${...}" template literal or another "@name@" in the script.
  EXPECT_EQ(std::string(bridge_script()), expected);
  if (uses > 0) {
    EXPECT_NE(bridge_script().find(domain), std::string_view::npos);
  }
}

}  // namespace
}  // namespace velko
