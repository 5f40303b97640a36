#include "gtk/desktop_shell.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <glib/gi18n-lib.h>
#include <nlohmann/json.hpp>

#include "gtk/desktop_shell_private.h"
#include "gtk/extension/editing_messages.h"
#include "gtk/translations.h"
#include "gtk/web_sandbox.h"
#include "navigation/navigation.h"
#include "runtime/ipc.h"

namespace velko {

void fatal_startup(std::string_view message) {
  (void)std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  (void)std::fflush(stderr);
  std::abort();
}

namespace {

// GTK reports only that it could not start; the usual cause is the display,
// so name the one GTK tried.
std::string gtk_init_failure_reason() {
  const char* name = gdk_get_display_arg_name();
  if (!name) name = g_getenv("DISPLAY");
  std::string reason = "cannot open display: ";
  reason += name ? name : "";
  return reason;
}

void on_activate(GApplication*, gpointer data) noexcept {
  auto& state = *static_cast<DesktopShell::State*>(data);
  // "activate" comes once per run; a second start is a separate process, as the
  // application has no id to be found by.
  if (std::exchange(state.setup_ran, true)) return;
  if (!state.setup_hook) return;
  Status<std::string> done = Unexpected{std::string("setup hook failed")};
  try {
    done = state.setup_hook(state.shell);
  } catch (const std::exception& e) {
    done = Unexpected{std::string(e.what())};
  } catch (...) {
    done = Unexpected{std::string("unknown failure")};
  }
  if (!done) {
    fatal_startup("Failed to setup app: error encountered during setup hook: " + done.error());
  }
}

struct ExitRequest {
  DesktopShell::State* state;
  int status;
};

gboolean on_exit_request(gpointer data) noexcept {
  auto* request = static_cast<ExitRequest*>(data);
  request->state->exit_status.store(request->status);
  if (request->state->app) g_application_quit(G_APPLICATION(request->state->app.get()));
  return G_SOURCE_REMOVE;
}

void free_exit_request(gpointer data) noexcept { delete static_cast<ExitRequest*>(data); }

struct EventRequest {
  DesktopShell::State* state;
  std::string event;
  Json payload;
};

gboolean on_event_request(gpointer data) noexcept {
  auto* request = static_cast<EventRequest*>(data);
  try {
    deliver_event(*request->state, request->event, request->payload);
  } catch (...) {
    // Delivery failures are ignored by contract: the emitting command goes on.
  }
  return G_SOURCE_REMOVE;
}

void free_event_request(gpointer data) noexcept { delete static_cast<EventRequest*>(data); }

void on_web_view_destroy(GtkWidget* widget, gpointer data) noexcept {
  auto& state = *static_cast<DesktopShell::State*>(data);
  auto* view = WEBKIT_WEB_VIEW(widget);
  for (auto it = state.views.begin(); it != state.views.end(); ++it) {
    if (it->view == view) {
      state.listeners.drop_view(it->id);
      state.views.erase(it);
      break;
    }
  }
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer data) noexcept {
  auto& state = *static_cast<DesktopShell::State*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), extension_messages::kEditing) == 0) {
    // Pop-ups share the panel's context, so the first field of any window turns the checker on for all.
    if (state.context) start_spell_checking(state.context.get());
    return TRUE;
  }
  return handle_call_message(state, view, message);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  // A committed load means a new document: the old one's listeners and
  // unanswered calls went with it.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& state = *static_cast<DesktopShell::State*>(data);
  if (ViewRecord* record = state.find_view(view)) {
    state.listeners.drop_view(record->id);
    record->calls->new_document();
  }
}

// The built-in page counts as the shell's own, so only the shell may put it
// into a web view: a remote document that navigates itself or a frame to the
// asset scheme would otherwise hand its successor the local grants.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) noexcept {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!target || !ipc::is_asset_uri(target)) {
    return decide_navigation(*static_cast<DesktopShell::State*>(data), view,
                             WEBKIT_NAVIGATION_POLICY_DECISION(decision), type);
  }
  const char* current = webkit_web_view_get_uri(view);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      navigation::may_open_asset_from(current ? current : "")) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_notice_removed(GtkContainer* column, GtkWidget*, gpointer) noexcept {
  GList* children = gtk_container_get_children(column);
  if (!children) gtk_widget_hide(GTK_WIDGET(column));
  g_list_free(children);
}

// The close button a notice draws itself has an icon and no name; a screen
// reader would announce a nameless button.
void name_close_button(GtkWidget* widget, gpointer action_area) noexcept {
  if (widget == action_area) return;
  if (GTK_IS_BUTTON(widget)) {
    gtk_widget_set_tooltip_text(widget, _("Close"));
    atk_object_set_name(gtk_widget_get_accessible(widget), _("Close"));
    return;
  }
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), name_close_button, action_area);
}

}  // namespace

