#pragma once
// The bodies of the three speech commands. Arguments arrive already taken from
// the page's JSON by the command table; these bodies only talk to the engine.

#include <optional>
#include <string>
#include <string_view>

#include "runtime/command.h"
#include "speech/speech_engine.h"

namespace velko {

/// Resolves with whether native speech exists, fixed by the engine's first lookup.
CommandResult tts_available(SpeechEngine& engine);

/// Cancels speech in progress and starts speaking the text (cut to 400 code points).
CommandResult tts_speak(SpeechEngine& engine, std::string_view text, const std::optional<std::string>& lang,
                        float rate);

/// Cancels speech in progress when the client exists; always resolves with null.
CommandResult tts_stop(SpeechEngine& engine);

}  // namespace velko
