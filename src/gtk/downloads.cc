// Downloads of every kind (attachments, <a download>, blob addresses, the
// context menu's save entries) go through the desktop's save dialog, and
// nothing is ever replaced without the user's word.
//
// The engine writes into a hidden partial file that the shell creates beside
// the target; only a finished download is renamed onto the chosen name, and it
// replaces a file there only when that file existed when the user chose the
// name, which is when the dialog asked about replacing it. A failed or
// cancelled download takes its partial file with it. The engine's own handling
// of an existing destination is never reached, since it may remove that file
// when it gives up.

#include <gio/gio.h>
#include <glib/gi18n-lib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtk/desktop_handoff.h"
#include "gtk/desktop_shell_private.h"
#include "gtk/translations.h"
#include "runtime/log_text.h"
#include "window/download_names.h"

namespace velko {
namespace {

constexpr const char* kJobKey = "velko-download-job";
// At most this many notices stay in a window; the oldest goes first.
constexpr std::size_t kMaxNotices = 3;
constexpr const char* kNoticeKey = "velko-download-notice";

struct DownloadJob;

// The downloads under way, for the shell's end; main thread only.
std::vector<DownloadJob*>& live_jobs() {
  static std::vector<DownloadJob*> jobs;
  return jobs;
}

struct DownloadJob {
  DownloadJob() { live_jobs().push_back(this); }
  DownloadJob(const DownloadJob&) = delete;
  DownloadJob& operator=(const DownloadJob&) = delete;

  DesktopShell::State* state = nullptr;
  WebKitDownload* download = nullptr;  ///< borrowed: the job is data of the download
  WebViewId view = 0;                  ///< where the dialog and the notices go; 0 for the panel window
  std::string name;                    ///< the cleaned name the dialog proposed
  std::string target;                  ///< the chosen path
  std::string partial;                 ///< the shell's partial file, "" until made and after the rename
  bool replace = false;                ///< the target existed when chosen, so the dialog asked
  bool failed = false;
  GObjectPtr<GtkFileChooserNative> chooser;
  GObjectPtr<WebKitDownload> hold;  ///< keeps the download while the dialog is open

  ~DownloadJob() {
    drop_partial();
    std::erase(live_jobs(), this);
  }

  void drop_partial() noexcept {
    if (partial.empty()) return;
    (void)g_unlink(partial.c_str());  // gone already is as good
    partial.clear();
  }
};

// The host the download came from, for the log: never its path or query,
// which may carry tokens.
std::string source_host(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return "unknown";
  if (g_str_has_prefix(uri, "blob:")) return "a blob of the page";
  if (g_str_has_prefix(uri, "data:")) return "a data address";
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "unknown";
  if (parsed) g_uri_unref(parsed);
  return log_text(host);
}

ViewRecord* record_of(DownloadJob& job) {
  if (ViewRecord* record = job.state->find_view_id(job.view)) return record;
  for (ViewRecord& record : job.state->views) {
    if (record.window_label == "main") return &record;
  }
  return job.state->views.empty() ? nullptr : &job.state->views.front();
}

std::string download_folder() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (special && g_file_test(special, G_FILE_TEST_IS_DIR)) return special;
  return g_get_home_dir();
}

// A name is taken by a file there (a dangling link too), by a download that
// will be moved onto it when it finishes, and by one whose save dialog
// proposes it.
bool name_taken(const std::string& folder, const std::string& name) {
  GCharPtr path(g_build_filename(folder.c_str(), name.c_str(), nullptr));
  if (g_file_test(path.get(), static_cast<GFileTest>(G_FILE_TEST_EXISTS | G_FILE_TEST_IS_SYMLINK)))
    return true;
  return std::ranges::any_of(live_jobs(), [&](const DownloadJob* job) {
    if (!job->target.empty()) return job->target == path.get();
    return job->chooser && job->name == name && download_folder() == folder;
  });
}

struct NoticeFile {
  std::string path;
};

void free_notice_file(gpointer data, GClosure*) noexcept { delete static_cast<NoticeFile*>(data); }

void on_show_items_done(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<NoticeFile> file(static_cast<NoticeFile*>(data));
  GErrorPtr error;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  // No file manager on the bus that can point at a file: open its folder.
  g_debug("The file manager could not show the file: %s", error.message());
  GCharPtr folder(g_path_get_dirname(file->path.c_str()));
  GCharPtr uri(g_filename_to_uri(folder.get(), nullptr, nullptr));
  if (uri.get()) hand_to_desktop(uri.get());
}

void show_in_folder(const std::string& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri.get()) return;
  GErrorPtr error;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    GCharPtr folder(g_path_get_dirname(path.c_str()));
    GCharPtr folder_uri(g_filename_to_uri(folder.get(), nullptr, nullptr));
    if (folder_uri.get()) hand_to_desktop(folder_uri.get());
    return;
  }
  const char* uris[] = {uri.get(), nullptr};
  // Not auto-started: a file manager that is not running is as good as none,
  // and starting one only to fail would delay the folder.
  g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, on_show_items_done,
                         new NoticeFile{path});
}

