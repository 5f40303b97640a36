#pragma once
// The page-to-native call channel, as far as it is pure text: the address a
// page call is sent to, the per-start key that proves the call came from the
// shell's own page script, and the script text itself. The GTK transport
// (runtime/gtk/ipc_scheme.cc) feeds what the engine hands it through these
// functions and decides nothing on its own.
//
// The key travels in the request body, not in the address: a
// page script can always get hold of the Response object of a call (the
// engine looks up "then" on it while settling fetch's promise, and any script
// can hook Object.prototype.then), and with it the request's address, while
// the body the page API built is never handed to page code.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/command.h"
#include "runtime/json.h"
#include "runtime/result.h"

namespace velko::ipc {

/// The URI scheme that carries page calls.
inline constexpr std::string_view kCallScheme = "velko-ipc";
/// The fixed start of every call address; the body kind and the command follow it.
inline constexpr std::string_view kCallPrefix = "velko-ipc://localhost/";
/// The application's own asset scheme, which serves the built-in page.
inline constexpr std::string_view kAssetScheme = "velko";
/// The origin the engine reports for documents of the asset scheme.
inline constexpr std::string_view kAssetOrigin = "velko://localhost";
/// The address of the built-in local page.
inline constexpr std::string_view kLocalPageUri = "velko://localhost/index.html";

/// Placeholders in the page script template, replaced once per start.
inline constexpr std::string_view kKeyPlaceholder = "@VELKO_IPC_KEY@";
inline constexpr std::string_view kDeliveryPlaceholder = "@VELKO_EVENT_DELIVERY@";

/// How the page encoded the argument body of a call.
enum class BodyKind { json, bytes };

/// What a well-formed call address names.
struct CallAddress {
  BodyKind kind = BodyKind::json;
  std::string command;
};

/// Why a request is not a call of this start; such a call is dropped unanswered.
enum class AddressFault { not_a_call, wrong_key, bad_kind, bad_command, has_query };

/// Splits "velko-ipc://localhost/<j|b>/<percent-encoded command>".
Result<CallAddress, AddressFault> parse_call_address(std::string_view uri);

/// The text before the key in a JSON call body {"k":"<key>","a":<args>}.
inline constexpr std::string_view kJsonKeyOpen = "{\"k\":\"";
/// The text between the key and the arguments in a JSON call body.
inline constexpr std::string_view kJsonArgsOpen = "\",\"a\":";

/// Checks the key in the body and removes what is not the page's arguments:
/// raw bytes start with the key; a JSON body is {"k":"<key>","a":<args>}, and
/// {"k":"<key>"} (arguments without a JSON form) leaves "null".
Status<AddressFault> strip_key(std::string& body, std::string_view key, BodyKind kind);

/// Decodes %XX escapes; nullopt-like failure for a broken escape.
Result<std::string, AddressFault> percent_decode(std::string_view text);

/// Compares two keys in time that depends only on their lengths.
bool keys_equal(std::string_view a, std::string_view b) noexcept;

/// Why no random key could be made.
struct KeyError {
  std::string message;
};

/// A fresh random key of 128 bits as 32 lower-case hex digits, from the kernel's generator.
Result<std::string, KeyError> random_key();

/// The page script with the key and the delivery function's name written in.
std::string render_page_script(std::string_view templ, std::string_view key, std::string_view delivery_name);

/// Where a call came from, decided from the Origin header the engine sent.
CallOrigin classify_origin(std::string_view origin_header);

/// True for an address of the application's own asset scheme.
bool is_asset_uri(std::string_view uri) noexcept;

/// Whether a web view showing `current_uri` may navigate to the asset scheme:
/// only before its first document, or from a document of that scheme itself.
bool may_open_asset_from(std::string_view current_uri) noexcept;

/// The argument names the delivery function body reads: event, payload JSON text, handler list JSON text.
inline constexpr const char* kDeliveryEventArg = "e";
/// See kDeliveryEventArg.
inline constexpr const char* kDeliveryPayloadArg = "p";
/// See kDeliveryEventArg.
inline constexpr const char* kDeliveryHandlersArg = "h";

/// The function body, the same for every event of a start, that hands one
/// event to the page API's delivery function; the event data come as arguments.
std::string delivery_function_body(std::string_view delivery_name);

/// The handler numbers of one delivery as the JSON text the page API parses.
std::string handler_list_text(const std::vector<std::int64_t>& handlers);

}  // namespace velko::ipc
