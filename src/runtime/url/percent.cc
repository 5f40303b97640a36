/*
 * Percent-encodes single bytes by EncodeSet, decodes escapes and replaces ill-formed UTF-8.
 * Decoding can leave bytes that are not UTF-8, which repair_utf8 can then mend; neither of the two
 * reports an error.
 */
#include "runtime/url/percent.h"

namespace velko::url {
namespace {

// The path set builds on query, and the last return builds on path. Fragment stands apart: it has
// '`' but not '#', while query has '#' but not '`'.
bool in_set(unsigned char c, EncodeSet set) {
  // Every byte of a multi-byte UTF-8 sequence is at least 0x80, so encoding
  // byte by byte gives the encoding of the code point.
  if (c < 0x20 || c >= 0x7F) return true;
  if (set == EncodeSet::c0_control) return false;
  const bool fragment = c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  if (set == EncodeSet::fragment) return fragment;
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::query) return query;
  if (set == EncodeSet::special_query) return query || c == '\'';
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
         c == '|';
}

}  // namespace

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '%' is in none of the sets, so escapes already in the text are not escaped a second time.
void append_encoded(std::string& out, char byte, EncodeSet set) {
  auto c = static_cast<unsigned char>(byte);
  if (!in_set(c, set)) {
    out.push_back(byte);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

std::string repair_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  while (i < input.size()) {
    auto b = static_cast<unsigned char>(input[i]);
    std::size_t need = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      // Narrows the second byte only, against overlong forms and, for 0xED, surrogates; the loop
      // restores the full range after it.
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    }
    std::size_t j = i + 1;
    bool valid = need > 0;
    for (std::size_t k = 0; valid && k < need; ++k, ++j) {
      if (j >= input.size()) {
        valid = false;
        break;
      }
      auto cb = static_cast<unsigned char>(input[j]);
      if (cb < lower || cb > upper) {
        valid = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
    }
    if (valid) {
      out.append(input, i, j - i);
    } else {
      // The byte that broke the sequence is read again as the start of the next one.
      out += "\xEF\xBF\xBD";
    }
    // For E2 82 41, j stops at 41: the first two bytes become one U+FFFD and 'A' is kept.
    i = j;
  }
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Both digits must lie inside the input, so "100%" and "%zz" stay as they are. Output is not
    // decoded again: "%2541" gives "%41".
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace velko::url
