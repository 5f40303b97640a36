#include "update/installer_name.h"

#include <array>
#include <utility>

#include "window/download_names.h"

namespace velko {
namespace {

constexpr std::array<std::pair<std::string_view, InstallerKind>, 4> kSuffixes = {{
    {".exe", InstallerKind::exe},
    {".msi", InstallerKind::msi},
    {".appimage", InstallerKind::appimage},
    {".deb", InstallerKind::deb},
}};

bool kept(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

}  // namespace

std::optional<InstallerKind> installer_kind(std::string_view name) {
  // Only ASCII letters are folded, so no locale can make a foreign character
  // look like a suffix letter.
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view view(lower);
  for (const auto& [suffix, kind] : kSuffixes) {
    if (view.ends_with(suffix)) return kind;
  }
  return std::nullopt;
}

Result<InstallerName, CommandError> clean_installer_name(std::string_view filename) {
  // Only the final component counts, so no directory part reaches the update folder.
  filename = last_path_component(filename);
  std::string name;
  name.reserve(filename.size());
  for (const char c : filename) {
    if (kept(c)) name.push_back(c);
  }
  // Leading dots would make a hidden file or "..", trailing ones hide the suffix.
  const auto first = name.find_first_not_of('.');
  if (first == std::string::npos) return CommandError{"bad installer name"};
  const auto last = name.find_last_not_of('.');
  name = name.substr(first, last - first + 1);
  if (name.size() > kMaxInstallerName) return CommandError{"bad installer name"};
  const auto kind = installer_kind(name);
  if (!kind) return CommandError{"unsupported installer kind"};
  return InstallerName{std::move(name), *kind};
}

}  // namespace velko
