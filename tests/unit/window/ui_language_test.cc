/*
 * Checks how the interface language and its text direction are derived from a gettext catalogue
 * header and a locale name. catalogue_language reads the header's Language field, locale_language
 * cuts a locale name down to its language, and language_direction maps a language to a direction.
 * ui_language is tested as the combination of these, and direction_attribute gives the text form
 * of the direction.
 */
#include "window/ui_language.h"

#include <gtest/gtest.h>

#include <string>

namespace velko {
namespace {

// Language is deliberately not the first field, so the lookup has to get past an earlier line to
// find it.
constexpr const char* kPersianHeader =
    "Project-Id-Version: velko-workspace-admin\nLanguage: fa\nMIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=2; plural=(n > 1);\n";

// The language part ends at an underscore, hyphen, dot or @ and comes back in lower case. It must
// consist of letters: "1a_b" gives an empty string, as do C and POSIX.
TEST(UiLanguage, LocaleNamesGiveTheirLanguagePart) {
  struct Case {
    const char* locale;
    const char* language;
  } cases[] = {
      {"fa_IR.UTF-8", "fa"},
      {"fa_IR.utf8@calendar", "fa"},
      {"fa", "fa"},
      {"fa-IR", "fa"},
      {"de_DE@euro", "de"},
      {"ckb_IQ.UTF-8", "ckb"},
      {"C", ""},
      {"C.UTF-8", ""},
      {"POSIX", ""},
      {"", ""},
      {"EN_us", "en"},
      {"1a_b", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(locale_language(c.locale), c.language) << c.locale;
}

// The language code is compared whole, not by prefix, so "far" and "f" do not count as "fa". A
// full locale name is accepted too, and an empty one falls back to left to right.
TEST(UiLanguage, RightToLeftOnlyForTheLanguagesWrittenThatWay) {
  struct Case {
    const char* language;
    TextDirection direction;
  } cases[] = {
      {"fa", TextDirection::right_to_left}, {"fa_IR.UTF-8", TextDirection::right_to_left},
      {"ar", TextDirection::right_to_left}, {"he", TextDirection::right_to_left},
      {"ur", TextDirection::right_to_left}, {"ckb", TextDirection::right_to_left},
      {"en", TextDirection::left_to_right}, {"de", TextDirection::left_to_right},
      {"", TextDirection::left_to_right},   {"far", TextDirection::left_to_right},
      {"f", TextDirection::left_to_right},  {"ku", TextDirection::left_to_right},
  };
  for (const Case& c : cases) EXPECT_EQ(language_direction(c.language), c.direction) << c.language;
}

// The field name has to match from the start of a line, or X-Language would be taken for Language.
// Blanks and the carriage return around the value are trimmed, and the country is cut off.
TEST(UiLanguage, CatalogueHeaderNamesTheLanguage) {
  EXPECT_EQ(catalogue_language(kPersianHeader), "fa");
  EXPECT_EQ(catalogue_language("Language:  fa_IR \r\n"), "fa");
  EXPECT_EQ(catalogue_language("X-Language: fa\nContent-Type: text/plain\n"), "");
  EXPECT_EQ(catalogue_language(""), "");
}

// An empty header means no catalogue was found, so the result is English whatever the locale says.
// A header that lacks a Language field still proves there is a catalogue, and only then does the
// locale decide; the C locale names no language, so that row ends at English.
TEST(UiLanguage, TextsAndLayoutFollowTheCatalogueGettextFoundNotTheLocaleAlone) {
  struct Case {
    const char* what;
    const char* header;
    const char* locale;
    UiLanguage expected;
  } cases[] = {
      {"Persian catalogue", kPersianHeader, "fa_IR.UTF-8", {"fa", TextDirection::right_to_left}},
      // LANGUAGE can pick a catalogue other than the locale's language.
      {"Persian catalogue under another locale",
       kPersianHeader,
       "de_DE.UTF-8",
       {"fa", TextDirection::right_to_left}},
      // A Persian locale without the catalogue shows English, left to right.
      {"no catalogue", "", "fa_IR.UTF-8", {"en", TextDirection::left_to_right}},
      {"C locale", "", "C.UTF-8", {"en", TextDirection::left_to_right}},
      {"header without a language",
       "Content-Type: text/plain; charset=UTF-8\n",
       "fa_IR.UTF-8",
       {"fa", TextDirection::right_to_left}},
      {"header without a language in the C locale",
       "Content-Type: text/plain\n",
       "C",
       {"en", TextDirection::left_to_right}},
  };
  for (const Case& c : cases) EXPECT_EQ(ui_language(c.header, c.locale), c.expected) << c.what;
}

TEST(UiLanguage, DirectionAttributeValues) {
  EXPECT_EQ(direction_attribute(TextDirection::right_to_left), "rtl");
  EXPECT_EQ(direction_attribute(TextDirection::left_to_right), "ltr");
}

}  // namespace
}  // namespace velko
