#pragma once
// The disk side of the update: the update folder in the shared temporary
// directory and the installer file inside it. The temporary directory is
// writable by every local user, so nothing here follows a symbolic link or
// trusts a folder that someone else could change.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/result.h"
#include "runtime/unique_fd.h"

namespace velko {

/// The folder "velko-update" in $TMPDIR (its value unchanged, even empty) or in "/tmp".
std::filesystem::path update_folder_path();

/// Text of a path for a page: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

/// Creates the update folder owner-only (missing parents with ordinary bits) or
/// accepts an existing one only if it is a real directory of this user that no
/// one else can write; answers an open descriptor of it.
Result<UniqueFd, std::string> open_update_folder(const std::filesystem::path& folder);

/// Creates or empties the regular file `name` in the open folder, never through a link.
Status<std::string> create_empty_file(int folder_fd, const std::filesystem::path& folder,
                                      const std::string& name);

/// Appends all `size` bytes to the existing regular file `path`, never through a link.
Status<std::string> append_to_file(const std::filesystem::path& path, const std::uint8_t* data,
                                   std::size_t size);

/// Refuses to hand over `path` unless its own metadata `st` shows a regular file of this user.
Status<std::string> check_installer_file(const std::filesystem::path& path, const struct stat& st);

}  // namespace velko
