#include "update/update_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "runtime/process.h"
#include "runtime/utf8.h"

namespace velko {
namespace {

std::string unsafe_folder(const std::filesystem::path& folder, std::string_view why) {
  return "unsafe update folder: " + display_path(folder) + " " + std::string(why);
}

std::string unsafe_file(const std::filesystem::path& file, std::string_view why) {
  return "unsafe installer file: " + display_path(file) + " " + std::string(why);
}

// The folder checks shared by a folder we just made and one that was there.
Status<std::string> check_folder(const std::filesystem::path& folder, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return Unexpected{unsafe_folder(folder, "is a symbolic link")};
  if (!S_ISDIR(st.st_mode)) return Unexpected{unsafe_folder(folder, "is not a directory")};
  if (st.st_uid != geteuid()) return Unexpected{unsafe_folder(folder, "is owned by another user")};
  // Anyone who may write the folder could swap the installer between its
  // download and its start.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Unexpected{unsafe_folder(folder, "is writable by other users")};
  return Ok{};
}

// A folder that could not be used: refused by the checks (someone else may
// have made it) or failed by the system.
struct FolderError {
  bool unsafe = false;
  std::string text;
};

FolderError unsafe_error(Status<std::string>&& check) { return FolderError{true, std::move(check).error()}; }

FolderError os_failure(int err) { return FolderError{false, os_error_text(err)}; }

ClaimRefusal os_refusal(int err) {
  std::string text = os_error_text(err);
  return ClaimRefusal{text, text};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes an exclusive lock on the open file without waiting; 0 or the error
// number (EWOULDBLOCK: another descriptor holds it). flock, not a record lock:
// a record lock would be dropped as soon as a piece closed its own descriptor
// of the file.
int lock_exclusively(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The most one write() is handed. The page cache takes a write in folios as
// large as the write allows, up to 2 MiB, and finding and zeroing blocks that
// large (on a virtual machine, often memory the host has to hand back first)
// stalls the main thread for milliseconds on some pieces. Writes of 256 KiB
// take the same bytes in about the same mean time without those stalls
// (bench_chunk_dispatch compares the sizes).
constexpr std::size_t kWriteSlice = std::size_t{256} << 10;

std::string busy_answer(const std::filesystem::path& name) {
  return "another download is writing " + display_path(name);
}

// Opens an existing folder only if it passes the checks, both by its name and
// as the descriptor that was opened.
Result<UniqueFd, FolderError> open_checked_folder(const std::filesystem::path& folder) {
  struct stat named {};
  if (::lstat(folder.c_str(), &named) != 0) return Unexpected{os_failure(errno)};
  if (auto ok = check_folder(folder, named); !ok) return Unexpected{unsafe_error(std::move(ok))};
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Unexpected{os_failure(errno)};
  // The descriptor must be the folder that was checked, not one swapped in
  // between the two calls.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return Unexpected{os_failure(errno)};
  if (!same_file(opened, named)) {
    return Unexpected{FolderError{true, unsafe_folder(folder, "changed while it was opened")}};
  }
  if (auto ok = check_folder(folder, opened); !ok) return Unexpected{unsafe_error(std::move(ok))};
  return fd;
}

// The shared folder, created owner-only if it is missing.
Result<UniqueFd, FolderError> open_shared_folder(const std::filesystem::path& folder) {
  // Owner-only from the start: there is no moment at which another user could
  // plant a file in a folder of ours.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    int err = errno;
    if (err == ENOENT && folder.has_parent_path()) {
      std::error_code ec;
      std::filesystem::create_directories(folder.parent_path(), ec);
      if (ec) return Unexpected{os_failure(ec.value())};
      err = ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
    }
    if (err != 0 && err != EEXIST) return Unexpected{os_failure(err)};
  }
  return open_checked_folder(folder);
}

}  // namespace

std::filesystem::path update_folder_path() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::filesystem::path base = tmpdir != nullptr ? std::filesystem::path(tmpdir) : "/tmp";
  return base / "velko-update";
}

std::string display_path(const std::filesystem::path& path) { return utf8::repaired(path.native()); }

Result<UniqueFd, std::string> open_update_folder(const std::filesystem::path& folder) {
  auto fd = open_shared_folder(folder);
  if (!fd) return Unexpected{std::move(fd).error().text};
  return std::move(fd).value();
}

Result<DownloadFolder, std::string> open_download_folder(
    std::optional<std::filesystem::path>& private_folder) {
  if (private_folder) {
    if (auto fd = open_checked_folder(*private_folder)) {
      return DownloadFolder{*private_folder, std::move(fd).value(), {}};
    }
    // Removed by a cleaner of old temporary files, or no longer safe: the
    // choice is made afresh.
    private_folder.reset();
  }
  const std::filesystem::path shared = update_folder_path();
  auto shared_fd = open_shared_folder(shared);
  if (shared_fd) return DownloadFolder{shared, std::move(shared_fd).value(), {}};
  if (!shared_fd.error().unsafe) return Unexpected{std::move(shared_fd).error().text};
  // The shared name stays refused, but it must not let whoever took it first
  // stop every update: mkdtemp makes a name nobody could have taken in
  // advance, owner-only from the start.
  std::string pattern = shared.native() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return Unexpected{os_error_text(errno)};
  std::filesystem::path made(std::move(pattern));
  auto made_fd = open_checked_folder(made);
  if (!made_fd) {
    ::rmdir(made.c_str());
    return Unexpected{std::move(made_fd).error().text};
  }
  private_folder = made;
  return DownloadFolder{std::move(made), std::move(made_fd).value(), std::move(shared_fd).error().text};
}

Result<UniqueFd, ClaimRefusal> claim_download_file(int folder_fd, const std::filesystem::path& folder,
                                                   const std::string& name, const UniqueFd& held) {
  // Not truncated when opened: until the lock is ours the file may be another
  // download's. O_NONBLOCK keeps a planted FIFO from blocking the main thread;
  // it changes nothing for a regular file.
  UniqueFd writer(
      ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!writer) return Unexpected{os_refusal(errno)};
  struct stat st {};
  if (::fstat(writer.get(), &st) != 0) return Unexpected{os_refusal(errno)};
  if (!S_ISREG(st.st_mode)) {
    return Unexpected{ClaimRefusal{unsafe_file(folder / name, "is not a regular file"),
                                   "the installer file is not a regular file"}};
  }
  struct stat held_st {};
  const bool ours = held && ::fstat(held.get(), &held_st) == 0 && same_file(held_st, st);
  UniqueFd lock;
  if (!ours) {
    // The lock has a descriptor of its own that only reads: one open for
    // writing would keep the installer from being started from the file.
    lock = UniqueFd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!lock) return Unexpected{os_refusal(errno)};
    struct stat locked {};
    if (::fstat(lock.get(), &locked) != 0) return Unexpected{os_refusal(errno)};
    if (!same_file(locked, st)) {
      return Unexpected{ClaimRefusal{unsafe_file(folder / name, "changed while it was opened"),
                                     "the installer file changed while it was opened"}};
    }
    if (const int err = lock_exclusively(lock.get()); err != 0) {
      if (err == EWOULDBLOCK)
        return Unexpected{ClaimRefusal{busy_answer(name), "another download is writing the same file"}};
      return Unexpected{os_refusal(err)};
    }
  }
  while (::ftruncate(writer.get(), 0) != 0) {
    if (errno != EINTR) return Unexpected{os_refusal(errno)};
  }
  return lock;
}

