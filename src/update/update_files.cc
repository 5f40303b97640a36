#include "update/update_files.h"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace

std::filesystem::path update_folder_path() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::filesystem::path base = tmpdir != nullptr ? std::filesystem::path(tmpdir) : "/tmp";
  return base / "velko-update";
}

std::string display_path(const std::filesystem::path& path) { return utf8::repaired(path.native()); }

Result<UniqueFd, std::string> open_update_folder(const std::filesystem::path& folder) {
  // Owner-only from the start: there is no moment at which another user could
  // plant a file in a folder of ours.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    int err = errno;
    if (err == ENOENT && folder.has_parent_path()) {
      std::error_code ec;
      std::filesystem::create_directories(folder.parent_path(), ec);
      if (ec) return Unexpected{os_error_text(ec.value())};
      err = ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
    }
    if (err != 0 && err != EEXIST) return Unexpected{os_error_text(err)};
  }
  struct stat named {};
  if (::lstat(folder.c_str(), &named) != 0) return Unexpected{os_error_text(errno)};
  if (auto ok = check_folder(folder, named); !ok) return Unexpected{ok.error()};
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Unexpected{os_error_text(errno)};
  // The descriptor must be the folder that was checked, not one swapped in
  // between the two calls.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return Unexpected{os_error_text(errno)};
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
    return Unexpected{unsafe_folder(folder, "changed while it was opened")};
  }
  if (auto ok = check_folder(folder, opened); !ok) return Unexpected{ok.error()};
  return fd;
}

Status<std::string> create_empty_file(int folder_fd, const std::filesystem::path& folder,
                                      const std::string& name) {
  // O_NONBLOCK keeps a planted FIFO from blocking the main thread; it changes
  // nothing for a regular file.
  UniqueFd fd(::openat(folder_fd, name.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd) return Unexpected{os_error_text(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Unexpected{os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Unexpected{unsafe_file(folder / name, "is not a regular file")};
  return Ok{};
}

Status<std::string> append_to_file(const std::filesystem::path& path, const std::uint8_t* data,
                                   std::size_t size) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Unexpected{os_error_text(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Unexpected{os_error_text(errno)};
  if (!S_ISREG(st.st_mode)) return Unexpected{unsafe_file(path, "is not a regular file")};
  while (size > 0) {
    const ssize_t n = ::write(fd.get(), data, size);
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
