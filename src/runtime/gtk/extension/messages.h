#pragma once
// The user messages between the shell and its web-process module, shared by
// both sides. A call is "velko-call" with (origin, kind, name bytes, body
// bytes); its reply is "velko-answer" with the answer text as bytes ("1" and
// the result's JSON text, or "0" and the rejection string); an event is
// "velko-event" with the JSON text [name, payload, [handler numbers]] as bytes.
// Bytes, not strings, so that a NUL or any other byte a page put in a name
// or a body arrives as it was sent. A ping is "velko-ping" with no
// parameters, answered by an empty reply of the same name from the page's
// main thread: a page whose script never yields answers late or never.

namespace velko::extension_messages {

inline constexpr const char* kCall = "velko-call";
inline constexpr const char* kAnswer = "velko-answer";
inline constexpr const char* kEvent = "velko-event";
inline constexpr const char* kPing = "velko-ping";

}  // namespace velko::extension_messages
