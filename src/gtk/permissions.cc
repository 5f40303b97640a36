// The engine's permission requests and permission queries, answered from the
// permission table (window/permissions.h) for the pages the shell trusts
// (acl::TrustedPages). Everything decided is decided there; this file reads
// the engine's objects, shows the one dialog and carries the verdict out.
//
// Whose request it is: the engine names no origin on a request, so the
// asker is the document the web view last committed. The view's current
// address would not do: once a navigation is redirected, it names the page on
// its way while the old one is still shown, so a foreign page that leaves
// through a redirect to the panel and then asks for the camera would put the
// panel's name on its own question.
// A frame can ask only when the top document delegated the feature to it
// (Permissions Policy), so the top document answers for it, as browsers do.

#include <glib/gi18n-lib.h>

#include <deque>
#include <string>
#include <vector>

#include "gtk/desktop_shell_private.h"
#include "gtk/translations.h"
#include "navigation/navigation.h"
#include "runtime/ipc.h"
#include "window/permissions.h"

namespace velko {

namespace perm = permissions;

namespace {

constexpr const char* kCommittedOrigin = "velko-committed-origin";

// One question for the user: every request that waits for the same answer.
struct Prompt {
  std::string origin;
  std::vector<perm::Kind> kinds;  // all the kinds of the requests, for a verdict taken again later
  std::vector<perm::Kind> asked;  // the kinds the dialog on screen names
  GObjectPtr<WebKitWebView> view;
  std::vector<GObjectPtr<WebKitPermissionRequest>> requests;
};

}  // namespace

/// The trusted pages, the user's answers of this run, and the questions waiting for the user.
class PermissionBroker {
 public:
  explicit PermissionBroker(acl::TrustedPages pages) : pages_(std::move(pages)) {}

