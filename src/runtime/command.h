#pragma once
// What the command bridge hands to native code, and the services a command may
// use. Pure: the GTK runtime implements AppHandle; tests fake it.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/json.h"
#include "runtime/managed_store.h"
#include "runtime/result.h"

namespace velko {

/// A raw byte body: the page passed an ArrayBuffer or typed array instead of JSON.
struct RawBytes {
  std::string bytes;
};

/// A JSON body as the page sent it, not yet parsed: the update pieces are large
/// and only the command that reads them knows which reader fits.
struct JsonBody {
  std::string text;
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
};

/// A command's answer: a JSON value resolves the promise, a CommandError rejects it.
using CommandResult = Result<Json, CommandError>;

/// Services of the application that command bodies may use from any thread.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  /// Delivers a named event with a JSON payload to every listener; failures are ignored.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  /// Asks the event loop to end with the status as soon as it can.
  virtual void request_exit(int status) = 0;
  /// Asks the event loop to end with the status once `delay` has passed on the monotonic clock.
  virtual void request_exit_after(int status, std::chrono::milliseconds delay) = 0;
};

/// What a command body may reach besides the call itself.
struct ShellContext {
  AppHandle& app;
  ManagedStore& store;
};

/// The application's dispatch function: a result when the name is one of its
/// commands (the call is then answered with it), nullopt to release the call.
using CommandDispatch = std::function<std::optional<CommandResult>(CommandCall&&, ShellContext&)>;

}  // namespace velko
