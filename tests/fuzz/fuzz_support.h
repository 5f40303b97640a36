#pragma once
// Pieces shared by the fuzz targets: a launcher that starts nothing, an
// application handle that records what it is asked and never ends the process, a
// private $TMPDIR, and a check that aborts with a message, which libFuzzer
// reports as a finding.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/command.h"
#include "runtime/process.h"
#include "support/recording_launcher.h"
#include "url/url.h"

namespace velko::fuzz {

/// Aborts with `what` on standard error unless `ok`.
inline void check(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

/// The text up to the next line feed, taken off `rest`; all of `rest` when it has none.
inline std::string_view take_line(std::string_view& rest) {
  const auto cut = rest.find('\n');
  if (cut == std::string_view::npos) return std::exchange(rest, std::string_view());
  std::string_view line = rest.substr(0, cut);
  rest.remove_prefix(cut + 1);
  return line;
}

/// Starts nothing: records each request and answers as a child that exited with `exit_code`.
using FakeLauncher = testing::RecordingLauncher;

/// Records events, exit requests and installer questions; it never ends the
/// process, and it answers each question with `agree`.
class FakeApp final : public AppHandle {
 public:
  void emit(std::string_view event, const Json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  void request_exit(int status) override { request_exit_after(status, std::chrono::milliseconds{0}); }
  void request_exit_after(int status, std::chrono::milliseconds delay) override {
    exits.emplace_back(status, delay);
  }
  void confirm_install(const InstallPrompt& prompt, std::function<void(bool)> answer) override {
    prompts.push_back(prompt);
    answer(agree);
  }
  std::vector<std::pair<std::string, Json>> events;
  std::vector<std::pair<int, std::chrono::milliseconds>> exits;
  std::vector<InstallPrompt> prompts;
  bool agree = false;
};

/// A fresh directory that $TMPDIR points at for the whole run; the update folder lives inside it.
inline const std::filesystem::path& private_tmpdir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "velko-fuzz.XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    ::setenv("TMPDIR", pattern.c_str(), 1);
    return std::filesystem::path(pattern);
  }();
  return dir;
}

/// Empties the update folder so that one input's files never meet the next input.
inline void clear_update_folder() {
  std::error_code ec;
  std::filesystem::remove_all(private_tmpdir() / "velko-update", ec);
}

/// What the access rules promise about any remote origin they admit: an https
/// address of the application host or of a subdomain of the platform domain,
/// on the default port, without credentials and without a trailing dot.
inline void check_admitted_origin(std::string_view origin, std::string_view app_host,
                                  std::string_view domain) {
  auto url = url::parse(origin);
  check(url.has_value(), "an admitted origin parses");
  check(url->scheme() == "https", "an admitted origin is https");
  const std::string host(url->host());
  const std::string tail = "." + std::string(domain);
  check(host == app_host || (host.size() > tail.size() && host.ends_with(tail)),
        "an admitted host is the application host or lies under the platform domain");
  check(!host.ends_with("."), "an admitted host has no trailing dot");
  check(!url->port().has_value(), "an admitted origin uses the default port");
  check(url->username().empty() && url->password().empty(), "an admitted origin carries no credentials");
}

}  // namespace velko::fuzz