enum NoticeResponse { kOpen = 1, kShowInFolder = 2 };

void on_notice_response(GtkInfoBar* bar, gint response, gpointer data) noexcept {
  auto* file = static_cast<NoticeFile*>(data);
  try {
    // The notice stays after Open or Show in Folder, for the other one; its
    // close button is what dismisses it.
    if (response == kOpen) {
      GCharPtr uri(g_filename_to_uri(file->path.c_str(), nullptr, nullptr));
      if (uri.get()) hand_to_desktop(uri.get());
    } else if (response == kShowInFolder) {
      show_in_folder(file->path);
    } else {
      gtk_widget_destroy(GTK_WIDGET(bar));
    }
  } catch (...) {
    g_warning("The saved file could not be handed to the desktop");
  }
}

// A notice over the bottom edge of the download's window; with a file, it
// offers to open it or show it in its folder.
void show_notice(DownloadJob& job, GtkMessageType type, const std::string& text, const std::string* file) {
  ViewRecord* record = record_of(job);
  if (!record || !record->notices) return;
  // Only download notices count: the column also holds other parts' notices.
  GList* children = gtk_container_get_children(GTK_CONTAINER(record->notices));
  std::vector<GtkWidget*> ours;
  for (GList* it = children; it; it = it->next) {
    if (g_object_get_data(G_OBJECT(it->data), kNoticeKey)) ours.push_back(GTK_WIDGET(it->data));
  }
  g_list_free(children);
  if (ours.size() >= kMaxNotices) gtk_widget_destroy(ours.front());

  GtkWidget* bar = gtk_info_bar_new();
  g_object_set_data(G_OBJECT(bar), kNoticeKey, GINT_TO_POINTER(1));
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), type);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0F);
  gtk_label_set_selectable(GTK_LABEL(label), FALSE);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  if (file) {
    gtk_info_bar_add_button(GTK_INFO_BAR(bar), _("_Open"), kOpen);
    gtk_info_bar_add_button(GTK_INFO_BAR(bar), _("Show in _Folder"), kShowInFolder);
    g_signal_connect_data(bar, "response", G_CALLBACK(on_notice_response), new NoticeFile{*file},
                          free_notice_file, GConnectFlags{});
  } else {
    g_signal_connect_data(bar, "response", G_CALLBACK(on_notice_response), new NoticeFile{}, free_notice_file,
                          GConnectFlags{});
  }
  add_notice(GTK_WIDGET(record->notices), GTK_INFO_BAR(bar));
}

std::string display_name(const std::string& path) {
  GCharPtr base(g_path_get_basename(path.c_str()));
  GCharPtr shown(g_filename_display_name(base.get()));
  return shown.get();
}

void show_failure(DownloadJob& job, const std::string& reason) {
  const std::string name = job.target.empty() ? job.name : display_name(job.target);
  const std::string text = shell_sentence(_("“%s” could not be saved: %s"), {name, reason});
  show_notice(job, GTK_MESSAGE_ERROR, text, nullptr);
}

std::string engine_reason(const GError* error) {
  if (error && error->domain == WEBKIT_DOWNLOAD_ERROR) {
    switch (error->code) {
      case WEBKIT_DOWNLOAD_ERROR_NETWORK:
        return _("the connection to the server was lost");
      case WEBKIT_DOWNLOAD_ERROR_DESTINATION:
        return _("the file could not be written");
      default:
        break;
    }
  }
  return _("the download failed");
}

