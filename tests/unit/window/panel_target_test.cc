#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "window/panel_target.h"

namespace velko {
namespace {

struct TargetCase {
  const char* name;
  std::string input;
  enum { web, local, error } expect;
  std::string href = {};  // the web target's serialisation
  url::ParseErrorKind error_kind = url::ParseErrorKind::relative_without_base;
};

// Printed as the row's name, so the test's listed name stays the same from build to build.
// NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

// Each row names the fault it catches: a case-insensitive prefix test, a test
// on the scheme instead of the four bytes, a resolver that reads the path of
// a local address, or one that swallows the parse failure of a web address.
const TargetCase kCases[] = {
    {"default_address_is_web", "https://app.velko.test/app/workspace-admin?standalone=1", TargetCase::web,
     "https://app.velko.test/app/workspace-admin?standalone=1"},
    {"plain_http_is_web", "http://127.0.0.1:8080/panel", TargetCase::web, "http://127.0.0.1:8080/panel"},
    {"upper_case_scheme_is_local_not_web", "HTTPS://app.velko.test/", TargetCase::local},
    {"mixed_case_prefix_is_local", "Http://app.velko.test/", TargetCase::local},
    {"bare_http_passes_prefix_and_fails_parse",
     "http",
     TargetCase::error,
     {},
     url::ParseErrorKind::relative_without_base},
    {"unusual_scheme_after_prefix_is_web_unchecked", "httpx://host/", TargetCase::web, "httpx://host/"},
    {"empty_address_is_local", "", TargetCase::local},
    {"three_byte_prefix_is_local", "htt", TargetCase::local},
    {"file_address_is_local", "file:///usr/share/index.html", TargetCase::local},
    {"relative_path_is_local", "dist/index.html?x=1", TargetCase::local},
    {"leading_blank_defeats_prefix", " https://app.velko.test/", TargetCase::local},
    {"http_prefix_with_bad_port_is_an_error",
     "http://host:99999/",
     TargetCase::error,
     {},
     url::ParseErrorKind::invalid_port},
};

class PanelTargetTable : public ::testing::TestWithParam<TargetCase> {};

TEST_P(PanelTargetTable, ResolvesAsTheTableSays) {
  const TargetCase& c = GetParam();
  auto resolved = try_resolve_panel_target(c.input);
  switch (c.expect) {
    case TargetCase::web:
      ASSERT_TRUE(resolved.has_value()) << url::describe(resolved.error().kind);
      ASSERT_TRUE(resolved->is_web());
      EXPECT_EQ(std::get<WebTarget>(resolved->target).url.href(), c.href);
      break;
    case TargetCase::local:
      ASSERT_TRUE(resolved.has_value());
      ASSERT_FALSE(resolved->is_web());
      // The address itself never reaches the local page: always the one built-in path.
      EXPECT_EQ(std::get<LocalTarget>(resolved->target).path, "index.html");
      break;
    case TargetCase::error:
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(resolved.error().kind, c.error_kind);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Addresses, PanelTargetTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PanelTarget, FatalMessageNamesTheParseErrorKind) {
  auto resolved = try_resolve_panel_target("http");
  ASSERT_FALSE(resolved.has_value());
  EXPECT_EQ(invalid_panel_url_message(resolved.error()),
            "invalid VELKO_PANEL_URL: relative URL without a base");
}

TEST(PanelTarget, ResolveAbortsWithTheMessageOnABadWebAddress) {
  EXPECT_DEATH(resolve_panel_target("http"), "^invalid VELKO_PANEL_URL: relative URL without a base\n$");
}

TEST(PanelTarget, ResolveReturnsTheLocalTargetWithoutDying) {
  EXPECT_FALSE(resolve_panel_target("HTTPS://x/").is_web());
}

}  // namespace
}  // namespace velko
