// The web process of a view: when it dies the view loads the last page of the
// panel again in a new one, with a notice that says so, unless it died a
// moment ago as well, when the shell's crash page offers a reload instead of a
// loop; when it stops answering for a while, a notice over the page offers to
// wait or to end it and reload. While the window is shown the shell pings the
// page through the web-process module, whose answer comes from the page's main
// thread, so a script that never yields is noticed without any input; the
// engine's own report, from input it waits on, counts as well. Whether a death
// is a crash loop and when a page counts as not responding is decided in
// window/load_recovery.cc.

#include <glib/gi18n-lib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>

#include "gtk/extension/messages.h"
#include "gtk/recovery_private.h"

namespace velko {
namespace {

enum NoticeResponse { kWait = 1, kReload = 2 };

const char* end_reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "the shell ended it";
    case WEBKIT_WEB_PROCESS_CRASHED:
      break;
  }
  return "it crashed";
}

void remove_notice(ViewRecovery& watch) noexcept {
  if (watch.notice) gtk_widget_destroy(watch.notice);  // its destroy handler clears the pointer
}

void reload_now(ViewRecovery& watch) {
  const std::string address = reload_address_of(watch);
  if (address.empty()) return;
  webkit_web_view_load_uri(watch.view, address.c_str());
}

void on_reloaded_notice_response(GtkInfoBar* bar, gint, gpointer) noexcept {
  gtk_widget_destroy(GTK_WIDGET(bar));  // its close button is its only one
}

// A reload after a crash throws away what the page held, an unsaved form
// among it: the user is told why the page looks fresh.
void show_reloaded_notice(ViewRecovery& watch) {
  if (watch.reloaded_notice || !watch.notices) return;
  g_message("The panel of a window was reloaded because its web process ended; a notice says so");
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
  GtkWidget* label = gtk_label_new(_("The panel was reloaded because it stopped working"));
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  g_signal_connect(bar, "response", G_CALLBACK(on_reloaded_notice_response), nullptr);
  watch.reloaded_notice = bar;
  g_object_add_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&watch.reloaded_notice));
  add_notice(watch.notices, GTK_INFO_BAR(bar));
}

void remove_reloaded_notice(ViewRecovery& watch) noexcept {
  if (watch.reloaded_notice) gtk_widget_destroy(watch.reloaded_notice);  // the weak pointer clears itself
}

void show_crash_page(ViewRecovery& watch) {
  const std::string address = reload_address_of(watch);
  watch.failing_uri.clear();
  watch.reason.reset();
  show_problem_page(watch, address, _("The panel stopped working"), std::string(),
                    _("Its page ended unexpectedly twice within a short time."), _("Reload"),
                    recovery::may_link_to(address) ? address : std::string());
}

void on_notice_response(GtkInfoBar*, gint response, gpointer data) noexcept;
gboolean on_responsiveness_timer(gpointer data) noexcept;
void on_ping_answer(GObject* source, GAsyncResult* result, gpointer data) noexcept;

recovery::ResponsivenessWatch::TimePoint now() { return std::chrono::steady_clock::now(); }

void show_notice(ViewRecovery& watch) {
  if (watch.notice || !watch.notices) return;
  g_message("The page of a window has not responded for %lld s",
            static_cast<long long>(recovery::kUnresponsiveAfter.count()));
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), GTK_MESSAGE_WARNING);
  GtkWidget* label = gtk_label_new(_("The panel is not responding"));
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar), _("_Wait"), kWait);
  gtk_info_bar_add_button(GTK_INFO_BAR(bar), _("_Reload"), kReload);
  g_signal_connect(bar, "response", G_CALLBACK(on_notice_response), &watch);
  watch.notice = bar;
  g_object_add_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&watch.notice));
  add_notice(watch.notices, GTK_INFO_BAR(bar));
  gtk_widget_show_all(bar);
}