void on_chooser_response(GtkNativeDialog*, gint response, gpointer data) noexcept {
  auto& job = *static_cast<DownloadJob*>(data);
  // The download stays alive through the handlers below; only then is the
  // dialog's hold let go.
  GObjectPtr<WebKitDownload> hold = std::move(job.hold);
  GObjectPtr<GtkFileChooserNative> chooser = std::move(job.chooser);
  try {
    if (job.failed) return;
    GCharPtr path(response == GTK_RESPONSE_ACCEPT
                      ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser.get()))
                      : nullptr);
    if (!path.get()) {
      g_message("A download from %s was cancelled in the save dialog", source_host(job.download).c_str());
      webkit_download_cancel(job.download);
      return;
    }
    job.target = path.get();
    // The dialog asks before it returns the name of an existing file, so a
    // file there now is one the user agreed to replace.
    job.replace =
        g_file_test(job.target.c_str(), static_cast<GFileTest>(G_FILE_TEST_EXISTS | G_FILE_TEST_IS_SYMLINK));
    GCharPtr folder(g_path_get_dirname(job.target.c_str()));
    GCharPtr base(g_path_get_basename(job.target.c_str()));
    GCharPtr built(g_build_filename(folder.get(), partial_file_template(base.get()).c_str(), nullptr));
    std::string partial(built.get());  // g_mkstemp_full() fills in the random part
    const int fd = g_mkstemp_full(partial.data(), O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int err = errno;
      job.failed = true;
      g_warning("A download could not be started: %s", g_strerror(err));
      show_failure(job, g_strerror(err));
      webkit_download_cancel(job.download);
      return;
    }
    (void)close(fd);  // empty: nothing to lose
    job.partial = std::move(partial);
    GCharPtr uri(g_filename_to_uri(job.partial.c_str(), nullptr, nullptr));
    // The partial file is the shell's own, made just now, so the engine may
    // replace it; the target itself is never the engine's destination.
    webkit_download_set_allow_overwrite(job.download, TRUE);
    webkit_download_set_destination(job.download, uri.get());
  } catch (...) {
    job.failed = true;
    webkit_download_cancel(job.download);
  }
}

// The process's file chooser dialogs, the chooser GTK shows where no portal
// is used among them.
std::vector<GtkWidget*> file_chooser_dialogs() {
  std::vector<GtkWidget*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data)) found.push_back(GTK_WIDGET(it->data));
  }
  g_list_free(toplevels);
  return found;
}

