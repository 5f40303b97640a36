#include "speech/speech_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "runtime/utf8.h"

namespace velko {
namespace {

bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string speech_rate_value(float rate) {
  // NaN would pass any clamp unchanged; the client cannot use it, so it means no change.
  if (std::isnan(rate)) return "0";
  rate = std::clamp(rate, 0.1f, 2.0f);
  // roundf rounds halves away from zero, whatever the current rounding mode;
  // the clamped rate maps into -90..100, so the value always fits.
  return std::to_string(static_cast<std::int32_t>(std::round((rate - 1.0f) * 100.0f)));
}

std::string speech_language_value(std::string_view lang) {
  return std::string(lang.substr(0, std::min(lang.find_first_of("-_"), lang.size())));
}

std::string_view cut_to_code_points(std::string_view text, std::size_t limit) {
  // Counting lead bytes keeps a character outside the Basic Multilingual Plane
  // whole and counted once, and never splits a UTF-8 sequence.
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    if (is_continuation_byte(static_cast<unsigned char>(text[pos]))) continue;
    if (count == limit) return text.substr(0, pos);
    ++count;
  }
  return text;
}

bool is_blank_text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Ill-formed bytes read as U+FFFD, which is not white space, so a text
    // with stray bytes is never taken for a blank one.
    if (!is_white_space(utf8::next(text, pos))) return false;
  }
  return true;
}

std::vector<std::string> speak_argv(const std::string& client, std::string_view text, float rate,
                                    const std::optional<std::string>& lang) {
  std::vector<std::string> argv{client, "-r", speech_rate_value(rate)};
  if (lang) {
    argv.emplace_back("-l");
    argv.push_back(speech_language_value(*lang));
  }
  // Without the marker a text such as "-h" would be read as an option.
  argv.emplace_back("--");
  argv.emplace_back(text);
  return argv;
}

SpeechEngine::SpeechEngine(ProcessLauncher& launcher) : launcher_(launcher) {}

void SpeechEngine::find_client(std::function<void(std::optional<std::string>)> done) {
  SpawnRequest request;
  request.argv = {"which", std::string(kSpeechClient)};
  request.out = Stream::null;
  request.err = Stream::null;
  // The wait is bounded: a lookup that hangs is killed and counts as no client.
  launcher_.run_then(request, kSpeechHelperBound,
                     [done = std::move(done)](Result<ExitInfo, std::string> outcome) {
                       if (!outcome || outcome->timed_out || !outcome->exited || outcome->code != 0)
                         return done(std::nullopt);
                       // The path that `which` printed is not used: the client is started by name.
                       done(std::string(kSpeechClient));
                     });
}

void SpeechEngine::cancel_speech(const std::string& client, std::function<void()> done) {
  SpawnRequest request;
  request.argv = {client, "-C"};
  // Neither a start failure nor the exit status matters: the next utterance is
  // started either way. A hung cancel is killed at the bound.
  launcher_.run_then(request, kSpeechHelperBound,
                     [done = std::move(done)](const Result<ExitInfo, std::string>&) { done(); });
}

Status<std::string> SpeechEngine::start_speech(const std::string& client, std::string_view text, float rate,
                                               const std::optional<std::string>& lang) {
  SpawnRequest request;
  request.argv = speak_argv(client, text, rate, lang);
  request.out = Stream::null;
  request.err = Stream::null;
  return launcher_.spawn_detached(request);
}

void SpeechEngine::cached_availability(std::function<void(bool)> done) {
  if (probed_) return done(available_);
  find_client([this, done = std::move(done)](const std::optional<std::string>& client) {
    // A lookup that ended while another was running keeps the first answer.
    if (!probed_) {
      available_ = client.has_value();
      probed_ = true;
    }
    done(available_);
  });
}

std::optional<bool> SpeechEngine::known_availability() const {
  if (!probed_) return std::nullopt;
  return available_;
}

}  // namespace velko
