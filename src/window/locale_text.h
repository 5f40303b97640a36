#pragma once
// Numbers and names inside the shell's translated sentences. Pure: the GTK
// side hands in the translated templates and the language of the texts.
//
// A sentence uses one digit system throughout: in Persian the sizes, counts
// and percentages of a text are written in Persian digits with Persian
// separators, while what is not prose (a file name, a hex digest, a version)
// is inserted as it is. A name inside a right-to-left sentence is set between
// the Unicode bidi isolates FSI and PDI (U+2068, U+2069), so that its own
// letters and punctuation cannot move the words around it, nor decide the
// direction of a paragraph that begins with it.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "window/ui_language.h"

namespace velko {

/// FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE in UTF-8.
inline constexpr std::string_view kFirstStrongIsolate = "\u2068";
inline constexpr std::string_view kPopIsolate = "\u2069";

/// How a language writes numbers in prose.
struct NumberStyle {
  std::array<std::string_view, 10> digits;  ///< 0 to 9
  std::string_view decimal_separator;
  std::string_view group_separator;  ///< between groups of three digits
  std::string_view percent;          ///< what follows a percentage, with any space before it
};

/// The number style of a language code ("fa" Persian digits; every other language ASCII digits).
const NumberStyle& number_style(std::string_view language);

/// A whole number with its digit groups: 3145728 -> "3,145,728" or "۳٬۱۴۵٬۷۲۸".
std::string format_count(std::uint64_t value, std::string_view language);

/// A percentage: 125 -> "125 %" or "۱۲۵٪".
std::string format_percent(std::uint64_t value, std::string_view language);

/// A number already written with ASCII digits, '.' as decimal and ',' as group separator, in the
/// language's style; any other character stays as it is.
std::string localize_number(std::string_view ascii, std::string_view language);

/// The translated templates of a size; each has one %s for the number.
struct SizeWords {
  std::string_view bytes;      ///< "%s bytes", already in the plural form for the count
  std::string_view kilobytes;  ///< "%s kB"
  std::string_view megabytes;  ///< "%s MB"
  std::string_view gigabytes;  ///< "%s GB"
  std::string_view terabytes;  ///< "%s TB"
  std::string_view exact;      ///< "%s (%s)": the rounded size, then the exact count in bytes
};

/// A size in decimal units with one decimal, and for 1000 bytes or more the exact count after it:
/// 3145728 -> "3.1 MB (3,145,728 bytes)"; 17 -> "17 bytes". Numbers in the language's style.
std::string format_size(std::uint64_t bytes, std::string_view language, const SizeWords& words);

/// The text between FSI and PDI in a right-to-left language, unchanged in a left-to-right one.
std::string isolate(std::string_view text, TextDirection direction);

/// The template with "%s" replaced by the values in turn, "%N$s" by the Nth value and "%%" by "%";
/// a placeholder without a value becomes "". Values are inserted as they are.
std::string substitute(std::string_view format, std::initializer_list<std::string_view> values);

/// substitute(), with every value isolated in a right-to-left language, except where the template
/// already puts an isolate initiator (U+2066 to U+2068) right before the placeholder: the translator
/// then closed it too, with a PDI or with the end of the line.
std::string compose(std::string_view format, std::initializer_list<std::string_view> values,
                    TextDirection direction);

}  // namespace velko