void add_notice(GtkWidget* column, GtkInfoBar* notice) {
  if (gtk_info_bar_get_show_close_button(notice)) {
    gtk_container_forall(GTK_CONTAINER(notice), name_close_button, gtk_info_bar_get_action_area(notice));
  }
  gtk_box_pack_end(GTK_BOX(column), GTK_WIDGET(notice), FALSE, FALSE, 0);
  gtk_widget_show_all(GTK_WIDGET(notice));
  gtk_widget_show(column);
}

ViewRecord* DesktopShell::State::find_view(WebKitWebView* view) noexcept {
  for (auto& record : views) {
    if (record.view == view) return &record;
  }
  return nullptr;
}

ViewRecord* DesktopShell::State::find_view_id(WebViewId id) noexcept {
  for (auto& record : views) {
    if (record.id == id) return &record;
  }
  return nullptr;
}

DesktopShell::DesktopShell() : state_(std::make_unique<State>(*this)) {}

DesktopShell::~DesktopShell() = default;

void DesktopShell::register_dispatch(CommandDispatch dispatch) { state_->dispatch = std::move(dispatch); }

void DesktopShell::set_setup_hook(SetupHook hook) { state_->setup_hook = std::move(hook); }

void DesktopShell::set_config(AppConfig config, AssetStore assets, acl::AccessRules rules,
                              std::span<const std::uint8_t> default_icon_rgba) {
  config_ = std::move(config);
  state_->assets.emplace(std::move(assets));
  state_->rules.emplace(std::move(rules));
  state_->default_icon = default_icon_rgba;
}

void DesktopShell::set_trusted_pages(acl::TrustedPages pages) {
  state_->trusted_pages = pages;
  state_->permissions = make_permission_broker(std::move(pages));
}

void DesktopShell::set_shell_pages(AssetStore pages) { state_->shell_pages.emplace(std::move(pages)); }

void DesktopShell::run(int argc, char** argv) {
  State& state = *state_;
  // The sandbox's check is a child process: it runs while GTK starts.
  start_web_sandbox_check();
  start_translations();
  // Docks and task switchers match a window to its desktop entry by the X11
  // class or the Wayland app id, which GTK takes from the program name and
  // class; both are the identifier, which also names the installed desktop
  // entry. This is not an application id: every start stays its own
  // application. The class is set after GTK's start-up, which would otherwise
  // derive a capitalised one from the program name.
  if (!config_.identifier.empty()) g_set_prgname(config_.identifier.c_str());
  if (!gtk_init_check(&argc, &argv))
    fatal_startup("Failed to initialize gtk backend!: " + gtk_init_failure_reason());
  apply_text_direction();
  if (!config_.identifier.empty()) gdk_set_program_class(config_.identifier.c_str());

  auto fail_build = [](const std::string& why) {
    fatal_startup("error while running velko desktop shell: " + why);
  };
  if (!state.assets || !state.rules) fail_build("the configuration was not set");

  if (state.default_icon.size() == kDefaultIconBytes) {
    // The pixels are static, so the pixbuf may point at them without a copy.
    auto icon = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_data(state.default_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kDefaultIconSize,
                                 kDefaultIconSize, kDefaultIconSize * 4, nullptr, nullptr));
    if (icon) gtk_window_set_default_icon(icon.get());
  }

  // No application id: every start is its own application, and a second
  // start opens its own window instead of activating the first.
  state.app = GObjectPtr<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  if (!state.app) fail_build("cannot create the GTK application");
  g_signal_connect(state.app.get(), "activate", G_CALLBACK(on_activate), &state);

  GErrorPtr error;
  if (!g_application_register(G_APPLICATION(state.app.get()), nullptr, error.out())) {
    fail_build(error.message());
  }

  // GTK already took its own options; the application sees the program name
  // only, since the shell has no options of its own.
  char* app_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  int loop_status = g_application_run(G_APPLICATION(state.app.get()), argc > 0 ? 1 : 0, app_argv);
  int status = state.exit_status.load();
  if (status == 0) status = loop_status;
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
  std::exit(status);
}

