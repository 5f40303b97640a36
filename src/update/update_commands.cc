#include "update/update_commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include <nlohmann/json.hpp>

#include "update/base64.h"
#include "update/installer_name.h"
#include "update/update_files.h"
#include "update/update_progress.h"

namespace velko {
namespace {

// How long the installer has to start before the shell gets out of its way.
constexpr std::chrono::milliseconds kExitDelay{900};

// Collapses the lock's own error and the body's result into one answer.
CommandResult flatten(Result<CommandResult, CommandError>&& locked) {
  if (!locked) return std::move(locked).error();
  return std::move(locked).value();
}

}  // namespace

CommandResult velko_update_begin(UpdateDownload& state, const std::string& filename,
                                 std::optional<std::uint64_t> total) {
  auto cleaned = clean_installer_name(filename);
  if (!cleaned) return std::move(cleaned).error();
  const std::filesystem::path folder = update_folder_path();
  auto folder_fd = open_update_folder(folder);
  if (!folder_fd) return CommandError{std::move(folder_fd).error()};
  if (auto created = create_empty_file(folder_fd->get(), folder, cleaned->name); !created) {
    return CommandError{std::move(created).error()};
  }
  std::filesystem::path path = folder / cleaned->name;
  const std::string answer = display_path(path);
  // The file exists before the lock is taken; a poisoned lock leaves it empty
  // on disk and the state as it was.
  return flatten(state.with_lock([&](UpdateFields& fields) -> CommandResult {
    fields.path = std::move(path);
    fields.total = total.value_or(0);
    fields.received = 0;
    return Json(answer);
  }));
}

CommandResult velko_update_chunk(AppHandle& app, UpdateDownload& state, std::string_view data) {
  // Decoding runs before the lock, so a large piece never delays another
  // command's access to the state, and a bad piece never touches it.
  auto bytes = base64::decode(data);
  if (!bytes) return CommandError{std::string(base64::kBadBase64Message)};
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  auto appended = flatten(state.with_lock([&](UpdateFields& fields) -> CommandResult {
    if (!fields.path) return CommandError{"no download in progress"};
    // The lock is held across open, write and close so that pieces never
    // interleave and `received` counts exactly the bytes appended.
    if (auto written = append_to_file(*fields.path, bytes->data(), bytes->size()); !written) {
      return CommandError{std::move(written).error()};
    }
    fields.received += bytes->size();
    received = fields.received;
    total = fields.total;
    return Json(nullptr);
  }));
  if (!appended) return appended;
  app.emit(kUpdateProgressEvent, update_progress(received, total));
  return Json(received);
}

CommandResult velko_update_install(AppHandle& app, UpdateDownload& state, ProcessLauncher& launcher) {
  // The fields are copied so that the rest runs without the lock.
  UpdateFields snap;
  auto copied = flatten(state.with_lock([&](UpdateFields& fields) -> CommandResult {
    if (!fields.path) return CommandError{"no download in progress"};
    snap = fields;
    return Json(nullptr);
  }));
  if (!copied) return copied;
  const std::filesystem::path& path = *snap.path;

  // The file's own metadata, not its target's: a link in its place is refused
  // below rather than followed.
  struct stat st {};
  const bool readable = ::lstat(path.c_str(), &st) == 0;
  const std::uint64_t size = readable ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (size == 0 || size != snap.received) return CommandError{"incomplete download"};
  if (snap.total != 0 && snap.received != snap.total) return CommandError{"size mismatch"};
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
