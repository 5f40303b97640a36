/*
 * Decides for each byte whether a URL component needs it written as %XX, writes it that way, and
 * turns %XX back into bytes. The decision lies in in_set, and append_encoded acts on it one byte
 * at a time. No set contains '%', so an existing "%20" passes through unchanged and is not encoded
 * twice.
 */
#include "url/percent.h"

namespace velko::url {
namespace {

bool in_set(unsigned char c, EncodeSet set) {
  // Every byte of a multi-byte UTF-8 sequence is at least 0x80, so encoding
  // byte by byte gives the encoding of the code point.
  if (c < 0x20 || c >= 0x7F) return true;
  if (set == EncodeSet::c0_control) return false;
  // The backtick is in this set but not in the query set, so the query set cannot be built on top
  // of it.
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

void append_encoded(std::string& out, char byte, EncodeSet set) {
  // With a signed char, c >> 4 would be a negative index into kHex for bytes from 0x80 up.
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

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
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
