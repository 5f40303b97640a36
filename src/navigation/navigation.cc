#include "navigation/navigation.h"

#include <algorithm>

#include "runtime/ipc.h"
#include "url/url.h"

namespace velko::navigation {
namespace {

// Browsers keep a page-sized window at least this large, so that a pop-up
// cannot become a speck the user does not see.
constexpr int kMinPopupSide = 100;
constexpr WindowSize kDefaultPopup{800, 600};

bool is_web_origin(std::string_view origin) {
  return origin.starts_with("https://") || origin.starts_with("http://");
}

}  // namespace

CallOrigin document_origin(std::string_view uri) {
  if (ipc::is_asset_uri(uri)) return ipc::classify_origin(ipc::kAssetOrigin);
  auto parsed = url::parse(uri);
  if (!parsed) return CallOrigin{false, "null"};
  // A blob: address's origin is that of the page that made it (Url::origin).
  return CallOrigin{false, parsed->origin()};
}

Address classify(std::string_view uri, const ScopeTest& in_scope) {
  // A window opened by script starts on an empty address: the initial blank document.
  if (uri.empty()) return Address::local_document;
  if (ipc::is_asset_uri(uri)) return in_scope(document_origin(uri)) ? Address::panel : Address::unshowable;
  auto parsed = url::parse(uri);
  if (!parsed) return Address::unshowable;
  const std::string_view scheme = parsed->scheme();
  if (scheme == "https" || scheme == "http") {
    return in_scope(document_origin(uri)) ? Address::panel : Address::foreign_web;
  }
  if (scheme == "about" || scheme == "blob") return Address::local_document;
  if (scheme == "data") return Address::data;
  if (scheme == "mailto" || scheme == "tel" || scheme == "sms") return Address::desktop;
  return Address::unshowable;
}

Outcome decide(Request request, Address address) {
  if (address == Address::desktop) return Outcome::scheme_handler;
  if (address == Address::unshowable) return Outcome::ignore;
  switch (request) {
    case Request::navigation:
      // Frames may show data: documents; the engine itself keeps a top-level
      // navigation from going to one.
      return Outcome::stay;
    case Request::user_window:
      // A link the user opens apart leaves the panel for the user's browser,
      // unless it is the panel's own page.
      if (address == Address::foreign_web) return Outcome::browser;
      return address == Address::data ? Outcome::ignore : Outcome::popup;
    case Request::script_window:
      // Windows opened by script stay with the shell, whatever their page, so
      // that a sign-in window can still talk to the page that opened it.
      return address == Address::data ? Outcome::ignore : Outcome::popup;
  }
  return Outcome::ignore;
}

std::optional<OriginBar> origin_bar(std::string_view uri, bool popup, const ScopeTest& in_scope) {
  const CallOrigin origin = document_origin(uri);
  const bool web = !origin.local && is_web_origin(origin.origin);
  if (!popup) {
    if (!web || in_scope(origin)) return std::nullopt;
    return OriginBar{origin.origin, origin.origin.starts_with("http://")};
  }
  if (web || origin.local) return OriginBar{origin.origin, origin.origin.starts_with("http://")};
  // A document without a web origin (the initial blank page, a data:
  // document): the bar names what it is, never an origin it does not have.
  if (uri.empty()) return OriginBar{"about:blank", false};
  auto parsed = url::parse(uri);
  if (parsed && parsed->scheme() == "about") return OriginBar{"about:" + parsed->pathname(), false};
  return OriginBar{parsed ? std::string(parsed->scheme()) + ":" : std::string("about:blank"), false};
}

std::optional<std::size_t> back_to_panel(std::span<const std::string> back_uris, const ScopeTest& in_scope) {
  for (std::size_t i = 0; i < back_uris.size(); ++i) {
    if (classify(back_uris[i], in_scope) == Address::panel) return i;
  }
  return std::nullopt;
}

bool may_open_asset_from(std::string_view current_uri) noexcept {
  return current_uri.empty() || current_uri == "about:blank" || ipc::is_asset_uri(current_uri);
}

bool opens_in_browser(std::string_view uri) {
  auto parsed = url::parse(uri);
  return parsed && (parsed->scheme() == "https" || parsed->scheme() == "http") && parsed->has_host();
}

bool copies_page_address(std::string_view uri, bool popup, const ScopeTest& in_scope) {
  return !popup && classify(uri, in_scope) == Address::panel && opens_in_browser(uri);
}

WindowSize popup_size(int requested_width, int requested_height, WindowSize room) {
  // A page may ask for any size; the window still fits on the screen.
  auto side = [](int requested, int fallback, int limit) {
    const int wanted = requested > 0 ? std::max(requested, kMinPopupSide) : fallback;
    return limit > 0 ? std::min(wanted, std::max(limit, kMinPopupSide)) : wanted;
  };
  return WindowSize{side(requested_width, kDefaultPopup.width, room.width),
                    side(requested_height, kDefaultPopup.height, room.height)};
}

std::string popup_label(std::uint64_t n) { return "popup-" + std::to_string(n); }

}  // namespace velko::navigation
