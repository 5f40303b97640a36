// Closing a window asks its page first, so that a page with unsaved work can
// offer "Leave / Stay" through its beforeunload handler. The page cannot hold
// the window: one that has neither answered nor asked within a short time is
// hung or gone, and the window closes anyway.

#include <glib/gi18n-lib.h>

#include <memory>
#include <new>
#include <utility>

#include "runtime/gtk/desktop_shell_private.h"

namespace velko {
namespace {

constexpr const char* kGuardKey = "velko-close-guard";
// How long a page may take to answer a close before it counts as hung.
constexpr guint kAnswerMilliseconds = 2000;

struct CloseGuard {
  GtkWindow* window = nullptr;  ///< borrowed: the guard is data of the window
  WebKitWebView* view = nullptr;
  guint timer = 0;
  bool asking = false;  ///< the page was asked to close and has not said no
  bool closing = false;
  GtkWidget* question = nullptr;  ///< the Leave / Stay dialog while it is shown

  ~CloseGuard() { stop_timer(); }

  void stop_timer() noexcept {
    if (timer) g_source_remove(timer);
    timer = 0;
  }
};

void close_now(CloseGuard& guard) noexcept {
  if (std::exchange(guard.closing, true)) return;
  guard.stop_timer();
  if (guard.question) gtk_widget_destroy(guard.question);
  guard.question = nullptr;
  // Destroying the window ends the shell once it was the last one; the
  // guard goes with the window.
  gtk_widget_destroy(GTK_WIDGET(guard.window));
}

gboolean on_answer_timeout(gpointer data) noexcept {
  auto& guard = *static_cast<CloseGuard*>(data);
  guard.timer = 0;
  // A page showing its question is waiting for the user, not hung.
  if (!guard.question) {
    g_message("The page did not answer the request to close within %u ms; closing anyway",
              kAnswerMilliseconds);
    close_now(guard);
  }
  return G_SOURCE_REMOVE;
}

void start_timer(CloseGuard& guard) {
  guard.stop_timer();
  guard.timer = g_timeout_add(kAnswerMilliseconds, on_answer_timeout, &guard);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto& guard = *static_cast<CloseGuard*>(data);
  if (guard.closing) return FALSE;
  if (guard.question) {
    gtk_window_present(GTK_WINDOW(guard.question));
    return TRUE;
  }
  if (guard.asking) return TRUE;  // already asked; the timer decides if the page stays silent
  guard.asking = true;
  start_timer(guard);
  webkit_web_view_try_close(guard.view);
  return TRUE;
}

// The engine says the page agreed to close. A close the shell did not ask for
// (a script's window.close()) is left to whoever handles that.
void on_view_close(WebKitWebView*, gpointer data) noexcept {
  auto& guard = *static_cast<CloseGuard*>(data);
  if (guard.asking) close_now(guard);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) noexcept {
  auto& guard = *static_cast<CloseGuard*>(data);
  // Nobody is left to answer. The window closes on the next turn of the
  // loop: the engine still uses the view after this signal.
  if (guard.asking && !guard.question) {
    guard.stop_timer();
    guard.timer = g_idle_add(on_answer_timeout, &guard);
  }
}

struct Question {
  CloseGuard* guard;
  WebKitScriptDialog* dialog;  ///< a reference of its own
};

void on_question_response(GtkDialog* widget, gint response, gpointer data) noexcept {
  std::unique_ptr<Question> question(static_cast<Question*>(data));
  CloseGuard& guard = *question->guard;
  const bool leave = response == GTK_RESPONSE_ACCEPT;
  guard.question = nullptr;
  gtk_widget_destroy(GTK_WIDGET(widget));
  webkit_script_dialog_confirm_set_confirmed(question->dialog, leave ? TRUE : FALSE);
  webkit_script_dialog_close(question->dialog);
  webkit_script_dialog_unref(question->dialog);
  if (!guard.asking) return;  // a question of a navigation, not of closing
  if (leave) {
    // The engine now closes the page; should it never say so, the window
    // closes all the same.
    start_timer(guard);
  } else {
    g_message("The page asked before closing and the user chose to stay");
    guard.asking = false;
  }
}

// The page's beforeunload question as the shell's own dialog, with the
// answers named as what they do.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) noexcept {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    return FALSE;
  auto& guard = *static_cast<CloseGuard*>(data);
  if (guard.question || guard.closing) {
    // One question at a time; a second one is answered "stay".
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  auto* question = new (std::nothrow) Question{&guard, nullptr};
  if (!question) return FALSE;  // the engine's own dialog asks instead
  question->dialog = webkit_script_dialog_ref(dialog);
  guard.stop_timer();
  GtkWidget* widget = gtk_message_dialog_new(
      guard.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", _("Leave this page?"));
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(widget), "%s",
                                           _("Changes you made may not be saved."));
  // TRANSLATORS: the title of the question a page with unsaved work asks before it is left.
  gtk_window_set_title(GTK_WINDOW(widget), _("Leave page"));
  gtk_dialog_add_button(GTK_DIALOG(widget), _("_Stay"), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(widget), _("_Leave"), GTK_RESPONSE_ACCEPT);
  // Staying loses nothing, so it is what Enter and Escape do.
  gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_REJECT);
  guard.question = widget;
  g_signal_connect(widget, "response", G_CALLBACK(on_question_response), question);
  gtk_widget_show_all(widget);
  return TRUE;
}

void free_guard(gpointer data) noexcept { delete static_cast<CloseGuard*>(data); }

}  // namespace

void ask_page_before_closing(GtkWindow* window, WebKitWebView* view) {
  auto* guard = new CloseGuard;
  guard->window = window;
  guard->view = view;
  g_object_set_data_full(G_OBJECT(window), kGuardKey, guard, free_guard);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), guard);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), guard);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), guard);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), guard);
}

}  // namespace velko
