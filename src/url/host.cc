#include "url/host.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "runtime/utf8.h"
#include "url/percent.h"

namespace velko::url {
namespace {

using HostResult = Result<std::string, ParseError>;

HostResult host_error(ParseErrorKind kind) { return HostResult(ParseError{kind}); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

// ---- IPv6 ------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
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
      p -= length;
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
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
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
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::uint64_t numbers[4] = {};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = input.find('.', start);
    std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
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

/// The UTS #46 processor with the web's settings: non-transitional, so that the
/// sharp s, the final sigma and the zero-width joiners are kept (in Punycode)
/// instead of being mapped to "ss", a plain sigma or nothing; the Bidi and
/// joiner rules checked; STD3 rules off, because the URL parser has its own
/// list of forbidden code points and lets "_" and "$" through.
/// Opened once and shared: ICU documents the object as safe for concurrent use.
/// It is never closed, so that a URL parsed while the process exits cannot
/// meet a closed object.
const UIDNA* uts46() {
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened =
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

/// The errors ICU reports for the checks the web switches off: CheckHyphens
/// (hyphens at either end of a label, or in its third and fourth places) and
/// VerifyDnsLength (empty labels, labels over 63 and names over 253 bytes).
/// An empty result is still refused, but by the caller, as an empty host.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                         UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                         UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

/// UTS #46 ToASCII of a whole domain. The whole name goes to ICU at once, not
/// label by label, because the Bidi rule is a property of the name: once one
/// label is right-to-left, every label must pass it, ASCII ones included.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  // Mapping can lengthen a name and Punycode adds a prefix to each label, so
  // the first guess leaves room; a name that needs more is converted again.
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                            out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    // ICU leaves a label it could not convert in Unicode; the hosts the access
    // rules compare must be ASCII whatever its error bits said.
    if (!is_ascii(out)) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

/// Whether UTS #46 would do no more to the domain than lower-case it: every
/// label ASCII and none an A-label, whose Punycode must be decoded and checked.
bool only_needs_lower_case(std::string_view domain) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = domain.find('.', start);
    std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!is_ascii(label) || starts_with_ace_prefix(label)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

/// Domain to ASCII with the web's settings (see uts46()), then the checks of
/// the URL parser itself.
HostResult domain_to_ascii(std::string_view domain) {
  // A forbidden ASCII character stays in place through UTS #46 unless a
  // combining mark after it composes with it under NFC ("<" U+0338 is U+226E),
  // so it fails an all-ASCII domain at once, while any other domain is mapped
  // first and judged by the check after mapping below.
  const bool forbidden_ascii = std::any_of(domain.begin(), domain.end(), is_forbidden_domain_code_point);
  if (forbidden_ascii && is_ascii(domain)) return host_error(ParseErrorKind::invalid_domain_character);
  std::string result;
  if (only_needs_lower_case(domain)) {
    result.reserve(domain.size());
    for (char c : domain) result.push_back(to_lower(c));
  } else {
    auto ascii = uts46_to_ascii(domain);
    // The same name fails either way; the forbidden character is the clearer reason to give.
    if (!ascii) {
      return host_error(forbidden_ascii ? ParseErrorKind::invalid_domain_character
                                        : ParseErrorKind::invalid_international_domain_name);
    }
    result = std::move(*ascii);
  }
  if (result.empty()) return host_error(ParseErrorKind::empty_host);
  // Mapping can produce ASCII that was not in the input, e.g. a full-width "%".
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
    for (char c : input) {
      if (is_forbidden_host_code_point(c)) return host_error(ParseErrorKind::invalid_host_character);
      append_encoded(out, c, EncodeSet::c0_control);
    }
    return out;
  }
  std::string domain = utf8::repaired(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return host_error(ParseErrorKind::invalid_ipv4);
    return serialise_ipv4(*address);
  }
  return ascii;
}

}  // namespace velko::url
