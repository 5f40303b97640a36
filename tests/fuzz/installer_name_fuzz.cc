// libFuzzer target for the installer-name cleaner: whatever name a page
// sends, a name that is accepted is one plain file name inside the update
// folder (no separator, no leading or trailing dot, only the kept characters,
// at most 128 of them, never "." or ".."), its kind is the one its suffix
// says, cleaning it again changes nothing, and only the final component of
// the page's name counts.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "update/installer_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velko;
  using fuzz::check;
  const std::string_view filename(reinterpret_cast<const char*>(data), size);
  const auto cleaned = clean_installer_name(filename);

  const auto cut = filename.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
  const auto from_last = clean_installer_name(last);
  check(cleaned.has_value() == from_last.has_value(), "only the final component counts");

  if (!cleaned) {
    const std::string& message = cleaned.error().message;
    check(message == "bad installer name" || message == "unsupported installer kind", "a refusal's message");
    check(from_last.error() == cleaned.error(), "only the final component counts for the refusal");
    return 0;
  }
  const std::string& name = cleaned->name;
  check(*from_last == *cleaned, "only the final component counts for the name");
  check(!name.empty() && name.size() <= kMaxInstallerName, "a name is 1 to 128 characters");
  check(name.front() != '.' && name.back() != '.', "no leading or trailing dot");
  check(name.find_first_of("/\\") == std::string::npos, "no separator");
  for (const char c : name) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    check(kept, "only ASCII letters, digits, '-', '_' and '.'");
  }
  const std::filesystem::path folder = "/tmp/velko-update";
  const std::filesystem::path joined = (folder / name).lexically_normal();
  check(joined.parent_path() == folder && joined.filename() == name, "the file stays in the update folder");
  check(installer_kind(name) == cleaned->kind, "the kind is the suffix's");
  const auto again = clean_installer_name(name);
  check(again.has_value() && *again == *cleaned, "cleaning a clean name changes nothing");
  return 0;
}
