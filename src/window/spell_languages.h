#pragma once
// Which spell-checking dictionaries the engine is given: those of the user's
// languages that are installed, English when none of them is. Pure: the glue
// (gtk/spelling.cc) reads the locale's language names and the
// dictionaries the spell checker has.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

/// The dictionary tag of a locale name ("de_DE.UTF-8@euro" -> "de_DE", "pt-br" -> "pt_BR");
/// "" for the C and POSIX locales and for anything that is not a language.
std::string dictionary_tag(std::string_view locale_name);

/// The dictionaries to check with, in the user's order of languages: for each of the user's
/// locale names (most wanted first), the installed dictionary of exactly that tag, else of the
/// bare language, else the first installed one of that language in another country; one per
/// language unless the user names several countries of it. When none of the user's languages
/// has one: English (en_US, en, any en_*), and en_US when not even that is installed.
std::vector<std::string> spell_languages(std::span<const std::string> locale_names,
                                         std::span<const std::string> installed);

}  // namespace velko
