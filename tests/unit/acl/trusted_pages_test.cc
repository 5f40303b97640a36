/*
 * Checks the set of pages built from one capability: which call origins it contains, which origins
 * it can list by name, and how a bad URL pattern is reported.
 */
#include "acl/trusted_pages.h"

#include <gtest/gtest.h>

namespace velko::acl {
namespace {

// Only the local flag and the remote URLs vary between tests; the rest is fixed filler.
Capability capability(bool local, std::vector<std::string> remote) {
  Capability c;
  c.identifier = "pages";
  c.windows = {"main"};
  c.local = local;
  c.remote_urls = std::move(remote);
  return c;
}

TEST(TrustedPages, NothingIsTrustedByDefault) {
  const TrustedPages none;
  EXPECT_FALSE(none.contains({true, "velko://localhost"}));
  EXPECT_FALSE(none.contains({false, "https://app.velko.test"}));
  EXPECT_TRUE(none.listed_origins().empty());
}

TEST(TrustedPages, LocalPagesOnlyWhenTheCapabilityAdmitsThem) {
  struct Case {
    bool local;
    CallOrigin origin;
    bool trusted;
  } cases[] = {
      {true, {true, "velko://localhost"}, true},
      {false, {true, "velko://localhost"}, false},
      // The flag decides, as in the access decision, not the origin text.
      {true, {false, "velko://localhost"}, false},
      {false, {false, "https://app.velko.test"}, true},
  };
  for (const Case& c : cases) {
    // The URL list is the same for each row, so the local flags and the origin decide the outcome.
    auto pages = TrustedPages::from_capability(capability(c.local, {"https://app.velko.test"}));
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->contains(c.origin), c.trusted) << c.local << " " << c.origin.origin;
  }
}

TEST(TrustedPages, ListOnlyOriginsWithoutAHostWildcardInCanonicalForm) {
  auto pages = TrustedPages::from_capability(capability(
      true, {"https://APP.Velko.test/", "https://*.velko.test", "https://x.velko.test:8443/path/*"}));
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->listed_origins(), (std::vector<std::string>{"velko://localhost", "https://app.velko.test",
                                                               "https://x.velko.test:8443"}));
}

// The first URL is well formed, yet the result as a whole fails.
TEST(TrustedPages, MalformedPatternIsReportedNotDropped) {
  auto pages =
      TrustedPages::from_capability(capability(false, {"https://app.velko.test", "http://x.velko.test"}));
  ASSERT_FALSE(pages);
  EXPECT_NE(pages.error().find("http://x.velko.test"), std::string::npos) << pages.error();
}

}  // namespace
}  // namespace velko::acl
