#include "runtime/body_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace velko {

BodyFileFault read_body_file(int fd, std::string& out) {
  out.clear();
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return BodyFileFault::not_a_file;
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & (F_SEAL_WRITE | F_SEAL_SHRINK)) != (F_SEAL_WRITE | F_SEAL_SHRINK)) {
    return BodyFileFault::not_sealed;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // st_blocks counts 512-byte units of memory the file really holds.
  if (static_cast<std::uint64_t>(info.st_blocks) * 512 < size) return BodyFileFault::has_holes;
  out.resize(size);
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.clear();
      return BodyFileFault::short_read;
    }
    done += static_cast<std::uint64_t>(n);
  }
  return BodyFileFault::none;
}

}  // namespace velko
