#include "speech/speech_commands.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace velko {

CommandAnswer tts_available(SpeechEngine& engine) {
  if (auto known = engine.known_availability()) return CommandResult(Json(*known));
  return Deferred{[&engine](Responder respond) {
    engine.cached_availability([respond = std::move(respond)](bool available) { respond(Json(available)); });
  }};
}

CommandAnswer tts_speak(SpeechEngine& engine, std::string_view text, const std::optional<std::string>& lang,
                        float rate) {
  // The cut text is spoken as it is, blanks included; only the blank test trims.
  std::string cut(cut_to_code_points(text, kMaxSpeechCodePoints));
  return Deferred{[&engine, cut = std::move(cut), lang = lang, rate](Responder respond) mutable {
    // Unlike tts_available, every speak looks the client up again, so a
    // client installed or removed while the shell runs is seen at once.
    engine.find_client([&engine, cut = std::move(cut), lang = std::move(lang), rate,
                        respond = std::move(respond)](const std::optional<std::string>& client) mutable {
      if (!client) return respond(CommandError{"no tts backend"});
      // A blank text leaves the utterance in progress alone.
      if (is_blank_text(cut)) return respond(Json(nullptr));
      engine.cancel_speech(*client, [&engine, client = *client, cut = std::move(cut), lang = std::move(lang),
                                     rate, respond = std::move(respond)]() {
        auto started = engine.start_speech(client, cut, rate, lang);
        if (!started) return respond(CommandError{std::move(started).error()});
        respond(Json(nullptr));
      });
    });
  }};
}

CommandAnswer tts_stop(SpeechEngine& engine) {
  return Deferred{[&engine](Responder respond) {
    engine.find_client(
        [&engine, respond = std::move(respond)](const std::optional<std::string>& client) mutable {
          if (!client) return respond(Json(nullptr));
          engine.cancel_speech(*client, [respond = std::move(respond)]() { respond(Json(nullptr)); });
        });
  }};
}

}  // namespace velko
