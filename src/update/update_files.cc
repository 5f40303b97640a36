#include "update/update_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "runtime/process.h"

namespace velko {
namespace {

// Appends the UTF-8 encoding of `cp`.
void put_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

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

std::string display_path(const std::filesystem::path& path) {
  // Decodes UTF-8 strictly (no overlongs, surrogates or values past U+10FFFF)
  // and replaces each maximal ill-formed part with one U+FFFD.
  const std::string& in = path.native();
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    int need = 0;
    std::uint32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      put_code_point(out, 0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (got < need && j < in.size()) {
      const auto c = static_cast<unsigned char>(in[j]);
      if (c < lo || c > hi) break;
      cp = (cp << 6) | (c & 0x3F);
      lo = 0x80;
      hi = 0xBF;
      ++j;
      ++got;
    }
    put_code_point(out, got == need ? cp : 0xFFFD);
    i = j;
  }
  return out;
}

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
