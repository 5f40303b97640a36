#pragma once
// The disk side of the update: the update folder in the shared temporary
// directory and the installer file inside it. The temporary directory is
// writable by every local user, so nothing here follows a symbolic link or
// trusts a folder that someone else could change.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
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

/// A folder that downloads go to, open.
struct DownloadFolder {
  std::filesystem::path path;
  UniqueFd fd;
  /// Why the shared folder was passed over for a new private one, for the log; empty otherwise.
  std::string passed_over;
};

/// The shared update folder when open_update_folder accepts it. When it refuses it as unsafe
/// (anyone may create "velko-update" first, and a folder of another user must stay refused), a
/// private folder "velko-update-XXXXXX" that mkdtemp makes beside it, owner-only and under the same
/// checks; `private_folder` then remembers it, and later calls use it while it passes the checks.
Result<DownloadFolder, std::string> open_download_folder(
    std::optional<std::filesystem::path>& private_folder);

/// Why a download's file could not be claimed: the answer for the page, and a reason for the log
/// that holds nothing the page chose.
struct ClaimRefusal {
  std::string answer;
  std::string reason;
};

/// Opens the regular file `name` in the open folder, creating it if it is missing but never
/// following a link, takes an exclusive flock on it and only then empties it. `held` is the lock
/// of the current download: when it already holds this very file, the file is emptied under it and
/// the answer is an empty descriptor; otherwise the answer is a read-only descriptor holding the
/// new lock. A file locked by anyone else is refused with "another download is writing NAME" and
/// left exactly as it was.
Result<UniqueFd, ClaimRefusal> claim_download_file(int folder_fd, const std::filesystem::path& folder,
                                                   const std::string& name, const UniqueFd& held);

/// Appends all `size` bytes to the existing regular file `path`, never through a link. A file
/// other than the one `held` locks (it was replaced since the begin) is written only while no other
/// download holds it.
Status<std::string> append_to_file(const std::filesystem::path& path, const std::uint8_t* data,
                                   std::size_t size, const UniqueFd& held);

/// Refuses to hand over `path` unless its own metadata `st` shows a regular file of this user.
Status<std::string> check_installer_file(const std::filesystem::path& path, const struct stat& st);

}  // namespace velko
