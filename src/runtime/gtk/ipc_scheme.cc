// The call transport: every page call is a POST to the velko-ipc scheme. The
// engine, not the page, supplies the Origin header and the calling web view,
// so those two decide who is calling; the page's own data never does.
//
// A request whose body does not carry the per-start key where the page API puts it, or that lacks
// the Origin header, the POST method or a well-formed address, is finished with an error and no CORS header, so
// the page that sent it learns nothing. Every other call is answered exactly
// once, with an Access-Control-Allow-Origin naming the caller only.

#include <algorithm>

#include <libsoup/soup.h>

#include "runtime/acl/acl.h"
#include "runtime/gtk/desktop_shell_private.h"
#include "runtime/ipc.h"

namespace velko {
namespace {

void drop(WebKitURISchemeRequest* request) { finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "refused"); }

void answer(WebKitURISchemeRequest* request, const std::string& origin, guint status, std::string body,
            const char* content_type) {
  finish_with_body(request, status, std::move(body), content_type,
                   {{"Access-Control-Allow-Origin", origin.c_str()},
                    {"Content-Type", content_type},
                    {"Cache-Control", "no-store"}});
}

// The size of a body stream that can tell it, without reading it.
std::optional<std::size_t> known_size(GInputStream* stream) {
  if (!G_IS_SEEKABLE(stream)) return std::nullopt;
  GSeekable* seekable = G_SEEKABLE(stream);
  if (!g_seekable_can_seek(seekable)) return std::nullopt;
  const goffset start = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) return std::nullopt;
  const goffset end = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, start, G_SEEK_SET, nullptr, nullptr) || end < start) return std::nullopt;
  return static_cast<std::size_t>(end - start);
}

// The buffer call bodies are read into. It is handed to each call and taken
// back once the call has run, so a run of update pieces reuses memory that is
// already mapped instead of faulting in fresh pages for every piece; a buffer
// grown beyond a few pieces is let go rather than kept for the next call.
constexpr std::size_t kKeptBodyCapacity = 8 * 1024 * 1024;

std::string& body_buffer() {
  thread_local std::string buffer;
  return buffer;
}

void take_back_body(CallBody& body) {
  std::string* text = std::get_if<JsonBody>(&body) ? &std::get<JsonBody>(body).text : nullptr;
  if (!text) text = &std::get<RawBytes>(body).bytes;
  if (text->capacity() > kKeptBodyCapacity) return;
  text->clear();
  body_buffer() = std::move(*text);
}

// The whole body; the engine hands it over already in memory, so reading it
// here does not wait on the network. The string is made the expected size at
// once, so an update piece is written into one right-sized buffer, with no
// regrowth copies.
Result<std::string, CommandError> read_body(WebKitURISchemeRequest* request) {
  auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  std::string body = std::move(body_buffer());
  body.clear();
  if (!stream) return body;
  // The engine's body stream may not tell its size. Calls come in runs of
  // like size (an update sends one piece after another), so the previous
  // body's size is the guess; one byte more, so that the read that reports
  // the end needs no growth.
  thread_local std::size_t last_size = 64 * 1024 - 1;
  std::size_t used = 0;
  body.resize(known_size(stream.get()).value_or(last_size) + 1);
  for (;;) {
    if (used == body.size()) body.resize(body.size() * 2);
    GErrorPtr error;
    gssize n = g_input_stream_read(stream.get(), body.data() + used, body.size() - used, nullptr, error.out());
    if (n < 0) return CommandError{error.message()};
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  body.resize(used);
  last_size = std::max<std::size_t>(used, 1024);
  return body;
}

void answer_result(WebKitURISchemeRequest* request, const std::string& origin, const CommandResult& result) {
  if (result) {
    answer(request, origin, 200, to_json_text(*result), "application/json");
  } else {
    answer(request, origin, 400, result.error().message, "text/plain; charset=utf-8");
  }
}

}  // namespace

void handle_call_request(DesktopShell::State& state, WebKitURISchemeRequest* request) noexcept {
  try {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!method || g_strcmp0(method, "POST") != 0 || !origin_header || !uri) return drop(request);
    auto address = ipc::parse_call_address(uri);
    if (!address) return drop(request);
    ViewRecord* caller = state.find_view(webkit_uri_scheme_request_get_web_view(request));
    if (!caller) return drop(request);
    auto body = read_body(request);
    if (!body || !ipc::strip_key(*body, state.key, address->kind)) return drop(request);

    CommandCall call;
    call.name = std::move(address->command);
    if (address->kind == ipc::BodyKind::json) {
      call.body = JsonBody{std::move(*body)};
    } else {
      call.body = RawBytes{std::move(*body)};
    }
    call.window_label = caller->window_label;
    call.webview_label = caller->webview_label;
    call.origin = ipc::classify_origin(origin_header);
    const std::string origin = call.origin.origin;

    // The access decision comes before anything else looks at the call.
    if (!state.rules || !acl::decide(*state.rules, acl::CallContext{call.name, call.window_label,
                                                                    call.webview_label, call.origin})) {
      return answer(request, origin, 400, acl::not_allowed_message(call.name), "text/plain; charset=utf-8");
    }

    std::optional<CommandResult> result = run_core_command(state, *caller, call);
    if (!result) {
      std::string name = call.name;  // the dispatch takes the call over
      if (state.dispatch) {
        ShellContext context{state.shell, state.shell.store()};
        result = state.dispatch(std::move(call), context);
      }
      if (!result) return answer(request, origin, 400, acl::not_found_message(name), "text/plain; charset=utf-8");
    }
    answer_result(request, origin, *result);
    take_back_body(call.body);
  } catch (...) {
    // A failure inside the shell still finishes the request, so the page's
    // promise settles instead of hanging.
    drop(request);
  }
}

}  // namespace velko
