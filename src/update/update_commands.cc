#include "update/update_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include <nlohmann/json.hpp>

#include "runtime/log_text.h"
#include "update/base64.h"
#include "update/installer_name.h"
#include "update/update_files.h"
#include "update/update_progress.h"

namespace velko {
namespace {

// How long the installer has to start before the shell gets out of its way.
constexpr std::chrono::milliseconds kExitDelay{900};

// Folder paths come from $TMPDIR and may be long; they are still escaped.
constexpr std::size_t kLogPathLimit = 512;

// Collapses the lock's own error and the body's result into one answer.
CommandResult lock_error_or_result(Result<CommandResult, CommandError>&& locked) {
  if (!locked) return std::move(locked).error();
  return std::move(locked).value();
}

// Writes one line of the update's own log; what it is handed never holds a
// name the page chose.
using UpdateLog = std::function<void(bool warning, std::string_view line)>;

Result<Json, ClaimRefusal> claim_download(UpdateDownload& state, const std::string& name,
                                          std::optional<std::uint64_t> total, const UpdateLog& log) {
  // Everything runs under the state's lock, so that the comparison with the
  // file this download already holds and the hand-over of the lock are one
  // step; the file is made before the poisoned lock is reported, as ever.
  return state.with_hold(
      [&](UpdateFields& fields, UpdateHold& hold, bool poisoned) -> Result<Json, ClaimRefusal> {
        auto folder = open_download_folder(hold.private_folder);
        if (!folder) return ClaimRefusal{folder.error(), folder.error()};
        if (!folder->passed_over.empty()) {
          log(true, "update folder refused (" + log_text(folder->passed_over, kLogPathLimit) +
                        "); this run downloads to " + log_text(display_path(folder->path), kLogPathLimit));
        }
        auto lock = claim_download_file(folder->fd.get(), folder->path, name, hold.writer_lock);
        if (!lock) return Unexpected{std::move(lock).error()};
        if (poisoned) return ClaimRefusal{"state poisoned", "state poisoned"};
        // Replacing the descriptor ends the lock on the download it replaces.
        if (*lock) hold.writer_lock = std::move(*lock);
        std::filesystem::path path = folder->path / name;
        Json answer(display_path(path));
        fields.path = std::move(path);
        fields.total = total.value_or(0);
        fields.received = 0;
        return answer;
      });
}

CommandResult begin_download(UpdateDownload& state, const std::string& filename,
                             std::optional<std::uint64_t> total, const UpdateLog& log) {
  auto claimed = [&]() -> Result<Json, ClaimRefusal> {
    auto cleaned = clean_installer_name(filename);
    if (!cleaned) return ClaimRefusal{cleaned.error().message, cleaned.error().message};
    return claim_download(state, cleaned->name, total, log);
  }();
  if (claimed) return std::move(claimed).value();
  // The reason, never the page's name for the file: each reason above is
  // written without it.
  log(false, "update download refused: " + log_text(claimed.error().reason, kLogPathLimit));
  return CommandError{std::move(claimed).error().answer};
}

}  // namespace

CommandResult velko_update_begin(UpdateDownload& state, const std::string& filename,
                                 std::optional<std::uint64_t> total) {
  return begin_download(state, filename, total, [](bool, std::string_view) {});
}

CommandResult velko_update_begin(AppHandle& app, UpdateDownload& state, const std::string& filename,
                                 std::optional<std::uint64_t> total) {
  return begin_download(state, filename, total,
                        [&app](bool warning, std::string_view line) { app.log_line(warning, line); });
}

CommandResult velko_update_chunk(AppHandle& app, UpdateDownload& state, std::string_view data) {
  return velko_update_chunk(app, state, UpdatePiece{data, std::nullopt});
}

CommandResult velko_update_chunk(AppHandle& app, UpdateDownload& state, UpdatePiece piece) {
  // Decoding runs before the lock, so a large piece never delays another
  // command's access to the state, and a bad piece never touches it.
  auto bytes = piece.decoded ? Result<base64::Bytes, base64::BadBase64>(std::move(*piece.decoded))
                             : base64::decode(piece.text);
  if (!bytes) return CommandError{std::string(base64::kBadBase64Message)};
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  auto appended =
      state.with_hold([&](UpdateFields& fields, UpdateHold& hold, bool poisoned) -> CommandResult {
        if (poisoned) return CommandError{"state poisoned"};
        if (!fields.path) return CommandError{"no download in progress"};
        // The lock is held across open, write and close so that pieces never
        // interleave and `received` counts exactly the bytes appended.
        if (auto written = append_to_file(*fields.path, bytes->data(), bytes->size(), hold.writer_lock);
            !written) {
          return CommandError{std::move(written).error()};
        }
        fields.received += bytes->size();
        received = fields.received;
        total = fields.total;
        return Json(nullptr);
      });
  if (!appended) return appended;
  app.emit(kUpdateProgressEvent, update_progress(received, total));
  return Json(received);
}

CommandResult velko_update_install(AppHandle& app, UpdateDownload& state, ProcessLauncher& launcher) {
  // The fields are copied so that the rest runs without the lock.
  UpdateFields download;
  auto copied = lock_error_or_result(state.with_lock([&](UpdateFields& fields) -> CommandResult {
    if (!fields.path) return CommandError{"no download in progress"};
    download = fields;
    return Json(nullptr);
  }));
  if (!copied) return copied;
  const std::filesystem::path& path = *download.path;

  // The file's own metadata, not its target's: a link in its place is refused
  // below rather than followed.
  struct stat st {};
  const bool readable = ::lstat(path.c_str(), &st) == 0;
  const std::uint64_t size = readable ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (size == 0 || size != download.received) return CommandError{"incomplete download"};
  if (download.total != 0 && download.received != download.total) return CommandError{"size mismatch"};
  if (auto safe = check_installer_file(path, st); !safe) return CommandError{std::move(safe).error()};

  SpawnRequest request;
  request.out = Stream::null;
  request.err = Stream::null;
  switch (installer_kind(path.filename().native()).value_or(InstallerKind::deb)) {
    case InstallerKind::exe:
    case InstallerKind::msi:
      request.argv = {path.native(), "/S", "/UPDATE", "/R"};
      break;
    case InstallerKind::appimage: {
      // Exactly 0755, not added to the old bits; a failure is not reported
      // because the start below reports what matters.
      while (::chmod(path.c_str(), 0755) != 0 && errno == EINTR) {
      }
      request.argv = {path.native()};
      break;
    }
    case InstallerKind::deb:
      request.argv = {"xdg-open", path.native()};
      break;
  }
  // The log says what happened, not which file: its name and folder came from the page.
  if (auto started = launcher.spawn_detached(request); !started) {
    app.log_line(true, "update could not be handed over to its installer");
    return CommandError{std::move(started).error()};
  }
  app.log_line(false, "update handed over to its installer; the shell exits shortly");

  // The application counts down on its own loop, so the answer goes out now
  // and no thread of this command outlives it.
  app.request_exit_after(0, kExitDelay);
  return Json(display_path(path));
}

}  // namespace velko
