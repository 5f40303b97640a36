// The question put to the user before the shell starts a downloaded program:
// a dialog transient for the panel window that names the file, its size, the
// start of its SHA-256 and the origin of the page that asked. Cancel is the
// default, and closing the dialog counts as Cancel. The checksum is computed
// on a worker thread, so a large installer does not hold the window.
//
// A page can open the question under a user who is busy with the page, so
// that a double-click's second click or the next keys the page asked for land
// on it. "Install and restart" therefore only works once the dialog has been
// shown and focused for a whole second without interruption (AcceptDelay,
// window/accept_delay.h, decides; this file carries it out), and until then
// the dialog takes no key but Escape. Cancel and closing work at once.

#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <glib/gi18n-lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <memory>
#include <string>

#include "gtk/desktop_shell_private.h"
#include "gtk/translations.h"
#include "runtime/unique_fd.h"
#include "window/accept_delay.h"

namespace velko {
namespace {

constexpr gsize kShownDigits = 16;
constexpr const char* kGateKey = "velko-accept-gate";

struct Question {
  DesktopShell::State* state;
  InstallPrompt prompt;
  std::function<void(bool)> answer;
  std::string digest;
};

// Runs on the worker thread: the file's SHA-256 in hex, or "" when it cannot be read.
void hash_file(GTask* task, gpointer, gpointer data, GCancellable*) noexcept {
  auto* question = static_cast<Question*>(data);
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  bool ok = false;
  // The file lies in a temporary folder: never through a link, never left
  // open in a child started meanwhile, and a planted FIFO cannot hold the
  // worker.
  UniqueFd file(::open(question->prompt.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (file && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    // On the heap for this one hash: as a thread-local, the buffer would be
    // part of every thread's static TLS block, which each of the process's
    // threads zeroes and keeps, hash or no hash.
    constexpr std::size_t kBufferSize = std::size_t{1} << 16;
    const auto buffer = std::make_unique_for_overwrite<guchar[]>(kBufferSize);
    ssize_t n = 0;
    while ((n = ::read(file.get(), buffer.get(), kBufferSize)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      g_checksum_update(checksum, buffer.get(), n);
    }
    ok = n == 0;
  }
  try {
    question->digest = ok ? g_checksum_get_string(checksum) : "";
  } catch (...) {
    question->digest.clear();
  }
  g_checksum_free(checksum);
  g_task_return_boolean(task, TRUE);
}

GtkWindow* panel_window(DesktopShell::State& state) {
  for (const ViewRecord& record : state.views) {
    if (record.window_label != "main") continue;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(record.view));
    if (GTK_IS_WINDOW(top)) return GTK_WINDOW(top);
  }
  return nullptr;
}

// The delay of one dialog, owned by the dialog as its data; the buttons are the dialog's.
struct AcceptGate {
  GtkWindow* dialog = nullptr;
  GtkWidget* accept = nullptr;
  GtkWidget* cancel = nullptr;
  AcceptDelay delay;
  guint timer = 0;

  ~AcceptGate() { stop_timer(); }

  void stop_timer() noexcept { g_clear_handle_id(&timer, g_source_remove); }
};

gboolean on_delay_elapsed(gpointer data) noexcept;

void apply(AcceptGate& gate, AcceptEvent event) noexcept {
  const AcceptStep step = gate.delay.on(event);
  if (step.timer != AcceptTimer::keep) gate.stop_timer();
  if (step.timer == AcceptTimer::start)
    gate.timer = g_timeout_add(kAcceptDelayMilliseconds, on_delay_elapsed, &gate);
  if (!step.sensitive && gtk_window_get_focus(gate.dialog) == gate.accept) {
    // Keys that arrive later must find Cancel, not the button that was just
    // taken away and will come back.
    gtk_widget_grab_focus(gate.cancel);
  }
  gtk_widget_set_sensitive(gate.accept, step.sensitive ? TRUE : FALSE);
}

gboolean on_delay_elapsed(gpointer data) noexcept {
  auto& gate = *static_cast<AcceptGate*>(data);
  gate.timer = 0;
  apply(gate, AcceptEvent::delay_elapsed);
  return G_SOURCE_REMOVE;
}

// A destroyed dialog is no longer there to change; its data goes only when
// the last reference does.
void on_destroy(GtkWidget*, gpointer data) noexcept { static_cast<AcceptGate*>(data)->stop_timer(); }

gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  apply(*static_cast<AcceptGate*>(data), AcceptEvent::shown);
  return FALSE;
}

gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  apply(*static_cast<AcceptGate*>(data), AcceptEvent::hidden);
  return FALSE;
}

void on_active_changed(GObject*, GParamSpec*, gpointer data) noexcept {
  auto& gate = *static_cast<AcceptGate*>(data);
  apply(gate, gtk_window_is_active(gate.dialog) ? AcceptEvent::focused : AcceptEvent::unfocused);
}

// Runs before the dialog's own handling of the key: Space or Enter typed on
// from the page, Right or Tab, and the accelerator of "Install and restart"
// choose nothing while the delay runs; Escape still closes at once.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) noexcept {
  const auto& gate = *static_cast<AcceptGate*>(data);
  if (gate.delay.sensitive() || event->keyval == GDK_KEY_Escape) return FALSE;
  return TRUE;
}

// The last word on an early yes, whatever path it came by (an assistive
// tool's action, an activation queued before the button went insensitive):
// it ends neither the question nor its emission.
void on_early_response(GtkDialog* dialog, gint response, gpointer data) noexcept {
  const auto& gate = *static_cast<AcceptGate*>(data);
  if (response == GTK_RESPONSE_ACCEPT && !gate.delay.sensitive()) {
    g_signal_stop_emission_by_name(dialog, "response");
  }
}

void on_response(GtkDialog* dialog, gint response, gpointer data) noexcept {
  std::unique_ptr<Question> question(static_cast<Question*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  const bool agreed = response == GTK_RESPONSE_ACCEPT;
  g_message("installer start %s by the user", agreed ? "accepted" : "declined");
  try {
    question->answer(agreed);
  } catch (...) {
    g_warning("the answer to the installer question failed");
  }
}

void ask(std::unique_ptr<Question> question) {
  const InstallPrompt& prompt = question->prompt;
  const std::string size = shell_size(prompt.size);
  const std::string digest = question->digest.empty() ? std::string(_("(could not be read)"))
                                                      : question->digest.substr(0, kShownDigits);
  GtkWidget* dialog = gtk_message_dialog_new(
      panel_window(*question->state),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s", _("Install this update and restart?"));
  // The file name, the digest and the origin are names inside the sentence, and only the size is in
  // the language's digits.
  const std::string details = shell_sentence(
      // TRANSLATORS: the file name, its size, the start of its SHA-256 checksum and the origin of the page
      // that asks, e.g. "https://app.example.com". In a right-to-left language each %s is isolated
      // (U+2068 … U+2069) unless an isolate initiator stands right before it here.
      _("File: %s\nSize: %s\nSHA-256: %s…\nRequested by: %s"),
      {prompt.file_name, size, digest, prompt.origin});
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", details.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), _("Install update"));
  GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Cancel"), GTK_RESPONSE_CANCEL);
  GtkWidget* accept =
      gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Install and restart"), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gtk_widget_grab_focus(cancel);
  // Insensitive from the start: a click cannot land on it before the dialog
  // has been on screen, focused, for the whole delay.
  gtk_widget_set_sensitive(accept, FALSE);
  auto* gate = new AcceptGate{GTK_WINDOW(dialog), accept, cancel, {}, 0};
  g_object_set_data_full(G_OBJECT(dialog), kGateKey, gate,
                         [](gpointer p) { delete static_cast<AcceptGate*>(p); });
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), gate);
  g_signal_connect(dialog, "map-event", G_CALLBACK(on_map_event), gate);
  g_signal_connect(dialog, "unmap-event", G_CALLBACK(on_unmap_event), gate);
  g_signal_connect(dialog, "notify::is-active", G_CALLBACK(on_active_changed), gate);
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_key_press), gate);
  g_signal_connect(dialog, "response", G_CALLBACK(on_early_response), gate);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), question.release());
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

void on_hashed(GObject*, GAsyncResult* result, gpointer data) noexcept {
  auto* question = static_cast<Question*>(g_task_get_task_data(G_TASK(result)));
  (void)data;
  // The task keeps the question until it is finalized; the dialog takes a copy.
  try {
    ask(std::make_unique<Question>(std::move(*question)));
  } catch (...) {
    g_warning("the installer question could not be shown");
  }
}

}  // namespace

void DesktopShell::confirm_install(const InstallPrompt& prompt, std::function<void(bool)> answer) {
  auto* question = new Question{state_.get(), prompt, std::move(answer), {}};
  GTask* task = g_task_new(nullptr, nullptr, on_hashed, nullptr);
  g_task_set_task_data(task, question, [](gpointer p) { delete static_cast<Question*>(p); });
  g_task_run_in_thread(task, hash_file);
  g_object_unref(task);
}

}  // namespace velko
