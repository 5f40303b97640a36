#include "gtk/translations.h"

#include <glib/gi18n-lib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <clocale>

#include "gtk/gobject_ptr.h"
#include "window/locale_text.h"

namespace velko {
namespace {

UiLanguage& language_state() noexcept {
  static UiLanguage language;
  return language;
}

// Whether the folder holds the shell's catalogue for one of the languages it ships.
bool has_catalogue(const char* folder) {
  std::string_view languages = VELKO_LOCALE_LANGUAGES;
  while (!languages.empty()) {
    const std::string language(languages.substr(0, languages.find(' ')));
    languages.remove_prefix(std::min(languages.size(), language.size() + 1));
    if (language.empty()) continue;
    GCharPtr path(g_build_filename(folder, language.c_str(), "LC_MESSAGES", GETTEXT_PACKAGE ".mo", nullptr));
    if (g_file_test(path.get(), G_FILE_TEST_IS_REGULAR)) return true;
  }
  return false;
}

// The catalogues' folder: the one installed beside the program
// (bin/../share/locale), so a package, a local prefix and a staged install
// each find their own, as the web-process module is found; then, for a
// program run from its build tree, the tree's folder; else the install prefix's.
std::string locale_folder() {
  GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
  if (exe.get()) {
    GCharPtr bin(g_path_get_dirname(exe.get()));
    GCharPtr folder(g_build_filename(bin.get(), "..", VELKO_LOCALE_RELATIVE_DIR, nullptr));
    GCharPtr canonical(g_canonicalize_filename(folder.get(), nullptr));
    if (has_catalogue(canonical.get())) return canonical.get();
  }
#ifdef VELKO_BUILD_LOCALE_DIR
  if (has_catalogue(VELKO_BUILD_LOCALE_DIR)) return VELKO_BUILD_LOCALE_DIR;
#endif
  return VELKO_INSTALL_LOCALE_DIR;
}

}  // namespace

void start_translations() {
  // GTK warns about a locale the C library lacks when it starts; texts then stay English.
  if (!std::setlocale(LC_ALL, "")) g_debug("the locale of the environment is not installed");
  const std::string folder = locale_folder();
  bindtextdomain(GETTEXT_PACKAGE, folder.c_str());
  bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
  textdomain(GETTEXT_PACKAGE);
  // Looking up the empty text gives the header of the catalogue gettext
  // picked for this locale (and LANGUAGE), or the empty text when it found none.
  const char* header = g_dgettext(GETTEXT_PACKAGE, "");
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  language_state() = ui_language(header ? header : "", messages ? messages : "");
  g_debug("texts in language %s from %s", language_state().code.c_str(), folder.c_str());
}

const UiLanguage& shell_language() noexcept { return language_state(); }

void apply_text_direction() noexcept {
  // GTK takes its direction from its own catalogue; a machine without GTK's
  // Persian catalogue would lay Persian texts out left to right. Only a shell
  // that shows translated texts sets the direction: with the English texts,
  // GTK's own choice for the locale stands.
  if (language_state().code == "en") return;
  gtk_widget_set_default_direction(
      language_state().direction == TextDirection::right_to_left ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
}

std::string shell_size(std::uint64_t bytes) {
  // The plural form follows the exact count, which is the count of bytes itself.
  // TRANSLATORS: a size in bytes; %s is the number, written in the language's digits.
  const char* in_bytes = g_dngettext(GETTEXT_PACKAGE, "%s byte", "%s bytes", static_cast<gulong>(bytes));
  const SizeWords words{
      in_bytes,
      // TRANSLATORS: a size in kilobytes (1000 bytes); %s is the number with one decimal.
      _("%s kB"),
      // TRANSLATORS: a size in megabytes (1000 kB); %s is the number with one decimal.
      _("%s MB"),
      // TRANSLATORS: a size in gigabytes (1000 MB); %s is the number with one decimal.
      _("%s GB"),
      // TRANSLATORS: a size in terabytes (1000 GB); %s is the number with one decimal.
      _("%s TB"),
      // TRANSLATORS: a rounded size followed by the exact count of bytes, e.g. "3.1 MB (3,145,728 bytes)".
      _("%s (%s)"),
  };
  return format_size(bytes, language_state().code, words);
}

std::string shell_sentence(const char* translated, std::initializer_list<std::string_view> values) {
  return compose(translated, values, language_state().direction);
}

std::string shell_page(std::string_view page, std::initializer_list<PageText> texts) {
  return fill_page(page, language_state(), texts);
}

}  // namespace velko
