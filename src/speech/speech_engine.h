#pragma once
// The layer over the desktop speech client `spd-say`: finding it, cancelling
// what it says and starting it. Every child goes through a ProcessLauncher so
// that tests can point the engine at stand-in programs on PATH.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/process.h"
#include "runtime/result.h"

namespace velko {

/// The speech client's program name, started through the search path.
inline constexpr std::string_view kSpeechClient = "spd-say";

/// Longest text handed to the client, in Unicode code points.
inline constexpr std::size_t kMaxSpeechCodePoints = 400;

/// How long the lookup and the cancel client may run before they are killed.
inline constexpr std::chrono::milliseconds kSpeechHelperBound{3000};

/// The client's rate argument for a page rate: clamped to 0.1..2.0, mapped to -90..100, in decimal.
std::string speech_rate_value(float rate);

/// The client's language argument: the part of `lang` before its first "-" or "_".
std::string speech_language_value(std::string_view lang);

/// The first `limit` code points of UTF-8 text (a shorter text stays whole).
std::string_view cut_to_code_points(std::string_view text, std::size_t limit);

/// True when the UTF-8 text consists of Unicode White_Space only (or nothing).
bool is_blank_text(std::string_view text);

/// The argument vector that speaks `text`: client, "-r" RATE, ["-l" LANG], "--", TEXT.
std::vector<std::string> speak_argv(const std::string& client, std::string_view text, float rate,
                                    const std::optional<std::string>& lang);

/// Finds, cancels and starts the speech client, and caches whether it exists.
//
// The availability cache is a member so that tests can make fresh engines; the
// program creates exactly one engine and keeps it for the life of the process,
// which makes the cache process-wide there. Commands and the completions of
// their children run on the main thread only (runtime/call_queue.h), so the
// two flags need no lock.
class SpeechEngine {
 public:
  /// An engine whose children are started by `launcher`, which must outlive it.
  explicit SpeechEngine(ProcessLauncher& launcher);

  /// Calls `done` with "spd-say" when `which spd-say` ends with exit code 0 within the bound, else nothing.
  void find_client(std::function<void(std::optional<std::string>)> done);

  /// Runs `client -C` with all streams inherited and calls `done` once it has ended; the outcome is ignored.
  void cancel_speech(const std::string& client, std::function<void()> done);

  /// Starts the client speaking `text` without waiting for it; the start failure's text otherwise.
  Status<std::string> start_speech(const std::string& client, std::string_view text, float rate,
                                   const std::optional<std::string>& lang);

  /// Calls `done` with whether the client exists, as found by the first call; later calls repeat that answer.
  void cached_availability(std::function<void(bool)> done);

  /// The cached answer, once the first lookup has ended.
  std::optional<bool> known_availability() const;

 private:
  ProcessLauncher& launcher_;
  bool probed_ = false;
  bool available_ = false;
};

}  // namespace velko
