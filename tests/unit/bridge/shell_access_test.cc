/*
 * Pins the access rules that decide which pages may call which shell and core commands. Expected
 * values follow the data through its stages: catalogues define permissions, the panel capability
 * picks some of them, resolution turns those into permitted entries per command, and a decision
 * checks one call against the entries. Most tests use one shared, read-only rule set built for
 * fixed test hosts, so they do not depend on each other or on run order. Separate tests cover the
 * hosts set at build time and a host that cannot be resolved.
 */
#include "bridge/shell_access.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/command_table.h"

namespace velko {
namespace {

// The function-local static resolves the rules once, on first use, and each later call returns the
// same const object. Tests can therefore hold the reference for as long as they like, but must not
// expect a fresh copy.
const acl::AccessRules& rules() {
  static const acl::AccessRules value = shell_access_rules("app.velko.test", "velko.test");
  return value;
}

// The commands of the shell's one command list.
constexpr const auto& kShellCommands = kShellCommandNames;

// The table is compared index by index, so it fixes the order as well as the content: all allows
// come first, then all denies, each group alphabetical. A new shell command needs two rows here,
// each in its sorted place.
TEST(ShellAccess, AppCatalogueHasExactlyTheTwelvePermissions) {
  struct Expected {
    const char* identifier;
    acl::Effect effect;
    const char* command;
  } expected[] = {
      {"allow-tts-available", acl::Effect::allow, "tts_available"},
      {"allow-tts-speak", acl::Effect::allow, "tts_speak"},
      {"allow-tts-stop", acl::Effect::allow, "tts_stop"},
      {"allow-velko-update-begin", acl::Effect::allow, "velko_update_begin"},
      {"allow-velko-update-chunk", acl::Effect::allow, "velko_update_chunk"},
      {"allow-velko-update-install", acl::Effect::allow, "velko_update_install"},
      {"deny-tts-available", acl::Effect::deny, "tts_available"},
      {"deny-tts-speak", acl::Effect::deny, "tts_speak"},
      {"deny-tts-stop", acl::Effect::deny, "tts_stop"},
      {"deny-velko-update-begin", acl::Effect::deny, "velko_update_begin"},
      {"deny-velko-update-chunk", acl::Effect::deny, "velko_update_chunk"},
      {"deny-velko-update-install", acl::Effect::deny, "velko_update_install"},
  };
  const acl::Catalogue catalogue = shell_app_catalogue();
  // An empty prefix means shell commands are named bare, as in tts_speak, while core commands
  // carry their module, as in core:app|name.
  EXPECT_EQ(catalogue.prefix, "");
  EXPECT_TRUE(catalogue.sets.empty()) << "the app catalogue has no default set";
  // The size check must stop the test on a mismatch, because the loop below indexes both lists by
  // the same i.
  ASSERT_EQ(catalogue.permissions.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& permission = catalogue.permissions[i];
    EXPECT_EQ(permission.identifier, expected[i].identifier);
    EXPECT_EQ(permission.effect, expected[i].effect) << expected[i].identifier;
    EXPECT_EQ(permission.commands, std::vector<std::string>{expected[i].command}) << expected[i].identifier;
  }
}

// Core modules are granted through their default sets, but the app catalogue has no set, so its
// six allows appear one by one. Vector equality makes order and repeats count, not only
// membership.
TEST(ShellAccess, CapabilityGrantsNineCoreSetsThenSixAllows) {
  const acl::Capability capability = panel_access_capability("app.velko.test", "velko.test");
  EXPECT_EQ(capability.identifier, "panel-access");
  EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(capability.webviews.empty());
  EXPECT_TRUE(capability.local);
  // The exact host is listed before the wildcard. Resolved entries keep that order, and later
  // tests rely on it when they look at entries by index.
  EXPECT_EQ(capability.remote_urls,
            (std::vector<std::string>{"https://app.velko.test", "https://*.velko.test"}));
  EXPECT_EQ(capability.permissions,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                "core:tray:default", "allow-tts-available", "allow-tts-speak", "allow-tts-stop",
                "allow-velko-update-begin", "allow-velko-update-chunk", "allow-velko-update-install"}));
}