Status<std::string> append_to_file(const std::filesystem::path& path, const std::uint8_t* data,
                                   std::size_t size, const UniqueFd& held) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Unexpected{os_error_text(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Unexpected{os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Unexpected{unsafe_file(path, "is not a regular file")};
  // Someone removed the file after the begin, and another download may have
  // made and locked a new one under the same name; its pieces are not ours to
  // add to. The lock taken here ends when the descriptor closes.
  struct stat held_st {};
  if (!held || ::fstat(held.get(), &held_st) != 0 || !same_file(held_st, st)) {
    if (const int err = lock_exclusively(fd.get()); err != 0) {
      if (err == EWOULDBLOCK) return Unexpected{busy_answer(path.filename())};
      return Unexpected{os_error_text(err)};
    }
  }
  while (size > 0) {
    const ssize_t n = ::write(fd.get(), data, std::min(size, kWriteSlice));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unexpected{os_error_text(errno)};
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Ok{};
}

Status<std::string> check_installer_file(const std::filesystem::path& path, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return Unexpected{unsafe_file(path, "is a symbolic link")};
  if (!S_ISREG(st.st_mode)) return Unexpected{unsafe_file(path, "is not a regular file")};
  if (st.st_uid != geteuid()) return Unexpected{unsafe_file(path, "is owned by another user")};
  return Ok{};
}

}  // namespace velko