  acl::TrustedPages pages_;
  perm::Answers answers_;
  std::deque<Prompt> queue_;     // the front one is on screen while dialog_ is set
  GtkWidget* dialog_ = nullptr;  // borrowed: GTK owns top-level windows; cleared when it goes
};

namespace {

PermissionBroker& broker_of(DesktopShell::State& state) {
  if (!state.permissions) state.permissions = make_permission_broker(acl::TrustedPages{});
  return *state.permissions;
}

// The origin of the document the view committed last; "null" before the first one.
CallOrigin committed_origin(WebKitWebView* view) {
  const auto* text = static_cast<const char*>(g_object_get_data(G_OBJECT(view), kCommittedOrigin));
  return ipc::classify_origin(text ? text : "null");
}

std::string origin_of_uri(const char* uri) {
  if (!uri) return "null";
  return navigation::document_origin(uri).origin;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) noexcept {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  try {
    std::string origin = origin_of_uri(webkit_web_view_get_uri(view));
    g_object_set_data_full(G_OBJECT(view), kCommittedOrigin, g_strdup(origin.c_str()), g_free);
  } catch (...) {
    // Without a recorded origin the next document counts as foreign until its next commit.
    g_object_set_data(G_OBJECT(view), kCommittedOrigin, nullptr);
  }
}

std::vector<perm::Kind> kinds_of(WebKitPermissionRequest* request) {
  using K = perm::Kind;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {K::notifications};
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {K::geolocation};
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // A shared screen may carry its sound; that is part of sharing the screen, not the microphone.
    if (webkit_user_media_permission_is_for_display_device(media)) return {K::display_capture};
    std::vector<K> kinds;
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(K::camera);
    if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(K::microphone);
    if (kinds.empty()) kinds.push_back(K::other);
    return kinds;
  }
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return {K::media_key_system};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {K::pointer_lock};
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return {K::website_data_access};
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return {K::clipboard_read};
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return {K::device_info};
  return {K::other};
}

// Identifiers are string literals, so their bytes end in a NUL.
const char* kind_label(perm::Kind kind) { return perm::entry(kind).id.data(); }

void settle(WebKitPermissionRequest* request, bool allow) {
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

void show_next(DesktopShell::State& state);

// The user's choice for the prompt on screen: remembered for each kind the
// dialog named, unless the dialog went away without a choice (closed, or
// destroyed with its window), which denies only the requests at hand.
void answer_front(DesktopShell::State& state, std::optional<bool> choice) {
  PermissionBroker& broker = broker_of(state);
  if (broker.queue_.empty()) return;
  Prompt prompt = std::move(broker.queue_.front());
  broker.queue_.pop_front();
  const CallOrigin now = committed_origin(prompt.view.get());
  if (choice) {
    for (perm::Kind kind : prompt.asked) broker.answers_.remember(prompt.origin, kind, *choice);
  }
  // A request whose document went away while the dialog was open is denied:
  // the answer was given to the page the dialog named, not to its successor.
  const bool allow = choice.value_or(false) && now.origin == prompt.origin;
  g_info("permission request (%s) %s by the user", kind_label(prompt.kinds.front()),
         allow ? "allowed" : "denied");
  for (auto& request : prompt.requests) settle(request.get(), allow);
  show_next(state);
}

void on_prompt_response(GtkDialog* dialog, gint response, gpointer data) noexcept {
  auto& state = *static_cast<DesktopShell::State*>(data);
  try {
    PermissionBroker& broker = broker_of(state);
    if (broker.dialog_ != GTK_WIDGET(dialog)) return;
    broker.dialog_ = nullptr;
    std::optional<bool> choice;
    if (response == GTK_RESPONSE_ACCEPT) choice = true;
    if (response == GTK_RESPONSE_REJECT) choice = false;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    answer_front(state, choice);
  } catch (...) {
    g_warning("a permission answer could not be applied");
  }
}

void on_prompt_destroy(GtkWidget* dialog, gpointer data) noexcept {
  auto& state = *static_cast<DesktopShell::State*>(data);
  try {
    PermissionBroker& broker = broker_of(state);
    if (broker.dialog_ != dialog) return;
    broker.dialog_ = nullptr;
    answer_front(state, std::nullopt);
  } catch (...) {
    g_warning("a dismissed permission question could not be settled");
  }
}

// Puts the front prompt on screen, after settling every prompt at the front
// that earlier answers have decided meanwhile.
void show_next(DesktopShell::State& state) {
  PermissionBroker& broker = broker_of(state);
  while (!broker.dialog_ && !broker.queue_.empty()) {
    Prompt& prompt = broker.queue_.front();
    const perm::Verdict verdict = perm::decide(prompt.kinds, true, prompt.origin, broker.answers_);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(prompt.view.get()));
    const bool window_usable =
        GTK_IS_WINDOW(top) && gtk_widget_is_toplevel(top) && !gtk_widget_in_destruction(top);
    // A page that went away while it waited is not asked about any more.
    const bool page_left = committed_origin(prompt.view.get()).origin != prompt.origin;
    if (verdict.action != perm::Verdict::Action::ask || !window_usable || page_left) {
      const bool allow = verdict.action == perm::Verdict::Action::allow && !page_left;
      // Taken off the queue first: settling may run engine code that queues another request.
      Prompt done = std::move(prompt);
      broker.queue_.pop_front();
      for (auto& request : done.requests) settle(request.get(), allow);
      continue;
    }
    prompt.asked = verdict.ask;
    const perm::Wording wording{[](const char* english) { return g_dgettext(GETTEXT_PACKAGE, english); },
                                shell_language().direction};
    const perm::Prompt text = perm::prompt_for(prompt.origin, prompt.asked, wording);
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_WINDOW(top), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.question.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Deny"), GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), _("_Allow"), GTK_RESPONSE_ACCEPT);
    // Enter denies: allowing takes a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    broker.dialog_ = dialog;
    g_signal_connect(dialog, "response", G_CALLBACK(on_prompt_response), &state);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_prompt_destroy), &state);
    gtk_widget_show_all(dialog);
  }
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer data) noexcept {
  auto& state = *static_cast<DesktopShell::State*>(data);
  try {
    PermissionBroker& broker = broker_of(state);
    const CallOrigin origin = committed_origin(view);
    const bool trusted = broker.pages_.contains(origin);
    std::vector<perm::Kind> kinds = kinds_of(request);
    const perm::Verdict verdict = perm::decide(kinds, trusted, origin.origin, broker.answers_);
    if (verdict.action != perm::Verdict::Action::ask) {
      const bool allow = verdict.action == perm::Verdict::Action::allow;
      g_debug("permission request (%s) from a %s page %s", kind_label(kinds.front()),
              trusted ? "trusted" : "foreign", allow ? "allowed" : "refused");
      settle(request, allow);
      return TRUE;
    }
    // The same question from the same page joins the one already waiting.
    for (Prompt& waiting : broker.queue_) {
      if (waiting.view.get() == view && waiting.origin == origin.origin && waiting.kinds == kinds) {
        waiting.requests.push_back(GObjectPtr<WebKitPermissionRequest>::ref(request));
        return TRUE;
      }
    }
    Prompt prompt{origin.origin, std::move(kinds), {}, GObjectPtr<WebKitWebView>::ref(view), {}};
    prompt.requests.push_back(GObjectPtr<WebKitPermissionRequest>::ref(request));
    broker.queue_.push_back(std::move(prompt));
    show_next(state);
  } catch (...) {
    g_warning("a permission request could not be decided and is denied");
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

gboolean on_query_permission_state(WebKitWebView* view, WebKitPermissionStateQuery* query,
                                   gpointer data) noexcept {
  auto& state = *static_cast<DesktopShell::State*>(data);
  try {
    PermissionBroker& broker = broker_of(state);
    // A request would be judged by the top document, so the query is too.
    // The engine names the top document's origin for a frame's query as
    // well, so a frame cannot be told apart here; the web-process module
    // makes a frame of another origin read "denied" about notifications,
    // which the engine refuses it anyway (extension/frame_permissions.js).
    const CallOrigin top = committed_origin(view);
    WebKitSecurityOrigin* asker = webkit_permission_state_query_get_security_origin(query);
    GCharPtr asker_text(asker ? webkit_security_origin_to_string(asker) : nullptr);
    const CallOrigin frame = ipc::classify_origin(asker_text.get() ? asker_text.get() : "null");
    const bool trusted = broker.pages_.contains(top) && broker.pages_.contains(frame);
    const char* name = webkit_permission_state_query_get_name(query);
    switch (perm::query_state(name ? name : "", trusted, top.origin, broker.answers_)) {
      case perm::State::granted:
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_GRANTED);
        break;
      case perm::State::denied:
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
        break;
      case perm::State::prompt:
        webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_PROMPT);
        break;
    }
  } catch (...) {
    webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
  }
  return TRUE;
}

void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) noexcept {
  auto& state = *static_cast<DesktopShell::State*>(data);
  try {
    // Only origins that can be written out are announced, so a page on the
    // application host (or a built-in page) sees "granted" before it asks. A
    // host under the platform's wildcard cannot be listed; it is granted when
    // it asks, which the table says it may.
    GList* allowed = nullptr;
    for (const auto& origin : broker_of(state).pages_.listed_origins()) {
      if (WebKitSecurityOrigin* security = webkit_security_origin_new_for_uri(origin.c_str())) {
        allowed = g_list_prepend(allowed, security);
      }
    }
    allowed = g_list_reverse(allowed);
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
  } catch (...) {
    g_warning("the notification permissions could not be announced");
  }
}

}  // namespace

std::shared_ptr<PermissionBroker> make_permission_broker(acl::TrustedPages pages) {
  return std::make_shared<PermissionBroker>(std::move(pages));
}

void watch_notification_permissions(DesktopShell::State& state, WebKitWebContext* context) {
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(on_initialize_notification_permissions), &state);
}

void watch_permission_requests(DesktopShell::State& state, WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &state);
  g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query_permission_state), &state);
}

}  // namespace velko
