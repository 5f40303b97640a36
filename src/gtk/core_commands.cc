// The runtime's own commands ("core:<module>|<name>") that the shell answers
// itself: application identity, event listening and emitting, and queries on
// the calling window. They run after the access decision, like app commands.

#include <cmath>

#include <nlohmann/json.hpp>

#include "gtk/desktop_shell_private.h"
#include "gtk/extension/messages.h"
#include "runtime/arguments.h"
#include "runtime/ipc.h"

namespace velko {
namespace {

GtkWindow* window_of(const ViewRecord& caller) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(caller.view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// Hands one event to the page API of the view's top frame, through the
// web-process module, which drops it unless the frame still shows the document
// that listened. Messages to one view arrive in the order they are sent.
void call_delivery(WebKitWebView* view, std::uint64_t document, const std::string& message) {
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, message.data(), message.size(), 1);
  GVariant* parameters = g_variant_new("(t@ay)", static_cast<guint64>(document), bytes);
  // The message is floating; sending it takes it.
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(extension_messages::kEvent, parameters),
                                       nullptr, nullptr, nullptr);
}

template <class Accept>
void deliver_matching(DesktopShell::State& state, std::string_view event, const Json& payload,
                      Accept&& accept) {
  for (const DeliveryTarget& target : state.listeners.targets(event)) {
    for (const ViewRecord& record : state.views) {
      if (record.id != target.view || !accept(record)) continue;
      call_delivery(record.view, target.document, ipc::event_message_text(event, payload, target.handlers));
    }
  }
}

std::optional<CommandResult> app_command(DesktopShell::State& state, std::string_view name) {
  const AppConfig& config = state.shell.config();
  if (name == "name") return Json(config.product_name);
  if (name == "version") return Json(config.version);
  if (name == "identifier") return Json(config.identifier);
  return std::nullopt;
}

std::optional<CommandResult> event_command(DesktopShell::State& state, ViewRecord& caller,
                                           std::string_view name, const CommandCall& call) {
  if (name != "listen" && name != "unlisten" && name != "emit" && name != "emit_to") return std::nullopt;
  Arguments args(call.name, call.body);
  auto event = args.required_string("event");
  if (!event) return CommandResult(event.error());
  if (event->empty()) return CommandResult(CommandError{"event name must not be empty"});
  if (name == "listen") {
    auto handler = args.required_integer("handler");
    if (!handler) return CommandResult(handler.error());
    return Json(state.listeners.listen(caller.id, std::string(*event), *handler, call.document));
  }
  if (name == "unlisten") {
    auto id = args.required_integer("eventId");
    if (!id) return CommandResult(id.error());
    if (*id > 0) state.listeners.unlisten(caller.id, std::string(*event), static_cast<std::uint64_t>(*id));
    return Json(nullptr);
  }
  auto payload = args.any_value("payload");
  if (!payload) return CommandResult(payload.error());
  if (name == "emit") {
    deliver_event(state, *event, *payload);
    return Json(nullptr);
  }
  auto target = args.required_string("target");
  if (!target) return CommandResult(target.error());
  deliver_event_to(state, *target, *event, *payload);
  return Json(nullptr);
}

// Only the queries and the maximize toggle have bodies: the access rules refuse every other
// window command (set_title among them) before it gets here.
std::optional<CommandResult> window_command(ViewRecord& caller, std::string_view name) {
  GtkWindow* window = window_of(caller);
  if (!window) return CommandResult(CommandError{"the calling web view has no window"});
  if (name == "title") {
    const char* title = gtk_window_get_title(window);
    return Json(std::string(title ? title : ""));
  }
  if (name == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    return Json{{"width", width * scale}, {"height", height * scale}};
  }
  if (name == "is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(window)));
  if (name == "internal_toggle_maximize") {
    if (gtk_window_get_resizable(window)) {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
    }
    return Json(nullptr);
  }
  return std::nullopt;
}

}  // namespace

void deliver_event(DesktopShell::State& state, std::string_view event, const Json& payload) {
  deliver_matching(state, event, payload, [](const ViewRecord&) { return true; });
}

void deliver_event_to(DesktopShell::State& state, std::string_view target, std::string_view event,
                      const Json& payload) {
  deliver_matching(state, event, payload, [&](const ViewRecord& record) {
    return record.window_label == target || record.webview_label == target;
  });
}

std::optional<CommandResult> run_core_command(DesktopShell::State& state, ViewRecord& caller,
                                              const CommandCall& call) {
  std::string_view name = call.name;
  if (name.substr(0, 5) != "core:") return std::nullopt;
  name.remove_prefix(5);
  std::size_t bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::string_view module = name.substr(0, bar);
  std::string_view command = name.substr(bar + 1);
  if (module == "app") return app_command(state, command);
  if (module == "event") return event_command(state, caller, command, call);
  if (module == "window") return window_command(caller, command);
  // Developer tools are off in this shell, so their toggle does nothing.
  if (module == "webview" && command == "internal_toggle_devtools") return Json(nullptr);
  return std::nullopt;
}

}  // namespace velko
