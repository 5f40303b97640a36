// The call transport: the shell's web-process module sends each page call as
// a "velko-call" user message with (origin, kind, document, mode, name, body),
// and gets the answer text for the page API back as the message's reply. Only
// that module can send such a message (see runtime/ipc.h); the origin in it is
// the one the module read from the calling document in a world of its own, the
// document number and mode are the module's (a call through the API of a
// document its frame no longer shows comes marked stale and is refused), and
// the web view is the one the engine delivered the message to. Nothing the
// page supplies decides who is calling.
//
// The access decision is made from the origin, the labels and the command name
// before the body is looked at: a refused call's body is never copied, and a
// large body the module held back is asked for only once the call is admitted.
// Refusals are logged through a RefusalLog (runtime/refusal_log.h), so a flood
// of them writes a few lines a minute.
//
// Calls of one web view run one at a time, in arrival order, on the main
// thread, through its CallQueue (runtime/call_queue.h, which says what runs on
// that thread): a command that finishes later (a child process, a dialog)
// holds the view's next calls back until it has answered.
// Every call is answered exactly once, unless its document goes away first;
// then it is dropped without an answer.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gio/gunixfdlist.h>

#include <nlohmann/json.hpp>

#include "acl/acl.h"
#include "gtk/desktop_shell_private.h"
#include "gtk/extension/messages.h"
#include "runtime/body_file.h"
#include "runtime/ipc.h"
#include "runtime/log_text.h"
#include "runtime/refusal_log.h"
#include "runtime/unique_fd.h"

namespace velko {
namespace {

constexpr const char* kMalformed = "malformed call";

// The buffer call bodies are read into. It is handed to each call and taken
// back once the call has run, so a run of update pieces reuses memory that is
// already mapped instead of faulting in fresh pages for every piece; a buffer
// grown beyond a few pieces is let go rather than kept for the next call.
constexpr std::size_t kKeptBodyCapacity = std::size_t{8} << 20;

std::string& body_buffer() {
  thread_local std::string buffer;
  return buffer;
}

void take_back_body(CallBody& body) {
  BodyBytes& bytes =
      std::get_if<JsonBody>(&body) ? std::get<JsonBody>(body).text : std::get<RawBytes>(body).bytes;
  // A body read in place from its file has no buffer to give back.
  std::string* text = bytes.buffer();
  // A refused call's empty body would only replace a buffer worth keeping.
  if (!text || text->capacity() > kKeptBodyCapacity || text->capacity() < body_buffer().capacity()) return;
  text->clear();
  body_buffer() = std::move(*text);
}

// The bytes of an "ay" child, NULs and all.
void read_bytes(GVariant* tuple, gsize index, std::string& out) {
  GVariant* child = g_variant_get_child_value(tuple, index);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(child, &size, 1));
  out.assign(data ? data : "", data ? size : 0);
  g_variant_unref(child);
}

struct CallHeader {
  ipc::BodyKind kind = ipc::BodyKind::json;
  extension_messages::CallMode mode = extension_messages::CallMode::body;
};

// Reads everything of a call but its body; nullopt for a message of any other shape.
std::optional<CallHeader> read_header(GVariant* parameters, CommandCall& call) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(extension_messages::kCallType))) {
    return std::nullopt;
  }
  const char* origin = nullptr;
  const char* kind_text = nullptr;
  guint64 document = 0;
  guint8 mode = 0;
  g_variant_get_child(parameters, 0, "&s", &origin);
  g_variant_get_child(parameters, 1, "&s", &kind_text);
  g_variant_get_child(parameters, 2, "t", &document);
  g_variant_get_child(parameters, 3, "y", &mode);
  auto kind = ipc::parse_body_kind(kind_text ? kind_text : "");
  if (!origin || !kind || mode > static_cast<guint8>(extension_messages::CallMode::sealed))
    return std::nullopt;
  read_bytes(parameters, 4, call.name);
  call.origin = ipc::classify_origin(origin);
  call.document = document;
  const auto call_mode = static_cast<extension_messages::CallMode>(mode);
  call.current = call_mode != extension_messages::CallMode::stale;
  return CallHeader{*kind, call_mode};
}

