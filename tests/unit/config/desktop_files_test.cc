// The installed desktop entry and AppStream metainfo repeat the compiled-in
// identity; a launcher shows the one and the running program reports the
// other, so the two must not drift apart.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "config/app_config.h"
#include "main/setup_shell.h"

namespace velko {
namespace {

// Ends in a slash, since the tests append the file name directly.
const std::string kDesktopDir = std::string(VELKO_TEST_SOURCE_DIR) + "/../assets/desktop/";

// A file that cannot be opened gives an empty string, not an error, which is why both tests assert
// that the text is not empty before using it.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at the first equals sign, so a value may contain more of them, and a localized key such
// as Name[fa] keeps its brackets. Groups are not told apart: a key that occurs twice keeps its
// last value.
std::map<std::string, std::string> desktop_entry_keys(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    auto eq = line.find('=');
    // An empty line has no equals sign, so the first test already rejects it before line[0] is
    // looked at.
    if (eq != std::string::npos && line[0] != '#' && line[0] != '[')
      keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

TEST(DesktopFiles, DesktopEntryRepeatsTheCompiledIdentityAndTitle) {
  const AppConfig config = make_app_config();
  // The file name itself is built from the identifier, so changing the identifier without renaming
  // the file fails at the ASSERT below.
  const std::string path = kDesktopDir + config.identifier + ".desktop";
  const std::string text = read_file(path);
  ASSERT_FALSE(text.empty()) << path;
  auto keys = desktop_entry_keys(text);
  // Indexing the map with a missing key yields an empty string, so a line absent from the entry
  // fails the comparison like a wrong one.
  EXPECT_EQ(keys["Name"], config.product_name);
  EXPECT_EQ(keys["Name[fa]"], std::string(window_title));
  EXPECT_EQ(keys["Comment"], config.package.description);
  EXPECT_EQ(keys["Icon"], config.identifier);
  EXPECT_EQ(keys["StartupWMClass"], config.identifier);
  // The program takes no options, so the entry passes none (no %U or %F).
  EXPECT_EQ(keys["Exec"], "velko-workspace-admin");
}

// The elements are searched as literal text and no XML is parsed, so spacing, quotes and attribute
// order in the file must match these strings. The release row stops after the version's closing
// quote, which leaves room for further attributes.
TEST(DesktopFiles, MetainfoRepeatsTheCompiledIdentityAndRelease) {
  const AppConfig config = make_app_config();
  const std::string path = kDesktopDir + config.identifier + ".metainfo.xml";
  const std::string text = read_file(path);
  ASSERT_FALSE(text.empty()) << path;
  struct Case {
    std::string element;
  } cases[] = {
      {"<id>" + config.identifier + "</id>"},
      {"<name>" + config.product_name + "</name>"},
      {"<name xml:lang=\"fa\">" + std::string(window_title) + "</name>"},
      {"<summary>" + config.package.description + "</summary>"},
      {"<developer_name>" + config.package.authors.at(0) + "</developer_name>"},
      {"<launchable type=\"desktop-id\">" + config.identifier + ".desktop</launchable>"},
      {"<release version=\"" + config.package.version.text() + "\""},
  };
  for (const auto& c : cases) EXPECT_NE(text.find(c.element), std::string::npos) << c.element;
}

}  // namespace
}  // namespace velko
