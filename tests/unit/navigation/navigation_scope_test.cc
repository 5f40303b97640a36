#include <gtest/gtest.h>

#include <string>

#include "bridge/shell_access.h"
#include "navigation/navigation.h"

namespace velko {
namespace {

navigation::ScopeTest shell_scope() {
  static const acl::TrustedPages pages = shell_trusted_pages("app.velko.test", "velko.test");
  return [](const CallOrigin& origin) { return pages.contains(origin); };
}

// The window's idea of the panel is the access rules' one: an address is the
// panel's exactly when the panel window's calls from its document would be
// admitted. A difference would show a page the rules refuse without its
// origin bar, or put the bar over the panel itself.
TEST(NavigationScope, PanelAddressesAreExactlyThoseWhoseCallsTheRulesAdmit) {
  const acl::AccessRules rules = shell_access_rules("app.velko.test", "velko.test");
  const char* const uris[] = {
      "velko://localhost/index.html",    "https://app.velko.test/app/workspace-admin?standalone=1",
      "https://deep.sub.velko.test/x",   "https://APP.velko.test:443/",
      "http://app.velko.test/",          "https://velko.test/",
      "https://evilvelko.test/",         "https://app.velko.test.evil.test/",
      "https://other.example.test/",     "https://app.velko.test:8443/",
      "https://user:pw@app.velko.test/",
  };
  for (const char* uri : uris) {
    const CallOrigin origin = navigation::document_origin(uri);
    const bool admitted = acl::decide(rules, acl::CallContext{"tts_speak", "main", "main", origin});
    EXPECT_EQ(navigation::classify(uri, shell_scope()) == navigation::Address::panel, admitted) << uri;
  }
}

// A pop-up shows pages of any origin, the panel's own included; its label
// keeps every command away from it, whatever the page.
TEST(NavigationScope, ThePopupLabelIsRefusedEveryCommandFromEveryOrigin) {
  const acl::AccessRules rules = shell_access_rules("app.velko.test", "velko.test");
  const char* const commands[] = {"tts_available",      "tts_speak",          "tts_stop",
                                  "velko_update_begin", "velko_update_chunk", "velko_update_install",
                                  "core:app|version",   "core:app|name",      "core:event|listen",
                                  "core:event|emit",    "core:event|unlisten"};
  const CallOrigin origins[] = {{true, "velko://localhost"},
                                {false, "https://app.velko.test"},
                                {false, "https://deep.sub.velko.test"},
                                {false, "https://other.example.test"}};
  const std::string label = navigation::popup_label(1);
  for (const char* command : commands) {
    for (const CallOrigin& origin : origins) {
      EXPECT_TRUE(acl::decide(rules, acl::CallContext{command, "main", "main", origin}) ||
                  origin.origin == "https://other.example.test")
          << "the panel window itself should be admitted: " << command << " " << origin.origin;
      EXPECT_FALSE(acl::decide(rules, acl::CallContext{command, label, label, origin}))
          << command << " from " << origin.origin;
    }
  }
}

}  // namespace
}  // namespace velko
