#pragma once
// The shell's texts in the user's language: the locale from the environment,
// the shell's catalogue folder, and the direction GTK lays widgets out in.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "window/page_template.h"
#include "window/ui_language.h"

namespace velko {

/// Takes the locale from the environment and binds the shell's text domain to its catalogue
/// folder; the first thing the shell does, before any text is looked up.
void start_translations();

/// The language the shell's texts come out in during this run (English before start_translations()).
const UiLanguage& shell_language() noexcept;

/// Makes GTK lay out the shell's widgets in the direction of the shell's language; after GTK started.
void apply_text_direction() noexcept;

/// A size in the shell's language, its numbers in the language's digits ("3.1 MB (3,145,728 bytes)").
std::string shell_size(std::uint64_t bytes);

/// A translated template filled with these values, each a name isolated from a right-to-left
/// sentence around it (compose() in window/locale_text.h).
std::string shell_sentence(const char* translated, std::initializer_list<std::string_view> values);

/// The page with its {{name}} placeholders filled with these (already translated) texts and with the
/// shell's language and direction.
std::string shell_page(std::string_view page, std::initializer_list<PageText> texts);

}  // namespace velko
