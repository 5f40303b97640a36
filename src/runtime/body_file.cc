#include "runtime/body_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace velko {

bool body_files_fit(bool body_in_file, std::size_t descriptors, std::size_t inline_body_size) noexcept {
  if (!body_in_file) return descriptors == 0;
  return descriptors == 1 && inline_body_size == 0;
}

BodyFileFault map_body_file(int fd, BodyBytes& out) {
  out = BodyBytes();
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return BodyFileFault::not_a_file;
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & (F_SEAL_WRITE | F_SEAL_SHRINK)) != (F_SEAL_WRITE | F_SEAL_SHRINK)) {
    return BodyFileFault::not_sealed;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // st_blocks counts 512-byte units of memory the file really holds.
  if (static_cast<std::uint64_t>(info.st_blocks) * 512 < size) return BodyFileFault::has_holes;
  if (size == 0) return BodyFileFault::none;
  // Mapped with its pages at once and handed on as it is: the command reads
  // the bytes where the web process wrote them. The seals checked above keep
  // the mapping whole and its bytes fixed: the file can no longer shrink
  // under it, and nobody can write to it.
  void* mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (mapping == MAP_FAILED) return BodyFileFault::unreadable;
  std::shared_ptr<const void> keeper(mapping,
                                     [size](const void* start) { munmap(const_cast<void*>(start), size); });
  out = BodyBytes::kept(std::move(keeper), std::string_view(static_cast<const char*>(mapping), size));
  return BodyFileFault::none;
}

}  // namespace velko
