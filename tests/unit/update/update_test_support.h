#pragma once
// Shared pieces of the update tests: a private temporary directory standing in
// for $TMPDIR, environment overrides that are undone, an application handle
// that records what the commands send it, and the recording launcher.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runtime/command.h"
#include "runtime/json.h"
#include "runtime/process.h"
#include "support/recording_launcher.h"
#include "update/update_commands.h"

namespace velko::testing {

namespace fs = std::filesystem;

/// Sets (or unsets) an environment variable for one scope and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// A fresh directory tree per test: `tmpdir()` is what $TMPDIR points at, and
/// `outside()` is a folder next to it that the commands must never write.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velko-update-test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "tmp");
    fs::create_directory(root_ / "outside");
    env_.emplace("TMPDIR", (root_ / "tmp").string());
  }
  void TearDown() override {
    env_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path tmpdir() const { return root_ / "tmp"; }
  fs::path folder() const { return tmpdir() / "velko-update"; }
  fs::path outside() const { return root_ / "outside"; }
  fs::path root() const { return root_; }

  /// Every entry below `dir`, for "nothing was written here" checks.
  static std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      names.push_back(fs::relative(it->path(), dir).string());
    }
    return names;
  }

 private:
  fs::path root_;
  std::optional<ScopedEnv> env_;
};

/// Reads a whole file; empty when it cannot be read.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Writes a whole file, replacing it.
inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// Standard base64 with padding, for building pieces of known content.
inline std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    const char group[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                           kAlphabet[v & 63]};
    out.append(group, 4);
  }
  if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    const char group[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    out.append(group, 4);
  } else if (bytes.size() - i == 2) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1])
                                                                        << 8;
    const char group[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    out.append(group, 4);
  }
  return out;
}

/// An application handle that records every event and exit request.
class RecordingApp final : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;  ///< compact JSON text, as a page would receive it
  };
  struct Exit {
    int status = 0;
    std::chrono::milliseconds delay{0};           ///< how long after the request the loop is to end
    std::chrono::steady_clock::time_point asked;  ///< when the request was made
  };

  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), to_json_text(payload)});
  }
  void request_exit(int status) override { request_exit_after(status, std::chrono::milliseconds{0}); }
  void request_exit_after(int status, std::chrono::milliseconds delay) override {
    std::lock_guard lock(mutex_);
    exits_.push_back({status, delay, std::chrono::steady_clock::now()});
    changed_.notify_all();
  }

  void log_line(bool warning, std::string_view text) override {
    std::lock_guard lock(mutex_);
    log_.push_back({warning, std::string(text)});
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  /// The log lines so far: whether each is a warning, and its text.
  std::vector<std::pair<bool, std::string>> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::size_t exit_count() const {
    std::lock_guard lock(mutex_);
    return exits_.size();
  }
  /// The first exit request, waiting at most `bound` for it.
  std::optional<Exit> wait_exit(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, bound, [&] { return !exits_.empty(); })) return std::nullopt;
    return exits_.front();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<Exit> exits_;
  std::vector<std::pair<bool, std::string>> log_;
};

/// What the update command tests share: the sandbox, one download state, the
/// handle its commands report to, and a command's outcome as one comparable text.
class UpdateCommandTest : public SandboxTest {
 protected:
  /// The error message, or the answer marked as a success that was not expected.
  static std::string error_of(const CommandResult& r) {
    return r ? "<success " + to_json_text(*r) + ">" : r.error().message;
  }

  UpdateDownload state_;
  RecordingApp app_;
};

/// A handle for a hand-off that may succeed. The exit countdown keeps using
/// the handle after the test's own scope, exactly as the shell's handle lives
/// for the whole process, so these are never destroyed (but stay reachable).
inline RecordingApp& long_lived_app() {
  static auto* apps = new std::vector<std::unique_ptr<RecordingApp>>;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  return *apps->emplace_back(std::make_unique<RecordingApp>());
}

/// Waits until `path` exists (a detached child writes it), at most `bound`.
inline bool wait_for_file(const fs::path& path, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return fs::exists(path);
}

}  // namespace velko::testing

namespace velko {

// The update tests are written in namespace velko, where these read without
// their namespace (spelt out, "testing" there is this one, not GoogleTest's).
using testing::encode_base64;
using testing::read_file;
using testing::RecordingApp;
using testing::RecordingLauncher;
using testing::ScopedEnv;
using testing::wait_for_file;
using testing::write_file;

}  // namespace velko
