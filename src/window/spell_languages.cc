/*
 * Turns each locale name into a normalised tag and looks it up among the installed dictionaries,
 * collecting hits in the order of the names. Only the wanted side is normalised: installed names
 * are compared byte for byte and returned as they are spelled. A language that has found a
 * dictionary is remembered, and later names of it get an exact lookup instead of the full search.
 * The result is never empty.
 */
#include "window/spell_languages.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace velko {
namespace {

bool is_alpha(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// Without an underscore, find gives npos and the whole tag is kept. The view points into the
// caller's characters, which must outlive it.
std::string_view language_of(std::string_view tag) { return tag.substr(0, tag.find('_')); }

bool contains(std::span<const std::string> list, std::string_view tag) {
  return std::find(list.begin(), list.end(), tag) != list.end();
}

// The installed dictionary for one wanted tag, exact first, then the bare
// language, then the language in any other country.
std::optional<std::string> installed_for(std::string_view tag, std::span<const std::string> installed) {
  for (const auto& have : installed) {
    if (have == tag) return have;
  }
  const std::string_view language = language_of(tag);
  // A separate pass lets the bare language win wherever it stands: "de_AT" with "de_DE", "de"
  // installed gives "de".
  for (const auto& have : installed) {
    if (have == language) return have;
  }
  for (const auto& have : installed) {
    if (language_of(have) == language) return have;
  }
  return std::nullopt;
}

}  // namespace

std::string dictionary_tag(std::string_view locale_name) {
  // language[_territory][.codeset][@modifier]
  std::string_view rest = locale_name.substr(0, locale_name.find_first_of(".@"));
  const auto separator = rest.find_first_of("_-");
  const std::string_view language = rest.substr(0, separator);
  const std::string_view country = separator == std::string_view::npos ? "" : rest.substr(separator + 1);
  if (!is_alpha(language) || language.size() < 2 || language.size() > 3) return {};
  // A digit or second separator rejects the whole name: "es_419" and "zh_Hans_CN" give "", not the
  // bare language, while "de_" passes as "de".
  if (!country.empty() && !is_alpha(country)) return {};
  std::string tag;
  for (char c : language) tag += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "C" is a single letter and so never a language; "POSIX" has five.
  if (!country.empty()) {
    tag += '_';
    for (char c : country) tag += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return tag;
}

std::vector<std::string> spell_languages(std::span<const std::string> locale_names,
                                         std::span<const std::string> installed) {
  std::vector<std::string> chosen;
  std::vector<std::string> languages_done;
  for (const auto& name : locale_names) {
    const std::string tag = dictionary_tag(name);
    if (tag.empty()) continue;
    const std::string language(language_of(tag));
    const bool has_country = tag.size() > language.size();
    // A further country of a language already chosen is taken only as it is written.
    if (contains(languages_done, language)) {
      // With de_DE and de_AT installed, the names de_DE, de_AT, de choose both countries once; the
      // bare "de" adds nothing.
      if (has_country && contains(installed, tag) && !contains(chosen, tag)) {
        chosen.push_back(tag);
      }
      continue;
    }
    if (auto have = installed_for(tag, installed)) {
      if (!contains(chosen, *have)) chosen.push_back(*have);
      languages_done.push_back(language);
    }
  }
  if (!chosen.empty()) return chosen;
  if (auto english = installed_for("en_US", installed)) return {*english};
  return {"en_US"};
}

}  // namespace velko
