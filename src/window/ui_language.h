#pragma once
// Which language the shell's texts appear in and which way they run. Pure:
// the GTK side (gtk/translations.h) feeds in what gettext found.

#include <string>
#include <string_view>

namespace velko {

/// The writing direction of a language's text, and so of the layout around it.
enum class TextDirection { left_to_right, right_to_left };

/// The language of the shell's texts in this run and its direction.
struct UiLanguage {
  std::string code = "en";  ///< BCP 47 language code for a page's lang attribute ("en", "fa")
  TextDirection direction = TextDirection::left_to_right;
  bool operator==(const UiLanguage&) const = default;
};

/// The language part of a POSIX locale name: "fa_IR.UTF-8@x" -> "fa"; "" for "C", "POSIX" and "".
std::string locale_language(std::string_view locale);

/// The value of the "Language:" field of a gettext catalogue's header, in the same short form ("" when
/// absent).
std::string catalogue_language(std::string_view header);

/// Right to left for the languages written in Arabic, Hebrew, Syriac or Thaana script, else left to right.
TextDirection language_direction(std::string_view language);

/// The language of the shell's texts: the catalogue gettext picked (its header; "" when it found none,
/// and then the texts stay English), with the locale for messages as the fallback for a header that
/// names no language.
UiLanguage ui_language(std::string_view catalogue_header, std::string_view messages_locale);

/// "rtl" or "ltr", for a page's dir attribute.
std::string_view direction_attribute(TextDirection direction);

}  // namespace velko
