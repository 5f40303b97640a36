/*
 * Tests the access rules in layers. Name globs and URL patterns come first, then resolve, which
 * turns catalogues and capabilities into permitted and refused entries, and last decide and
 * matching_entries, which hold a call's command, window, webview and origin against those entries.
 * The resolve and decide tests build their own Fixture, so no rules carry over from one test to
 * the next. Where a test loops over a table, the failing row's text is printed with the
 * expectation.
 */
#include "acl/acl.h"

#include <gtest/gtest.h>

namespace velko::acl {
namespace {

// The pattern has to cover the whole label, so "main" refuses both "main2" and "mai". A star may
// stand for nothing, but the text around it must be there: "main-*" refuses "main" for lack of the
// dash. For "abcbc" the second star of "a*b*c" has to take "cb" rather than stop at the first c.
// The long run of a's without a b can be shared among the stars in very many ways, so a matcher
// trying them one by one would hang on that row.
TEST(GlobPattern, MatchesWholeLabelsWithStarAndQuestionMark) {
  struct Case {
    const char* pattern;
    const char* label;
    bool expected;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "Main", false},
      {"main", "", false},
      {"", "", true},
      {"*", "", true},
      {"*", "anything", true},
      {"main-*", "main-1", true},
      {"main-*", "main", false},
      {"*-view", "panel-view", true},
      {"*-view", "panel-vie", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},
      {"a*b*c", "abcbc", true},
      {"**", "x", true},
      {"a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      // A '*' in the label must not be taken for the pattern's wildcard.
      {"*", "*x", true},
      {"*", "*", true},
      {"main-*", "main-*1", true},
      {"main-*", "main-*", true},
      {"a*b", "a*xb", true},
      {"*?", "*", true},
      {"m*n", "m*", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.label), c.expected) << c.pattern << " vs " << c.label;
  }
}

TEST(UrlPattern, ParsesOnlyWellFormedHttpsPatterns) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"https://app.velko.test", true},
      {"https://*.velko.test", true},
      {"https://app.velko.test/", true},
      {"https://app.velko.test/app/*", true},
      {"https://app.velko.test:8443", true},
      {"http://app.velko.test", false},
      {"wss://app.velko.test", false},
      {"app.velko.test", false},
      {"https://", false},
      {"https://*.", false},
      {"https://a.*.velko.test", false},
      {"https://user:pw@app.velko.test", false},
      {"https://app.velko.test:99999", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlPattern::parse(c.text).has_value(), c.ok) << c.text;
  }
}

// The star needs at least one label and the dot after it: "a.b.c.velko.test" passes, while
// "velko.test" and "evilvelko.test" do not. The address is brought to canonical form before
// comparing, so capitals and an explicit :443 make no difference, but a trailing dot makes it
// another host.
TEST(UrlPattern, MatchesHostsCanonicallyAndRefusesLookalikes) {
  // The parse result is dereferenced without a check, so these two texts must stay ones that parse
  // accepts.
  const auto exact = *UrlPattern::parse("https://app.velko.test");
  const auto wildcard = *UrlPattern::parse("https://*.velko.test");
  struct Case {
    const char* address;
    bool exact;
    bool wildcard;
  } cases[] = {
      {"https://app.velko.test", true, true},
      {"https://app.velko.test/", true, true},
      {"https://app.velko.test/app/workspace-admin?standalone=1#top", true, true},
      {"https://APP.Velko.TEST", true, true},
      {"https://app.velko.test:443", true, true},
      {"https://a.b.c.velko.test", false, true},
      {"https://other.velko.test", false, true},
      {"https://velko.test", false, false},
      {"https://evilvelko.test", false, false},
      {"https://app.velko.test.evil.test", false, false},
      {"https://appvelko.test", false, false},
      {"http://app.velko.test", false, false},
      {"wss://app.velko.test", false, false},
      {"https://app.velko.test:8443", false, false},
      {"https://app.velko.test.", false, false},
      {"https://x.velko.test.", false, false},
      // Any user info makes the address no caller's origin.
      {"https://u@app.velko.test", false, false},
      {"https://:p@x.velko.test", false, false},
      {"https://u:p@app.velko.test", false, false},
      {"https://%40@app.velko.test", false, false},
      {"null", false, false},
      {"", false, false},
      {"https://xn--pp-uia.velko.test", false, true},
      {"https://äpp.velko.test", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exact.matches(c.address), c.exact) << "exact pattern vs " << c.address;
    EXPECT_EQ(wildcard.matches(c.address), c.wildcard) << "wildcard pattern vs " << c.address;
  }
}

