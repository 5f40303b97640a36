#include <gtest/gtest.h>

#include "bridge/shell_access.h"

namespace velko {
namespace {

// The permission policy trusts a page exactly when the access rules would
// admit the panel window's calls from it; a difference would let a page the
// rules refuse put questions to the user, or keep the panel from its own.
TEST(ShellTrustedPages, TrustExactlyTheOriginsWhoseCallsTheRulesAdmit) {
  const acl::AccessRules rules = shell_access_rules("app.velko.test", "velko.test");
  const acl::TrustedPages pages = shell_trusted_pages("app.velko.test", "velko.test");
  struct Case {
    CallOrigin origin;
    bool trusted;
  } cases[] = {
      {{true, "velko://localhost"}, true},
      {{false, "https://app.velko.test"}, true},
      {{false, "https://deep.sub.velko.test"}, true},
      {{false, "https://APP.velko.test"}, true},
      {{false, "https://app.velko.test:443"}, true},
      {{false, "http://app.velko.test"}, false},
      {{false, "https://velko.test"}, false},
      {{false, "https://evilvelko.test"}, false},
      {{false, "https://app.velko.test.evil.test"}, false},
      {{false, "https://other.example.test"}, false},
      {{false, "https://app.velko.test:8443"}, false},
      {{false, "https://app.velko.test."}, false},
      {{false, "velko://localhost"}, false},
      {{false, "null"}, false},
      {{false, ""}, false},
  };
  for (const Case& c : cases) {
    const bool admitted = acl::decide(rules, acl::CallContext{"tts_speak", "main", "main", c.origin});
    EXPECT_EQ(pages.contains(c.origin), c.trusted) << c.origin.origin << " local=" << c.origin.local;
    EXPECT_EQ(pages.contains(c.origin), admitted) << c.origin.origin << " local=" << c.origin.local;
  }
}

TEST(ShellTrustedPages, ListTheAppHostAndTheBuiltInPagesButNoWildcard) {
  EXPECT_EQ(shell_trusted_pages("app.velko.test", "velko.test").listed_origins(),
            (std::vector<std::string>{"velko://localhost", "https://app.velko.test"}));
  EXPECT_EQ(shell_trusted_pages().listed_origins().back(), std::string("https://") + VELKO_APP_HOST);
}

}  // namespace
}  // namespace velko
