#pragma once
// The shell's own HTML pages are stored in the asset store with {{name}}
// placeholders where their texts go, so that no English is fixed in them:
// the C++ side fills in the translated texts, HTML-escaped, and the page's
// language and direction.

#include <initializer_list>
#include <string>
#include <string_view>

#include "window/ui_language.h"

namespace velko {

/// One placeholder's text: {{name}} in the page becomes the escaped value.
struct PageText {
  std::string_view name;
  std::string_view value;
};

/// The text with &, <, >, " and ' written as character references, safe in element content and in
/// quoted attribute values.
std::string html_escape(std::string_view text);

/// The page with every {{name}} replaced by its escaped value, and {{lang}} and {{dir}} by the
/// language's code and "ltr"/"rtl". A value is inserted as it is, never searched for placeholders
/// itself; a placeholder without a value stays in the page, where a test sees it.
std::string fill_page(std::string_view page, const UiLanguage& language,
                      std::initializer_list<PageText> texts);

}  // namespace velko