// The total is 92 core commands, the sum of the module counts in the next test, plus the 6 shell
// commands. Each has one entry for local pages and one for each of the two remote URLs, hence
// three.
TEST(ShellAccess, ResolvedRulesHave98CommandsWithThreeEntriesInOrder) {
  const auto& r = rules();
  EXPECT_TRUE(r.has_app_catalogue);
  EXPECT_TRUE(r.refused.empty()) << "no deny permission is granted";
  EXPECT_EQ(r.permitted.size(), 98u);
  for (const auto& [command, entries] : r.permitted) {
    // Fatal checks guard the indexing and the optional dereferences that follow. A failure here
    // ends the whole test, so commands later in the map go unchecked in that run.
    ASSERT_EQ(entries.size(), 3u) << command;
    EXPECT_TRUE(entries[0].context.local) << command;
    ASSERT_TRUE(entries[1].context.remote.has_value()) << command;
    ASSERT_TRUE(entries[2].context.remote.has_value()) << command;
    EXPECT_FALSE(entries[1].context.local);
    EXPECT_EQ(entries[1].context.remote->text(), "https://app.velko.test") << command;
    EXPECT_EQ(entries[2].context.remote->text(), "https://*.velko.test") << command;
    for (const auto& entry : entries) {
      ASSERT_EQ(entry.windows.size(), 1u) << command;
      EXPECT_EQ(entry.windows[0].text(), "main") << command;
      EXPECT_TRUE(entry.webviews.empty()) << command;
    }
  }
}

TEST(ShellAccess, CoreDefaultSetsHaveTheFixedCountsPerModule) {
  std::map<std::string, std::size_t> counts;
  for (const auto& [command, entries] : rules().permitted) {
    if (!command.starts_with("core:")) continue;
    // Cuts the module name out from between "core:" (5 characters) and the bar. For
    // core:window|title the bar is at index 11, so 11 - 5 = 6 characters from index 5 give
    // "window".
    counts[command.substr(5, command.find('|') - 5)]++;
  }
  const std::map<std::string, std::size_t> expected = {{"app", 8},   {"event", 4},   {"image", 5},
                                                       {"menu", 22}, {"path", 8},    {"resources", 1},
                                                       {"tray", 12}, {"webview", 4}, {"window", 28}};
  // Comparing whole maps also fails on a module that is missing or unexpected, not only on a wrong
  // count.
  EXPECT_EQ(counts, expected);
  for (std::string_view command : kShellCommands)
    EXPECT_TRUE(rules().permitted.contains(std::string(command))) << command;
}