// Whether the message carries the descriptors its mode calls for (see runtime/body_file.h).
bool files_fit(WebKitUserMessage* message, GVariant* parameters, extension_messages::CallMode mode) {
  GUnixFDList* files = webkit_user_message_get_fd_list(message);
  const int count = files ? g_unix_fd_list_get_length(files) : 0;
  const bool in_file = mode == extension_messages::CallMode::sealed;
  // Only a body in a file must come with no inline bytes; a small call's body is not looked at twice.
  gsize inline_size = 0;
  if (in_file) {
    GVariant* inline_body = g_variant_get_child_value(parameters, 5);
    inline_size = g_variant_get_size(inline_body);
    g_variant_unref(inline_body);
  }
  return body_files_fit(in_file, static_cast<std::size_t>(count), inline_size);
}

// The body in the message's memory file, read in place; false for a file that is not a sound body.
bool map_body_file(WebKitUserMessage* message, BodyBytes& body) {
  GError* error = nullptr;
  // A duplicate of the message's descriptor, owned here; the mapping outlives it.
  UniqueFd file(g_unix_fd_list_get(webkit_user_message_get_fd_list(message), 0, &error));
  g_clear_error(&error);
  return file && velko::map_body_file(file.get(), body) == BodyFileFault::none;
}

// Takes the body, once the call is known to be admitted; false for a body file that is not sound.
bool read_body(WebKitUserMessage* message, GVariant* parameters, const CallHeader& header,
               CommandCall& call) {
  BodyBytes bytes;
  if (header.mode == extension_messages::CallMode::sealed) {
    if (!map_body_file(message, bytes)) return false;
  } else {
    std::string body = std::move(body_buffer());
    read_bytes(parameters, 5, body);
    bytes = BodyBytes(std::move(body));
  }
  if (header.kind == ipc::BodyKind::json) {
    call.body = JsonBody{std::move(bytes)};
  } else {
    call.body = RawBytes{std::move(bytes)};
  }
  return true;
}

// The access decision for the last distinct caller and command. A run of calls
// (update pieces, a page's polling) repeats the same inputs, and each call is
// judged twice, once on arrival for its body and once in its turn; the rules
// never change once the shell is assembled, so the same inputs give the same answer.
struct LastDecision {
  const acl::AccessRules* rules = nullptr;
  std::string command;
  std::string window_label;
  std::string webview_label;
  std::string origin;
  bool local = false;
  bool admitted = false;
};

bool admitted(const DesktopShell::State& state, const CommandCall& call) {
  if (!call.current || !state.rules) return false;
  thread_local LastDecision last;
  const acl::AccessRules* rules = &*state.rules;
  if (last.rules == rules && last.local == call.origin.local && last.command == call.name &&
      last.origin == call.origin.origin && last.window_label == call.window_label &&
      last.webview_label == call.webview_label) {
    return last.admitted;
  }
  const bool verdict =
      acl::decide(*rules, acl::CallContext{call.name, call.window_label, call.webview_label, call.origin});
  last = LastDecision{
      rules,  call.name, call.window_label, call.webview_label, call.origin.origin, call.origin.local,
      verdict};
  return verdict;
}

// The refusal lines of the whole shell: each page could flood its own, and origins are free to make.
RefusalLog& refusal_log() {
  static RefusalLog log;
  return log;
}

void log_quiet_refusals(std::uint64_t count) {
  if (count) g_message("\u2026 %" G_GUINT64_FORMAT " more refused calls", static_cast<guint64>(count));
}

gboolean on_refusal_window_over(gpointer) noexcept {
  log_quiet_refusals(refusal_log().flush(RefusalLog::Clock::now()));
  return G_SOURCE_REMOVE;
}

void log_refusal(const CommandCall& call) {
  RefusalLog& log = refusal_log();
  const RefusalLog::Step step = log.note(call.origin.origin, RefusalLog::Clock::now());
  log_quiet_refusals(step.summary);
  if (step.line) {
    // Name and origin only: the arguments are the page's business and may hold secrets.
    g_message("refused call of %s from %s%s", log_text(call.name).c_str(),
              log_text(call.origin.origin).c_str(), call.current ? "" : " (a document no longer shown)");
  } else if (log.quiet() == 1) {
    // The first refusal kept quiet in a window makes sure its count is written when the window is over.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(log.window_end() - RefusalLog::Clock::now());
    g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>(std::max<std::int64_t>(left.count(), 0)),
                       on_refusal_window_over, nullptr, nullptr);
  }
}

