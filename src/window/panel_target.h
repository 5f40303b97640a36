#pragma once
// What the one window shows, decided from the build-time panel address.

#include <string>
#include <string_view>
#include <variant>

#include "runtime/result.h"
#include "url/url.h"

namespace velko {

/// The remote panel: an absolute URL loaded from the network.
struct WebTarget {
  url::Url url;
};

/// The built-in page, named by its app-relative path.
struct LocalTarget {
  std::string path = "index.html";
};

/// What the panel window loads.
struct PanelTarget {
  std::variant<WebTarget, LocalTarget> target;
  /// True for the remote panel.
  bool is_web() const noexcept { return std::holds_alternative<WebTarget>(target); }
};

/// Resolves the address, or the parse failure of an address that had to be a URL.
Result<PanelTarget, url::ParseError> try_resolve_panel_target(std::string_view panel_url);

/// Resolves the address; an address that must be a URL and is not one ends the process.
PanelTarget resolve_panel_target(std::string_view panel_url);

/// The fatal message for an unparsable panel address: "invalid VELKO_PANEL_URL: <kind>".
std::string invalid_panel_url_message(const url::ParseError& error);

}  // namespace velko