// Turns a command name into the form used in permission identifiers: velko_update_begin becomes
// velko-update-begin. The length never changes, and a name without underscores comes back as it
// was.
std::string hyphenated(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// What grows with the command list: every entry has its own allow and deny,
// and no permission names a command the list does not hold.
TEST(ShellAccess, EveryListedCommandHasAnAllowAndADenyPermission) {
  const acl::Catalogue catalogue = shell_app_catalogue();
  for (const CommandGrant& command : kShellCommandGrants) {
    for (const auto& [prefix, effect] :
         {std::pair{"allow-", acl::Effect::allow}, {"deny-", acl::Effect::deny}}) {
      const std::string identifier = prefix + hyphenated(command.name);
      const auto found = std::find_if(catalogue.permissions.begin(), catalogue.permissions.end(),
                                      [&](const auto& p) { return p.identifier == identifier; });
      // The iterator is dereferenced just below, so a missing permission has to end the test here.
      ASSERT_NE(found, catalogue.permissions.end()) << identifier;
      EXPECT_EQ(found->effect, effect) << identifier;
      EXPECT_EQ(found->commands, std::vector<std::string>{std::string(command.name)}) << identifier;
    }
  }
  // The loop has found an allow and a deny for each entry; with distinct command names, an exact
  // total of twice the list leaves no room for a permission outside it. Six commands give 12.
  EXPECT_EQ(catalogue.permissions.size(), 2 * kShellCommandGrants.size());
}

// Each command is granted as its entry says, in the capability, in the
// resolved rules and in the decision for the panel at its own address; a
// command no page may call is refused there like a name outside the list.
TEST(ShellAccess, EveryListedCommandIsGrantedExactlyAsItsEntrySays) {
  const acl::Capability capability = panel_access_capability("app.velko.test", "velko.test");
  // Counts occurrences instead of testing for presence, so an allow that is granted twice fails as
  // well.
  const auto grants = [&](const std::string& identifier) {
    return std::count(capability.permissions.begin(), capability.permissions.end(), identifier);
  };
  for (const CommandGrant& command : kShellCommandGrants) {
    // This one flag drives the expectations at all three stages, so changing an entry's grant in
    // the list needs no edit in this test.
    const bool panel = command.grant == Grant::panel;
    const std::string name(command.name);
    EXPECT_EQ(grants("allow-" + hyphenated(name)), panel ? 1 : 0) << name;
    EXPECT_EQ(grants("deny-" + hyphenated(name)), 0) << name;
    EXPECT_EQ(rules().permitted.contains(name), panel) << name;
    EXPECT_FALSE(rules().refused.contains(name)) << name;
    const acl::CallContext call{name, "main", "main", CallOrigin{false, "https://app.velko.test"}};
    EXPECT_EQ(acl::decide(rules(), call), panel) << name;
  }
}

// The grant is read from the entry, not assumed: a list whose command no page
// may call keeps the permissions and loses the allow in the capability.
TEST(ShellAccess, AnEntryThatGrantsNoPageIsNotInTheCapability) {
  // A local list with one entry of each kind exercises the ungranted case without depending on
  // what the real command list holds. Both names get an allow and a deny in the catalogue, but
  // only let_in reaches the capability's allows.
  constexpr CommandGrant list[] = {{"kept_out", Grant::none}, {"let_in", Grant::panel}};
  std::vector<std::string> identifiers;
  for (const auto& permission : command_catalogue(list).permissions)
    identifiers.push_back(permission.identifier);
  EXPECT_EQ(identifiers,
            (std::vector<std::string>{"allow-kept-out", "allow-let-in", "deny-kept-out", "deny-let-in"}));
  EXPECT_EQ(panel_allows(list), std::vector<std::string>{"allow-let-in"});
}

TEST(ShellAccess, CoreCataloguesPairEveryCommandWithAllowAndDeny) {
  for (const auto& catalogue : core_catalogues()) {
    // Sets drop order and repeats, so the comparison asks only whether the same commands appear on
    // both sides.
    std::set<std::string> allows, denies;
    for (const auto& permission : catalogue.permissions) {
      ASSERT_EQ(permission.commands.size(), 1u);
      const std::string& command = permission.commands[0];
      // The bar is part of the match, so a longer module name that merely begins with the prefix
      // does not pass: core:window|title fits the prefix core:window, while core:windowx|title
      // would not.
      EXPECT_TRUE(command.starts_with(catalogue.prefix + "|")) << command;
      (permission.effect == acl::Effect::allow ? allows : denies).insert(command);
    }
    EXPECT_EQ(allows, denies) << catalogue.prefix;
    ASSERT_EQ(catalogue.sets.size(), 1u);
    EXPECT_EQ(catalogue.sets[0].identifier, "default");
  }
}

TEST(ShellAccess, CommandsTheRuntimeImplementsAreGrantedAndSetTitleIsNot) {
  const char* granted[] = {"core:app|name",
                           "core:app|version",
                           "core:app|identifier",
                           "core:event|listen",
                           "core:event|unlisten",
                           "core:event|emit",
                           "core:event|emit_to",
                           "core:window|title",
                           "core:window|inner_size",
                           "core:window|is_maximized",
                           "core:window|internal_toggle_maximize",
                           "core:webview|internal_toggle_devtools"};
  for (const char* command : granted) EXPECT_TRUE(rules().permitted.contains(command)) << command;

  // Shows that set_title is a known core permission, so its absence from the permitted commands
  // below comes from not being granted and not from a misspelt name.
  bool in_catalogue = false;
  for (const auto& catalogue : core_catalogues()) {
    for (const auto& permission : catalogue.permissions) {
      // Reading the first command needs a non-empty list; the pairing test above requires exactly
      // one command per core permission.
      if (permission.commands[0] == "core:window|set_title") in_catalogue = true;
    }
  }
  EXPECT_TRUE(in_catalogue) << "set_title is offered by the runtime";
  const char* withheld[] = {"core:window|set_title",       "core:window|set_size",
                            "core:window|close",           "core:window|create",
                            "core:webview|create_webview", "core:webview|set_webview_size"};
  for (const char* command : withheld) EXPECT_FALSE(rules().permitted.contains(command)) << command;
}

// Runs the full product of 16 origins, 4 windows and 14 commands, 896 decisions in all. Only 40
// are admitted: 5 trusted origins, times the main window, times 8 granted commands. A new row in
// any table is crossed with the other two automatically.
TEST(ShellAccess, DecisionOverOriginsWindowsAndCommands) {
  // Trusted remote origins use https on the default port, carry no user name or password, and name
  // the application host or a subdomain at any depth. The wildcard needs a dot before the domain,
  // which is why both velko.test and evilvelko.test are refused.
  struct Origin {
    CallOrigin origin;
    bool trusted;
    const char* why;
  } origins[] = {
      {{true, ""}, true, "built-in page"},
      {{false, "https://app.velko.test"}, true, "application host"},
      {{false, "https://a.b.c.velko.test"}, true, "deep subdomain"},
      {{false, "https://APP.velko.test"}, true, "upper-case host is canonicalised"},
      {{false, "https://app.velko.test:443"}, true, "explicit default port"},
      {{false, "http://app.velko.test"}, false, "plain http"},
      {{false, "https://velko.test"}, false, "bare platform domain"},
      {{false, "https://evilvelko.test"}, false, "lookalike without the dot"},
      {{false, "https://app.velko.test.evil.test"}, false, "platform domain as a prefix"},
      {{false, "https://other.test"}, false, "other domain"},
      {{false, "https://app.velko.test:8443"}, false, "non-default port"},
      {{false, "https://app.velko.test."}, false, "trailing-dot host"},
      {{false, "https://u@app.velko.test"}, false, "user name on the application host"},
      {{false, "https://:p@x.velko.test"}, false, "password on a subdomain"},
      {{false, "null"}, false, "opaque origin"},
      {{false, ""}, false, "no origin"},
  };
  // Labels must match whole and in the same case: "Main" and "main2" are both refused.
  const char* windows[] = {"main", "other", "Main", "main2"};
  // Names are compared exactly, unlike hosts, whose case is folded. A different case, a trailing
  // space, a missing last letter or an added suffix makes a name unknown, and an unknown name is
  // refused.
  struct Command {
    const char* name;
    bool granted;
  } commands[] = {
      {"tts_available", true},
      {"tts_speak", true},
      {"tts_stop", true},
      {"velko_update_begin", true},
      {"velko_update_chunk", true},
      {"velko_update_install", true},
      {"core:window|title", true},
      {"core:event|listen", true},
      {"core:window|set_title", false},
      {"tts_speak_now", false},
      {"TTS_SPEAK", false},
      {"tts_speak ", false},
      {"tts_spea", false},
      {"", false},
  };
  for (const Origin& o : origins) {
    for (const char* window : windows) {
      for (const Command& c : commands) {
        // All three conditions must hold together; a granted command from a trusted origin is
        // still refused in another window.
        const bool expected = o.trusted && std::string_view(window) == "main" && c.granted;
        acl::CallContext call{c.name, window, window, o.origin};
        EXPECT_EQ(acl::decide(rules(), call), expected)
            << o.why << " (" << o.origin.origin << "), window " << window << ", command '" << c.name << "'";
      }
    }
  }
}

TEST(ShellAccess, AdmittedCallsGetOnlyTheMatchingEntry) {
  struct Case {
    CallOrigin origin;
    const char* entry;  // nullptr: the local entry
  } cases[] = {
      {{true, ""}, nullptr},
      {{false, "https://app.velko.test"}, "https://app.velko.test"},
      {{false, "https://x.velko.test"}, "https://*.velko.test"},
  };
  for (const Case& c : cases) {
    // One command is enough here, since the resolved rules give every permitted command the same
    // three entries.
    auto kept = acl::matching_entries(rules(), acl::CallContext{"tts_speak", "main", "main", c.origin});
    // The application host lies inside the platform domain, so it matches both remote entries.
    const std::size_t expected_count = std::string_view(c.origin.origin) == "https://app.velko.test" ? 2 : 1;
    // Guards the access to the first kept entry. For the application host that first entry is the
    // exact one, because matches stay in resolved order with the wildcard after it.
    ASSERT_EQ(kept.size(), expected_count) << c.origin.origin;
    if (c.entry) {
      EXPECT_EQ(kept[0]->context.remote->text(), c.entry);
    } else {
      EXPECT_TRUE(kept[0]->context.local);
    }
  }
}

// The overload without arguments takes its hosts from the build, so the origins are put together
// from the same macros. The two macros must differ: with equal values both calls would be
// identical, yet one is expected to pass and the other to fail.
TEST(ShellAccess, BuildTimeHostAndDomainFeedTheDefaultRules) {
  const acl::AccessRules built = shell_access_rules();
  const CallOrigin app{false, std::string("https://") + VELKO_APP_HOST};
  const CallOrigin bare{false, std::string("https://") + VELKO_PLATFORM_DOMAIN};
  EXPECT_TRUE(acl::decide(built, acl::CallContext{"tts_speak", "main", "main", app}));
  EXPECT_FALSE(acl::decide(built, acl::CallContext{"tts_speak", "main", "main", bare}));
}

// The space makes the platform domain invalid as a host. The result then carries an error in place
// of rules, and its text must name the capability that could not be resolved. The error is read
// only after the check that no value is present.
TEST(ShellAccess, MalformedHostIsReportedNotResolved) {
  auto result = try_shell_access_rules("app.velko.test", "bad domain.test");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("panel-access"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace velko
