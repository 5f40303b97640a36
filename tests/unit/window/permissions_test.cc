/*
 * A fixed table gives every permission kind one rule for trusted pages and one for foreign pages,
 * and the tests follow that rule through to a decision, a query state and a prompt. Deciding
 * combines the rules of all requested kinds with the answers remembered for the page's origin; a
 * query does the same for one permission name without asking. Kinds left open go to the prompt,
 * whose texts pass through a translation function. The catalogue used here records its lookups in
 * a set shared between tests, so each test that reads the set clears it first.
 */
#include "window/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace velko::permissions {
namespace {

constexpr const char* kPanel = "https://app.velko.test";

// Every kind, for a trusted and a foreign page, with what the table must say.
struct Row {
  Kind kind;
  Rule trusted;
  Rule foreign;
} const kExpected[] = {
    {Kind::notifications, Rule::grant, Rule::refuse},
    {Kind::geolocation, Rule::ask, Rule::refuse},
    {Kind::camera, Rule::ask, Rule::refuse},
    {Kind::microphone, Rule::ask, Rule::refuse},
    {Kind::display_capture, Rule::ask, Rule::refuse},
    {Kind::media_key_system, Rule::refuse, Rule::refuse},
    {Kind::pointer_lock, Rule::refuse, Rule::refuse},
    {Kind::website_data_access, Rule::refuse, Rule::refuse},
    {Kind::clipboard_read, Rule::refuse, Rule::refuse},
    {Kind::device_info, Rule::refuse, Rule::refuse},
    {Kind::other, Rule::refuse, Rule::refuse},
};

TEST(PermissionTable, EveryKindHasItsRuleForTrustedAndForeignPages) {
  // A kind added to the table without a row in kExpected stops the test here, so its rule cannot
  // go unchecked.
  ASSERT_EQ(table().size(), std::size(kExpected));
  for (const Row& row : kExpected) {
    EXPECT_EQ(rule(row.kind, true), row.trusted) << entry(row.kind).id;
    EXPECT_EQ(rule(row.kind, false), row.foreign) << entry(row.kind).id;
  }
}

TEST(PermissionTable, RowsFollowTheKindsAndEachSaysWhyAndWhatIsWanted) {
  std::set<std::string_view> ids, names;
  for (std::size_t i = 0; i < table().size(); ++i) {
    const Entry& row = table()[i];
    // A row's position must equal the numeric value of its kind. Inserting a kind in the middle of
    // the enum therefore means inserting its row at the same place.
    EXPECT_EQ(static_cast<std::size_t>(row.kind), i) << row.id;
    // Addresses are compared, not contents: the lookup has to return the table's own row.
    EXPECT_EQ(&entry(row.kind), &row) << row.id;
    EXPECT_FALSE(row.why.empty()) << row.id;
    EXPECT_FALSE(row.wants.empty()) << row.id;
    EXPECT_TRUE(ids.insert(row.id).second) << "duplicate id " << row.id;
    // Kinds that the Permissions API has no name for leave it empty, and several may do so; only
    // real names must be unique.
    if (!row.name.empty()) {
      EXPECT_TRUE(names.insert(row.name).second) << "duplicate name " << row.name;
    }
    // A foreign page never gets more than a trusted one, and is never the one to ask.
    EXPECT_NE(row.foreign, Rule::ask) << row.id;
    // Ask is already ruled out for foreign pages above, so this excludes the remaining case, a
    // grant to a foreign page where a trusted one is refused.
    if (row.trusted == Rule::refuse) {
      EXPECT_EQ(row.foreign, Rule::refuse) << row.id;
    }
  }
}

// Names match exactly, including case: "Geolocation" falls to Kind::other. That kind is refused
// for every page, so a name nobody mapped ends in a denial.
TEST(PermissionTable, NamesOfThePermissionsApiMapToKindsAndTheRestToOther) {
  struct Case {
    const char* name;
    Kind kind;
  } cases[] = {
      {"notifications", Kind::notifications},
      {"geolocation", Kind::geolocation},
      {"camera", Kind::camera},
      {"microphone", Kind::microphone},
      {"display-capture", Kind::display_capture},
      {"storage-access", Kind::website_data_access},
      {"clipboard-read", Kind::clipboard_read},
      {"push", Kind::other},
      {"screen-wake-lock", Kind::other},
      {"midi", Kind::other},
      {"Geolocation", Kind::other},
      {"", Kind::other},
  };
  for (const Case& c : cases) EXPECT_EQ(kind_of_name(c.name), c.kind) << c.name;
}

TEST(PermissionVerdict, EachKindAloneFollowsTheTableForTrustedAndForeignPages) {
  // With no answers stored, a rule of ask has to surface as a question instead of being settled by
  // an earlier reply.
  const Answers none;
  for (const Row& row : kExpected) {
    for (bool trusted : {true, false}) {
      const Kind kinds[] = {row.kind};
      const Verdict verdict = decide(kinds, trusted, kPanel, none);
      switch (trusted ? row.trusted : row.foreign) {
        case Rule::grant:
          EXPECT_EQ(verdict.action, Verdict::Action::allow) << entry(row.kind).id << " trusted=" << trusted;
          break;
        case Rule::refuse:
          EXPECT_EQ(verdict.action, Verdict::Action::deny) << entry(row.kind).id << " trusted=" << trusted;
          break;
        case Rule::ask:
          EXPECT_EQ(verdict.action, Verdict::Action::ask) << entry(row.kind).id << " trusted=" << trusted;
          EXPECT_EQ(verdict.ask, std::vector<Kind>{row.kind});
          break;
      }
    }
  }
}

// A stored yes settles its kind and drops it from the question: with geolocation allowed and
// microphone open, only microphone is asked. A stored no denies the whole request. Answers do not
// carry over to another origin, even under the same domain, and a request naming no kind is
// denied.
TEST(PermissionVerdict, AnswersAreKeptPerOriginAndKindAndForeignPagesNeverProfitFromThem) {
  Answers answers;
  answers.remember(kPanel, Kind::geolocation, true);
  answers.remember(kPanel, Kind::camera, false);
  struct Case {
    std::vector<Kind> kinds;
    bool trusted;
    const char* origin;
    Verdict::Action action;
    std::vector<Kind> ask;
  } cases[] = {
      {{Kind::geolocation}, true, kPanel, Verdict::Action::allow, {}},
      {{Kind::camera}, true, kPanel, Verdict::Action::deny, {}},
      {{Kind::microphone}, true, kPanel, Verdict::Action::ask, {Kind::microphone}},
      {{Kind::geolocation}, true, "https://deep.sub.velko.test", Verdict::Action::ask, {Kind::geolocation}},
      // The same origin text on a page the scope does not trust is still refused.
      {{Kind::geolocation}, false, kPanel, Verdict::Action::deny, {}},
      // A request for several kinds: one refusal denies it, the open ones are asked together.
      {{Kind::camera, Kind::microphone}, true, kPanel, Verdict::Action::deny, {}},
      {{Kind::microphone, Kind::display_capture},
       true,
       kPanel,
       Verdict::Action::ask,
       {Kind::microphone, Kind::display_capture}},
      {{Kind::geolocation, Kind::microphone}, true, kPanel, Verdict::Action::ask, {Kind::microphone}},
      {{Kind::notifications, Kind::geolocation}, true, kPanel, Verdict::Action::allow, {}},
      {{Kind::geolocation, Kind::pointer_lock}, true, kPanel, Verdict::Action::deny, {}},
      {{}, true, kPanel, Verdict::Action::deny, {}},
  };
  for (const Case& c : cases) {
    const Verdict verdict = decide(c.kinds, c.trusted, c.origin, answers);
    EXPECT_EQ(verdict.action, c.action)
        << c.origin << " trusted=" << c.trusted << " kinds=" << c.kinds.size();
    // Vectors compare in order, so the kinds to ask must come out in the sequence they were
    // requested.
    EXPECT_EQ(verdict.ask, c.ask) << c.origin << " trusted=" << c.trusted << " kinds=" << c.kinds.size();
  }
  answers.remember(kPanel, Kind::geolocation, false);
  // An empty optional does not equal false, so this tells a remembered refusal apart from having
  // no answer, which the next line checks.
  EXPECT_EQ(answers.find(kPanel, Kind::geolocation), false) << "a later answer replaces the earlier one";
  EXPECT_EQ(answers.find(kPanel, Kind::microphone), std::nullopt);
}

// The result depends on rule and answer together. Notifications are granted by rule alone,
// geolocation only through the stored yes, and camera stays at prompt because nothing is stored.
// For a foreign page the stored yes for geolocation changes nothing.
TEST(PermissionQuery, ForetellsWhatARequestOfEachNameWouldGet) {
  Answers answers;
  answers.remember(kPanel, Kind::geolocation, true);
  answers.remember(kPanel, Kind::microphone, false);
  struct Case {
    const char* name;
    bool trusted;
    State state;
  } cases[] = {
      {"notifications", true, State::granted},
      {"notifications", false, State::denied},
      {"geolocation", true, State::granted},
      {"geolocation", false, State::denied},
      {"camera", true, State::prompt},
      {"camera", false, State::denied},
      {"microphone", true, State::denied},
      {"microphone", false, State::denied},
      {"display-capture", true, State::prompt},
      {"display-capture", false, State::denied},
      {"storage-access", true, State::denied},
      {"clipboard-read", true, State::denied},
      {"push", true, State::denied},
      {"screen-wake-lock", true, State::denied},
      {"", true, State::denied},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query_state(c.name, c.trusted, kPanel, answers), c.state) << c.name << " trusted=" << c.trusted;
  }
  EXPECT_EQ(query_state("geolocation", true, "https://x.velko.test", answers), State::prompt)
      << "another origin has not been asked";
}

