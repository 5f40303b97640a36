/*
 * Checks the escaping and cutting of page-supplied text before it goes into a log line.
 */
#include "runtime/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velko {
namespace {

TEST(LogText, PageTextCannotBreakTheLineOrFillTheLog) {
  // Control and non-ASCII bytes become \x and two hex digits, and a backslash is doubled so that
  // it cannot be mistaken for such an escape.
  struct Case {
    std::string in;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"velko_update_install", 96, "velko_update_install"},
      {"https://app.velko.test", 96, "https://app.velko.test"},
      {"a\nrefused call of x", 96, "a\\x0arefused call of x"},
      {"tab\there", 96, "tab\\x09here"},
      {"back\\slash", 96, "back\\\\slash"},
      {std::string("nul\0byte", 8), 96, "nul\\x00byte"},
      {"\xd8\xb3", 96, "\\xd8\\xb3"},
      {"\x1b[31mred", 96, "\\x1b[31mred"},
      {"abcdef", 4, "abcd\xe2\x80\xa6"},
      {"abcd", 4, "abcd"},
      {"", 4, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(log_text(c.in, c.limit), c.want) << c.in;
  // The default limit is 96, and the ellipsis added after a cut takes 3 more bytes in UTF-8.
  EXPECT_EQ(log_text(std::string(10000, 'x')).size(), 96U + 3U);
}

}  // namespace
}  // namespace velko
