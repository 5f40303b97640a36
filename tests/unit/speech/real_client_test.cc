// The real speech client from the speech-dispatcher package, started with the
// exact argument vectors the shell builds. The client exits 0 even for values
// it rejects and prints its complaint on standard output, so the test captures
// that stream and requires it empty, and reads the server's own log to see that
// each message reached the synthesiser and was played to its end. Audio goes to
// ALSA's null device; the server is private to the test (its own runtime and
// configuration folders) and is stopped by its process id afterwards.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "speech/speech_engine.h"
#include "speech_test_support.h"

namespace velko {
namespace {

namespace fs = std::filesystem;
using namespace speech_test;
using namespace std::chrono_literals;

// Lines of the server log (LogLevel 4) for one utterance played to its end.
constexpr std::string_view kPlayedLine = "playback thread got END from queue";
constexpr std::string_view kModuleCrashedLine = "Output module terminated abnormally";

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size()))
    ++count;
  return count;
}

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    rest.erase(0, colon + 1);
  }
  return false;
}

class RealSpeechClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("spd-say") || !on_path("speech-dispatcher")) {
      GTEST_SKIP() << "spd-say or speech-dispatcher is not installed (Debian package speech-dispatcher)";
    }
    if (!fs::exists("/usr/lib/speech-dispatcher-modules/sd_espeak-ng")) {
      GTEST_SKIP() << "the espeak-ng output module is not installed (speech-dispatcher-espeak-ng)";
    }
    ASSERT_FALSE(dir_.path().empty());
    runtime_ = dir_.path() / "runtime";
    const fs::path config = dir_.path() / "config";
    logs_ = dir_.path() / "logs";
    ASSERT_EQ(mkdir(runtime_.c_str(), 0700), 0);
    fs::create_directories(config / "speech-dispatcher");
    fs::create_directories(logs_);
    // The server reads this file instead of the system one. The timeout makes
    // it leave by itself should the test's own stop not reach it.
    write_file(config / "speech-dispatcher" / "speechd.conf",
               "LogLevel 4\n"
               "LogDir \"" +
                   logs_.string() +
                   "\"\n"
                   "Timeout 20\n"
                   "AudioOutputMethod \"alsa\"\n"
                   "AudioALSADevice \"null\"\n"
                   "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\n"
                   "DefaultModule espeak-ng\n",
               fs::perms::owner_read | fs::perms::owner_write);
    runtime_env_.emplace("XDG_RUNTIME_DIR", runtime_.string());
    config_env_.emplace("XDG_CONFIG_HOME", config.string());
  }

  void TearDown() override {
    // The client spawned the server as a daemon, so it is no child of ours:
    // it is found by the pid file in the test's private runtime folder.
    const std::string text = read_file(runtime_ / "speech-dispatcher" / "pid" / "speech-dispatcher.pid");
    if (text.empty()) return;
    const pid_t pid = static_cast<pid_t>(std::stol(text));
    if (pid <= 1) return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (fs::exists("/proc/" + std::to_string(pid)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    if (fs::exists("/proc/" + std::to_string(pid))) kill(pid, SIGKILL);
  }

  std::string server_log() const { return read_file(logs_ / "speech-dispatcher.log"); }

  // Runs the argument vector through the shell's own launcher with standard
  // output and error captured in files; returns what went to standard output.
  std::string run_capturing(const std::vector<std::string>& argv) {
    const fs::path out = dir_.path() / "client.out";
    const fs::path err = dir_.path() / "client.err";
    fs::remove(out);
    fs::remove(err);
    SpawnRequest request;
    request.argv = argv;
    Result<ExitInfo, std::string> outcome = Unexpected{std::string("not run")};
    {
      SwappedStreams swapped("/dev/null", out, err);
      outcome = system_launcher().run_and_wait(request, 20s);
    }
    EXPECT_TRUE(outcome.has_value()) << outcome.error();
    if (outcome) {
      EXPECT_FALSE(outcome->timed_out);
      EXPECT_TRUE(outcome->exited && outcome->code == 0) << "client stderr: " << read_file(err);
    }
    return read_file(out);
  }

  // Waits until the server log holds `count` finished utterances.
  bool wait_for_played(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (count_of(server_log(), kPlayedLine) >= count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  TempDir dir_;
  fs::path runtime_, logs_;
  std::optional<EnvOverride> runtime_env_, config_env_;
};

TEST_F(RealSpeechClient, AcceptsEveryArgumentFormTheShellBuildsAndSpeaksIt) {
  // A value the client rejects shows how a rejection looks: exit code 0 and a
  // complaint on standard output. Every vector below must avoid that.
  EXPECT_NE(run_capturing({"spd-say", "-r", "101", "--", "rejected"}), "")
      << "the client no longer reports a bad rate on standard output, so the check below proves nothing";

  struct Case {
    const char* why;
    std::string text;
    std::optional<std::string> lang;
    float rate;
  } cases[] = {
      {"plain text at normal rate", "hello from the shell", std::nullopt, 1.0f},
      {"a text that begins with an unknown option letter", "-zebra crossing", std::nullopt, 1.0f},
      {"a text that begins with a known option", "-r 100 is not an option here", std::nullopt, 1.0f},
      {"a text that is the end-of-options marker", "--", "en", 1.0f},
      {"the lowest rate and a cut language", "slow speech", "en-GB", 0.05f},
      {"the highest rate and an underscore language", "fast speech", "en_US", 3.0f},
      {"blanks kept around the text", "  padded text  ", "de_DE", 0.5f},
  };
  std::size_t played = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto argv = speak_argv(std::string(kSpeechClient), c.text, c.rate, c.lang);
    EXPECT_EQ(run_capturing(argv), "") << "the client complained about an argument";
    if (played == 0 && server_log().find("Speech Dispatcher started") == std::string::npos) {
      // Give the autospawned server a moment to write its first lines.
      std::this_thread::sleep_for(2s);
      if (server_log().find("Speech Dispatcher started") == std::string::npos) {
        GTEST_SKIP() << "the speech server could not be started here (see " << logs_ << ")";
      }
    }
    ++played;
    EXPECT_TRUE(wait_for_played(played)) << "the server log shows no finished utterance for this message";
  }
  EXPECT_EQ(count_of(server_log(), kPlayedLine), played)
      << "one finished utterance per message, none for the rejected one";

  // An empty language is passed as an empty argument. The client accepts it
  // silently; the espeak-ng module of this speech-dispatcher release then
  // fails an internal check and does not speak. That is the service's own
  // limit, outside the shell, and the test only records that the client took
  // the vector without complaint.
  const auto argv = speak_argv(std::string(kSpeechClient), "empty language", 1.0f, std::string());
  EXPECT_EQ(run_capturing(argv), "") << "the client complained about an empty language";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string log = server_log();
  while (count_of(log, kPlayedLine) <= played && log.find(kModuleCrashedLine) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    log = server_log();
  }
  EXPECT_TRUE(count_of(log, kPlayedLine) > played || log.find(kModuleCrashedLine) != std::string::npos)
      << "the server never handled the message with an empty language";
}

}  // namespace
}  // namespace velko
