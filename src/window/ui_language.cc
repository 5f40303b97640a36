#include "window/ui_language.h"

#include <algorithm>
#include <array>

namespace velko {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::string locale_language(std::string_view locale) {
  // language[_territory][.codeset][@modifier]; BCP 47's "fa-IR" is taken too.
  const std::string_view language = locale.substr(0, locale.find_first_of("_-.@"));
  if (language == "C" || language == "POSIX") return {};
  std::string code;
  for (char c : language) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return {};
    code += lower(c);
  }
  return code;
}

std::string catalogue_language(std::string_view header) {
  constexpr std::string_view kField = "Language:";
  while (!header.empty()) {
    const std::size_t end = header.find('\n');
    const std::string_view line = header.substr(0, end);
    if (line.substr(0, kField.size()) == kField) return locale_language(trim(line.substr(kField.size())));
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return {};
}

TextDirection language_direction(std::string_view language) {
  // ISO 639 codes of the languages whose usual script runs right to left:
  // Arabic, Persian, Hebrew (and its old code), Urdu, Pashto, Yiddish, Dhivehi,
  // Sorani Kurdish, Sindhi, Uyghur, Syriac, Balochi, Dari (as prs).
  static constexpr std::array<std::string_view, 14> kRightToLeft = {
      "ar", "fa", "he", "iw", "ur", "ps", "yi", "dv", "ckb", "sd", "ug", "syr", "bal", "prs"};
  const std::string code = locale_language(language);
  return std::find(kRightToLeft.begin(), kRightToLeft.end(), code) != kRightToLeft.end()
             ? TextDirection::right_to_left
             : TextDirection::left_to_right;
}

UiLanguage ui_language(std::string_view catalogue_header, std::string_view messages_locale) {
  // No catalogue means the texts are the English of the source, whatever the
  // locale asks for; laying them out right to left would only misplace them.
  if (catalogue_header.empty()) return UiLanguage{};
  std::string code = catalogue_language(catalogue_header);
  if (code.empty()) code = locale_language(messages_locale);
  if (code.empty()) return UiLanguage{};
  const TextDirection direction = language_direction(code);
  return UiLanguage{std::move(code), direction};
}

std::string_view direction_attribute(TextDirection direction) {
  return direction == TextDirection::right_to_left ? "rtl" : "ltr";
}

}  // namespace velko
