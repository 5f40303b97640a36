#include "runtime/download_names.h"

#include <cstdint>
#include <optional>

namespace velko {
namespace {

// Room the partial file's name keeps for its own dots and random part, and for
// the suffix the engine may add to its intermediate file.
constexpr std::size_t kPartialNameBytes = 200;

struct CodePoint {
  char32_t value;
  std::size_t length;
};

// The UTF-8 sequence at the start of `text`, or nullopt for a byte that does
// not begin a valid, shortest-form sequence of a scalar value.
std::optional<CodePoint> decode(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead < 0x80) return CodePoint{lead, 1};
  if ((lead & 0xe0) == 0xc0) {
    length = 2, value = lead & 0x1f, smallest = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, value = lead & 0x0f, smallest = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xc0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3f);
  }
  if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  return CodePoint{value, length};
}

// Characters that would hide what the name is: C0 and C1 controls, and the
// direction embeddings, overrides and isolates that can make "exe.txt" read as
// "txt.exe". Joiners stay: Persian names need the zero-width non-joiner.
bool dropped(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c < 0xa0) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f || c == 0x061c || c == 0xfeff;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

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
    const auto point = decode(last.substr(at));
    if (!point) {
      // A byte that is no character becomes a visible stand-in rather than
      // vanishing, so "a\xffb" does not turn into the unrelated "ab".
      name += '_';
      ++at;
      continue;
    }
    if (!dropped(point->value)) name.append(last.substr(at, point->length));
    at += point->length;
  }
  // Leading dots would make a hidden file or "..", trailing ones and blanks
  // hide the extension or get lost when the name is typed again.
  std::size_t first = 0;
  while (first < name.size() && (name[first] == '.' || blank(name[first]))) ++first;
  std::size_t last_kept = name.size();
  while (last_kept > first && (name[last_kept - 1] == '.' || blank(name[last_kept - 1]))) --last_kept;
  name = name.substr(first, last_kept - first);
  if (name.empty()) return std::string(fallback);
  return fit(std::move(name), kMaxFileNameBytes);
}

std::string partial_file_template(std::string_view cleaned_name) {
  return "." + fit(std::string(cleaned_name), kPartialNameBytes) + ".XXXXXX.part";
}

}  // namespace velko