// The same phrase has to fit both after "wants to" and after "Allow ... to". Several phrases are
// joined with commas, and with "and" before the last.
TEST(PermissionPrompt, NamesTheOriginAndEveryKindAsked) {
  const Kind one[] = {Kind::geolocation};
  const Prompt single = prompt_for(kPanel, one);
  EXPECT_EQ(single.title, "https://app.velko.test wants to know your location");
  EXPECT_EQ(single.question, "Allow https://app.velko.test to know your location?");
  EXPECT_FALSE(single.detail.empty());
  const Kind three[] = {Kind::camera, Kind::microphone, Kind::display_capture};
  EXPECT_EQ(prompt_for(kPanel, three).question,
            "Allow https://app.velko.test to use your camera, use your microphone and see your screen?");
}

// A catalogue for the prompt's texts, as gettext answers: the translation, or
// the text itself when there is none. Every text looked up is recorded.
std::set<std::string>& looked_up() {
  // Static, so the recorded texts outlive a single test and build up until someone clears them.
  static std::set<std::string> texts;
  return texts;
}

// The argument must not be null, as it is turned into a std::string. A translation points into the
// static map, which is never changed, so the pointer stays valid; without a translation the
// caller's own pointer comes back.
const char* persian(const char* english) {
  static const std::map<std::string, std::string> catalogue = {
      {"%s wants to %s", "%s می‌خواهد %s"},
      {"Allow %s to %s?", "به %s اجازه می‌دهید %s؟"},
      {"%s and %s", "%s و %s"},
      {"%s, %s", "%s، %s"},
      {"use your camera", "از دوربین شما استفاده کند"},
      {"use your microphone", "از میکروفون شما استفاده کند"},
      {"see your screen", "صفحهٔ نمایش شما را ببیند"},
      {"know your location", "مکان شما را بداند"},
      {"Your answer is remembered until the program closes.",
       "پاسخ شما تا بسته شدن برنامه به خاطر سپرده می‌شود."},
  };
  // Recorded before the search, so texts without a translation are seen too. The check over every
  // kind relies on this, because the catalogue translates only some of the phrases.
  looked_up().insert(english);
  auto it = catalogue.find(english);
  return it == catalogue.end() ? english : it->second.c_str();
}

