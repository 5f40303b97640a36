// libFuzzer target for the download-name cleaner: whatever name a page or a
// server suggests, the proposed name is one plain, visible file name (no
// separator, no control or direction-override character, no leading dot, no
// trailing dot or blank), valid UTF-8 of at most 255 bytes, cleaning it again
// changes nothing, only the final component of the suggestion counts, and the
// partial file beside it and its numbered names still have legal names.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "runtime/utf8.h"
#include "window/download_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velko;
  using fuzz::check;
  const std::string_view suggested(reinterpret_cast<const char*>(data), size);
  const std::string name = clean_download_name(suggested, "download");

  check(!name.empty() && name.size() <= kMaxFileNameBytes, "a name is 1 to 255 bytes");
  check(name.find_first_of("/\\") == std::string::npos, "no separator");
  check(name.front() != '.' && name.front() != ' ', "no leading dot or blank");
  check(name.back() != '.' && name.back() != ' ', "no trailing dot or blank");
  check(utf8::repaired(name) == name, "valid UTF-8");
  for (std::size_t at = 0; at < name.size();) {
    const char32_t c = utf8::next(name, at);
    check(c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0), "no control character");
    check(!(c >= 0x202a && c <= 0x202e) && !(c >= 0x2066 && c <= 0x2069), "no direction override");
  }
  check(clean_download_name(name, "download") == name, "cleaning again changes nothing");
  check(clean_download_name(last_path_component(suggested), "download") == name,
        "only the final component counts");

  const std::string partial = partial_file_template(name);
  check(partial.front() == '.' && partial.ends_with(".XXXXXX.part"),
        "a hidden partial file with a random part");
  check(partial.size() + 16 <= kMaxFileNameBytes, "room for the engine's own suffix");

  const std::string numbered = numbered_download_name(name, 9999);
  check(numbered.size() <= kMaxFileNameBytes, "a numbered name fits in a file name");
  check(clean_download_name(numbered, "download") == numbered, "a numbered name is one a save may propose");
  check(numbered_download_name(numbered, 9999) == numbered, "numbering again replaces the number");
  return 0;
}
