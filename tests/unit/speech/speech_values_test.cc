// The pure value rules of the speech commands: rate, language, the 400-code-point
// cut, the white-space test and the client's argument vector.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "speech/speech_engine.h"

namespace velko {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SpeechRateValue, MapsClampsAndRoundsLikeTheClientRange) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float rate;
    const char* expected;
    const char* why;
  } cases[] = {
      {0.05f, "-90", "below the range clamps to 0.1"},
      {0.1f, "-90", "lower end of the range"},
      {0.5f, "-50", "half speed"},
      {1.0f, "0", "normal speed"},
      {1.5f, "50", "one and a half"},
      {2.0f, "100", "upper end of the range"},
      {3.0f, "100", "above the range clamps to 2.0"},
      {0.0f, "-90", "zero clamps up"},
      {-1.0f, "-90", "negative clamps up"},
      {nan, "0", "NaN survives the clamp and converts to 0"},
      {inf, "100", "+inf clamps to 2.0"},
      {-inf, "-90", "-inf clamps to 0.1"},
      {std::numeric_limits<float>::max(), "100", "largest float"},
      {std::numeric_limits<float>::lowest(), "-90", "most negative float"},
      {std::numeric_limits<float>::denorm_min(), "-90", "tiny positive"},
      // 0.995f and 1.005f land just inside +-0.5 in float arithmetic.
      {0.995f, "0", "just under a half below: no negative zero"},
      {1.005f, "0", "just under a half above"},
      {1.01f, "1", "0.99999905 rounds to 1, truncation would give 0"},
      // Exact binary halves tell half-away-from-zero from half-to-even.
      {1.125f, "13", "12.5 rounds away from zero"},
      {0.875f, "-13", "-12.5 rounds away from zero"},
      {1.375f, "38", "37.5 rounds away from zero"},
      {0.625f, "-38", "-37.5 rounds away from zero"},
      {0.105f, "-90", "-89.5 rounds away from zero"},
      // (0.115f - 1) * 100 is -88.4999998 in double but exactly -88.5 in float.
      {0.115f, "-89", "computed in float, not double"},
      {0.135f, "-87", "computed in float, not double"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(speech_rate_value(c.rate), c.expected) << "rate " << c.rate << ": " << c.why;
  }
}

TEST(SpeechLanguageValue, CutsAtTheFirstDashOrUnderscore) {
  struct Case {
    const char* lang;
    const char* expected;
  } cases[] = {
      {"fa-IR", "fa"}, {"en_US", "en"},      {"de", "de"},      {"", ""},       {"-IR", ""},
      {"_x", ""},      {"zh-Hant-TW", "zh"}, {"en_US-x", "en"}, {"x_y-z", "x"}, {"sr-Latn_RS", "sr"},
      {"-", ""},       {"pt--BR", "pt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(speech_language_value(c.lang), c.expected) << "lang '" << c.lang << "'";
}

TEST(SpeechTextCut, CountsCodePointsNotBytesOrUtf16Units) {
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600, one code point, two UTF-16 units
  struct Case {
    std::string text;
    std::string expected;
    const char* why;
  } cases[] = {
      {"", "", "empty stays empty"},
      {repeat("a", 399), repeat("a", 399), "shorter stays whole"},
      {repeat("a", 400), repeat("a", 400), "exactly the limit stays whole"},
      {repeat("a", 401), repeat("a", 400), "one over is cut"},
      {repeat("a", 500), repeat("a", 400), "far over is cut"},
      {repeat("\xC3\xA9", 401), repeat("\xC3\xA9", 400), "two-byte characters count once"},
      {repeat("\xE2\x82\xAC", 500), repeat("\xE2\x82\xAC", 400), "three-byte characters count once"},
      {repeat(astral, 401), repeat(astral, 400), "astral characters count once"},
      {repeat(astral, 400), repeat(astral, 400), "400 astral characters are not cut at 400 units"},
      {repeat("a", 399) + astral + "b", repeat("a", 399) + astral,
       "an astral character at the edge is kept whole"},
      {repeat(" ", 400) + "x", repeat(" ", 400), "blanks count like any character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_to_code_points(c.text, kMaxSpeechCodePoints), c.expected) << c.why;
  }
}

TEST(SpeechBlankText, UsesUnicodeWhiteSpaceNotJustAscii) {
  struct Case {
    std::string text;
    bool blank;
  } cases[] = {
      {"", true},
      {" ", true},
      {"\t\n\v\f\r ", true},
      {"\xC2\x85", true},                  // U+0085 NEXT LINE
      {"\xC2\xA0", true},                  // U+00A0 NO-BREAK SPACE
      {"\xE1\x9A\x80", true},              // U+1680 OGHAM SPACE MARK
      {"\xE2\x80\x80\xE2\x80\x8A", true},  // U+2000, U+200A
      {"\xE2\x80\x83", true},              // U+2003 EM SPACE
      {"\xE2\x80\xA8\xE2\x80\xA9", true},  // U+2028, U+2029
      {"\xE2\x80\xAF", true},              // U+202F NARROW NO-BREAK SPACE
      {"\xE2\x81\x9F", true},              // U+205F MEDIUM MATHEMATICAL SPACE
      {"\xE3\x80\x80", true},              // U+3000 IDEOGRAPHIC SPACE
      {" \xC2\xA0\t\xE3\x80\x80\n", true},
      {"a", false},
      {"  a  ", false},
      {"\xE2\x80\x8B", false},  // U+200B ZERO WIDTH SPACE has no White_Space property
      {"\xEF\xBB\xBF", false},  // U+FEFF
      {"\xE1\xA0\x8E", false},  // U+180E lost White_Space in Unicode 6.3
      {"\xC2", false},          // a truncated sequence is not white space
      {" \xFF ", false},        // nor is a stray byte
      {"\xC0\xA0", false},      // nor an overlong form of a blank
      {"\xE0\x80\xA0", false},  // nor a longer overlong form
      {"\xED\xA0\x80", false},  // nor an encoded surrogate
      {"\xC2\xA0"
       "x",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_blank_text(c.text), c.blank)
        << "text bytes of length " << c.text.size() << ": '" << c.text << "'";
  }
}

TEST(SpeechArgv, PutsOptionsThenTheMarkerThenTheTextAsOneArgument) {
  using Argv = std::vector<std::string>;
  struct Case {
    std::string text;
    std::optional<std::string> lang;
    float rate;
    Argv expected;
  } cases[] = {
      {"hello", std::nullopt, 1.0f, {"spd-say", "-r", "0", "--", "hello"}},
      {"hello", "fa-IR", 1.5f, {"spd-say", "-r", "50", "-l", "fa", "--", "hello"}},
      {"hello", "", 1.0f, {"spd-say", "-r", "0", "-l", "", "--", "hello"}},
      {"-h", std::nullopt, 1.0f, {"spd-say", "-r", "0", "--", "-h"}},
      {"--", "de", 0.5f, {"spd-say", "-r", "-50", "-l", "de", "--", "--"}},
      {" two words ", std::nullopt, 2.0f, {"spd-say", "-r", "100", "--", " two words "}},
  };
  for (const auto& c : cases) EXPECT_EQ(speak_argv("spd-say", c.text, c.rate, c.lang), c.expected) << c.text;
}

}  // namespace
}  // namespace velko
