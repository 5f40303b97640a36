#pragma once
// The shell's texts in the user's language: the locale from the environment,
// the shell's catalogue folder, and the direction GTK lays widgets out in.

#include <initializer_list>
#include <string>
#include <string_view>

#include "runtime/page_template.h"
#include "runtime/ui_language.h"

namespace velko {

/// Takes the locale from the environment and binds the shell's text domain to its catalogue
/// folder; the first thing the shell does, before any text is looked up.
void start_translations();

/// The language the shell's texts come out in during this run (English before start_translations()).
const UiLanguage& shell_language() noexcept;

/// Makes GTK lay out the shell's widgets in the direction of the shell's language; after GTK started.
void apply_text_direction() noexcept;

/// The page with its {{name}} placeholders filled with these (already translated) texts and with the
/// shell's language and direction.
std::string shell_page(std::string_view page, std::initializer_list<PageText> texts);

}  // namespace velko
