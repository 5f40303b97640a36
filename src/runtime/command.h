#pragma once
// What the command bridge hands to native code, and the services a command may
// use. Pure: the GTK runtime implements AppHandle; tests fake it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "runtime/json.h"
#include "runtime/managed_store.h"
#include "runtime/result.h"

namespace velko {

/// The bytes of a call body: a buffer of its own, or a read-only view of
/// memory the transport keeps alive for as long as the call (a large body's
/// mapped file, which is then never copied). Commands read it as a string_view.
class BodyBytes {
 public:
  BodyBytes() = default;
  // Implicit, so that a body is written as the text it holds.
  BodyBytes(std::string owned) : owned_(std::move(owned)) {}  // NOLINT(google-explicit-constructor)
  BodyBytes(const char* text) : owned_(text) {}               // NOLINT(google-explicit-constructor)
  /// A view of `view`, which stays valid as long as `keeper` lives.
  static BodyBytes kept(std::shared_ptr<const void> keeper, std::string_view view) {
    BodyBytes bytes;
    bytes.keeper_ = std::move(keeper);
    bytes.view_ = view;
    return bytes;
  }
  std::string_view view() const noexcept { return keeper_ ? view_ : std::string_view(owned_); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view()); }
  /// The buffer of its own, for the transport to reuse; null for a view.
  std::string* buffer() noexcept { return keeper_ ? nullptr : &owned_; }

 private:
  std::string owned_;
  std::shared_ptr<const void> keeper_;
  std::string_view view_;
};

/// A raw byte body: the page passed an ArrayBuffer or typed array instead of JSON.
struct RawBytes {
  BodyBytes bytes;
};

/// A JSON body as the page sent it, not yet parsed: the update pieces are large
/// and only the command that reads them knows which reader fits.
struct JsonBody {
  BodyBytes text;
};

/// The second argument of the page's invoke call.
using CallBody = std::variant<JsonBody, RawBytes>;

/// Where the calling document came from, as the web engine reported it.
struct CallOrigin {
  /// True when the document was served from the application's own asset scheme.
  bool local = false;
  /// The document's serialised origin ("https://app.velko.io", "null", ...).
  std::string origin;
};

/// One page call as dispatch receives it.
struct CommandCall {
  std::string name;
  CallBody body;
  std::string window_label;
  std::string webview_label;
  CallOrigin origin;
  /// The calling document's number, given by the web-process module when the document got its page
  /// API and unique within its web process; 0 when not known.
  std::uint64_t document = 0;
  /// False for a call through the page API of a document its frame no longer shows: always refused.
  bool current = true;
};

/// A command's answer: a JSON value resolves the promise, a CommandError rejects it.
using CommandResult = Result<Json, CommandError>;

/// Answers one call. A command that finishes later keeps it and calls it exactly once, on the main thread.
using Responder = std::function<void(CommandResult)>;

/// A command that waits on the outside world (a child process, the user) without holding the main
/// loop: the transport calls `start` with the call's responder and holds the document's later calls
/// back until it has been answered, so they still run one at a time and in order.
struct Deferred {
  std::function<void(Responder)> start;
};

/// What a command gives back: its result at once, or a completion to come.
using CommandAnswer = std::variant<CommandResult, Deferred>;

/// The result of an answer that is complete by the time `start` returns (always so for an
/// immediate result, and for a deferred one over synchronous stand-ins); nullopt otherwise.
std::optional<CommandResult> settle_now(CommandAnswer answer);

/// What the user is asked before the shell starts a downloaded program.
struct InstallPrompt {
  std::string file_name;  ///< the installer's name in the update folder
  std::string path;       ///< where it lies, for the dialog's checksum
  std::uint64_t size = 0;
  std::string origin;  ///< the origin of the page that asked to start it
};

/// Services of the application that command bodies use. Like the commands, they are called on the
/// main thread only (see runtime/call_queue.h).
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  /// Delivers a named event with a JSON payload to every listener; failures are ignored.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  /// Asks the event loop to end with the status as soon as it can.
  virtual void request_exit(int status) = 0;
  /// Asks the event loop to end with the status once `delay` has passed on the monotonic clock.
  virtual void request_exit_after(int status, std::chrono::milliseconds delay) = 0;
  /// Asks the user whether to start the installer and calls `answer` once with the choice, on the
  /// main thread. Without a way to ask, the answer is no.
  virtual void confirm_install(const InstallPrompt& prompt, std::function<void(bool)> answer) {
    (void)prompt;
    // Taken over, as an override that asks would keep it until the answer comes.
    auto reply = std::move(answer);
    reply(false);
  }
  /// Writes one line to the shell's log, a warning or not; the text must hold nothing a page sent.
  virtual void log_line(bool warning, std::string_view text) {
    (void)warning;
    (void)text;
  }
};

/// What a command body may reach besides the call itself.
struct ShellContext {
  AppHandle& app;
  ManagedStore& store;
  /// The calling document's origin, as the access decision saw it.
  std::string origin = {};
};

/// The application's dispatch function: an answer when the name is one of its
/// commands (the call is then answered with it), nullopt to release the call.
/// The call stays the caller's: the transport reuses its body's buffer for the next one.
using CommandDispatch = std::function<std::optional<CommandAnswer>(CommandCall&, ShellContext&)>;

}  // namespace velko
