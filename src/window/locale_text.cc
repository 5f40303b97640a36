/*
 * Writes numbers in a language's own digits and fills translated templates with values. Both
 * substitute and compose go through fill, which walks the pieces cut by pieces_of and appends to
 * one output string, so an inserted value is never scanned for placeholders. Numbers are first
 * written in ASCII with ',' and '.', and localize_number then swaps each character for the
 * language's form. format_size joins the two paths: localized numbers go into unit templates, and
 * those results into a final one.
 */
#include "window/locale_text.h"

#include <vector>

namespace velko {
namespace {

constexpr NumberStyle kAscii{{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, ".", ",", " %"};
// Persian writes its own digits, U+066B ARABIC DECIMAL SEPARATOR and U+066C
// ARABIC THOUSANDS SEPARATOR, and U+066A ARABIC PERCENT SIGN after the number.
constexpr NumberStyle kPersian{{"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"}, "٫", "٬", "٪"};

constexpr std::string_view kIsolateInitiators[] = {"\u2066", "\u2067", "\u2068"};

bool ends_with_initiator(std::string_view text) {
  for (std::string_view initiator : kIsolateInitiators) {
    if (text.ends_with(initiator)) return true;
  }
  return false;
}

// The template's pieces: literal text, and placeholders naming a value by its index.
struct Piece {
  // Views the template or a string literal, so the template must outlive its pieces.
  std::string_view text;
  int value = -1;  // -1 for literal text
};

std::vector<Piece> pieces_of(std::string_view format) {
  std::vector<Piece> pieces;
  int next = 0;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    pieces.push_back({format.substr(start, i - start)});
    if (i + 1 < format.size() && format[i + 1] == '%') {
      pieces.push_back({"%"});
      i += 2;
    } else if (i + 1 < format.size() && format[i + 1] == 's') {
      // Only a plain "%s" advances the counter: "%2$s %s" yields the indexes 1 and 0.
      pieces.push_back({{}, next++});
      i += 2;
    } else {
      // "%N$s": the Nth value, counted from 1.
      std::size_t j = i + 1;
      int index = 0;
      // The bound keeps index from overflowing: at most four digits are read, and a fifth leaves
      // the scan short of '$', so the text stays literal.
      while (j < format.size() && format[j] >= '0' && format[j] <= '9' && index < 1000) {
        index = index * 10 + (format[j] - '0');
        ++j;
      }
      if (index > 0 && j + 1 < format.size() && format[j] == '$' && format[j + 1] == 's') {
        pieces.push_back({{}, index - 1});
        i = j + 2;
      } else {
        // Not a placeholder this knows: the sign stays as written.
        pieces.push_back({"%"});
        i += 1;
      }
    }
    start = i;
  }
  pieces.push_back({format.substr(start)});
  return pieces;
}

std::string fill(std::string_view format, std::initializer_list<std::string_view> values, bool isolating) {
  std::string out;
  out.reserve(format.size() + 16 * values.size());
  for (const Piece& piece : pieces_of(format)) {
    if (piece.value < 0) {
      out += piece.text;
      continue;
    }
    const auto index = static_cast<std::size_t>(piece.value);
    const std::string_view value = index < values.size() ? *(values.begin() + index) : std::string_view{};
    // Testing the output works because the literal before the placeholder has just been appended.
    // A missing value still gets its pair of isolates, with nothing between them.
    if (isolating && !ends_with_initiator(out)) {
      out += kFirstStrongIsolate;
      out += value;
      out += kPopIsolate;
    } else {
      out += value;
    }
  }
  return out;
}

std::string grouped_ascii(std::uint64_t value) {
  // std::to_string writes integers in ASCII digits whatever the C locale says.
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one before index
    // 1 and one before index 4. Without i > 0, 123456 would start with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

// The match is exact, so "fa-IR" gets the ASCII style.
const NumberStyle& number_style(std::string_view language) { return language == "fa" ? kPersian : kAscii; }

std::string localize_number(std::string_view ascii, std::string_view language) {
  const NumberStyle& style = number_style(language);
  std::string out;
  out.reserve(ascii.size() * 2);
  // Bytes of multi-byte UTF-8 characters match none of these tests and pass through intact.
  for (char c : ascii) {
    if (c >= '0' && c <= '9') {
      out += style.digits[static_cast<std::size_t>(c - '0')];
    } else if (c == '.') {
      out += style.decimal_separator;
    } else if (c == ',') {
      out += style.group_separator;
    } else {
      out += c;
    }
  }
  return out;
}

std::string format_count(std::uint64_t value, std::string_view language) {
  return localize_number(grouped_ascii(value), language);
}

std::string format_percent(std::uint64_t value, std::string_view language) {
  return format_count(value, language) + std::string(number_style(language).percent);
}

std::string format_size(std::uint64_t bytes, std::string_view language, const SizeWords& words) {
  if (bytes < 1000) return substitute(words.bytes, {format_count(bytes, language)});
  const std::string_view units[] = {words.kilobytes, words.megabytes, words.gigabytes, words.terabytes};
  std::uint64_t unit = 1000;
  std::size_t which = 0;
  // Tenths of the unit, rounded half up; a value that rounds to 1000.0 of
  // one unit is written as 1.0 of the next.
  auto tenths_of = [&](std::uint64_t size) {
    const std::uint64_t tenth = unit / 10;
    // Comparing the remainder avoids adding half a tenth to size, which could overflow near the
    // top of the range.
    return size / tenth + (size % tenth >= tenth / 2 ? 1 : 0);
  };
  std::uint64_t tenths = tenths_of(bytes);
  // 999950 bytes give 10000 tenths of a kilobyte, so the loop moves on and gets 10 tenths of a
  // megabyte, "1.0". Terabytes are the last unit, so larger sizes just grow in digits.
  while (tenths >= 10000 && which + 1 < std::size(units)) {
    unit *= 1000;
    ++which;
    // Starts again from the bytes, since rounding twice would drift: 1049960 gives 10500 tenths,
    // which would round on to 1.1 MB, while the bytes give 1.0.
    tenths = tenths_of(bytes);
  }
  // Must stay in ASCII form, the only one localize_number converts.
  const std::string rounded = grouped_ascii(tenths / 10) + "." + std::to_string(tenths % 10);
  const std::string approximate = substitute(units[which], {localize_number(rounded, language)});
  const std::string exact = substitute(words.bytes, {format_count(bytes, language)});
  return substitute(words.exact, {approximate, exact});
}

std::string isolate(std::string_view text, TextDirection direction) {
  if (direction != TextDirection::right_to_left) return std::string(text);
  std::string out;
  out.reserve(text.size() + kFirstStrongIsolate.size() + kPopIsolate.size());
  out += kFirstStrongIsolate;
  out += text;
  out += kPopIsolate;
  return out;
}

std::string substitute(std::string_view format, std::initializer_list<std::string_view> values) {
  return fill(format, values, false);
}

std::string compose(std::string_view format, std::initializer_list<std::string_view> values,
                    TextDirection direction) {
  return fill(format, values, direction == TextDirection::right_to_left);
}

}  // namespace velko
