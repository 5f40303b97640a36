// The compiled-in identity and switches. Pages read the name, version and
// identifier, and the identifier names the web view's data folder, so a typo in
// any of them is a visible fault.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/app_config.h"

namespace velko {
namespace {

// The rows copy their actual values out of one AppConfig and are compared as strings, so a failure
// prints the row's label next to both texts. The product name and the package name are separate
// fields with the same expected text, so a rename has to reach both.
TEST(AppConfig, IdentityAndPackageTextsAreExact) {
  const AppConfig config = make_app_config();
  struct Case {
    const char* what;
    std::string actual;
    std::string expected;
  } cases[] = {
      {"product name", config.product_name, "Velko-workspace-admin"},
      {"version", config.version, "1.0.0"},
      {"identifier", config.identifier, "io.velko.desktop.workspace-admin"},
      {"assets folder", config.frontend_dist, "../dist-stub"},
      {"package name", config.package.name, "Velko-workspace-admin"},
      {"package version text", config.package.version.text(), "1.0.0"},
      // The dash is U+2014, three bytes in UTF-8.
      {"description", config.package.description, "Velko desktop standalone \xE2\x80\x94 workspace-admin"},
      {"package identifier", config.package.package_name, "velko_workspace_admin"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
  // This compares the numbers themselves, which the text row above does not do. The extra
  // parentheses keep the preprocessor from splitting the braces at their commas into several macro
  // arguments.
  EXPECT_EQ(config.package.version, (SemVer{1, 0, 0}));
  EXPECT_EQ(config.package.authors, std::vector<std::string>{"Velko"});
}

// The first row is the one switch expected to be on; the other seven must be false. Keeping the
// expected value in the row lets both kinds share one loop.
TEST(AppConfig, SwitchesThatWouldChangeThePanelAreOff) {
  const AppConfig config = make_app_config();
  struct Case {
    const char* what;
    bool actual;
    bool expected;
  } cases[] = {
      {"global page API", config.global_page_api, true},
      {"GTK application id from the identifier", config.gtk_application_id_from_identifier, false},
      {"tray icon", config.tray_icon, false},
      {"content security policy", config.security.content_security_policy, false},
      {"development content security policy", config.security.dev_content_security_policy, false},
      {"prototype freezing", config.security.freeze_prototype, false},
      {"local file protocol", config.security.local_file_protocol, false},
      {"isolation frame", config.security.isolation_frame, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

// Vector equality checks length, order and spelling together, so an added, dropped or swapped icon
// fails.
TEST(AppConfig, IconsAreListedInTheirFixedOrder) {
  const std::vector<std::string> expected = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                             "icons/icon.png", "icons/icon.ico"};
  EXPECT_EQ(make_app_config().icons, expected);
}

// The last row uses the largest 32-bit unsigned value: a conversion through a signed 32-bit
// integer would print -1 instead of 4294967295.
TEST(SemVer, TextJoinsTheThreeNumbersWithDots) {
  struct Case {
    SemVer version;
    const char* text;
  } cases[] = {
      {{1, 0, 0}, "1.0.0"},
      {{0, 0, 0}, "0.0.0"},
      {{10, 2, 33}, "10.2.33"},
      {{4294967295u, 0, 7}, "4294967295.0.7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.version.text(), c.text);
}

// Each of the three others differs from the base in exactly one part, so an equality that forgot a
// part would fail on the version that changes it.
TEST(SemVer, EqualityComparesAllThreeParts) {
  const SemVer base{1, 0, 0};
  EXPECT_EQ(base, (SemVer{1, 0, 0}));
  for (const SemVer& other : {SemVer{2, 0, 0}, SemVer{1, 1, 0}, SemVer{1, 0, 1}}) EXPECT_NE(base, other);
}

}  // namespace
}  // namespace velko