// Asks before the dialog returns the name of an existing file. GTK's own
// question would answer Replace to a second Enter; this one answers Cancel,
// and Replace takes a deliberate choice.
GtkFileChooserConfirmation on_confirm_overwrite(GtkFileChooser* chooser, gpointer) noexcept {
  try {
    GCharPtr path(gtk_file_chooser_get_filename(chooser));
    if (!path.get()) return GTK_FILE_CHOOSER_CONFIRMATION_SELECT_AGAIN;
    GCharPtr folder(g_path_get_dirname(path.get()));
    GCharPtr shown_folder(g_filename_display_basename(folder.get()));
    GCharPtr question(g_strdup_printf(_("A file named “%s” already exists. Do you want to replace it?"),
                                      display_name(path.get()).c_str()));
    GtkWidget* dialog =
        gtk_message_dialog_new(GTK_IS_WINDOW(chooser) ? GTK_WINDOW(chooser) : nullptr,
                               static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.get());
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog),
        _("The file already exists in “%s”. Replacing it will overwrite its contents."), shown_folder.get());
    GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Cancel"), GTK_RESPONSE_CANCEL);
    GtkWidget* replace = gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Replace"), GTK_RESPONSE_ACCEPT);
    gtk_style_context_add_class(gtk_widget_get_style_context(replace), GTK_STYLE_CLASS_DESTRUCTIVE_ACTION);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_widget_grab_focus(cancel);
    // A nested loop, as the dialog's own question has: the dialog waits for the answer.
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    if (response == GTK_RESPONSE_ACCEPT) return GTK_FILE_CHOOSER_CONFIRMATION_ACCEPT_FILENAME;
  } catch (...) {
    g_warning("The question before replacing a file could not be asked");
  }
  return GTK_FILE_CHOOSER_CONFIRMATION_SELECT_AGAIN;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) noexcept {
  auto& job = *static_cast<DownloadJob*>(data);
  try {
    const std::string folder = download_folder();
    // A second export of the same name gets a name of its own, so that Enter
    // in the dialog never means replacing the first.
    job.name = free_download_name(
        // TRANSLATORS: the file name the save dialog proposes when the page suggests none.
        clean_download_name(suggested ? suggested : "", _("download")),
        [&](const std::string& name) { return name_taken(folder, name); });
    ViewRecord* record = record_of(job);
    GtkWindow* parent = record ? record->window : nullptr;
    const std::vector<GtkWidget*> dialogs_before = file_chooser_dialogs();
    job.chooser = GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        _("Save File"), parent, GTK_FILE_CHOOSER_ACTION_SAVE, _("_Save"), _("_Cancel")));
    // The native chooser does not pass on the question's signal; the dialog it
    // shows where no portal is used is made with it, and asks through its own.
    // The desktop's dialog, through the portal, asks its own question.
    for (GtkWidget* dialog : file_chooser_dialogs()) {
      if (std::ranges::find(dialogs_before, dialog) == dialogs_before.end()) {
        g_signal_connect(dialog, "confirm-overwrite", G_CALLBACK(on_confirm_overwrite), nullptr);
      }
    }
    auto* chooser = GTK_FILE_CHOOSER(job.chooser.get());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, job.name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(job.chooser.get()), TRUE);
    g_signal_connect(job.chooser.get(), "response", G_CALLBACK(on_chooser_response), &job);
    job.hold = GObjectPtr<WebKitDownload>::adopt(WEBKIT_DOWNLOAD(g_object_ref(download)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(job.chooser.get()));
  } catch (...) {
    webkit_download_cancel(download);
  }
  // Handled: the transfer waits for the destination or the cancellation.
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) noexcept {
  auto& job = *static_cast<DownloadJob*>(data);
  const bool already = std::exchange(job.failed, true);
  job.drop_partial();
  // Held here, so that the dialog and the download outlive the dialog's end.
  GObjectPtr<GtkFileChooserNative> chooser = std::move(job.chooser);
  GObjectPtr<WebKitDownload> hold = std::move(job.hold);
  // Gone before the user chose: the dialog has nothing left to save.
  if (chooser) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
  if (error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  if (already) return;
  try {
    g_warning("A download from %s failed: %s", source_host(download).c_str(),
              error ? error->message : "no reason given");
    show_failure(job, engine_reason(error));
  } catch (...) {
    g_warning("A download failed");
  }
}

// Moves the finished partial file onto the chosen name: over an existing
// file only when the user agreed, otherwise only if the name is still free.
bool move_into_place(const DownloadJob& job, int& err) {
  if (job.replace) {
    if (g_rename(job.partial.c_str(), job.target.c_str()) == 0) return true;
    err = errno;
    return false;
  }
  if (renameat2(AT_FDCWD, job.partial.c_str(), AT_FDCWD, job.target.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  err = errno;
  if (err != EINVAL && err != ENOSYS) return false;
  // A file system without the no-replace rename: a hard link fails just the
  // same when the name is taken.
  if (link(job.partial.c_str(), job.target.c_str()) != 0) {
    err = errno;
    return false;
  }
  (void)g_unlink(job.partial.c_str());
  return true;
}

void on_finished(WebKitDownload* download, gpointer data) noexcept {
  auto& job = *static_cast<DownloadJob*>(data);
  if (job.failed || job.partial.empty()) return;
  try {
    int err = 0;
    if (!move_into_place(job, err)) {
      job.failed = true;
      job.drop_partial();
      g_warning("A finished download could not be moved into place: %s", g_strerror(err));
      show_failure(job, err == EEXIST ? _("a file of that name appeared meanwhile") : g_strerror(err));
      return;
    }
    job.partial.clear();
    g_message("A download from %s was saved (%" G_GUINT64_FORMAT " bytes)", source_host(download).c_str(),
              static_cast<guint64>(webkit_download_get_received_data_length(download)));
    const std::string text = shell_sentence(_("Saved “%s”"), {display_name(job.target)});
    show_notice(job, GTK_MESSAGE_INFO, text, &job.target);
  } catch (...) {
    g_warning("A finished download could not be reported");
  }
}

void free_job(gpointer data) noexcept { delete static_cast<DownloadJob*>(data); }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
  auto& state = *static_cast<DesktopShell::State*>(data);
  try {
    auto* job = new DownloadJob;
    job->state = &state;
    job->download = download;
    if (WebKitWebView* view = webkit_download_get_web_view(download)) {
      if (ViewRecord* record = state.find_view(view)) job->view = record->id;
    }
    g_object_set_data_full(G_OBJECT(download), kJobKey, job, free_job);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), job);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), job);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), job);
    g_message("A download from %s started", source_host(download).c_str());
  } catch (...) {
    webkit_download_cancel(download);
  }
}

// A shell that ends while a download is under way takes its partial file
// with it, as a failed download does.
void on_shutdown(GApplication*, gpointer) noexcept {
  const std::vector<DownloadJob*> jobs = live_jobs();
  for (DownloadJob* job : jobs) {
    if (job->partial.empty()) continue;
    job->failed = true;
    job->drop_partial();
    // Last: the cancellation may take the job with the download.
    webkit_download_cancel(job->download);
  }
}

}  // namespace

void watch_downloads(DesktopShell::State& state, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &state);
  if (state.app) g_signal_connect(state.app.get(), "shutdown", G_CALLBACK(on_shutdown), nullptr);
}

}  // namespace velko
