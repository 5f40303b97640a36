#pragma once
// Percent-encoding of URL components; internal to the URL parser.

#include <string>
#include <string_view>

namespace velko::url {

/// The percent-encode sets of the URL components, from the smallest to the largest.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

/// Appends one byte of UTF-8 text to out, as %XX when the set contains it.
void append_encoded(std::string& out, char byte, EncodeSet set);

/// The value of an ASCII hex digit, or -1 for any other character.
int hex_value(char c);

/// Replaces every %XX with its byte; a '%' not followed by two hex digits stays.
std::string percent_decode(std::string_view input);

}  // namespace velko::url
