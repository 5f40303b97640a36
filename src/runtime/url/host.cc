/*
 * Turns the host text of a URL into its serialised form or a ParseError. parse_host chooses among
 * three routes: a bracketed IPv6 address, an opaque host that is only checked and escaped, or a
 * domain that is decoded, repaired and brought to ASCII. A domain whose last label is a number
 * then goes on to the IPv4 parser. Both address routes parse to numbers and write those out again,
 * so different spellings of one address end as the same string. The address helpers signal failure
 * with an empty optional, and parse_host picks the error kind.
 */
#include "runtime/url/host.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "runtime/url/percent.h"

namespace velko::url {
namespace {

using HostResult = Result<std::string, ParseError>;

HostResult host_error(ParseErrorKind kind) { return HostResult(ParseError{kind}); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Also refuses the other controls, DEL and '%'. A domain arrives already percent-decoded, so
// "a%2525" comes here as "a%25" and fails. Bytes of 0x80 and up pass; the unsigned cast keeps them
// from comparing below 0x1F where char is signed.
bool is_forbidden_domain_code_point(char c) {
  auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// ---- IPv6 ------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Fills the pieces from left to right and moves those after "::" to the end once the input is
// read. With "1::2", compress is 2 and address[2] holds 2, which is then swapped into address[7].
std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" itself takes up one zero piece, so in "::1" the 1 is first stored at index 1.
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
      value = value * 0x10 + static_cast<std::uint32_t>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex, so the dotted part is read again from its first digit as
      // decimal.
      p -= length;
      // The four numbers fill two pieces, so index 6 is the last place they can start.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          auto number = static_cast<std::uint32_t>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A second digit after a leading zero fails: "0" is accepted, "01" is not.
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece: 192 then 168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A lone colon at the end fails, as in "1:2:"; in "1::" a second colon follows and the
      // loop's next round takes it.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// Picks the run to shorten first, then writes lower-case hex without leading zeros. For
// 2001:db8:0:0:1:0:0:1 the runs at 2 and 5 are equally long; the strict comparison keeps the
// first, giving [2001:db8::1:0:0:1].
std::string serialise_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is the one written as "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // A piece before the run has already written its own colon, so one more completes the "::".
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---- IPv4 ------------------------------------------------------------------

/// A number of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x").
/// Values are capped just above 2^32 so that long inputs cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  // The widest limit in parse_ipv4 is 2^32, so a capped value is still refused there; multiplied
  // by the radix, it stays within 64 bits.
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kCap) value = kCap;
  }
  return value;
}

/// Whether the last label of a domain is a number, which makes the whole host an IPv4 address.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::size_t dot = input.rfind('.');
  std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  // Digits alone are enough even where the number parser would fail: "09" is no octal number, yet
  // it counts, so the host is refused as IPv4 and not taken for a domain.
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

// The last part fills the bytes that the earlier parts leave over. For "127.1" the limit is 2^24,
// and 1 + (127 << 24) serialises as 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::uint64_t numbers[4] = {};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    std::string_view part = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (count == 4) return std::nullopt;
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialise_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---- Domains ---------------------------------------------------------------

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
         label[2] == '-' && label[3] == '-';
}

struct IdnFree {
  void operator()(char* p) const noexcept { idn2_free(p); }
};

/// One label through libidn2: mapping, normalisation and validation of UTS #46
/// non-transitional processing. Labels that need none of that never get here.
std::optional<std::string> label_to_ascii(const std::string& label) {
  char* raw = nullptr;
  // c_str() would end the label at a NUL, but domain_to_ascii has refused those before.
  int rc = idn2_to_ascii_8z(label.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  std::unique_ptr<char, IdnFree> out(raw);
  if (rc != IDN2_OK || !out) return std::nullopt;
  return std::string(out.get());
}

/// Domain to ASCII with UseSTD3ASCIIRules and VerifyDnsLength off. Labels are
/// taken one at a time, so that the ASCII labels of a domain are only
/// lower-cased (which is all UTS #46 does to them) and only the others meet
/// libidn2, whose IDNA2008 checks are stricter than UTS #46 (see the notes in
/// the tests).
HostResult domain_to_ascii(std::string_view domain) {
  // UTS #46 leaves every ASCII character in place (at most lower-cased), so a
  // forbidden ASCII character fails the domain whatever libidn2 would say of its label.
  for (char c : domain) {
    if (is_forbidden_domain_code_point(c)) return host_error(ParseErrorKind::invalid_domain_character);
  }
  std::string result;
  result.reserve(domain.size());
  std::size_t start = 0;
  while (true) {
    std::size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An ASCII label with the "xn--" prefix goes to libidn2 as well, since its encoded part has to
    // be validated.
    if (is_ascii(label) && !starts_with_ace_prefix(label)) {
      for (char c : label) result.push_back(to_lower(c));
    } else {
      // UTS #46 maps the whole label before it decodes an A-label, so upper-case
      // ASCII letters are lowered first.
      std::string mapped(label);
      for (char& c : mapped) c = to_lower(c);
      auto ascii = label_to_ascii(mapped);
      if (!ascii) return host_error(ParseErrorKind::invalid_international_domain_name);
      // libidn2 keeps upper-case letters of an A-label as they were; UTS #46 maps them.
      for (char& c : *ascii) c = to_lower(c);
      result += *ascii;
    }
    if (dot == std::string_view::npos) break;
    result.push_back('.');
    start = dot + 1;
  }
  // Only a domain without a dot can end up empty; "." leaves "." and passes this test.
  if (result.empty()) return host_error(ParseErrorKind::empty_host);
  // Mapping can turn a non-ASCII character into an ASCII one, a full-width percent sign into '%'
  // for instance, so the output is tested again.
  for (char c : result) {
    if (is_forbidden_domain_code_point(c)) return host_error(ParseErrorKind::invalid_domain_character);
  }
  return result;
}

}  // namespace

Result<std::string, ParseError> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return host_error(ParseErrorKind::invalid_ipv6);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return host_error(ParseErrorKind::invalid_ipv6);
    return serialise_ipv6(*address);
  }
  if (opaque) {
    std::string out;
    // Escapes stay undecoded and case is kept; '%' is not in the refused set. An empty input gives
    // an empty host.
    for (char c : input) {
      if (is_forbidden_host_code_point(c)) return host_error(ParseErrorKind::invalid_host_character);
      append_encoded(out, c, EncodeSet::c0_control);
    }
    return out;
  }
  // Repair follows decoding because escapes can produce ill-formed UTF-8: "%FF" becomes one
  // U+FFFD.
  std::string domain = repair_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // Judged on the ASCII form, so digits and dots that came from escapes or mapping count too.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return host_error(ParseErrorKind::invalid_ipv4);
    return serialise_ipv4(*address);
  }
  return ascii;
}

}  // namespace velko::url
