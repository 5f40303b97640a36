#pragma once
// Host parsing (domains, IPv4, IPv6, opaque hosts); internal to the URL parser.

#include <string>
#include <string_view>

#include "url/url.h"

namespace velko::url {

/// Parses the host part of a URL into its serialised form; opaque for non-special schemes.
Result<std::string, ParseError> parse_host(std::string_view input, bool opaque);

}  // namespace velko::url
