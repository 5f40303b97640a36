#include "speech/speech_commands.h"

namespace velko {

CommandResult tts_available(SpeechEngine& engine) { return Json(engine.cached_availability()); }

CommandResult tts_speak(SpeechEngine& engine, std::string_view text, const std::optional<std::string>& lang,
                        float rate) {
  // Unlike tts_available, every speak looks the client up again, so a client
  // installed or removed while the shell runs is seen at once.
  auto client = engine.find_client();
  if (!client) return CommandError{"no tts backend"};
  const std::string_view cut = cut_to_code_points(text, kMaxSpeechCodePoints);
  // A blank text leaves the utterance in progress alone.
  if (is_blank_text(cut)) return Json(nullptr);
  engine.cancel_speech(*client);
  // The cut text is spoken as it is, blanks included; only the test above trims.
  auto started = engine.start_speech(*client, cut, rate, lang);
  if (!started) return CommandError{std::move(started).error()};
  return Json(nullptr);
}

CommandResult tts_stop(SpeechEngine& engine) {
  if (auto client = engine.find_client()) engine.cancel_speech(*client);
  return Json(nullptr);
}

}  // namespace velko
