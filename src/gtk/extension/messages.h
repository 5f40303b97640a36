#pragma once
// The user messages between the shell and its web-process module, shared by
// both sides. A call is "velko-call" with (origin, kind, document, mode, name
// bytes, body bytes); its reply is "velko-answer" with the answer text as
// bytes ("1" and the result's JSON text, "0" and the rejection string, or, for
// a call sent without its body, "2": the call is admitted, send it again with
// the body). An event is "velko-event" with (document, the JSON text [name,
// payload, [handler numbers]] as bytes), for that document only.
// Bytes, not strings, so that a NUL or any other byte a page put in a name
// or a body arrives as it was sent. A ping is "velko-ping" with no
// parameters, answered by an empty reply of the same name from the page's
// main thread: a page whose script never yields answers late or never.
//
// A large body goes as a sealed memory file in the message's descriptor list
// (mode sealed) rather than inside the message: the engine then copies
// nothing of it on its way, and the shell reads it straight from the file.
//
// The document is the number the module gave the calling document when it
// handed it its page API, unique within the web process; the mode says
// whether that document is still the one its frame shows and whether the body
// came along. The page can set neither.

#include <cstdint>

namespace velko::extension_messages {

inline constexpr const char* kCall = "velko-call";
inline constexpr const char* kAnswer = "velko-answer";
inline constexpr const char* kEvent = "velko-event";
inline constexpr const char* kPing = "velko-ping";

inline constexpr const char* kCallType = "(sstyayay)";
inline constexpr const char* kEventType = "(tay)";

/// What came with a call, and whether its document is still shown.
enum class CallMode : std::uint8_t {
  body = 0,   ///< the document is shown; the body is in the message
  held = 1,   ///< the document is shown; the body stays in the web process until the shell asks for it
  stale = 2,  ///< the document is no longer the one its frame shows; no body is sent
  /// The document is shown; the body bytes in the message are empty and the body is the whole
  /// content of the message's one file descriptor, a memory file sealed against change.
  sealed = 3,
};

/// The first byte of the reply that asks for a held call again with its body.
inline constexpr char kSendBody = '2';

}  // namespace velko::extension_messages