// Pattern and address are compared in Punycode form after case folding: "ÄPP" and "äpp" both
// become "xn--pp-uia". The plain "app" host is a different name and stays refused.
TEST(UrlPattern, UnicodePatternHostMatchesItsPunycodeForm) {
  const auto pattern = *UrlPattern::parse("https://äpp.velko.test");
  EXPECT_TRUE(pattern.matches("https://xn--pp-uia.velko.test"));
  EXPECT_TRUE(pattern.matches("https://ÄPP.velko.test"));
  EXPECT_FALSE(pattern.matches("https://app.velko.test"));
}

// A part written in the pattern restricts the address, and a part left out does not: the pattern
// with port 8443 and no path accepts "/x". A path of just "/" before a query also leaves the path
// open, so "/?mode=*" accepts "/any?mode=admin". A query that is asked for must be present, which
// is why "/p" alone fails.
TEST(UrlPattern, PatternWithPathPortQueryRestrictsThem) {
  struct Case {
    const char* pattern;
    const char* address;
    bool expected;
  } cases[] = {
      {"https://app.velko.test/app/*", "https://app.velko.test/app/x", true},
      {"https://app.velko.test/app/*", "https://app.velko.test/other", false},
      {"https://app.velko.test:8443", "https://app.velko.test:8443/x", true},
      {"https://app.velko.test:8443", "https://app.velko.test/x", false},
      {"https://app.velko.test/?mode=*", "https://app.velko.test/any?mode=admin", true},
      {"https://app.velko.test/p?mode=*", "https://app.velko.test/p?mode=admin", true},
      {"https://app.velko.test/p?mode=*", "https://app.velko.test/p", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlPattern::parse(c.pattern)->matches(c.address), c.expected)
        << c.pattern << " vs " << c.address;
  }
}

// A small configuration exercising every rule of the decision.
struct Fixture {
  // Permissions of the first catalogue are granted by bare name, such as "allow-b", and those of
  // the second with its key in front, such as "core:mod:allow-x". "allow-y" is left out of the
  // "default" set, so granting the set can be told apart from granting the whole catalogue.
  std::vector<Catalogue> catalogues = {
      Catalogue{"",
                {Permission{"allow-a", Effect::allow, {"a"}}, Permission{"deny-a", Effect::deny, {"a"}},
                 Permission{"allow-b", Effect::allow, {"b"}}},
                {}},
      Catalogue{"core:mod",
                {Permission{"allow-x", Effect::allow, {"core:mod|x"}},
                 Permission{"allow-y", Effect::allow, {"core:mod|y"}}},
                {PermissionSet{"default", {"allow-x"}}}},
  };
};

// The false is the local flag, so the call counts as a remote page whatever the address says.
CallOrigin remote(const char* origin) { return CallOrigin{false, origin}; }

