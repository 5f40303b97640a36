// Runs a list of URL inputs through the web view's own URL parser and prints
// what it made of each, so that tests can hold the shell's parser against the
// engine it embeds.
//
// usage: url_engine_probe CASES.json
//   CASES.json is a JSON array of [input, base] pairs (base null for none).
//   Standard output gets one JSON array with an object per case: the
//   components the URL API reports ("href", "protocol", ... "origin"), or
//   {"failure": "<exception name>"} when `new URL(input, base)` throws.
//
// The page is a blank document loaded from a string, so no network is used;
// the cases run in one call of a script function in the page's main world.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr char kRunCases[] = R"js(
const fields = ["href", "protocol", "username", "password", "host", "hostname", "port", "pathname",
                "search", "hash", "origin"];
return JSON.stringify(JSON.parse(cases).map(([input, base]) => {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    return Object.fromEntries(fields.map((name) => [name, url[name]]));
  } catch (error) {
    return {failure: error.name};
  }
}));
)js";

/// What the callbacks share: the cases to run and the exit status to leave with.
struct Probe {
  gchar* cases = nullptr;
  int status = 1;
};

void on_cases_run(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::fprintf(stderr, "url_engine_probe: the page's script failed: %s\n", error->message);
    g_error_free(error);
  } else {
    gchar* text = jsc_value_to_string(value);
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    probe->status = std::fflush(stdout) == 0 ? 0 : 1;
    g_free(text);
    g_object_unref(value);
  }
  gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* probe = static_cast<Probe*>(data);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "cases", "s", probe->cases);
  webkit_web_view_call_async_javascript_function(view, kRunCases, -1, g_variant_dict_end(&arguments), nullptr,
                                                 nullptr, nullptr, on_cases_run, probe);
}

gboolean on_time_out(gpointer) noexcept {
  std::fputs("url_engine_probe: the page gave no answer in time\n", stderr);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: url_engine_probe CASES.json\n", stderr);
    return 2;
  }
  Probe probe;
  GError* error = nullptr;
  if (!g_file_get_contents(argv[1], &probe.cases, nullptr, &error)) {
    std::fprintf(stderr, "url_engine_probe: %s\n", error->message);
    g_error_free(error);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "url engine probe");
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &probe);
  g_timeout_add_seconds(120, on_time_out, nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>url engine probe</title>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  gtk_widget_destroy(window);
  g_free(probe.cases);
  return probe.status;
}
