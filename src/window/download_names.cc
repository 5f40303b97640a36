#include "window/download_names.h"

#include <array>

#include "runtime/utf8.h"

namespace velko {
namespace {

// Room the partial file's name keeps for its own dots and random part, and for
// the suffix the engine may add to its intermediate file.
constexpr std::size_t kPartialNameBytes = 200;

// Characters that would hide what the name is: C0 and C1 controls, and the
// direction embeddings, overrides and isolates that can make "exe.txt" read as
// "txt.exe". Joiners stay: Persian names need the zero-width non-joiner.
bool dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c < 0xa0) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f || c == 0x061c || c == 0xfeff;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string without_trailing_dots(std::string name) {
  while (!name.empty() && (name.back() == '.' || blank(name.back()))) name.pop_back();
  return name;
}

// The longest prefix of valid UTF-8 `text` of at most `limit` bytes that ends
// on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

// Cuts the name to `limit` bytes, taking the bytes from the stem so that the
// extension, which tells the desktop what opens the file, survives.
std::string fit(std::string name, std::size_t limit) {
  if (name.size() <= limit) return name;
  const auto dot = name.rfind('.');
  const std::size_t extension = dot == std::string::npos || dot == 0 ? 0 : name.size() - dot;
  if (extension == 0 || extension > limit / 2) return std::string(utf8_prefix(name, limit));
  std::string stem(utf8_prefix(std::string_view(name).substr(0, dot), limit - extension));
  return stem + name.substr(dot);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Where the extension of a name starts (its size when it has none). A leading
// dot makes a hidden name, not an extension, and a blank after the last dot
// ("Mr. Smith") means the dot was part of the words. A compressed tar archive
// keeps both parts, so that the number does not land between them.
std::size_t extension_start(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.find(' ', dot) != std::string_view::npos) {
    return name.size();
  }
  constexpr std::array<std::string_view, 7> kCompressed = {".gz", ".bz2", ".xz",  ".zst",
                                                           ".z",  ".lz",  ".lzma"};
  const std::string_view last = name.substr(dot);
  const std::string_view before = name.substr(0, dot);
  for (std::string_view compressed : kCompressed) {
    if (equal_ignoring_case(last, compressed) && before.size() > 4 &&
        equal_ignoring_case(before.substr(before.size() - 4), ".tar")) {
      return dot - 4;
    }
  }
  return dot;
}

// The stem without a number the shell or a browser gave it before: " (7)".
std::string_view without_number(std::string_view stem) {
  if (stem.size() < 4 || stem.back() != ')') return stem;
  std::size_t open = stem.size() - 1;
  while (open > 0 && stem[open - 1] >= '0' && stem[open - 1] <= '9') --open;
  const std::size_t digits = stem.size() - 1 - open;
  if (digits == 0 || stem[open] == '0' || open < 2 || stem[open - 1] != '(' || stem[open - 2] != ' ')
    return stem;
  return stem.substr(0, open - 2);
}

}  // namespace

std::string_view last_path_component(std::string_view name) {
  // Both separators count, so a Windows path from a page cannot smuggle a
  // directory part in.
  if (const auto cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  return name;
}

std::string clean_download_name(std::string_view suggested, std::string_view fallback) {
  const std::string_view last = last_path_component(suggested);
  std::string name;
  name.reserve(last.size());
  for (std::size_t at = 0; at < last.size();) {
    // An ill-formed part reads as U+FFFD, which stays visible rather than
    // vanishing, so "a\xffb" does not turn into the unrelated "ab".
    const char32_t point = utf8::next(last, at);
    if (!dropped(point)) utf8::append(name, point);
  }
  // Leading dots would make a hidden file or "..", trailing ones and blanks
  // hide the extension or get lost when the name is typed again.
  std::size_t first = 0;
  while (first < name.size() && (name[first] == '.' || blank(name[first]))) ++first;
  name = fit(without_trailing_dots(name.substr(first)), kMaxFileNameBytes);
  // A cut may end the name on a dot or a blank again.
  name = without_trailing_dots(std::move(name));
  if (name.empty()) return std::string(fallback);
  return name;
}

std::string numbered_download_name(std::string_view cleaned_name, unsigned number) {
  std::size_t at = extension_start(cleaned_name);
  // An extension too long to leave room for a stem is cut like the rest.
  if (cleaned_name.size() - at > kMaxFileNameBytes / 2) at = cleaned_name.size();
  const std::string_view extension = cleaned_name.substr(at);
  const std::string_view stem = without_number(cleaned_name.substr(0, at));
  const std::string suffix = " (" + std::to_string(number) + ")" + std::string(extension);
  std::string cut(utf8_prefix(stem, kMaxFileNameBytes - suffix.size()));
  while (!cut.empty() && blank(cut.back())) cut.pop_back();
  return cut + suffix;
}

std::string free_download_name(std::string_view cleaned_name,
                               const std::function<bool(const std::string&)>& taken) {
  std::string name(cleaned_name);
  if (!taken(name)) return name;
  for (unsigned number = 2; number <= kMaxNameNumber; ++number) {
    std::string numbered = numbered_download_name(cleaned_name, number);
    if (!taken(numbered)) return numbered;
  }
  // The save dialog still asks before it replaces anything.
  return name;
}

std::string partial_file_template(std::string_view cleaned_name) {
  // Appended piece by piece: a literal put before a temporary string makes
  // GCC 12 report a false -Wrestrict overlap in optimised builds.
  std::string name = ".";
  name += fit(std::string(cleaned_name), kPartialNameBytes);
  name += ".XXXXXX.part";
  return name;
}

}  // namespace velko