void reply_text(WebKitUserMessage* message, const std::string& text) {
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
  // The reply message is floating; sending it takes it.
  webkit_user_message_send_reply(message, webkit_user_message_new(extension_messages::kAnswer, bytes));
}

CommandAnswer run_call(DesktopShell::State& state, ViewRecord& caller, CommandCall& call) {
  // The access decision comes before anything else looks at the call.
  if (!admitted(state, call)) {
    log_refusal(call);
    return CommandResult(CommandError{acl::not_allowed_message(call.name)});
  }
  if (auto core = run_core_command(state, caller, call)) return CommandAnswer(std::move(*core));
  std::optional<CommandAnswer> answered;
  if (state.dispatch) {
    ShellContext context{state.shell, state.shell.store(), call.origin.origin};
    answered = state.dispatch(call, context);
  }
  if (!answered) return CommandResult(CommandError{acl::not_found_message(call.name)});
  return std::move(*answered);
}

// One message's reference, shared by the reply function until the answer is sent or the call dropped.
struct MessageRef {
  WebKitUserMessage* message;
  explicit MessageRef(WebKitUserMessage* m) : message(static_cast<WebKitUserMessage*>(g_object_ref(m))) {}
  MessageRef(const MessageRef&) = delete;
  MessageRef& operator=(const MessageRef&) = delete;
  ~MessageRef() { g_object_unref(message); }
};

gboolean on_idle_again(gpointer data) noexcept {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
    g_warning("a queued call could not be run");
  }
  return G_SOURCE_REMOVE;
}

void free_again(gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); }

}  // namespace

std::unique_ptr<CallQueue> make_call_queue(DesktopShell::State& state, WebViewId view) {
  auto run = [&state, view](CommandCall& call) -> CommandAnswer {
    ViewRecord* record = state.find_view_id(view);
    if (!record) return CommandResult(CommandError{"the calling web view is gone"});
    return run_call(state, *record, call);
  };
  auto schedule = [](std::function<void()> again) {
    g_idle_add_full(G_PRIORITY_DEFAULT, on_idle_again, new std::function<void()>(std::move(again)),
                    free_again);
  };
  auto failed = [](const std::string& name) {
    g_warning("call of %s failed inside the shell", log_text(name).c_str());
  };
  return std::make_unique<CallQueue>(std::move(run), std::move(schedule), std::move(failed),
                                     [](CommandCall& call) { take_back_body(call.body); });
}

gboolean handle_call_message(DesktopShell::State& state, WebKitWebView* view,
                             WebKitUserMessage* message) noexcept {
  if (g_strcmp0(webkit_user_message_get_name(message), extension_messages::kCall) != 0) return FALSE;
  try {
    ViewRecord* caller = state.find_view(view);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    CommandCall call;
    std::optional<CallHeader> header = caller ? read_header(parameters, call) : std::nullopt;
    if (!header || !files_fit(message, parameters, header->mode)) {
      g_warning("malformed call message");
      reply_text(message, ipc::answer_text(CommandError{kMalformed}));
      return TRUE;
    }
    call.window_label = caller->window_label;
    call.webview_label = caller->webview_label;
    // Decided here only to know whether the body is wanted; the call is judged again, in its turn.
    if (admitted(state, call)) {
      if (header->mode == extension_messages::CallMode::held) {
        // Not an answer for the page: the module sends the call again, with its body, in its place.
        reply_text(message, std::string(1, extension_messages::kSendBody));
        return TRUE;
      }
      if (!read_body(message, parameters, *header, call)) {
        g_warning("a call's body file was refused");
        reply_text(message, ipc::answer_text(CommandError{kMalformed}));
        return TRUE;
      }
    }
    auto ref = std::make_shared<MessageRef>(message);
    caller->calls->push(std::move(call), [ref](const CommandResult& result) {
      reply_text(ref->message, ipc::answer_text(result));
    });
  } catch (...) {
    g_warning("a call message could not be taken");
  }
  return TRUE;
}

}  // namespace velko
