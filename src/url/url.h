#pragma once
// Absolute URLs parsed and serialised the way browsers do (the WHATWG URL
// Standard's basic URL parser and serializer, without state overrides), so that
// the shell sees a page address exactly as the web view does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.h"

namespace velko::url {

/// Why an input is not a URL; describe() gives the text a user reads.
enum class ParseErrorKind {
  relative_without_base,
  missing_scheme_non_relative,
  empty_host,
  invalid_domain_character,
  invalid_international_domain_name,
  invalid_port,
  invalid_ipv4,
  invalid_ipv6,
  invalid_credentials,
  host_missing,
  invalid_host_character,
};

/// A failed parse.
struct ParseError {
  ParseErrorKind kind;
  bool operator==(const ParseError&) const = default;
};

/// The user-facing text of a parse failure, e.g. "relative URL without a base".
std::string_view describe(ParseErrorKind kind);

class Url;

/// Parses input as a URL, resolving it against base when given.
Result<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

/// A parsed URL; every accessor returns the serialised form of its component.
class Url {
 public:
  /// The full serialisation.
  const std::string& href() const { return href_; }
  /// The scheme without the trailing ':'.
  std::string_view scheme() const { return scheme_; }
  /// The percent-encoded user name ("" when none).
  std::string_view username() const { return username_; }
  /// The percent-encoded password ("" when none).
  std::string_view password() const { return password_; }
  /// The serialised host without the port ("" when none); an IPv6 address comes in brackets.
  std::string host() const { return host_.value_or(std::string()); }
  /// Whether the URL has a host at all (an empty host counts as one).
  bool has_host() const { return host_.has_value(); }
  /// The port; nullopt when absent or the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  /// The serialised path.
  std::string pathname() const;
  /// The query without '?'; nullopt when the URL has none.
  std::optional<std::string_view> query() const;
  /// The fragment without '#'; nullopt when the URL has none.
  std::optional<std::string_view> fragment() const;
  /// Whether the scheme is one of http, https, ws, wss, ftp, file.
  bool is_special() const { return special_; }
  /// Whether the path is one opaque string (e.g. "mailto:x").
  bool has_opaque_path() const { return opaque_path_; }
  /// The serialised origin: "scheme://host[:port]" for special non-file schemes, else "null".
  std::string origin() const;

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  friend class Parser;
  void serialise();

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;  // Segments; one element holding the whole path when opaque.
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool special_ = false;
  bool opaque_path_ = false;
};

}  // namespace velko::url
