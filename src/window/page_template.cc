/*
 * Fills the placeholders of an HTML page in a single pass from front to back, escaping the
 * language code and the supplied texts on the way into the output.
 */
#include "window/page_template.h"

namespace velko {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input byte is looked at once, so the '&' of a written reference is not escaped again;
  // text that arrives already escaped is, "&lt;" becoming "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string fill_page(std::string_view page, const UiLanguage& language,
                      std::initializer_list<PageText> texts) {
  std::string out;
  out.reserve(page.size() + page.size() / 2);
  while (!page.empty()) {
    const std::size_t open = page.find("{{");
    if (open == std::string_view::npos) break;
    const std::size_t close = page.find("}}", open + 2);
    // An unclosed "{{" ends the loop, and the append after it copies the rest unchanged.
    if (close == std::string_view::npos) break;
    out.append(page.substr(0, open));
    const std::string_view name = page.substr(open + 2, close - open - 2);
    page.remove_prefix(close + 2);
    // Built-in names come first, so a supplied text named "lang" or "dir" is never used.
    if (name == "lang") {
      out += html_escape(language.code);
      continue;
    }
    if (name == "dir") {
      out += direction_attribute(language.direction);
      continue;
    }
    bool found = false;
    for (const PageText& text : texts) {
      // Names must match exactly, spaces included, and the first of two equal names wins.
      if (text.name == name) {
        out += html_escape(text.value);
        found = true;
        break;
      }
    }
    if (!found) {
      out += "{{";
      out += name;
      out += "}}";
    }
  }
  out.append(page);
  return out;
}

}  // namespace velko
