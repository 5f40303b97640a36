#pragma once
// The three update commands: announce a download, append base64 pieces with a
// progress event after each, and hand the finished installer over before the
// shell quits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/command.h"
#include "runtime/process.h"
#include "update/base64.h"
#include "update/update_download.h"

namespace velko {

/// Creates or empties the file of a new download in the update folder under an exclusive lock
/// that the state then keeps, and resets the state; answers its path. A file another download
/// holds is refused and left as it is. Writes no log; the shell uses the overload below.
CommandResult velko_update_begin(UpdateDownload& state, const std::string& filename,
                                 std::optional<std::uint64_t> total);

/// The same, writing to `app`'s log why a begin was refused and when the shared folder was passed over.
CommandResult velko_update_begin(AppHandle& app, UpdateDownload& state, const std::string& filename,
                                 std::optional<std::uint64_t> total);

/// One piece as the page sent it, with its bytes when the command table already decoded them on
/// its way through the call's body (base64::decode_plain); otherwise the chunk decodes the text.
struct UpdatePiece {
  std::string_view text;
  std::optional<base64::Bytes> decoded;
  /// The text as the page sent it, for what takes the piece as a string.
  operator std::string_view() const noexcept { return text; }
};

/// Decodes one base64 piece, appends it, sends "velko://update-progress"; answers the bytes received.
CommandResult velko_update_chunk(AppHandle& app, UpdateDownload& state, std::string_view data);

/// The same for a piece the command table may have decoded already; the answers are the same.
CommandResult velko_update_chunk(AppHandle& app, UpdateDownload& state, UpdatePiece piece);

/// Verifies and starts the downloaded installer, then asks `app` to exit with status 0 900 ms later.
CommandResult velko_update_install(AppHandle& app, UpdateDownload& state, ProcessLauncher& launcher);

}  // namespace velko
