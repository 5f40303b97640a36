/*
 * Decodes and encodes UTF-8 one code point at a time. next moves the caller's position by at least
 * one byte even on ill-formed input, which is what lets the loop in repaired end.
 */
#include "runtime/utf8.h"

namespace velko::utf8 {

char32_t next(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // The second byte's range excludes overlong forms (E0, F0), surrogates
  // (ED) and values past U+10FFFF (F4); C0, C1 and F5 up never start one.
  int need = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    // Each mask strips the length bits of the lead byte and leaves its payload.
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;
    return kReplacement;
  }
  std::size_t at = pos + 1;
  int got = 0;
  while (got < need && at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // The byte that breaks the sequence is read again as the start of the next one.
    if (byte < low || byte > high) break;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte & 0x3F);
    low = 0x80;
    high = 0xBF;
    ++at;
    ++got;
  }
  // A broken or cut-off sequence is skipped up to the byte that did not fit, not by its full
  // length.
  pos = at;
  return got == need ? value : kReplacement;
}

// The ranges pick the shortest form: U+20AC is below 0x10000 and gives E2 82 AC.
void append(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t code_point = next(text, pos);
    // A U+FFFD that was already in the text lands here too and is written back as the same three
    // bytes.
    if (code_point == kReplacement) {
      append(out, kReplacement);
    } else {
      out.append(text, start, pos - start);
    }
  }
  return out;
}

}  // namespace velko::utf8
