/*
 * Checks UTF-8 repair, decoding and encoding against sequences of one to four bytes and against
 * broken ones.
 */
#include "runtime/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velko {
namespace {

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, RepairedReplacesEachMaximalIllFormedPartOnce) {
  // A cut sequence that was valid so far is one part and gives one U+FFFD. A byte that cannot
  // continue the lead ends the part: after ED, A0 is not allowed, so ED, A0 and 80 give three. The
  // "b" is a separate literal because it would be read as another hex digit of the escape before
  // it.
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  } cases[] = {
      {"ASCII", "abc", "abc"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"U+FFFD itself", kR, kR},
      {"truncated three-byte sequence at the end", "a\xE2\x82", "a" + kR},
      {"truncated sequence before ASCII",
       "\xE2\x82"
       "b",
       kR + "b"},
      {"truncated four-byte sequence", "\xF0\x9F\x98", kR},
      {"lone continuation bytes", "\x80\xBF", kR + kR},
      {"overlong two-byte form", "\xC0\xAF", kR + kR},
      {"overlong three-byte form", "\xE0\x80\xAF", kR + kR + kR},
      {"surrogate", "\xED\xA0\x80", kR + kR + kR},
      {"past U+10FFFF", "\xF4\x90\x80\x80", kR + kR + kR + kR},
      {"bytes that never start a sequence", "\xF5\xFF", kR + kR},
      {"a lead byte broken by another lead", "\xE2\xC3\xA9", kR + "\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8::repaired(c.in), c.out) << c.what;
}

TEST(Utf8, NextDecodesCodePointsAndMovesPastThem) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF";
  std::vector<char32_t> got;
  std::vector<std::size_t> ends;
  // The loop has no step of its own: next must move the position even on a bad byte, or it would
  // never end.
  for (std::size_t pos = 0; pos < text.size();) {
    got.push_back(utf8::next(text, pos));
    ends.push_back(pos);
  }
  EXPECT_EQ(got, (std::vector<char32_t>{U'a', 0xE9, 0x20AC, 0x1F600, utf8::kReplacement}));
  // The gaps are the lengths 1, 2, 3 and 4, then 1 for the invalid byte FF.
  EXPECT_EQ(ends, (std::vector<std::size_t>{1, 3, 6, 10, 11}));
}

TEST(Utf8, AppendEncodesEveryLength) {
  std::string out;
  for (char32_t c : {U'a', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}}) utf8::append(out, c);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace velko
