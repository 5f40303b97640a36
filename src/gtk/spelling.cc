// Spell checking in editable fields through the engine's own checker, in the
// user's languages that have a dictionary installed, English otherwise. The
// dictionaries are the ones the engine's spell-checking library (Enchant) can
// load, asked of that library itself, so the shell and the engine agree.
//
// The languages are chosen once the window has nothing more urgent to do, but
// the checker is turned on, which makes the engine load the dictionaries (some
// megabytes of the shell's memory), only when a document of the context first
// gives an editable field the focus or starts an edit: the web-process module
// says so (gtk/extension/editing_messages.h). A window nobody types into never
// holds them.

#include <enchant.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "gtk/desktop_shell_private.h"
#include "window/spell_languages.h"

namespace velko {
namespace {

constexpr const char* kStateKey = "velko-spelling";

/// The spell checker's state for one web context.
struct Spelling {
  std::optional<std::vector<std::string>> languages;  ///< chosen, once asked for
  bool on = false;
};

Spelling& spelling_of(WebKitWebContext* context) {
  auto* state = static_cast<Spelling*>(g_object_get_data(G_OBJECT(context), kStateKey));
  if (!state) {
    state = new Spelling;
    g_object_set_data_full(G_OBJECT(context), kStateKey, state,
                           [](gpointer p) { delete static_cast<Spelling*>(p); });
  }
  return *state;
}

void on_dictionary(const char* tag, const char*, const char*, const char*, void* data) noexcept {
  if (!tag) return;
  try {
    static_cast<std::vector<std::string>*>(data)->emplace_back(tag);
  } catch (...) {
    // A dictionary that cannot be listed is one the user does not get.
  }
}

// Every dictionary tag the spell-checking library can load, sorted, each once.
std::vector<std::string> installed_dictionaries() {
  std::vector<std::string> tags;
  EnchantBroker* broker = enchant_broker_init();
  if (!broker) return tags;
  enchant_broker_list_dicts(broker, on_dictionary, &tags);
  enchant_broker_free(broker);
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return tags;
}

const std::vector<std::string>& chosen_languages(Spelling& spelling) {
  if (spelling.languages) return *spelling.languages;
  std::vector<std::string> locale_names;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name)
    locale_names.emplace_back(*name);
  spelling.languages = spell_languages(locale_names, installed_dictionaries());
  std::string joined;
  for (const auto& tag : *spelling.languages) joined += (joined.empty() ? "" : ", ") + tag;
  g_debug("spell checking in %s, from the first editable field with the focus", joined.c_str());
  return *spelling.languages;
}

gboolean on_idle(gpointer data) noexcept {
  try {
    chosen_languages(spelling_of(WEBKIT_WEB_CONTEXT(data)));
  } catch (...) {
    g_warning("the spell checker's languages could not be chosen");
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void prepare_spell_checking(WebKitWebContext* context) {
  // Listing the dictionaries takes a while and nothing needs them before the
  // user types, so it waits until the window has nothing more urgent to do.
  g_idle_add_full(G_PRIORITY_LOW, on_idle, g_object_ref(context), g_object_unref);
}

void start_spell_checking(WebKitWebContext* context) noexcept {
  try {
    Spelling& spelling = spelling_of(context);
    if (spelling.on) return;
    const std::vector<std::string>& chosen = chosen_languages(spelling);
    std::vector<const gchar*> list;
    list.reserve(chosen.size() + 1);
    for (const auto& tag : chosen) list.push_back(tag.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    spelling.on = true;
    g_debug("spell checker on");
  } catch (...) {
    g_warning("spell checking could not be turned on");
  }
}

}  // namespace velko