TEST(PermissionPrompt, EveryTextComesFromTheCatalogueAndTheOriginIsIsolatedRightToLeft) {
  looked_up().clear();
  const Wording wording{persian, TextDirection::right_to_left};
  const Kind three[] = {Kind::camera, Kind::microphone, Kind::display_capture};
  const Prompt prompt = prompt_for(kPanel, three, wording);
  const std::string origin = "\u2068https://app.velko.test\u2069";
  // The joined phrases carry no isolation marks: they are translated text running in the
  // sentence's own direction, and only the origin is foreign to it.
  const std::string wants =
      "از دوربین شما استفاده کند، از میکروفون شما استفاده کند و صفحهٔ نمایش شما را ببیند";
  EXPECT_EQ(prompt.title, origin + " می‌خواهد " + wants);
  EXPECT_EQ(prompt.question, "به " + origin + " اجازه می‌دهید " + wants + "؟");
  EXPECT_EQ(prompt.detail,
            "پاسخ شما تا بسته شدن برنامه به خاطر سپرده می‌شود.");
  // The whole set is compared, so an extra lookup fails as well as a missing one. Texts used in
  // both title and question count once.
  EXPECT_EQ(looked_up(), (std::set<std::string>{"%s wants to %s", "Allow %s to %s?", "%s and %s", "%s, %s",
                                                "use your camera", "use your microphone", "see your screen",
                                                "Your answer is remembered until the program closes."}));
  // Left to right, the same catalogue's words with the origin as it is.
  const Kind one[] = {Kind::geolocation};
  EXPECT_EQ(prompt_for(kPanel, one, Wording{persian, TextDirection::left_to_right}).question,
            "به https://app.velko.test اجازه می‌دهید مکان شما را بداند؟");
}

TEST(PermissionPrompt, EveryKindSaysWhatThePageWantsThroughTheCatalogue) {
  for (const Entry& row : table()) {
    // Without clearing for each row, a phrase recorded for an earlier kind could satisfy the check
    // below.
    looked_up().clear();
    const Kind kinds[] = {row.kind};
    (void)prompt_for(kPanel, kinds, Wording{persian, TextDirection::right_to_left});
    EXPECT_TRUE(looked_up().contains(std::string(row.wants))) << row.id;
  }
}

}  // namespace
}  // namespace velko::permissions
