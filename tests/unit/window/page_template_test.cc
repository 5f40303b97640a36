/*
 * Page text is escaped for HTML, and named placeholders in double braces are replaced by escaped
 * values. The language and direction placeholders are filled from the UiLanguage argument, the
 * others from the list of pairs. Whatever cannot be matched to a value is left in the page as
 * written.
 */
#include "window/page_template.h"

#include <gtest/gtest.h>

#include <string>

namespace velko {
namespace {

const UiLanguage kPersian{"fa", TextDirection::right_to_left};
// The defaults must stay "en" and left to right, since the English row expects exactly these.
const UiLanguage kEnglish{};

TEST(PageTemplate, EscapesEveryCharacterThatCouldEndTextOrAnAttribute) {
  EXPECT_EQ(html_escape(R"(<a href="x" title='y'>&</a>)"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
  // Only the five markup characters change; other UTF-8 text passes through untouched.
  EXPECT_EQ(html_escape("تلاش دوباره"), "تلاش دوباره");
  EXPECT_EQ(html_escape(""), "");
}

TEST(PageTemplate, FillsLanguageDirectionAndTexts) {
  struct Case {
    const char* what;
    const char* page;
    UiLanguage language;
    const char* expected;
  } cases[] = {
      {"Persian page", R"(<html lang="{{lang}}" dir="{{dir}}"><h1>{{title}}</h1></html>)", kPersian,
       R"(<html lang="fa" dir="rtl"><h1>Cannot reach</h1></html>)"},
      {"English page", R"(<html lang="{{lang}}" dir="{{dir}}">)", kEnglish, R"(<html lang="en" dir="ltr">)"},
      {"a value is escaped", "<p>{{host}}</p>", kEnglish, "<p>&lt;b&gt;evil&amp;co&lt;/b&gt;</p>"},
      {"a value is used as often as it is named", "{{title}}|{{title}}", kEnglish,
       "Cannot reach|Cannot reach"},
      {"a placeholder in a value is not filled", "{{braces}}", kEnglish, "{{dir}}"},
      {"an unknown placeholder stays", "a{{nothing}}b", kEnglish, "a{{nothing}}b"},
      {"an unclosed placeholder stays", "a{{title", kEnglish, "a{{title"},
      {"no placeholder", "plain", kEnglish, "plain"},
      {"empty page", "", kEnglish, ""},
  };
  for (const Case& c : cases) {
    // All rows get the same three values. The one for "braces" is itself a placeholder, so its
    // unchanged output shows that inserted text is not scanned again.
    EXPECT_EQ(fill_page(c.page, c.language,
                        {{"title", "Cannot reach"}, {"host", "<b>evil&co</b>"}, {"braces", "{{dir}}"}}),
              c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace velko
