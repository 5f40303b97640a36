// The web context every web view of the shell shares: where site data lives,
// the asset scheme that serves the built-in page, and the web-process module
// that carries page calls (gtk/extension).

#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <cerrno>
#include <cstring>

#include "gtk/desktop_shell_private.h"
#include "gtk/web_sandbox.h"
#include "runtime/ipc.h"

namespace velko {
namespace {

// Answers velko://localhost/<path> from the asset store, decompressed per
// request. No policy header is added: the built-in page is served as stored.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  auto& state = *static_cast<DesktopShell::State*>(data);
  try {
    const char* path = webkit_uri_scheme_request_get_path(request);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    bool right_host = uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0;
    if (uri) g_uri_unref(uri);
    std::optional<Asset> asset;
    if (right_host && path && state.assets) asset = state.assets->get(path);
    // The media type is also written as a header so that scripts reading the
    // response see it; nothing else is added, no policy header in particular.
    if (!asset) {
      finish_with_body(request, 404, "not found", "text/plain", {{"Content-Type", "text/plain"}});
      return;
    }
    std::string mime = asset->mime.empty() ? "text/html" : asset->mime;
    finish_with_body(request, 200, std::move(asset->bytes), mime.c_str(), {{"Content-Type", mime.c_str()}});
  } catch (...) {
    finish_with_error(request, G_IO_ERROR_FAILED, "asset request failed");
  }
}

bool has_module(const std::string& folder) {
  GCharPtr path(g_build_filename(folder.c_str(), VELKO_EXTENSION_MODULE, nullptr));
  return g_file_test(path.get(), G_FILE_TEST_IS_REGULAR);
}

// The module's folder: the program's private library folder next to where the
// program itself lies (bin/../<libdir>/...), so a package, a local prefix and a
// staged install all find their own; then, for a program run from its build
// tree, the tree's folder.
Result<std::string, std::string> extension_folder() {
  GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
  if (exe.get()) {
    GCharPtr bin(g_path_get_dirname(exe.get()));
    GCharPtr folder(g_build_filename(bin.get(), "..", VELKO_EXTENSION_RELATIVE_DIR, nullptr));
    GCharPtr canonical(g_canonicalize_filename(folder.get(), nullptr));
    if (has_module(canonical.get())) return std::string(canonical.get());
  }
#ifdef VELKO_BUILD_EXTENSION_DIR
  if (has_module(VELKO_BUILD_EXTENSION_DIR)) return std::string(VELKO_BUILD_EXTENSION_DIR);
#endif
  return Unexpected{std::string("the web-process module " VELKO_EXTENSION_MODULE
                                " is missing from ../" VELKO_EXTENSION_RELATIVE_DIR " beside the program")};
}

void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) noexcept {
  webkit_web_context_set_web_extensions_directory(context, static_cast<const std::string*>(data)->c_str());
}

Status<std::string> make_folder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
    const int err = errno;  // read before the message's allocations can touch it
    return Unexpected{"cannot create " + path + ": " + std::strerror(err)};
  }
  return Ok{};
}

}  // namespace

void finish_with_body(WebKitURISchemeRequest* request, guint status, std::string body,
                      const char* content_type, std::initializer_list<ResponseHeader> headers) {
  // The bytes hold the body string itself, so the answer is not copied once more.
  const auto size = body.size();
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* response_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(response_headers, name, value);
  webkit_uri_scheme_response_set_http_headers(response.get(), response_headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::optional<std::string> shell_data_folder(const DesktopShell::State& state) {
  const std::string& identifier = state.shell.config().identifier;
  if (identifier.empty()) return std::nullopt;
  GCharPtr folder(g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr));
  return std::string(folder.get());
}

Result<GObjectPtr<WebKitWebContext>, std::string> create_web_context(DesktopShell::State& state) {
  const std::string& identifier = state.shell.config().identifier;
  const auto data_folder = shell_data_folder(state);
  if (!data_folder) return Unexpected{std::string("the application has no identifier")};
  const char* data_dir = data_folder->c_str();
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr));
  if (auto made = make_folder(data_dir); !made) return Unexpected{made.error()};

  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir.get(), nullptr));
  if (!manager) return Unexpected{std::string("cannot create the website data manager")};
  auto context =
      GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  if (!context) return Unexpected{std::string("cannot create the web context")};
  // Before any web view: the engine fixes the choice with its first web process.
  enable_web_sandbox(context.get());

  // Cookies outlive the process, like the rest of the site data.
  GCharPtr cookies(g_build_filename(data_dir, "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                               cookies.get(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  // Without the module no page could call the shell: that is a start-up failure, not a quiet window.
  auto extensions = extension_folder();
  if (!extensions) return Unexpected{std::move(extensions.error())};
  state.extension_folder = std::move(*extensions);
  // The web processes load the module from there; an installed shell's folder
  // is inside the system folders the sandbox already shows, a build tree's is not.
  allow_in_web_sandbox(context.get(), state.extension_folder);
  g_signal_connect(context.get(), "initialize-web-extensions", G_CALLBACK(on_initialize_web_extensions),
                   &state.extension_folder);

  std::string asset_scheme(ipc::kAssetScheme);
  webkit_web_context_register_uri_scheme(context.get(), asset_scheme.c_str(), on_asset_request, &state,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme.c_str());
  watch_notification_permissions(state, context.get());
  watch_downloads(state, context.get());
  prepare_spell_checking(context.get());
  return context;
}

}  // namespace velko
