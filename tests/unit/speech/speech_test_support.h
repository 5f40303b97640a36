#pragma once
// Helpers shared by the speech tests: temporary folders, environment overrides
// restored on scope exit, and standard streams swapped for marker files.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace velko::speech_test {

/// A fresh folder under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velko-speech-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Sets an environment variable for the life of the object, then restores the old value.
class EnvOverride {
 public:
  EnvOverride(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvOverride() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

/// The whole file, or "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

/// Writes the file and sets its permission bits.
inline void write_file(const std::filesystem::path& path, const std::string& text,
                       std::filesystem::perms perms) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::permissions(path, perms);
}

/// While alive, the test process's standard streams are the given files, so a
/// child can tell an inherited stream (the file) from a null one (/dev/null).
class SwappedStreams {
 public:
  SwappedStreams(const std::filesystem::path& in, const std::filesystem::path& out,
                 const std::filesystem::path& err) {
    std::fflush(stdout);
    std::fflush(stderr);
    const std::pair<const std::filesystem::path*, int> targets[] = {{&in, O_RDONLY | O_CREAT},
                                                                    {&out, O_WRONLY | O_CREAT | O_APPEND},
                                                                    {&err, O_WRONLY | O_CREAT | O_APPEND}};
    for (int fd = 0; fd < 3; ++fd) {
      saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
      const int file = open(targets[fd].first->c_str(), targets[fd].second | O_CLOEXEC, 0600);
      if (file >= 0) {
        dup2(file, fd);
        close(file);
      }
    }
  }
  ~SwappedStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd = 0; fd < 3; ++fd) {
      if (saved_[fd] < 0) continue;
      dup2(saved_[fd], fd);
      close(saved_[fd]);
    }
  }
  SwappedStreams(const SwappedStreams&) = delete;
  SwappedStreams& operator=(const SwappedStreams&) = delete;

 private:
  int saved_[3] = {-1, -1, -1};
};

}  // namespace velko::speech_test
