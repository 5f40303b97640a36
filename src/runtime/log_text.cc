/*
 * Cuts first, then escapes byte by byte, so the output can reach four times the limit plus the
 * ellipsis.
 */
#include "runtime/log_text.h"

#include <array>

namespace velko {

std::string log_text(std::string_view text, std::size_t limit) {
  constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                         '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  const bool cut = text.size() > limit;
  if (cut) text = text.substr(0, limit);
  std::string out;
  out.reserve(text.size() + 3);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      out += "\\x";
      // High nibble first: a newline, 0x0a, comes out as the four characters \x0a.
      out += kHex[byte >> 4U];
      out += kHex[byte & 0x0fU];
    }
  }
  // Appended after the loop, which would escape these three bytes.
  if (cut) out += "\xe2\x80\xa6";
  return out;
}

}  // namespace velko
