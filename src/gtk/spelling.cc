// Spell checking in editable fields through the engine's own checker, in the
// user's languages that have a dictionary installed, English otherwise. The
// dictionaries are the ones the engine's spell-checking library (Enchant) can
// load, asked of that library itself, so the shell and the engine agree.

#include <enchant.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtk/desktop_shell_private.h"
#include "window/spell_languages.h"

namespace velko {
namespace {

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

void choose_languages(WebKitWebContext* context) {
  std::vector<std::string> locale_names;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name)
    locale_names.emplace_back(*name);
  const std::vector<std::string> chosen = spell_languages(locale_names, installed_dictionaries());
  std::vector<const gchar*> list;
  list.reserve(chosen.size() + 1);
  for (const auto& tag : chosen) list.push_back(tag.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, list.data());
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  GCharPtr joined(g_strjoinv(", ", const_cast<gchar**>(list.data())));
  g_debug("spell checking in %s", joined.get());
}

gboolean on_idle(gpointer data) noexcept {
  try {
    choose_languages(WEBKIT_WEB_CONTEXT(data));
  } catch (...) {
    g_warning("spell checking could not be turned on");
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void enable_spell_checking(WebKitWebContext* context) {
  // Loading the dictionaries takes a while and nothing needs them before the
  // user types, so it waits until the window has nothing more urgent to do.
  g_idle_add_full(G_PRIORITY_LOW, on_idle, g_object_ref(context), g_object_unref);
}

}  // namespace velko
