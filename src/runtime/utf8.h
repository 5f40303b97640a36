#pragma once
// UTF-8 decoding for every part of the shell that reads text it did not make
// (paths, host names, speech texts). Ill-formed input is read the way the web
// platform's decoder reads it: each maximal ill-formed part (a lead byte and
// the continuation bytes that could still have completed it) is one U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace velko::utf8 {

/// What an ill-formed part of a text reads as.
inline constexpr char32_t kReplacement = 0xFFFD;

/// The code point that starts at `pos` in a non-empty rest of `text`; `pos` moves past it.
char32_t next(std::string_view text, std::size_t& pos);

/// Appends the UTF-8 encoding of a code point.
void append(std::string& out, char32_t code_point);

/// The text with each maximal ill-formed part replaced by U+FFFD; well-formed text is unchanged.
std::string repaired(std::string_view text);

}  // namespace velko::utf8
