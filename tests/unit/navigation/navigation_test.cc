/*
 * Checks the rules that decide where an address may be shown, using tables of addresses and
 * expected answers. The steps build on one another: an address is reduced to its origin, a
 * predicate on that origin tells the panel from other sites, and the resulting class together with
 * the kind of request selects an outcome. The origin bar, the way back to the panel and the copy
 * command take the same predicate, so they share one idea of the panel. The last table judges who
 * may open the built-in page, from the current document and the target alone.
 */
#include "navigation/navigation.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "runtime/ipc.h"

namespace velko::navigation {
namespace {

// A stand-in for the access rules' trusted pages: the built-in pages and one
// https origin. The shell's real predicate is checked against these addresses
// in the bridge tests.
bool panel_scope(const CallOrigin& origin) {
  // The origin is compared as an exact string, so this works only on origins already normalised by
  // document_origin: lower-case host, default port dropped, no path or user info. Built-in pages
  // pass on the flag alone, whatever their origin text.
  return origin.local || origin.origin == "https://app.velko.test";
}

TEST(Navigation, DocumentOriginIsWhatTheAccessRulesSee) {
  struct Case {
    const char* uri;
    // True just for the shell's own asset scheme; the panel's https pages are trusted by their
    // origin and not by this flag.
    bool local;
    const char* origin;
  } cases[] = {
      {"velko://localhost/index.html", true, "velko://localhost"},
      {"VELKO://localhost/error.html", true, "velko://localhost"},
      {"https://app.velko.test/app/x?y=1#z", false, "https://app.velko.test"},
      {"https://APP.velko.test:443/", false, "https://app.velko.test"},
      {"http://app.velko.test/", false, "http://app.velko.test"},
      {"https://id.example.test:8443/login", false, "https://id.example.test:8443"},
      {"blob:https://app.velko.test/5f0c", false, "https://app.velko.test"},
      {"blob:null/5f0c", false, "null"},
      {"about:blank", false, "null"},
      {"data:text/html,hi", false, "null"},
      {"mailto:a@b.test", false, "null"},
      {"not a url", false, "null"},
  };
  // The address is streamed into each failure because one loop serves the whole table; without it
  // a failure would not tell its row.
  for (const Case& c : cases) {
    const CallOrigin origin = document_origin(c.uri);
    EXPECT_EQ(origin.local, c.local) << c.uri;
    EXPECT_EQ(origin.origin, c.origin) << c.uri;
  }
}

TEST(Navigation, ClassifyTellsPanelForeignDesktopAndUnshowableAddressesApart) {
  struct Case {
    const char* uri;
    Address address;
  } cases[] = {
      {"velko://localhost/index.html", Address::panel},
      {"https://app.velko.test/app/workspace-admin?standalone=1", Address::panel},
      {"https://app.velko.test:443/", Address::panel},
      {"http://app.velko.test/", Address::foreign_web},
      {"https://app.velko.test:8443/", Address::foreign_web},
      {"https://evilvelko.test/", Address::foreign_web},
      {"https://app.velko.test.evil.test/", Address::foreign_web},
      {"https://user@app.velko.test/", Address::panel},
      {"HTTPS://ID.EXAMPLE.TEST/login", Address::foreign_web},
      {"", Address::local_document},
      {"about:blank", Address::local_document},
      {"about:srcdoc", Address::local_document},
      {"blob:https://app.velko.test/5f0c", Address::local_document},
      {"data:text/html,<p>hi", Address::data},
      {"mailto:someone@example.test?subject=x", Address::desktop},
      {"MAILTO:someone@example.test", Address::desktop},
      {"tel:+4930123456", Address::desktop},
      {"sms:+4930123456?body=x", Address::desktop},
      {"file:///etc/passwd", Address::unshowable},
      {"zoommtg://zoom.us/join?confno=1", Address::unshowable},
      {"ftp://files.example.test/", Address::unshowable},
      {"javascript:alert(1)", Address::unshowable},
      {"https://", Address::unshowable},
      {"no scheme at all", Address::unshowable},
  };
  for (const Case& c : cases) EXPECT_EQ(classify(c.uri, panel_scope), c.address) << c.uri;
}

// The rows cover each pairing of the three requests with the six address classes, 18 in all. The
// two window requests differ in a single class: a foreign page goes to the browser when the user
// asks and to a pop-up when a script does. The list is written by hand, so a new request or
// address class needs its own rows here.
TEST(Navigation, EveryRequestAndAddressLeadsToItsOutcome) {
  struct Case {
    Request request;
    Address address;
    Outcome outcome;
  } cases[] = {
      {Request::navigation, Address::panel, Outcome::stay},
      // Sign-in through an identity provider passes through other sites in the window itself.
      {Request::navigation, Address::foreign_web, Outcome::stay},
      {Request::navigation, Address::local_document, Outcome::stay},
      {Request::navigation, Address::data, Outcome::stay},
      {Request::navigation, Address::desktop, Outcome::scheme_handler},
      {Request::navigation, Address::unshowable, Outcome::ignore},
      {Request::user_window, Address::panel, Outcome::popup},
      {Request::user_window, Address::foreign_web, Outcome::browser},
      {Request::user_window, Address::local_document, Outcome::popup},
      {Request::user_window, Address::data, Outcome::ignore},
      {Request::user_window, Address::desktop, Outcome::scheme_handler},
      {Request::user_window, Address::unshowable, Outcome::ignore},
      {Request::script_window, Address::panel, Outcome::popup},
      // A sign-in pop-up of another site needs window.opener: it stays with the shell.
      {Request::script_window, Address::foreign_web, Outcome::popup},
      {Request::script_window, Address::local_document, Outcome::popup},
      {Request::script_window, Address::data, Outcome::ignore},
      {Request::script_window, Address::desktop, Outcome::scheme_handler},
      {Request::script_window, Address::unshowable, Outcome::ignore},
  };
  for (const Case& c : cases) {
    // A row has no text of its own, so the pair is printed as numbers to identify it.
    EXPECT_EQ(decide(c.request, c.address), c.outcome)
        << "request " << static_cast<int>(c.request) << " address " << static_cast<int>(c.address);
  }
}

TEST(Navigation, OriginBarShowsTheRealOriginOfForeignPagesAndAlwaysInPopups) {
  struct Case {
    const char* uri;
    bool popup;
    // No value means that no bar is shown, which is different from a bar with an empty text.
    std::optional<OriginBar> bar;
  } cases[] = {
      {"https://app.velko.test/app/workspace-admin", false, std::nullopt},
      {"velko://localhost/index.html", false, std::nullopt},
      {"about:blank", false, std::nullopt},
      {"https://id.example.test/login?next=https://app.velko.test/", false,
       OriginBar{"https://id.example.test", false}},
      // A look-alike host is shown as the parser spells it, path and user info left out.
      {"https://app.velko.test.evil.test/app/workspace-admin", false,
       OriginBar{"https://app.velko.test.evil.test", false}},
      {"https://app.velko.test@evil.test/", false, OriginBar{"https://evil.test", false}},
      {"https://xn--pple-43d.test/", false, OriginBar{"https://xn--pple-43d.test", false}},
      {"https://аpple.test/", false, OriginBar{"https://xn--pple-43d.test", false}},
      {"http://app.velko.test/", false, OriginBar{"http://app.velko.test", true}},
      {"http://other.example.test:8080/x", false, OriginBar{"http://other.example.test:8080", true}},
      {"blob:https://evil.test/5f0c", false, OriginBar{"https://evil.test", false}},
      {"blob:https://app.velko.test/5f0c", false, std::nullopt},
      {"https://app.velko.test/app/x", true, OriginBar{"https://app.velko.test", false}},
      {"https://id.example.test/login", true, OriginBar{"https://id.example.test", false}},
      {"http://id.example.test/login", true, OriginBar{"http://id.example.test", true}},
      {"velko://localhost/index.html", true, OriginBar{"velko://localhost", false}},
      {"", true, OriginBar{"about:blank", false}},
      {"about:blank", true, OriginBar{"about:blank", false}},
      {"data:text/html,<p>hi", true, OriginBar{"data:", false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(origin_bar(c.uri, c.popup, panel_scope), c.bar) << c.uri << " popup=" << c.popup;
}

TEST(Navigation, BackToThePanelFindsTheNearestPanelEntry) {
  struct Case {
    // Ordered from the nearest entry to the farthest; a reversed list would lead to the oldest
    // panel page.
    std::vector<std::string> back;
    // A zero-based index into the list. Index 0 is a valid target, so it must be told apart from
    // no value, which means that no entry belongs to the panel.
    std::optional<std::size_t> target;
  } cases[] = {
      {{}, std::nullopt},
      {{"https://app.velko.test/app/x"}, 0},
      {{"https://id.example.test/a", "https://id.example.test/b", "https://app.velko.test/app/x"}, 2},
      {{"https://id.example.test/a", "velko://localhost/index.html", "https://app.velko.test/"}, 1},
      {{"http://app.velko.test/", "https://evil.test/"}, std::nullopt},
      {{"about:blank", "https://app.velko.test/"}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(back_to_panel(c.back, panel_scope), c.target) << c.back.size();
}

// The scheme alone decides, in any letter case, and no predicate is passed: the panel's own https
// address qualifies too. Keeping the panel out of the browser is therefore the work of classify
// and decide, not of this check.
TEST(Navigation, OnlyWebAddressesOpenInTheBrowser) {
  struct Case {
    const char* uri;
    bool browser;
  } cases[] = {
      {"https://id.example.test/", true},
      {"http://id.example.test/x", true},
      {"HTTPS://APP.velko.test/", true},
      {"mailto:a@b.test", false},
      {"file:///etc/passwd", false},
      {"velko://localhost/index.html", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(opens_in_browser(c.uri), c.browser) << c.uri;
}

// Several conditions must hold together: not a pop-up, an origin within the panel's scope, and an
// https page. The blob row shows why the origin alone is not enough: it carries the panel's origin
// but is no address that could be opened elsewhere.
TEST(Navigation, CopyPageAddressIsOfferedForThePanelsWebPagesOnly) {
  struct Case {
    const char* uri;
    bool popup;
    bool offered;
  } cases[] = {
      {"https://app.velko.test/app/workspace-admin?tab=members", false, true},
      {"https://app.velko.test/app/x", true, false},    // the pop-up's bar shows where it is
      {"https://id.example.test/login", false, false},  // the origin bar shows where it is
      {"https://app.velko.test.evil.test/app/", false, false},
      {"http://app.velko.test/", false, false},        // another origin than the panel's
      {"velko://localhost/index.html", false, false},  // the shell's own page: no web address
      {"blob:https://app.velko.test/5f0c", false, false},
      {"about:blank", false, false},
      {"", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(copies_page_address(c.uri, c.popup, panel_scope), c.offered) << c.uri << " popup=" << c.popup;
}

// Width and height are settled separately: a value of zero or less takes the default, the room
// then caps it, and the minimum of 100 comes last. For 500x400 in a room of 50x0 the width is
// capped to 50 and raised to 100, while the height stays 400. With the minimum applied before the
// cap, that width would end at 50.
TEST(Navigation, PopupSizeFollowsTheRequestElseIs800By600AndFitsTheScreen) {
  struct Case {
    int width, height;
    // Zero in one dimension means that its limit is unknown and sets no cap.
    WindowSize room;
    WindowSize size;
  } cases[] = {
      {0, 0, {}, {800, 600}},
      {500, 650, {}, {500, 650}},
      {500, 0, {}, {500, 600}},
      {0, 400, {}, {800, 400}},
      {-1, -1, {}, {800, 600}},
      {1, 2, {}, {100, 100}},
      {2000, 1500, {}, {2000, 1500}},
      {2000, 1500, {1920, 1050}, {1920, 1050}},
      {100000, 300, {1920, 1050}, {1920, 300}},
      {0, 0, {640, 480}, {640, 480}},
      {500, 400, {640, 480}, {500, 400}},
      {500, 400, {50, 0}, {100, 400}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(popup_size(c.width, c.height, c.room), c.size)
        << c.width << "x" << c.height << " in " << c.room.width << "x" << c.room.height;
  }
}

// The access rules judge a call by its window label, so a pop-up labelled "main" would be taken
// for the panel window. The fixed prefix rules that out for any number, zero included.
TEST(Navigation, PopupLabelsAreNeverThePanelWindowsLabel) {
  EXPECT_EQ(popup_label(1), "popup-1");
  EXPECT_EQ(popup_label(42), "popup-42");
  for (std::uint64_t n : {0u, 1u, 7u}) EXPECT_NE(popup_label(n), "main");
}

struct NavigationCase {
  // Also becomes the last part of the test's name, so it must be unique in the table and use only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // The document shown when the navigation is asked for; empty for a view that has loaded nothing
  // yet.
  std::string current;
  std::string target;
  bool allowed;
};

// Printed as the row's name, so the test's listed name stays the same from build to build.
// NOLINTNEXTLINE(readability-identifier-naming): the name GoogleTest looks for
void PrintTo(const NavigationCase& c, std::ostream* os) { *os << c.name; }

// A remote document must not reach the built-in page, which the access rules
// treat as the shell's own; the shell's first load and the page's own reloads must.
const NavigationCase kNavigationCases[] = {
    {"first_load_of_local_page", "", "velko://localhost/index.html", true},
    {"blank_view_to_local_page", "about:blank", "velko://localhost/index.html", true},
    {"local_page_reloads_itself", "velko://localhost/index.html", "velko://localhost/index.html", true},
    {"remote_panel_to_local_page_is_blocked", "https://app.velko.test/app", "velko://localhost/index.html",
     false},
    {"remote_page_with_upper_case_scheme_is_blocked", "http://127.0.0.1/", "VELKO://localhost/index.html",
     false},
    {"scheme_lookalike_is_not_the_asset_scheme", "https://x/", "velkox://localhost/", true},
    {"remote_to_remote_is_not_judged_here", "https://x/", "https://y/", true},
};

// Holds no state; it only gives the test below access to its table row.
class AssetNavigationTable : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(AssetNavigationTable, OnlyTheShellOrTheLocalPageOpensTheLocalPage) {
  const NavigationCase& c = GetParam();
  bool allowed = !ipc::is_asset_uri(c.target) || may_open_asset_from(c.current);
  EXPECT_EQ(allowed, c.allowed);
}

// The last argument names each instance after its row instead of its index, so inserting a row
// does not rename the tests that follow.
INSTANTIATE_TEST_SUITE_P(Navigations, AssetNavigationTable, ::testing::ValuesIn(kNavigationCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velko::navigation
