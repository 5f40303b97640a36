#pragma once
// What the panel window does with an address a page asks for: a navigation of
// one of its frames, or a new window the user or a script opens. The window
// shows the panel's own pages and, with an origin bar above them, other web
// pages (sign-in through an identity provider passes through them); mail,
// phone and message addresses belong to the desktop; nothing else can be
// shown and is ignored. Which pages are the panel's own is the access rules'
// decision (acl::TrustedPages::contains), handed in as a predicate, so that
// the window and the access rules can never disagree.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/command.h"

namespace velko::navigation {

/// Whether a document of this origin is one of the panel's own pages.
using ScopeTest = std::function<bool(const CallOrigin&)>;

/// The origin the access rules see for a document at this address: the asset origin for the shell's
/// built-in pages, the inner address's origin for a blob: address, else the URL's serialised origin
/// ("null" when it has none or does not parse).
CallOrigin document_origin(std::string_view uri);

/// What an address is, as far as the window is concerned.
enum class Address {
  panel,           ///< in scope: the shell's built-in pages and the panel's own web pages
  foreign_web,     ///< an http or https page outside the scope
  local_document,  ///< a document the engine makes itself: about:blank and the like, blob: data of a page
  data,            ///< a data: address, which the engine shows in frames only
  desktop,         ///< mailto:, tel: and sms:, which the desktop's handler for the scheme takes
  unshowable,      ///< anything else (file:, unknown app schemes, malformed): nothing here can show it
};

/// Classifies an address (as the engine spells it) with the scope predicate.
Address classify(std::string_view uri, const ScopeTest& in_scope);

/// How a request for an address reached the shell.
enum class Request {
  navigation,     ///< a frame of a window goes to the address
  user_window,    ///< the user activated a link to open it apart (target=_blank, middle click, Ctrl+click)
  script_window,  ///< the page opened a window by script (window.open), or submitted a form into one
};

/// What the shell does with the request.
enum class Outcome {
  stay,            ///< the engine goes on: the frame or window shows the address
  popup,           ///< a pop-up window of the shell shows it
  browser,         ///< the desktop's default browser gets the address; the window stays as it is
  scheme_handler,  ///< the desktop's handler for the scheme gets the address; the window stays as it is
  ignore,          ///< nothing happens, the window stays as it is
};

/// The outcome of a request for an address of this kind.
Outcome decide(Request request, Address address);

/// What the origin bar says above a page.
struct OriginBar {
  std::string origin;       ///< the real origin of the document ("https://id.example.com")
  bool not_secure = false;  ///< the page came over plain http
  bool operator==(const OriginBar&) const = default;
};

/// The bar for a window showing this address, or nullopt when there is none: the panel window shows one
/// for pages outside the scope, a pop-up always shows one.
std::optional<OriginBar> origin_bar(std::string_view uri, bool popup, const ScopeTest& in_scope);

/// Of the addresses of a window's back history, nearest first, the position of the nearest panel page;
/// nullopt when there is none (the window then loads the panel's address).
std::optional<std::size_t> back_to_panel(std::span<const std::string> back_uris, const ScopeTest& in_scope);

/// Whether a web view showing `current_uri` may navigate to the asset scheme:
/// only before its first document, or from a document of that scheme itself.
bool may_open_asset_from(std::string_view current_uri) noexcept;

/// Whether the desktop's browser can take this address ("Open Link in Browser"): http and https.
bool opens_in_browser(std::string_view uri);

/// Whether the context menu of a window showing this address offers "Copy Page Address": for the
/// panel's own web pages, where no origin bar shows the address (a pop-up always has one) and the
/// address is one a browser can open.
bool copies_page_address(std::string_view uri, bool popup, const ScopeTest& in_scope);

/// A pop-up window's size in pixels.
struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

/// The size of a pop-up from the size the page asked for (0 or less: not given); 800 x 600 when not given,
/// and never larger than the room on the screen (`room`; a side of 0 or less: not known).
WindowSize popup_size(int requested_width, int requested_height, WindowSize room = {});

/// The window label of the nth pop-up ("popup-1", ...); never the panel's "main", so the access rules
/// refuse every call of a pop-up.
std::string popup_label(std::uint64_t n);

}  // namespace velko::navigation
