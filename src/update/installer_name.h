#pragma once
// Installer file names: what the page's name is reduced to before it touches
// the disk, and which kind of installer a name denotes.

#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace velko {

/// The installer kinds, in the order their suffixes are tested.
enum class InstallerKind { exe, msi, appimage, deb };

/// A cleaned installer name with its kind.
struct InstallerName {
  std::string name;
  InstallerKind kind;
  bool operator==(const InstallerName&) const = default;
};

/// The longest cleaned name accepted.
inline constexpr std::size_t kMaxInstallerName = 128;

/// The kind whose suffix `name` ends with, compared without regard to ASCII case; nullopt for none.
std::optional<InstallerKind> installer_kind(std::string_view name);

/// The page's file name reduced to a safe final component: "bad installer name" or
/// "unsupported installer kind" when nothing usable remains.
Result<InstallerName, CommandError> clean_installer_name(std::string_view filename);

}  // namespace velko
