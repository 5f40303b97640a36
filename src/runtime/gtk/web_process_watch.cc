// The web process of a view: when it dies the view loads the last page of the
// panel again in a new one, with a notice that says so, unless it died a
// moment ago as well, when the shell's crash page offers a reload instead of a
// loop; when it stops answering for a while, a notice over the page offers to
// wait or to end it and reload. Whether a death is a crash loop is decided in
// runtime/load_recovery.cc.

#include <glib/gi18n-lib.h>

#include <chrono>

#include "runtime/gtk/recovery_private.h"

namespace velko {
namespace {

namespace rc = recovery;

/// How long a web process may stay unresponsive before the notice offers to end it.
constexpr guint kUnresponsiveSeconds = 10;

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
  if (watch.unresponsive_timer) g_source_remove(watch.unresponsive_timer);
  watch.unresponsive_timer = 0;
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
                    rc::may_link_to(address) ? address : std::string());
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) noexcept {
  auto& watch = *static_cast<ViewRecovery*>(data);
  try {
    remove_notice(watch);
    rc::EndCause cause = rc::EndCause::died;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
      cause = std::exchange(watch.ending_for_reload, false) ? rc::EndCause::ended_for_reload
                                                            : rc::EndCause::ended_otherwise;
    }
    const auto action = watch.crashes.on_ended(std::chrono::steady_clock::now(), cause);
    const char* outcome = action == rc::CrashAction::reload            ? "reloading the panel"
                          : action == rc::CrashAction::show_crash_page ? "it ended again soon after the last "
                                                                         "time, so the crash page is shown"
                                                                       : "nothing to do";
    g_warning("The web process of a window ended: %s; %s", end_reason_text(reason), outcome);
    switch (action) {
      case rc::CrashAction::reload:
        reload_now(watch);
        // A reload the user asked for needs no explanation.
        if (cause == rc::EndCause::died) show_reloaded_notice(watch);
        break;
      case rc::CrashAction::show_crash_page:
        // The crash page says it all.
        remove_reloaded_notice(watch);
        show_crash_page(watch);
        break;
      case rc::CrashAction::nothing:
        break;
    }
  } catch (...) {
  }
}

void on_notice_response(GtkInfoBar*, gint response, gpointer data) noexcept;

gboolean on_unresponsive_timer(gpointer data) noexcept {
  auto& watch = *static_cast<ViewRecovery*>(data);
  watch.unresponsive_timer = 0;
  if (webkit_web_view_get_is_web_process_responsive(watch.view) || watch.notice || !watch.notices) {
    return G_SOURCE_REMOVE;
  }
  g_message("The page of a window has not responded for %u s", kUnresponsiveSeconds);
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
  return G_SOURCE_REMOVE;
}

void start_unresponsive_timer(ViewRecovery& watch) {
  if (!watch.unresponsive_timer) {
    watch.unresponsive_timer = g_timeout_add_seconds(kUnresponsiveSeconds, on_unresponsive_timer, &watch);
  }
}

void on_notice_response(GtkInfoBar*, gint response, gpointer data) noexcept {
  auto& watch = *static_cast<ViewRecovery*>(data);
  try {
    remove_notice(watch);
    if (response == kReload) {
      g_message("Ending the web process of a window that stopped responding, to reload it");
      watch.ending_for_reload = true;
      webkit_web_view_terminate_web_process(watch.view);
    } else if (!webkit_web_view_get_is_web_process_responsive(watch.view)) {
      // Waiting is for another while: the notice comes back if it stays stuck.
      start_unresponsive_timer(watch);
    }
  } catch (...) {
  }
}

void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
  auto& watch = *static_cast<ViewRecovery*>(data);
  try {
    g_debug("The web process of a window is %s",
            webkit_web_view_get_is_web_process_responsive(view) ? "responsive again" : "not responding");
    if (webkit_web_view_get_is_web_process_responsive(view)) {
      remove_notice(watch);
    } else {
      start_unresponsive_timer(watch);
    }
  } catch (...) {
  }
}

}  // namespace

void watch_web_process(ViewRecovery& watch) {
  g_signal_connect(watch.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &watch);
  g_signal_connect(watch.view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed),
                   &watch);
}

void unwatch_web_process(ViewRecovery& watch) noexcept {
  if (watch.unresponsive_timer) g_source_remove(watch.unresponsive_timer);
  watch.unresponsive_timer = 0;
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
