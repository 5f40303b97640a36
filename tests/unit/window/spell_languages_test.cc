/*
 * Checks how a user's locale names are turned into the spell-checking dictionaries to use.
 * dictionary_tag reduces one name to a language or language_COUNTRY tag, and spell_languages
 * matches an ordered list of names against the installed dictionaries. Both take all their input
 * as arguments, so each table row stands alone and no dictionary has to be present to run it.
 */
#include "window/spell_languages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velko {
namespace {

using Names = std::vector<std::string>;

// Encoding and @modifier are dropped, a hyphen becomes an underscore and case is normalised. A
// malformed country spoils the whole name: "de_1" gives an empty tag, not "de".
TEST(SpellLanguages, LocaleNamesBecomeDictionaryTags) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"de_DE.UTF-8", "de_DE"},
      {"de_DE", "de_DE"},
      {"de.UTF-8", "de"},
      {"de", "de"},
      {"fa_IR.UTF-8", "fa_IR"},
      {"sr_RS@latin", "sr_RS"},
      {"ca_ES.UTF-8@valencia", "ca_ES"},
      {"pt-br", "pt_BR"},
      {"EN_us", "en_US"},
      {"ast_ES", "ast_ES"},
      {"C", ""},
      {"C.UTF-8", ""},
      {"POSIX", ""},
      {"", ""},
      {"1234", ""},
      {"de_1", ""},
      {"x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(dictionary_tag(c.name), c.want) << c.name;
}

// A bare language or a missing country falls back to one installed country, so de_DE with de_AT
// and de_CH installed yields de_AT alone. Once en_GB and en_US have matched, the trailing "en"
// must not pull in en_AU.
TEST(SpellLanguages, UserLanguagesWithADictionaryComeFirstInTheUsersOrder) {
  struct Case {
    const char* what;
    Names locale;
    Names installed;
    Names want;
  } cases[] = {
      {"German locale, German dictionary",
       {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"},
       {"de_DE", "en_US"},
       {"de_DE"}},
      {"two languages in the user's order",
       {"fa_IR", "fa", "de_DE", "de", "C"},
       {"de_DE", "en_US", "fa_IR"},
       {"fa_IR", "de_DE"}},
      {"only the bare language is installed", {"de_DE", "de", "C"}, {"de", "en_US"}, {"de"}},
      {"another country of the language", {"de_DE", "de", "C"}, {"de_AT", "de_CH", "en_US"}, {"de_AT"}},
      {"two countries the user names",
       {"en_GB", "en_US", "en", "C"},
       {"en_AU", "en_GB", "en_US"},
       {"en_GB", "en_US"}},
      {"a named country that is missing is not added twice", {"en_GB", "en_US", "C"}, {"en_US"}, {"en_US"}},
      {"languages without a dictionary are left out",
       {"fa_IR", "fa", "de_DE", "C"},
       {"de_DE", "en_US"},
       {"de_DE"}},
  };
  for (const auto& c : cases) EXPECT_EQ(spell_languages(c.locale, c.installed), c.want) << c.what;
}

// The fallback prefers en_US, then takes bare "en" or another English. With nothing installed it
// still answers en_US, so callers can receive a tag that is not in the installed list.
TEST(SpellLanguages, EnglishWhenNoneOfTheUsersLanguagesHasADictionary) {
  struct Case {
    const char* what;
    Names locale;
    Names installed;
    Names want;
  } cases[] = {
      {"C locale", {"C.UTF-8", "C"}, {"en_US"}, {"en_US"}},
      {"Persian without a Persian dictionary",
       {"fa_IR.UTF-8", "fa_IR", "fa", "C"},
       {"de_DE", "en_US"},
       {"en_US"}},
      {"bare English only", {"C"}, {"en"}, {"en"}},
      {"some other English", {"C"}, {"de_DE", "en_GB"}, {"en_GB"}},
      {"nothing installed at all", {"fa_IR", "C"}, {}, {"en_US"}},
      {"no locale names", {}, {"en_US", "de_DE"}, {"en_US"}},
  };
  for (const auto& c : cases) EXPECT_EQ(spell_languages(c.locale, c.installed), c.want) << c.what;
}

}  // namespace
}  // namespace velko
