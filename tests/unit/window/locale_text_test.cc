/*
 * Fixed English and Persian inputs are formatted and the resulting strings are compared whole,
 * invisible direction marks included. Counts, percentages and sizes are chosen by a language tag,
 * while isolation depends on a text direction passed separately. Templates come in from the
 * caller: the size words are handed over as a set, and numbered or plain placeholders are filled
 * from a list of values. The tests share only constants, so they can run in any order.
 */
#include "window/locale_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velko {
namespace {

constexpr auto kRtl = TextDirection::right_to_left;
constexpr auto kLtr = TextDirection::left_to_right;

// The order matters: five units from bytes up to TB, then the template that joins the rounded size
// to the exact count. The bytes entry serves twice, as in "1.0 kB (1,000 bytes)".
constexpr SizeWords kEnglishSizes{"%s bytes", "%s kB", "%s MB", "%s GB", "%s TB", "%s (%s)"};
constexpr SizeWords kPersianSizes{"%s بایت",     "%s کیلوبایت", "%s مگابایت",
                                  "%s گیگابایت", "%s ترابایت",  "%s (%s)"};

// Persian differs from the rest in digits, separator and percent sign, and has no space before
// that sign. An empty language behaves like "en". Percentages are not capped at 100, and the
// largest 64-bit value checks that grouping holds over twenty digits.
TEST(LocaleText, CountsAndPercentagesUseTheLanguagesDigitsAndSeparatorsThroughout) {
  struct Case {
    std::uint64_t value;
    const char* language;
    const char* count;
    const char* percent;
  } cases[] = {
      {0, "en", "0", "0 %"},
      {7, "en", "7", "7 %"},
      {999, "en", "999", "999 %"},
      {1000, "en", "1,000", "1,000 %"},
      {3145728, "en", "3,145,728", "3,145,728 %"},
      {125, "", "125", "125 %"},
      {0, "fa", "۰", "۰٪"},
      {125, "fa", "۱۲۵", "۱۲۵٪"},
      {1000, "fa", "۱٬۰۰۰", "۱٬۰۰۰٪"},
      {3145728, "fa", "۳٬۱۴۵٬۷۲۸", "۳٬۱۴۵٬۷۲۸٪"},
      {18446744073709551615ULL, "fa", "۱۸٬۴۴۶٬۷۴۴٬۰۷۳٬۷۰۹٬۵۵۱٬۶۱۵", "۱۸٬۴۴۶٬۷۴۴٬۰۷۳٬۷۰۹٬۵۵۱٬۶۱۵٪"},
      // Only Persian has digits of its own here; another language keeps ASCII.
      {3145728, "de", "3,145,728", "3,145,728 %"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_count(c.value, c.language), c.count) << c.value << " " << c.language;
    EXPECT_EQ(format_percent(c.value, c.language), c.percent) << c.value << " " << c.language;
  }
}

// Units step by 1000, not 1024, so 3145728 bytes are 3.1 MB. Halves round up: 1049 gives 1.0 kB
// and 1050 gives 1.1 kB. Below 1000 the count is already exact and gets no parentheses. TB is the
// last unit, so larger sizes keep growing there with grouped digits.
TEST(LocaleText, SizesRoundToOneDecimalAndNameTheExactCountInOneDigitSystem) {
  struct Case {
    std::uint64_t bytes;
    const char* english;
    const char* persian;
  } cases[] = {
      {0, "0 bytes", "۰ بایت"},
      {17, "17 bytes", "۱۷ بایت"},
      {999, "999 bytes", "۹۹۹ بایت"},
      {1000, "1.0 kB (1,000 bytes)", "۱٫۰ کیلوبایت (۱٬۰۰۰ بایت)"},
      {1049, "1.0 kB (1,049 bytes)", "۱٫۰ کیلوبایت (۱٬۰۴۹ بایت)"},
      {1050, "1.1 kB (1,050 bytes)", "۱٫۱ کیلوبایت (۱٬۰۵۰ بایت)"},
      {3145728, "3.1 MB (3,145,728 bytes)", "۳٫۱ مگابایت (۳٬۱۴۵٬۷۲۸ بایت)"},
      // Rounding up to a thousand of one unit goes to the next unit.
      {999949, "999.9 kB (999,949 bytes)", "۹۹۹٫۹ کیلوبایت (۹۹۹٬۹۴۹ بایت)"},
      {999950, "1.0 MB (999,950 bytes)", "۱٫۰ مگابایت (۹۹۹٬۹۵۰ بایت)"},
      {1500000000, "1.5 GB (1,500,000,000 bytes)", "۱٫۵ گیگابایت (۱٬۵۰۰٬۰۰۰٬۰۰۰ بایت)"},
      {2000000000000000, "2,000.0 TB (2,000,000,000,000,000 bytes)",
       "۲٬۰۰۰٫۰ ترابایت (۲٬۰۰۰٬۰۰۰٬۰۰۰٬۰۰۰٬۰۰۰ بایت)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_size(c.bytes, "en", kEnglishSizes), c.english) << c.bytes;
    const std::string persian = format_size(c.bytes, "fa", kPersianSizes);
    EXPECT_EQ(persian, c.persian) << c.bytes;
    // The search goes byte by byte, but UTF-8 encodes Persian characters only with bytes above the
    // ASCII range, so a match means a real ASCII digit or separator was left behind.
    EXPECT_EQ(persian.find_first_of("0123456789.,"), std::string::npos) << persian;
  }
}

TEST(LocaleText, LocalizedNumbersChangeDigitsAndSeparatorsOnly) {
  EXPECT_EQ(localize_number("1,234.5 of 6", "fa"), "۱٬۲۳۴٫۵ of ۶");
  EXPECT_EQ(localize_number("1,234.5 of 6", "en"), "1,234.5 of 6");
  EXPECT_EQ(localize_number("", "fa"), "");
}

TEST(LocaleText, NamesAreIsolatedOnlyInRightToLeftText) {
  // U+2068 opens an isolate and U+2069 closes it. Without them the digits and brackets of the name
  // could be reordered by the Persian text around it.
  EXPECT_EQ(isolate("report (2).csv", kRtl), "\u2068report (2).csv\u2069");
  EXPECT_EQ(isolate("report (2).csv", kLtr), "report (2).csv");
  EXPECT_EQ(isolate("", kRtl), "\u2068\u2069");
}

// Numbers count from one, so "%0$s" names no value and stays as text. "%d" stays too and uses up
// no value: the "%s" after it still gets "one".
TEST(LocaleText, SubstituteFillsPlaceholdersInOrderOrByNumber) {
  struct Case {
    const char* format;
    const char* expected;
  } cases[] = {
      {"%s and %s", "one and two"},         {"%2$s before %1$s", "two before one"},
      {"100%% of %s", "100% of one"},       {"%s, %s, %s", "one, two, "},  // a missing value is empty
      {"no placeholder", "no placeholder"}, {"%d stays, %s", "%d stays, one"},
      {"trailing %", "trailing %"},         {"%0$s", "%0$s"},
  };
  for (const Case& c : cases) EXPECT_EQ(substitute(c.format, {"one", "two"}), c.expected) << c.format;
  // Values are inserted as they are, never read as placeholders themselves.
  EXPECT_EQ(substitute("%s", {"%s%%"}), "%s%%");
}

// An isolate opened in the template covers a value until its PDI or the line's end. In the
// two-line row "a.csv" is therefore left alone, while "b" on the next line gets its own pair.
// U+2067 counts as an opener as well.
TEST(LocaleText, ComposeIsolatesEveryValueInRightToLeftTextUnlessTheTemplateDoes) {
  struct Case {
    const char* format;
    TextDirection direction;
    const char* expected;
  } cases[] = {
      {"«%s» ذخیره شد", kRtl, "«\u2068a.csv\u2069» ذخیره شد"},
      {"Saved “%s”", kLtr, "Saved “a.csv”"},
      // The translator's own isolate, closed by a PDI or by the end of its line, is kept as it is.
      {"«\u2068%s\u2069» ذخیره شد", kRtl, "«\u2068a.csv\u2069» ذخیره شد"},
      {"پرونده: \u2068%s\nاندازه: %s", kRtl, "پرونده: \u2068a.csv\nاندازه: \u2068b\u2069"},
      {"\u2067%2$s\u2069 %1$s", kRtl, "\u2067b\u2069 \u2068a.csv\u2069"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compose(c.format, {"a.csv", "b"}, c.direction), c.expected) << c.format;
}

}  // namespace
}  // namespace velko
