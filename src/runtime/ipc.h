#pragma once
// The page-to-native call channel, as far as it is pure text: the names the
// two page scripts and the shell share, how a call's parts are read, how an
// answer and an event are written for the page, and which documents may
// load the built-in page. The GTK transport (runtime/gtk/call_channel.cc)
// feeds what the engine hands it through these functions and decides nothing
// on its own.
//
// A call reaches the shell only from the relay script, which runs in a script
// world of the shell's own: the native message handler exists in that world
// alone, so no page script, frame or other document can post to it, and the
// relay reads the calling document's origin from its own world. That is why
// the channel needs no secret: there is nothing a page could learn that
// would let another document in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/command.h"
#include "runtime/json.h"

namespace velko::ipc {

/// The script world the relay runs in; page scripts cannot enter it.
inline constexpr std::string_view kBridgeWorld = "velko-bridge";
/// The name of the native message handler, registered in that world only.
inline constexpr std::string_view kCallHandler = "velko";
/// Where the relay script template names the handler.
inline constexpr std::string_view kCallHandlerPlaceholder = "@VELKO_CALL_HANDLER@";

/// The application's own asset scheme, which serves the built-in page.
inline constexpr std::string_view kAssetScheme = "velko";
/// The origin the engine reports for documents of the asset scheme.
inline constexpr std::string_view kAssetOrigin = "velko://localhost";
/// The address of the built-in local page.
inline constexpr std::string_view kLocalPageUri = "velko://localhost/index.html";

/// How the page encoded the argument body of a call.
enum class BodyKind { json, bytes };

/// The body kind the relay names ("j" or "b"); nullopt for anything else.
std::optional<BodyKind> parse_body_kind(std::string_view text) noexcept;

/// Turns the UTF-8 form of a text whose characters are all below U+0100 (one
/// character per byte, as the page API sends raw bytes) back into those bytes,
/// in place; false, leaving the text unspecified, when a character is outside
/// that range or the UTF-8 is malformed.
bool bytes_from_byte_text(std::string& text) noexcept;

/// The text the relay hands back to the page API for a result: "1" and the
/// JSON text of the value, or "0" and the rejection string unchanged.
std::string answer_text(const CommandResult& result);

/// Where a call came from, decided from the origin the relay read in its own world.
CallOrigin classify_origin(std::string_view origin);

/// True for an address of the application's own asset scheme.
bool is_asset_uri(std::string_view uri) noexcept;

/// Whether a web view showing `current_uri` may navigate to the asset scheme:
/// only before its first document, or from a document of that scheme itself.
bool may_open_asset_from(std::string_view current_uri) noexcept;

/// The argument name the delivery function body reads.
inline constexpr const char* kDeliveryArg = "m";
/// The function body, run in the relay's world and the same for every event,
/// that hands one event to the page; the event travels as its argument.
inline constexpr std::string_view kDeliveryBody = "__velkoRelay.deliver(m);";

/// One event as the page API reads it: the JSON text [name, payload, [handler numbers]].
std::string event_message_text(std::string_view event, const Json& payload, const std::vector<std::int64_t>& handlers);

/// The script template with every occurrence of the placeholder replaced.
std::string render_script(std::string_view templ, std::string_view placeholder, std::string_view value);

}  // namespace velko::ipc