Result<WebViewWindow, std::string> DesktopShell::create_web_view_window(const WebViewWindowOptions& options) {
  State& state = *state_;
  if (!state.app) return Unexpected{std::string("the application is not running")};
  if (const auto& failure = web_sandbox_failure()) {
    // No web view at all: the engine would end the process on its first web
    // process, and web content never runs outside the sandbox.
    g_warning("Web content sandbox cannot start, so no page is shown: %s", failure->c_str());
    GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window_widget) return Unexpected{std::string("cannot create the window")};
    gtk_container_add(GTK_CONTAINER(window_widget), web_sandbox_failure_view(*failure));
    gtk_window_set_application(GTK_WINDOW(window_widget), state.app.get());
    return WebViewWindow{GTK_WINDOW(window_widget), nullptr};
  }
  if (!state.context) {
    // Prepared with the first web view: its data folders are made only now.
    auto context = create_web_context(state);
    if (!context) return Unexpected{std::move(context.error())};
    state.context = std::move(*context);
  }

  auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto add_script = [&](const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  };
  // The page API itself comes from the web-process module, before any of these.
  for (const auto& source : options.top_frame_scripts) add_script(source);

  // A pop-up shares its opener's web process and session, so that window.opener works;
  // it takes the web context from the related view, which may not be given twice.
  GtkWidget* view_widget =
      options.related_view
          ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", options.related_view,
                                    "user-content-manager", content.get(), nullptr))
          : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.context.get(),
                                    "user-content-manager", content.get(), nullptr));
  if (!view_widget) return Unexpected{std::string("cannot create the web view")};
  auto* view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_widget) {
    g_object_ref_sink(view_widget);
    g_object_unref(view_widget);
    return Unexpected{std::string("cannot create the window")};
  }
  // The page fills an overlay below the shell's bars, so nothing the page
  // draws can cover a bar, while progress and notices sit over its edges.
  GtkWidget* chrome = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bars = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* overlay_top = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* notices = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_valign(overlay_top, GTK_ALIGN_START);
  gtk_widget_set_valign(notices, GTK_ALIGN_END);
  gtk_widget_set_vexpand(view_widget, TRUE);
  gtk_container_add(GTK_CONTAINER(overlay), view_widget);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), overlay_top);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), notices);
  // Clicks around the progress line reach the page. The notice column is not
  // passed through: inside a pass-through window, GDK looks for a click's
  // target in a child window with the coordinates of the window around it, so
  // a click on any notice but the top one would miss its button. The column
  // covers nothing but its notices instead: it is as tall as they are, and
  // hidden while it has none.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), overlay_top, TRUE);
  gtk_widget_set_no_show_all(notices, TRUE);
  g_signal_connect(notices, "remove", G_CALLBACK(on_notice_removed), nullptr);
  gtk_box_pack_start(GTK_BOX(chrome), bars, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(chrome), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_widget), chrome);
  gtk_window_set_application(GTK_WINDOW(window_widget), state.app.get());

  ViewRecord record;
  record.window = GTK_WINDOW(window_widget);
  record.bars = GTK_BOX(bars);
  record.overlay = GTK_OVERLAY(overlay);
  record.overlay_top = GTK_BOX(overlay_top);
  record.notices = GTK_BOX(notices);
  record.view = view;
  record.id = state.next_view++;
  record.window_label = options.label;
  record.webview_label = options.label;
  record.calls = make_call_queue(state, record.id);
  state.views.push_back(std::move(record));
  watch_view_keys(state, state.views.back());
  watch_navigation(state, state.views.back(), options);
  g_signal_connect(view, "destroy", G_CALLBACK(on_web_view_destroy), &state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), &state);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  watch_permission_requests(state, view);
  ask_page_before_closing(GTK_WINDOW(window_widget), view);
  watch_load_recovery(state, view);
  return WebViewWindow{GTK_WINDOW(window_widget), view};
}

void DesktopShell::emit(std::string_view event, const Json& payload) {
  auto* request = new EventRequest{state_.get(), std::string(event), payload};
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, on_event_request, request, free_event_request);
}

void DesktopShell::log_line(bool warning, std::string_view text) {
  const int size = static_cast<int>(std::min<std::size_t>(text.size(), G_MAXINT));
  if (warning) {
    g_warning("%.*s", size, text.data());
  } else {
    g_message("%.*s", size, text.data());
  }
}

void DesktopShell::request_exit(int status) { request_exit_after(status, std::chrono::milliseconds{0}); }

void DesktopShell::request_exit_after(int status, std::chrono::milliseconds delay) {
  // Only the main thread ends the process, by leaving the loop in run(). The
  // request is therefore a timer of that loop (GLib measures it on the
  // monotonic clock) rather than a thread of its own: when the window closes
  // first, the loop is gone, the timer never fires, and the exit already on
  // its way is the only one.
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT);
  GSource* timer = g_timeout_source_new(static_cast<guint>(ms));
  g_source_set_callback(timer, on_exit_request, new ExitRequest{state_.get(), status}, free_exit_request);
  g_source_attach(timer, nullptr);
  g_source_unref(timer);
}

}  // namespace velko