// A granted command gets one entry per context: the local one first, then one per remote URL in
// the order the capability lists them.
TEST(Resolve, BuildsEntriesPerContextInOrderAndExpandsSets) {
  Fixture f;
  // The fields are filled by position: identifier, windows, webviews, local flag, remote URLs,
  // permissions. Two neighbouring string lists swapped here would still compile.
  Capability cap{
      "cap", {"main"}, {}, true, {"https://one.test", "https://*.two.test"}, {"core:mod:default", "allow-b"}};
  auto rules = resolve(f.catalogues, {cap}, true);
  ASSERT_TRUE(rules.has_value()) << rules.error();
  EXPECT_TRUE(rules->has_app_catalogue);
  EXPECT_TRUE(rules->refused.empty());
  // The two commands are "core:mod|x", reached through the "default" set, and "b". "core:mod|y"
  // has no key at all, rather than a key with an empty list.
  ASSERT_EQ(rules->permitted.size(), 2u);
  EXPECT_FALSE(rules->permitted.contains("core:mod|y"));
  const auto& entries = rules->permitted.at("b");
  // One local context plus two URLs gives three entries.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[0].context.local);
  EXPECT_FALSE(entries[0].context.remote.has_value());
  ASSERT_TRUE(entries[1].context.remote.has_value());
  EXPECT_EQ(entries[1].context.remote->text(), "https://one.test");
  EXPECT_EQ(entries[2].context.remote->text(), "https://*.two.test");
  for (const auto& entry : entries) {
    ASSERT_EQ(entry.windows.size(), 1u);
    EXPECT_EQ(entry.windows[0].text(), "main");
    EXPECT_TRUE(entry.webviews.empty());
  }
}

// "core:mod:default" already expands to "allow-x", so the second grant names the same permission
// again. The capability has a single context, the local one, so a count of 2 would mean the
// repeated grant was added twice.
TEST(Resolve, GrantingTheSameCommandTwiceKeepsOneSetOfEntries) {
  Fixture f;
  Capability cap{"cap", {"main"}, {}, true, {}, {"core:mod:default", "core:mod:allow-x"}};
  auto rules = resolve(f.catalogues, {cap}, true);
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ(rules->permitted.at("core:mod|x").size(), 1u);
}

// "core:mod:allow-b" fails although "allow-b" exists in the first catalogue: a prefixed name is
// looked up in its own catalogue without falling back to another. The last row shows that URL
// patterns are parsed while resolving, so one malformed pattern fails the whole result.
TEST(Resolve, RefusesUnknownPermissionsAndMalformedPatterns) {
  Fixture f;
  struct Case {
    Capability cap;
    // A part the error has to contain; the text around it is left free.
    const char* fragment;
  } cases[] = {
      {{"cap", {"main"}, {}, true, {}, {"allow-zzz"}}, "unknown permission allow-zzz"},
      {{"cap", {"main"}, {}, true, {}, {"core:nope:default"}}, "unknown permission core:nope:default"},
      {{"cap", {"main"}, {}, true, {}, {"core:mod:allow-b"}}, "unknown permission core:mod:allow-b"},
      {{"cap", {"main"}, {}, false, {"http://one.test"}, {"allow-b"}}, "invalid URL pattern http://one.test"},
  };
  for (const Case& c : cases) {
    auto rules = resolve(f.catalogues, {c.cap}, true);
    ASSERT_FALSE(rules.has_value()) << c.fragment;
    EXPECT_NE(rules.error().find(c.fragment), std::string::npos) << rules.error();
  }
}

// For window "main" and the remote page, the allow entry matches through "*" and the deny entry
// through "main", and the refusal wins. Changing either the window or the origin takes the call
// out of the deny entry's reach and leaves the allow entry to decide.
TEST(Decide, RefusedEntriesWinOverPermittedOnes) {
  Fixture f;
  Capability allow{"allow", {"*"}, {}, true, {"https://one.test"}, {"allow-a"}};
  // The local flag is false, so this capability makes no refused entry for local pages.
  Capability deny{"deny", {"main"}, {}, false, {"https://one.test"}, {"deny-a"}};
  auto rules = *resolve(f.catalogues, {allow, deny}, true);
  struct Case {
    const char* window;
    CallOrigin origin;
    bool expected;
  } cases[] = {
      {"main", remote("https://one.test"), false},  // the deny entry matches
      {"other", remote("https://one.test"), true},  // deny is for "main" only
      {"main", CallOrigin{true, ""}, true},         // deny is remote only
  };
  for (const Case& c : cases) {
    CallContext call{"a", c.window, "wv", c.origin};
    EXPECT_EQ(decide(rules, call), c.expected) << c.window << " " << c.origin.origin;
  }
}

