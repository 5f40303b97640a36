#include "window/panel_target.h"

#include <cstdio>
#include <cstdlib>

namespace velko {

Result<PanelTarget, url::ParseError> try_resolve_panel_target(std::string_view panel_url) {
  // The test is on the four bytes only, byte for byte: "HTTPS://..." is not a
  // web address here, while "httpx://..." is and goes on to the parser.
  if (panel_url.size() >= 4 && panel_url.substr(0, 4) == "http") {
    auto parsed = url::parse(panel_url);
    if (!parsed) return Unexpected{parsed.error()};
    return PanelTarget{WebTarget{std::move(*parsed)}};
  }
  return PanelTarget{LocalTarget{}};
}

std::string invalid_panel_url_message(const url::ParseError& error) {
  std::string message = "invalid VELKO_PANEL_URL: ";
  message += url::describe(error.kind);
  return message;
}

PanelTarget resolve_panel_target(std::string_view panel_url) {
  auto target = try_resolve_panel_target(panel_url);
  if (!target) {
    // Only a faulty build value gets here; like every start-up failure it is
    // reported once and the process aborts before any window exists.
    (void)std::fprintf(stderr, "%s\n", invalid_panel_url_message(target.error()).c_str());
    (void)std::fflush(stderr);
    std::abort();
  }
  return std::move(*target);
}

}  // namespace velko