/// One ping on its way: the answer finds its watch only while the watch's cancellable is not cancelled.
struct PingCall {
  ViewRecovery* watch;
  std::uint64_t id;
};

void send_ping(ViewRecovery& watch, std::uint64_t id) {
  auto* call = new (std::nothrow) PingCall{&watch, id};
  // Without memory for it the ping stays unanswered, which in time shows the notice: no harm.
  if (!call) return;
  webkit_web_view_send_message_to_page(watch.view,
                                       webkit_user_message_new(extension_messages::kPing, nullptr),
                                       watch.pings, on_ping_answer, call);
}

// Carries out what the watch decided after an event.
void apply(ViewRecovery& watch, const recovery::WatchSteps& steps) {
  if (steps.ping) send_ping(watch, *steps.ping);
  if (steps.hide_notice) remove_notice(watch);
  if (steps.show_notice) show_notice(watch);
  g_clear_handle_id(&watch.responsiveness_timer, g_source_remove);
  if (steps.wake) {
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(*steps.wake - now());
    const auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0));
    watch.responsiveness_timer = g_timeout_add(ms, on_responsiveness_timer, &watch);
  }
}

gboolean on_responsiveness_timer(gpointer data) noexcept {
  auto& watch = *static_cast<ViewRecovery*>(data);
  watch.responsiveness_timer = 0;
  try {
    apply(watch, watch.responsiveness.on_timer(now()));
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void on_ping_answer(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<PingCall> call(static_cast<PingCall*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (reply) g_object_unref(reply);
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  // Cancelled: the watch is gone. Any other end, an answer or an error of a
  // web process that went away, says the page's main thread held nothing up.
  if (cancelled) return;
  try {
    apply(*call->watch, call->watch->responsiveness.on_answer(call->id, now()));
  } catch (...) {
  }
}

bool window_shown(GtkWidget* window) {
  if (!window || !gtk_widget_get_mapped(window)) return false;
  GdkWindow* surface = gtk_widget_get_window(window);
  return surface && !(gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
}

void update_watching(ViewRecovery& watch) {
  apply(watch, watch.responsiveness.set_watching(window_shown(watch.window), now()));
}

void on_window_mapped(GtkWidget*, gpointer data) noexcept {
  try {
    update_watching(*static_cast<ViewRecovery*>(data));
  } catch (...) {
  }
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer data) noexcept {
  try {
    update_watching(*static_cast<ViewRecovery*>(data));
  } catch (...) {
  }
  return FALSE;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) noexcept {
  auto& watch = *static_cast<ViewRecovery*>(data);
  try {
    remove_notice(watch);
    // What was asked of the old web process goes with it.
    apply(watch, watch.responsiveness.on_new_document(now()));
    recovery::EndCause cause = recovery::EndCause::died;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
      cause = std::exchange(watch.ending_for_reload, false) ? recovery::EndCause::ended_for_reload
                                                            : recovery::EndCause::ended_otherwise;
    }
    const auto action = watch.crashes.on_ended(std::chrono::steady_clock::now(), cause);
    const char* outcome = action == recovery::CrashAction::reload ? "reloading the panel"
                          : action == recovery::CrashAction::show_crash_page
                              ? "it ended again soon after the last "
                                "time, so the crash page is shown"
                              : "nothing to do";
    g_warning("The web process of a window ended: %s; %s", end_reason_text(reason), outcome);
    switch (action) {
      case recovery::CrashAction::reload:
        reload_now(watch);
        // A reload the user asked for needs no explanation.
        if (cause == recovery::EndCause::died) show_reloaded_notice(watch);
        break;
      case recovery::CrashAction::show_crash_page:
        // The crash page says it all.
        remove_reloaded_notice(watch);
        show_crash_page(watch);
        break;
      case recovery::CrashAction::nothing:
        break;
    }
  } catch (...) {
  }
}

void on_notice_response(GtkInfoBar*, gint response, gpointer data) noexcept {
  auto& watch = *static_cast<ViewRecovery*>(data);
  try {
    if (response == kReload) {
      remove_notice(watch);
      g_message("Ending the web process of a window that stopped responding, to reload it");
      watch.ending_for_reload = true;
      webkit_web_view_terminate_web_process(watch.view);
    } else {
      // Waiting is for another while: the notice comes back if it stays stuck.
      apply(watch, watch.responsiveness.on_wait(now()));
      remove_notice(watch);
    }
  } catch (...) {
  }
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
  auto& watch = *static_cast<ViewRecovery*>(data);
  try {
    const bool responsive = webkit_web_view_get_is_web_process_responsive(view);
    g_debug("The web process of a window is %s", responsive ? "responsive again" : "not responding");
    apply(watch, watch.responsiveness.on_engine_report(responsive, now()));
  } catch (...) {
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto& watch = *static_cast<ViewRecovery*>(data);
  try {
    apply(watch, watch.responsiveness.on_new_document(now()));
  } catch (...) {
  }
}

// A dialog of the page (alert, confirm, prompt, the closing question) holds
// its web process until the user answers, as the engine's own check knows.
// An emission hook, because it sees each dialog before any handler, however
// the handlers were connected and whichever of them takes the dialog.
gboolean on_script_dialog_emitted(GSignalInvocationHint*, guint count, const GValue* values,
                                  gpointer) noexcept {
  if (count < 1) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  try {
    if (ViewRecovery* watch = view ? view_recovery(view) : nullptr) {
      apply(*watch, watch->responsiveness.on_page_dialog(now()));
    }
  } catch (...) {
  }
  return TRUE;  // stays for the next dialog
}

}  // namespace

void watch_web_process(ViewRecovery& watch) {
  static const bool hooked = [] {
    g_signal_add_emission_hook(g_signal_lookup("script-dialog", WEBKIT_TYPE_WEB_VIEW), 0,
                               on_script_dialog_emitted, nullptr, nullptr);
    return true;
  }();
  (void)hooked;
  watch.pings = g_cancellable_new();
  g_signal_connect(watch.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &watch);
  g_signal_connect(watch.view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed),
                   &watch);
  g_signal_connect(watch.view, "load-changed", G_CALLBACK(on_load_changed), &watch);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(watch.view));
  if (GTK_IS_WINDOW(top)) {
    watch.window = top;
    g_object_add_weak_pointer(G_OBJECT(top), reinterpret_cast<gpointer*>(&watch.window));
    g_signal_connect(top, "map", G_CALLBACK(on_window_mapped), &watch);
    g_signal_connect(top, "unmap", G_CALLBACK(on_window_mapped), &watch);
    g_signal_connect(top, "window-state-event", G_CALLBACK(on_window_state), &watch);
    update_watching(watch);
  }
}

void unwatch_web_process(ViewRecovery& watch) noexcept {
  g_clear_handle_id(&watch.responsiveness_timer, g_source_remove);
  if (watch.pings) {
    g_cancellable_cancel(watch.pings);
    g_clear_object(&watch.pings);
  }
  if (watch.window) {
    g_signal_handlers_disconnect_by_data(watch.window, &watch);
    g_object_remove_weak_pointer(G_OBJECT(watch.window), reinterpret_cast<gpointer*>(&watch.window));
    watch.window = nullptr;
  }
  if (watch.notice) {
    g_signal_handlers_disconnect_by_data(watch.notice, &watch);
    g_object_remove_weak_pointer(G_OBJECT(watch.notice), reinterpret_cast<gpointer*>(&watch.notice));
    watch.notice = nullptr;
  }
  if (watch.reloaded_notice) {
    g_object_remove_weak_pointer(G_OBJECT(watch.reloaded_notice),
                                 reinterpret_cast<gpointer*>(&watch.reloaded_notice));
    watch.reloaded_notice = nullptr;
  }
}

}  // namespace velko