// One matching list is enough: "main/anything" passes by its window alone and "other/panel-1" by
// its webview alone.
TEST(Decide, EntryMatchesOnWebviewPatternOrWindowPattern) {
  Fixture f;
  Capability cap{"cap", {"main"}, {"panel-*"}, true, {}, {"allow-b"}};
  auto rules = *resolve(f.catalogues, {cap}, true);
  const CallOrigin local{true, ""};
  struct Case {
    const char* window;
    const char* webview;
    bool expected;
  } cases[] = {
      {"main", "anything", true},
      {"other", "panel-1", true},
      {"other", "other", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide(rules, CallContext{"b", c.window, c.webview, local}), c.expected)
        << c.window << "/" << c.webview;
  }
}

// Command "a" is granted to local pages and "b" to one remote origin, so each permitted row has a
// refused twin that differs in the context.
TEST(Decide, LocalAndRemoteContextsDoNotCrossOver) {
  Fixture f;
  Capability local_only{"l", {"main"}, {}, true, {}, {"allow-a"}};
  Capability remote_only{"r", {"main"}, {}, false, {"https://one.test"}, {"allow-b"}};
  auto rules = *resolve(f.catalogues, {local_only, remote_only}, true);
  struct Case {
    const char* command;
    CallOrigin origin;
    bool expected;
  } cases[] = {
      {"a", CallOrigin{true, ""}, true},
      {"a", remote("https://one.test"), false},
      // A local document is local whatever origin text came with it.
      {"b", CallOrigin{true, "https://one.test"}, false},
      {"b", remote("https://one.test"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide(rules, CallContext{c.command, "main", "main", c.origin}), c.expected)
        << c.command << " local=" << c.origin.local;
  }
}

TEST(Decide, MatchingEntriesAreHandedBackInOrder) {
  Fixture f;
  Capability cap{"cap", {"main"}, {}, true, {"https://one.test", "https://*.one.test"}, {"allow-b"}};
  auto rules = *resolve(f.catalogues, {cap}, true);
  auto kept = matching_entries(rules, CallContext{"b", "main", "main", remote("https://one.test")});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]->context.remote->text(), "https://one.test");
  EXPECT_TRUE(
      matching_entries(rules, CallContext{"nope", "main", "main", remote("https://one.test")}).empty());
}

TEST(Decide, WithoutAppCatalogueAppCommandsAreRefusedNotWavedThrough) {
  Fixture f;
  Capability cap{"cap", {"main"}, {}, true, {}, {"core:mod:default"}};
  // The flag must not change the answer. "anything" has no entry under either value, and
  // "core:mod|x" has one that admits local pages in window "main", which a remote call from
  // "other" does not meet.
  for (bool has_app_catalogue : {false, true}) {
    auto rules = *resolve(f.catalogues, {cap}, has_app_catalogue);
    const CallOrigin stranger = remote("https://stranger.test");
    EXPECT_FALSE(decide(rules, CallContext{"anything", "other", "other", stranger})) << has_app_catalogue;
    EXPECT_FALSE(decide(rules, CallContext{"anything", "main", "main", stranger})) << has_app_catalogue;
    EXPECT_FALSE(decide(rules, CallContext{"core:mod|x", "other", "other", stranger})) << has_app_catalogue;
  }
}

// The name goes in untrimmed and with its case kept: the trailing space of "TTS_speak " is why the
// expected text has two spaces before "not".
TEST(Messages, AreFilledWithTheNameAsSent) {
  EXPECT_EQ(not_allowed_message("TTS_speak "), "Command TTS_speak  not allowed by ACL");
  EXPECT_EQ(not_found_message("core:window|set_title"), "Command core:window|set_title not found");
}

}  // namespace
}  // namespace velko::acl
