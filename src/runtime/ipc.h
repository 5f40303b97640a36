#pragma once
// The page-to-native call channel, as far as it is pure text: how a call's
// parts are read, and how an answer and an event are written for the page.
// Which documents may load the built-in page is a navigation rule
// (navigation::may_open_asset_from). The GTK transport
// (gtk/call_channel.cc) feeds what the engine hands it through these
// functions and decides nothing on its own.
//
// A call reaches the shell only as a user message from the shell's own module
// in the web process (gtk/extension), which gives the page API its
// native post function privately and reads the calling document's origin in a
// script world no page can enter. No page script, frame or other document can
// send such a message, so the channel needs no secret: there is nothing a page
// could learn that would let another document in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/command.h"
#include "runtime/json.h"

namespace velko::ipc {

/// The application's own asset scheme, which serves the built-in page.
inline constexpr std::string_view kAssetScheme = "velko";
/// The origin the engine reports for documents of the asset scheme.
inline constexpr std::string_view kAssetOrigin = "velko://localhost";
/// The address of the built-in local page.
inline constexpr std::string_view kLocalPageUri = "velko://localhost/index.html";

/// How the page encoded the argument body of a call.
enum class BodyKind { json, bytes };

/// The body kind the page API names ("j" or "b"); nullopt for anything else.
std::optional<BodyKind> parse_body_kind(std::string_view text) noexcept;

/// The answer text for the page API: "1" and the JSON text of the value, or
/// "0" and the rejection string unchanged.
std::string answer_text(const CommandResult& result);

/// Where a call came from, decided from the origin the web-process module read in its own world.
CallOrigin classify_origin(std::string_view origin);

/// True for an address of the application's own asset scheme.
bool is_asset_uri(std::string_view uri) noexcept;

/// One event as the page API reads it: the JSON text [name, payload, [handler numbers]].
std::string event_message_text(std::string_view event, const Json& payload,
                               const std::vector<std::int64_t>& handlers);

}  // namespace velko::ipc
