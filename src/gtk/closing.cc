// Closing a window asks its page first, so that a page with unsaved work can
// offer "Leave / Stay" through its beforeunload handler. The page cannot hold
// the window: one that has neither answered nor asked within a short time is
// hung or gone, and the window closes anyway. What each event leads to is
// CloseFlow's decision (window/close_flow.h); this file carries it out.

#include <glib/gi18n-lib.h>

#include <memory>
#include <new>
#include <utility>

#include "gtk/desktop_shell_private.h"
#include "window/close_flow.h"

namespace velko {
namespace {

constexpr const char* kGuardKey = "velko-close-guard";

struct CloseGuard {
  GtkWindow* window = nullptr;  ///< borrowed: the guard is data of the window
  WebKitWebView* view = nullptr;
  CloseFlow flow;
  guint timer = 0;
  guint gone = 0;                 ///< the idle turn that reports a web process's end
  GtkWidget* question = nullptr;  ///< the Leave / Stay dialog while it is shown

  ~CloseGuard() {
    stop_timer();
    if (gone) g_source_remove(gone);
  }

  void stop_timer() noexcept { g_clear_handle_id(&timer, g_source_remove); }
};

gboolean on_answer_timeout(gpointer data) noexcept;

// Carries out the flow's step for the event. A step that closes the window
// takes the guard with it, so callers read nothing of the guard afterwards.
CloseStep apply(CloseGuard& guard, CloseEvent event) noexcept {
  const CloseStep step = guard.flow.on(event);
  if (step.timer != CloseTimer::keep) guard.stop_timer();
  if (step.timer == CloseTimer::start) {
    guard.timer = g_timeout_add(kCloseAnswerMilliseconds, on_answer_timeout, &guard);
  }
  switch (step.action) {
    case CloseAction::ask_page:
      webkit_web_view_try_close(guard.view);
      break;
    case CloseAction::present_question:
      if (guard.question) gtk_window_present(GTK_WINDOW(guard.question));
      break;
    case CloseAction::close_window:
      if (guard.question) gtk_widget_destroy(std::exchange(guard.question, nullptr));
      // Destroying the window ends the shell once it was the last one.
      gtk_widget_destroy(GTK_WIDGET(guard.window));
      break;
    default:
      break;
  }
  return step;
}

gboolean on_answer_timeout(gpointer data) noexcept {
  auto& guard = *static_cast<CloseGuard*>(data);
  guard.timer = 0;
  if (apply(guard, CloseEvent::answer_timeout).action == CloseAction::close_window) {
    g_message("The page did not answer the request to close in time; the window closed anyway");
  }
  return G_SOURCE_REMOVE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto& guard = *static_cast<CloseGuard*>(data);
  return apply(guard, CloseEvent::close_requested).action == CloseAction::let_close ? FALSE : TRUE;
}

// The engine says the page may close; the flow tells a close the shell asked
// for from a script's window.close(), which is left to whoever handles that.
void on_view_close(WebKitWebView*, gpointer data) noexcept {
  apply(*static_cast<CloseGuard*>(data), CloseEvent::page_agreed);
}

gboolean on_page_gone(gpointer data) noexcept {
  auto& guard = *static_cast<CloseGuard*>(data);
  guard.gone = 0;
  apply(guard, CloseEvent::page_gone);
  return G_SOURCE_REMOVE;
}

// Reported on the next turn of the loop: the engine still uses the view after
// this signal, so the window must not go inside it.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) noexcept {
  auto& guard = *static_cast<CloseGuard*>(data);
  if (!guard.gone) guard.gone = g_idle_add(on_page_gone, &guard);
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
  if (!leave && guard.flow.asking()) g_message("The page asked before closing and the user chose to stay");
  apply(guard, leave ? CloseEvent::user_left : CloseEvent::user_stayed);
}

// The page's beforeunload question as the shell's own dialog, with the
// answers named as what they do.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) noexcept {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    return FALSE;
  }
  auto& guard = *static_cast<CloseGuard*>(data);
  std::unique_ptr<Question> question(new (std::nothrow) Question{&guard, nullptr});
  if (!question) return FALSE;  // the engine's own dialog asks instead
  const CloseStep step = apply(guard, CloseEvent::page_asked);
  if (step.action != CloseAction::show_question) {
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    return TRUE;
  }
  question->dialog = webkit_script_dialog_ref(dialog);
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
  g_signal_connect(widget, "response", G_CALLBACK(on_question_response), question.release());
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
